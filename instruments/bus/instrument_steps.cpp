/*
 * Small helpers the drivers share for trimming replies, vetting text for commands, shortening text
 * for popups and reading numbers. Replies with the SCPI no-measurement values count as no reading.
 * ReadBinByCount reads headerless binary data by byte count rather than by line framing.
 */
#include "instrument_steps.h"

#include <cmath>

#include "genutil_text.h"
#include "gpib_bus.h"
#include "text.h"

namespace bus {

std::string trimmed(std::string text) {
  // The added NUL sits inside the string's own characters, so trimws works in storage the string
  // owns. The copy through c_str() then stops at the first NUL, which is where trimws ended the
  // text or where an embedded NUL was.
  text.push_back('\0');
  trimws(text.data());
  return std::string(text.c_str());
}

bool sendable(std::string_view text, std::string_view refused) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || refused.find(c) != std::string_view::npos) return false;
  return true;
}

bool quotable(std::string_view text) { return sendable(text, "\""); }

std::string shown(std::string_view text, std::size_t room) {
  std::string s;
  for (char c : text.substr(0, room)) s += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  if (text.size() > room) s += "...";
  return s;
}

bool no_measurement(double value) {
  constexpr double kScpiInfinity = 9.9e37;
  // The negated comparison also catches NaN, since every comparison with NaN is false. For
  // example, 9.91e37 and -9.9e37 count as no measurement, while 1e37 does not.
  return !(std::fabs(value) < kScpiInfinity);
}

std::optional<double> leading_reading(std::string_view reply, std::size_t* used) {
  std::size_t taken = 0;
  std::optional<double> v = platform::text::leading_number(reply, &taken);
  if (v && no_measurement(*v)) v.reset();
  // A rejected value reports 0 characters used, even though leading_number did take its
  // characters.
  if (used) *used = v ? taken : 0;
  return v;
}

std::optional<double> whole_reading(std::string_view text) {
  std::optional<double> v = platform::text::parse_number(platform::text::trim_view(text));
  if (v && no_measurement(*v)) v.reset();
  return v;
}

ViStatus ReadBinByCount(ViSession session, const char* caller, void* buffer, int length, int* count) {
  // With the bus off, the attributes are left alone and the read goes straight through.
  if (!gGpib) return GpibReadBinInt(session, caller, buffer, length, count);
  // The two attributes are saved first, so they can be restored after the read whatever its
  // status.
  ViUInt16 suppress = VI_FALSE, termchar = VI_FALSE;
  viGetAttribute(session, VI_ATTR_SUPPRESS_END_EN, &suppress);
  viGetAttribute(session, VI_ATTR_TERMCHAR_EN, &termchar);
  viSetAttribute(session, VI_ATTR_SUPPRESS_END_EN, VI_TRUE);
  viSetAttribute(session, VI_ATTR_TERMCHAR_EN, VI_FALSE);
  int got = 0;
  ViStatus st = GpibReadBinInt(session, caller, buffer, length, &got);
  viSetAttribute(session, VI_ATTR_SUPPRESS_END_EN, suppress);
  viSetAttribute(session, VI_ATTR_TERMCHAR_EN, termchar);
  // A time-out after some bytes arrived becomes success, and the count carries the shortfall.
  if (st == VI_ERROR_TMO && got > 0) st = VI_SUCCESS;
  if (count) *count = got;
  return st;
}

}  // namespace bus
