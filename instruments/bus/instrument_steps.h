#pragma once
// Helpers the drivers share that are no part of the library's interface (the package installs
// no *_steps.h header).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "visa.h"

namespace bus {

// A reply or field as the station trims it (trimws): control characters made blanks, no blanks
// around it; it ends at an embedded NUL.
std::string trimmed(std::string text);

// Whether a text may go into a command as it stands: no control character (a line end would end
// the message) and none of the characters of `refused` (a quote mark ends a string, a semicolon
// begins another command).
bool sendable(std::string_view text, std::string_view refused);
// Whether a text may go between the double quote marks of a command: no double quote mark, no
// control character (a semicolon or an apostrophe there is the text's own).
bool quotable(std::string_view text);
// A text as a popup shows it: control characters as '?', cut after `room` characters ("...").
std::string shown(std::string_view text, std::size_t room = 80);

// A value that is no measurement: SCPI's not-a-number 9.91E37 and its infinities +-9.9E37 (and
// anything as large), which instruments answer for a reading they could not take.
bool no_measurement(double value);
// The number at the start of a reply as platform::text::leading_number reads it; nothing when
// there is none or it is no measurement. *used: the characters taken (0: none).
std::optional<double> leading_reading(std::string_view reply, std::size_t* used = nullptr);
// The same for a whole text (blanks around it allowed, nothing else).
std::optional<double> whole_reading(std::string_view text);

// GpibReadBinInt of headerless binary, taken by count: END is suppressed and the termination
// character off for the read (a line-framed stream's END is a line feed, which such data holds),
// then both are as they were. A read that runs out of time after some bytes came reports those
// bytes as read, so the caller's length check speaks for a reply cut short.
ViStatus ReadBinByCount(ViSession session, const char* caller, void* buffer, int length, int* count);

}  // namespace bus
