/*
 * Gives the tool one istream for each pass over its input and tells whether the input changed
 * between and during passes. A named regular file is read twice: Buffer refills from the
 * descriptor and counts the bytes, while the first pass stores a hash per line that the second
 * must match in order. Anything else is read whole by ReadAll into chunks held in memory, which
 * Buffer serves again on each pass. Calls run Open, then Remember per line and EndFirstPass, then
 * StartSecondPass, SameAsFirstPass per line and EndSecondPass.
 */
#include "teskorin/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <streambuf>
#include <string_view>

#include "teskorin/csv.h"
#include "teskorin/output.h"

namespace teskorin::tool {

// The bytes of a pass: read from the file in chunks, or served from the
// chunks held.
class InputFile::Buffer : public std::streambuf {
public:
    Buffer(int fd, const std::vector<std::string>& held) : fd_(fd), held_(held) {}
    bool Rewind() {
        consumed_ = 0;
        chunk_ = 0;
        setg(nullptr, nullptr, nullptr);
        // Held chunks always rewind; a file must seek back to byte 0. Emptying the get area makes
        // the next read refill from the start.
        return fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) == 0;
    }
    int error() const { return error_; }
    uint64_t consumed() const { return consumed_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (fd_ < 0) {
            while (chunk_ < held_.size() && held_[chunk_].empty()) ++chunk_;
            if (chunk_ == held_.size()) return traits_type::eof();
            // The chunk's bytes are exposed without a copy; the get area is only read from.
            char* data = const_cast<char*>(held_[chunk_].data());
            setg(data, data, data + held_[chunk_].size());
            ++chunk_;
            return traits_type::to_int_type(*gptr());
        }
        ssize_t n;
        do n = ::read(fd_, data_, sizeof data_);
        while (n < 0 && errno == EINTR);
        // End of file and a failed read both end the pass; error_ keeps the errno for EndFirstPass
        // and EndSecondPass.
        if (n <= 0) {
            if (n < 0) error_ = errno;
            return traits_type::eof();
        }
        // Lets Unchanged confirm, at the end of a pass, that every byte of st_size was read.
        consumed_ += uint64_t(n);
        setg(data_, data_, data_ + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd_;  // -1: the chunks held
    // Refers to InputFile::held_, which is declared before buffer_ and so outlives the Buffer.
    const std::vector<std::string>& held_;
    size_t chunk_ = 0;  // the next held chunk
    int error_ = 0;
    uint64_t consumed_ = 0;
    char data_[1 << 16];
};

namespace {

// Reads all of `fd` in chunks of 1 MiB (no copy of the whole when it
// grows), at most kMaxHeldBytes: the errno of a failed read, EFBIG past
// that, or 0.
int ReadAll(int fd, std::vector<std::string>& chunks) {
    constexpr size_t kChunk = size_t(1) << 20;
    uint64_t total = 0;
    for (;;) {
        if (chunks.empty() || chunks.back().size() == kChunk) {
            // Checked only when a new chunk is needed, so the limit falls on whole chunks: 512 MiB
            // is 512 full chunks.
            if (total >= kMaxHeldBytes) {
                // One byte more says whether the input ends exactly there.
                char probe;
                ssize_t n;
                do n = ::read(fd, &probe, 1);
                while (n < 0 && errno == EINTR);
                // 0 means the input ended exactly at the limit, a byte read means it is too big,
                // and -1 means a failed read with its errno.
                return n == 0 ? 0 : n > 0 ? EFBIG : errno;
            }
            chunks.emplace_back();
            chunks.back().reserve(kChunk);
        }
        std::string& chunk = chunks.back();
        const size_t had = chunk.size();
        // The string grows to full size so read can write into it, then shrinks to what arrived;
        // the capacity was reserved, so neither step reallocates.
        chunk.resize(kChunk);
        const ssize_t n = ::read(fd, chunk.data() + had, kChunk - had);
        chunk.resize(had + size_t(n > 0 ? n : 0));
        // A read cut short by a signal loops to try again, and the bytes already held stay.
        if (n > 0)
            total += uint64_t(n);
        else if (n == 0)
            return 0;
        else if (errno != EINTR)
            return errno;
    }
}

// 8 bytes a line instead of the line; its number keeps a line moved from
// matching.
uint64_t LineHash(size_t number, const std::string& text) {
    // Mixing in the number makes the same text on another line hash differently, so a line moved
    // within the file is caught.
    return std::hash<std::string_view>{}(text) ^ (uint64_t(number) * 0x9E3779B97F4A7C15ull);
}

}  // namespace

InputFile::InputFile(std::string path)
    : path_(std::move(path)), name_(path_ == "-" ? "<stdin>" : Printable(path_)) {}

InputFile::~InputFile() {
    // Standard input and the unset -1 are never closed.
    if (fd_ > STDIN_FILENO) ::close(fd_);
}

bool InputFile::IsAlso(const std::string& output) const {
    // Standard input never counts, nor does an output that is empty or standard output.
    return path_ != "-" && !output.empty() && output != "-" && SameOutput(output, path_);
}

std::optional<std::string> InputFile::Open() {
    fd_ = STDIN_FILENO;
    if (path_ != "-") {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return name_ + ": " + std::strerror(errno);
    }
    if (::fstat(fd_, &opened_) != 0) return name_ + ": " + std::strerror(errno);
    if (S_ISDIR(opened_.st_mode)) return name_ + ": is a directory, not a file of bars";
    // Standard input may start part-way into a file: it is held whole.
    twice_ = path_ != "-" && S_ISREG(opened_.st_mode);
    if (!twice_) {
        const int e = ReadAll(fd_, held_);
        if (e == EFBIG)
            return name_ + ": more than " + std::to_string(kMaxHeldBytes >> 20) +
                   " MiB to hold: standard input and pipes are held whole; give a file by name "
                   "(it is read twice, not held)";
        if (e) return name_ + ": " + std::strerror(e);
    }
    // -1 tells Buffer to serve held_ instead of reading.
    buffer_ = std::make_unique<Buffer>(twice_ ? fd_ : -1, held_);
    text_.rdbuf(buffer_.get());
    return std::nullopt;
}

void InputFile::Remember(size_t number, const std::string& line) {
    lineHashes_.push_back(LineHash(number, line));
}

std::optional<std::string> InputFile::EndFirstPass() const {
    if (buffer_->error()) return name_ + ": " + std::strerror(buffer_->error());
    if (!Unchanged(true)) return ChangedMessage();
    return std::nullopt;
}

bool InputFile::StartSecondPass() {
    recalled_ = 0;
    // The first pass left the stream at end of file; clearing its state lets it read again.
    text_.clear();
    // At the start of a pass the byte count is not compared, only the size and modification time.
    return buffer_->Rewind() && Unchanged(false);
}

bool InputFile::SameAsFirstPass(size_t number, const std::string& line) {
    // A line beyond those remembered, or one whose hash differs, means the file changed.
    if (recalled_ >= lineHashes_.size() || lineHashes_[recalled_] != LineHash(number, line))
        return false;
    ++recalled_;
    return true;
}

bool InputFile::EndSecondPass() const {
    return recalled_ == lineHashes_.size() && !buffer_->error() && Unchanged(true);
}

bool InputFile::Unchanged(bool passEnded) const {
    if (!twice_) return true;
    struct stat now;
    if (::fstat(fd_, &now) != 0) return false;
    const struct stat& was = opened_;
    // Size and modification time, to the nanosecond, must match the fstat taken at Open.
    return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size &&
           now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec &&
           (!passEnded || buffer_->consumed() == uint64_t(was.st_size));
}

}  // namespace teskorin::tool
