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
// text held.
class InputFile::Buffer : public std::streambuf {
public:
    Buffer(int fd, std::string& held) : fd_(fd) {
        if (fd_ < 0) setg(held.data(), held.data(), held.data() + held.size());
    }
    bool Rewind() {
        consumed_ = 0;
        if (fd_ < 0) {
            setg(eback(), eback(), egptr());
            return true;
        }
        setg(nullptr, nullptr, nullptr);
        return ::lseek(fd_, 0, SEEK_SET) == 0;
    }
    int error() const { return error_; }
    uint64_t consumed() const { return consumed_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (fd_ < 0) return traits_type::eof();
        ssize_t n;
        do n = ::read(fd_, data_, sizeof data_);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            if (n < 0) error_ = errno;
            return traits_type::eof();
        }
        consumed_ += uint64_t(n);
        setg(data_, data_, data_ + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd_;  // -1: the text held
    int error_ = 0;
    uint64_t consumed_ = 0;
    char data_[1 << 16];
};

namespace {

// Reads all of `fd`; the errno of a failed read, or 0.
int ReadAll(int fd, std::string& text) {
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            text.append(chunk, size_t(n));
        else if (n == 0)
            return 0;
        else if (errno != EINTR)
            return errno;
    }
}

// 8 bytes a line instead of the line; its number keeps a line moved from
// matching.
uint64_t LineHash(size_t number, const std::string& text) {
    return std::hash<std::string_view>{}(text) ^ (uint64_t(number) * 0x9E3779B97F4A7C15ull);
}

}  // namespace

InputFile::InputFile(std::string path)
    : path_(std::move(path)), name_(path_ == "-" ? "<stdin>" : Printable(path_)) {}

InputFile::~InputFile() {
    if (fd_ > STDIN_FILENO) ::close(fd_);
}

bool InputFile::IsAlso(const std::string& output) const {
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
    if (!twice_)
        if (const int e = ReadAll(fd_, held_)) return name_ + ": " + std::strerror(e);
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
    text_.clear();
    return buffer_->Rewind() && Unchanged(false);
}

bool InputFile::SameAsFirstPass(size_t number, const std::string& line) {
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
    return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size &&
           now.st_mtim.tv_sec == was.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == was.st_mtim.tv_nsec &&
           (!passEnded || buffer_->consumed() == uint64_t(was.st_size));
}

}  // namespace teskorin::tool
