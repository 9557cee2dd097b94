#include "teskorin/output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "teskorin/csv.h"

namespace teskorin::tool {

namespace {

// The temporary files a signal handler removes: preallocated, as a handler
// may not allocate. A slot's path is complete before it is marked in use,
// with the signals blocked.
constexpr int kSlots = 4;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
char g_paths[kSlots][PATH_MAX + 1];
volatile sig_atomic_t g_inUse[kSlots];

extern "C" void RemoveAndReraise(int signal) {
    for (int k = 0; k < kSlots; ++k)
        if (g_inUse[k]) ::unlink(g_paths[k]);
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered when the handler returns
}

class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kSignals) sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

int Register(const std::string& path) {
    if (path.size() > PATH_MAX) return -1;
    SignalsBlocked blocked;
    for (int k = 0; k < kSlots; ++k) {
        if (g_inUse[k]) continue;
        std::memcpy(g_paths[k], path.c_str(), path.size() + 1);
        g_inUse[k] = 1;
        return k;
    }
    return -1;
}

void Unregister(int slot) {
    if (slot < 0) return;
    SignalsBlocked blocked;
    g_inUse[slot] = 0;
}

// Follows symbolic links to the path they end at, which may not exist yet.
std::string FollowLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        char link[PATH_MAX + 1];
        const ssize_t n = ::readlink(path.c_str(), link, PATH_MAX);
        if (n <= 0) break;
        const std::filesystem::path to(std::string(link, size_t(n)));
        path = to.is_absolute() ? to.string()
                                : (std::filesystem::path(path).parent_path() / to).string();
    }
    return path;
}

std::string RandomSuffix() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += size_t(n);
        else if (errno != EINTR)
            break;
    }
    // No getrandom (a seccomp filter, say): the clock, the process and a
    // count still give every try a name of its own; O_EXCL keeps it safe.
    static std::atomic<uint64_t> tries{0};
    uint64_t mix = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (uint64_t(::getpid()) << 40) ^ (tries++ * 0x9E3779B97F4A7C15ull);
    for (size_t k = got; k < sizeof bytes; ++k) {
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        bytes[k] = (unsigned char)(mix >> 56);
    }
    std::string suffix;
    for (unsigned char b : bytes) suffix += letters[b % 62];
    return suffix;
}

}  // namespace

void RemoveTemporariesOnSignals() {
    for (int s : kSignals) {
        struct sigaction old;
        if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = RemoveAndReraise;
        sigemptyset(&action.sa_mask);
        for (int t : kSignals) sigaddset(&action.sa_mask, t);
        ::sigaction(s, &action, nullptr);
    }
}

std::optional<std::string> Output::Open(const std::string& path) {
    path_ = target_ = path;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return std::nullopt;
    }
    const std::string shown = Printable(path);
    target_ = FollowLinks(path);
    struct stat info;
    const bool exists = ::stat(target_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) return shown + ": is a directory";
    if (exists && !S_ISREG(info.st_mode)) {
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return "cannot write " + shown + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // O_EXCL with O_CREAT fails on any existing name, a link included.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int why = EEXIST;
    for (int attempt = 0; attempt < 100 && why == EEXIST; ++attempt) {
        std::string name = target_ + ".tmp" + RandomSuffix();
        SignalsBlocked blocked;  // created and listed, or neither
        fd_ = ::open(name.c_str(), flags, 0666);
        if (fd_ < 0) {
            why = errno;
            continue;
        }
        slot_ = Register(name);
        if (slot_ < 0) {
            ::close(fd_);
            ::unlink(name.c_str());
            fd_ = -1;
            why = ENAMETOOLONG;  // no free slot: a path longer than PATH_MAX
            break;
        }
        temporary_ = std::move(name);
        break;
    }
    if (fd_ < 0) return "cannot create " + shown + ": " + std::strerror(why);
    // The file replaced keeps its permissions; set-id bits are not carried
    // to new contents.
    if (exists && ::fchmod(fd_, info.st_mode & 0777) != 0) {
        const std::string reason = std::strerror(errno);
        Discard();
        return "cannot create " + shown + ": " + reason;
    }
    return std::nullopt;
}

void Output::Flush() {
    size_t done = 0;
    while (done < buffer_.size() && !error_) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            error_ = n < 0 ? errno : EIO;
    }
    buffer_.clear();
}

void Output::Write(std::string_view text) {
    if (fd_ < 0 || error_) return;
    buffer_.append(text);
    if (buffer_.size() >= (1u << 16)) Flush();
}

std::optional<std::string> Output::Finish() {
    if (fd_ < 0) return std::nullopt;
    Flush();
    if (fd_ != STDOUT_FILENO && ::close(fd_) != 0 && !error_) error_ = errno;
    fd_ = -1;
    if (!error_) return std::nullopt;
    const std::string where = path_ == "-" ? "to standard output" : Printable(path_);
    return "cannot write " + where + ": " + std::strerror(error_);
}

std::optional<std::string> Output::Commit() {
    if (temporary_.empty()) return std::nullopt;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        Discard();
        return "cannot create " + Printable(path_) + ": " + why;
    }
    temporary_.clear();
    committed_ = true;
    Unregister(slot_);
    slot_ = -1;
    return std::nullopt;
}

void Output::Discard() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    Unregister(slot_);
    slot_ = -1;
}

std::optional<std::string> Output::KeepEarlier() {
    if (temporary_.empty()) return std::nullopt;
    struct stat info;
    // Nothing replaced, or nothing a rename could replace (a folder made
    // there meanwhile): the commit's own rename says why.
    if (::lstat(target_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    int why = EEXIST;
    for (int attempt = 0; attempt < 100 && why == EEXIST; ++attempt) {
        std::string name = target_ + ".tmp" + RandomSuffix();
        if (::link(target_.c_str(), name.c_str()) == 0) {
            earlier_ = std::move(name);
            return std::nullopt;
        }
        why = errno;
        // FAT and some network file systems have no hard links (EPERM,
        // ENOTSUP): the file is renamed aside instead, and back on failure.
        if (why == EPERM || why == ENOTSUP || why == EMLINK || why == ENOSYS) {
            struct stat taken;
            if (::lstat(name.c_str(), &taken) == 0) {
                why = EEXIST;
                continue;
            }
            if (::rename(target_.c_str(), name.c_str()) == 0) {
                earlier_ = std::move(name);
                aside_ = true;
                return std::nullopt;
            }
            why = errno;
        }
    }
    const std::string reason = std::strerror(why);
    Discard();
    return "cannot replace " + Printable(path_) +
           " (its earlier contents could not be kept): " + reason;
}

void Output::RestoreEarlier() {
    if (earlier_.empty()) return;
    if (aside_) {
        ::rename(earlier_.c_str(), target_.c_str());
    } else {
        ::unlink(earlier_.c_str());
    }
    earlier_.clear();
    aside_ = false;
}

std::optional<std::string> Output::Withdraw() {
    if (!committed_) return std::nullopt;
    committed_ = false;
    if (earlier_.empty()) {
        ::unlink(target_.c_str());
        return std::nullopt;
    }
    // A rename over the new file: the earlier one comes back whole, its
    // permissions and owner with it.
    if (::rename(earlier_.c_str(), target_.c_str()) != 0)
        return "the earlier " + Printable(path_) + " could not be put back (" +
               std::strerror(errno) + "); it is kept as " + Printable(earlier_);
    earlier_.clear();
    return std::nullopt;
}

void Output::DropEarlier() {
    if (!earlier_.empty()) ::unlink(earlier_.c_str());
    earlier_.clear();
    aside_ = false;
}

std::optional<std::string> CommitBoth(Output& first, Output& second) {
    if (auto e = first.Finish()) return e;
    if (auto e = second.Finish()) return e;
    // Both renamed, or both earlier files as they were, before a signal can
    // end the tool.
    SignalsBlocked blocked;
    if (auto e = first.KeepEarlier()) {
        second.Discard();
        return e;
    }
    if (auto e = first.Commit()) {
        first.RestoreEarlier();
        second.Discard();
        return e;
    }
    if (auto e = second.Commit()) {
        if (auto lost = first.Withdraw()) *e += "; " + *lost;
        return e;
    }
    first.DropEarlier();
    return std::nullopt;
}

bool SameOutput(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    const std::string x = FollowLinks(a), y = FollowLinks(b);
    struct stat p, q;
    if (::stat(x.c_str(), &p) == 0 && ::stat(y.c_str(), &q) == 0)
        return p.st_dev == q.st_dev && p.st_ino == q.st_ino;
    std::error_code e1, e2;
    const fs::path u = fs::weakly_canonical(fs::absolute(x), e1),
                   v = fs::weakly_canonical(fs::absolute(y), e2);
    return !e1 && !e2 && u == v;
}

}  // namespace teskorin::tool
