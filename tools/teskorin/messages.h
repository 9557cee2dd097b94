// What the tool says on standard error, and the status it ends with.
#pragma once

#include <string>

namespace teskorin::tool {

// Exit statuses: bad input 1, a bad command line 2.
constexpr int kBadInput = 1;
constexpr int kBadCommandLine = 2;

// Why the tool stops, and with which status.
struct Failure {
    std::string message;
    int status = kBadInput;
};

// Prints "teskorin: MESSAGE" and returns the failure's status.
int Fail(const Failure& failure);

// Prints "teskorin: warning: MESSAGE".
void Warn(const std::string& message);

// Prints "teskorin: note: MESSAGE": what the tool assumed.
void Notice(const std::string& message);

}  // namespace teskorin::tool
