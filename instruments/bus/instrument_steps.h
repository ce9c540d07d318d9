#pragma once
// Helpers the drivers share that are no part of the library's interface (the package installs
// no *_steps.h header).
#include <string>

namespace bus {

// A reply or field as the station trims it (trimws): control characters made blanks, no blanks
// around it; it ends at an embedded NUL.
std::string trimmed(std::string text);

}  // namespace bus
