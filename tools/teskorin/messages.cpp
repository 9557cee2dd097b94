#include "teskorin/messages.h"

#include <iostream>

#include "teskorin/csv.h"

namespace teskorin::tool {

// Messages carry text from files and command lines: no control byte of it
// reaches the terminal.
int Fail(const Failure& failure) {
    std::cerr << "teskorin: " << Printable(failure.message) << '\n';
    return failure.status;
}

void Warn(const std::string& message) {
    std::cerr << "teskorin: warning: " << Printable(message) << '\n';
}

void Notice(const std::string& message) {
    std::cerr << "teskorin: note: " << Printable(message) << '\n';
}

}  // namespace teskorin::tool
