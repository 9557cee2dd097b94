// The tool's outputs, written whole or not at all.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace teskorin::tool {

// Removes the temporary files of open outputs when SIGTERM, SIGINT, SIGHUP
// or SIGPIPE ends the process, which then ends by that signal as it would
// have. A signal the process was started ignoring stays ignored.
void RemoveTemporariesOnSignals();

// An output file, or standard output for "-". A regular file (new or not)
// is written to a temporary file in its directory, created exclusively
// under an unpredictable name and never through a link, then renamed into
// place: the file it replaces keeps its permission bits, a new one gets
// those the umask leaves. A symbolic link is followed to the file it names
// (the link stays). A device or a pipe is written directly.
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { Discard(); }

    std::optional<std::string> Open(const std::string& path);
    void Write(std::string_view text);
    // Writes what is buffered and closes; the error, with the system's reason.
    std::optional<std::string> Finish();
    // Renames the temporary file into place.
    std::optional<std::string> Commit();
    // Removes the temporary file, if any.
    void Discard();

    // Before Commit: keeps the file it will replace under a name of its own
    // (a hard link, or where the file system has none, the file renamed
    // aside), so that Withdraw can put it back.
    std::optional<std::string> KeepEarlier();
    // After a failed Commit: the earlier file as it was.
    void RestoreEarlier();
    // After Commit: the earlier file put back, or the new one removed when
    // there was none. The error, naming where the earlier file is kept.
    std::optional<std::string> Withdraw();
    // After both outputs are in place: the kept file removed.
    void DropEarlier();

private:
    void Flush();
    std::string path_, target_, temporary_;
    std::string earlier_;  // the replaced file's name of its own, while kept
    bool aside_ = false;   // renamed aside, not linked: the target is missing
    int fd_ = -1;
    bool committed_ = false;  // renamed into place
    int slot_ = -1;           // in the list the signal handler removes
    int error_ = 0;           // the first write's errno
    std::string buffer_;
};

// Finishes both outputs and renames both into place, or neither: `second`
// is renamed after `first`, whose earlier file is kept until then and put
// back when `second` cannot be renamed, so that a failure leaves both
// earlier files as they were.
std::optional<std::string> CommitBoth(Output& first, Output& second);

// Whether two output paths name one file, existing or to be created, links
// followed.
bool SameOutput(const std::string& a, const std::string& b);

}  // namespace teskorin::tool
