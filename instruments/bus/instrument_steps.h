#pragma once
// Helpers the drivers share that are no part of the library's interface (the package installs
// no *_steps.h header).
#include <string>

#include "formatio.h"
#include "visa.h"

namespace bus {

// A reply or field as the station trims it (trimws): control characters made blanks, no blanks
// around it; it ends at an embedded NUL.
std::string trimmed(std::string text);

// GpibReadBinInt of headerless binary, taken by count: END is suppressed and the termination
// character off for the read (a line-framed stream's END is a line feed, which such data holds),
// then both are as they were. A read that runs out of time after some bytes came reports those
// bytes as read, so the caller's length check speaks for a reply cut short.
ViStatus ReadBinByCount(ViSession session, const char* caller, void* buffer, int length, int* count);

}  // namespace bus
