// The input, read twice when it is a regular file so that only the prices
// and the results stay in memory; anything else (a pipe, a terminal,
// standard input) is held whole. Whether it changed while it was read is
// answered here alone.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace teskorin::tool {

// The most input held whole (from standard input, a pipe or a device), so
// that memory stays bounded whatever comes down a pipe (/dev/zero).
constexpr uint64_t kMaxHeldBytes = uint64_t(512) << 20;

class InputFile {
public:
    // `path` as given on the command line; "-" is standard input.
    explicit InputFile(std::string path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // For messages: the path made printable, or "<stdin>".
    const std::string& name() const { return name_; }
    // Whether writing to `output` would replace this input, by any name.
    bool IsAlso(const std::string& output) const;

    // Opens it; anything but a regular file named is read whole now. The
    // error, with the system's reason.
    std::optional<std::string> Open();

    // The text of the pass under way.
    std::istream& text() { return text_; }

    // The first pass: each line that the second must find again.
    void Remember(size_t number, const std::string& line);
    // Ends the first pass: the read error, or the file changed.
    std::optional<std::string> EndFirstPass() const;

    // The second pass. Each step is false when the file changed: the next
    // line remembered is not `line`, numbered `number`, or the pass ends
    // with lines unseen or bytes other than those of the first.
    bool StartSecondPass();
    bool SameAsFirstPass(size_t number, const std::string& line);
    bool EndSecondPass() const;

    std::string ChangedMessage() const { return name_ + ": changed while it was read"; }

private:
    class Buffer;
    // The one test of a change: the file is the one opened, with its size
    // and modification time, and (at the end of a pass) every byte of it
    // was read. Held input cannot change.
    bool Unchanged(bool passEnded) const;

    std::string path_, name_;
    int fd_ = -1;
    bool twice_ = false;  // a regular file, read again
    struct stat opened_ {};
    std::vector<std::string> held_;  // in chunks of 1 MiB
    std::unique_ptr<Buffer> buffer_;
    std::istream text_{nullptr};
    std::vector<uint64_t> lineHashes_;
    size_t recalled_ = 0;
};

}  // namespace teskorin::tool
