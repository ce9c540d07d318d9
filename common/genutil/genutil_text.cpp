/*
 * Small text, limit and date helpers for station code. The editing functions rewrite the caller's
 * text in place and pass NULL straight through. The limit checks return 0 for a pass and 1 for a
 * fail. The date functions read the station clock through platform::clock, format it in the C
 * locale when one is available, and return static buffers that the next call overwrites.
 */
#include "genutil_text.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "c_locale.h"
#include "clock.h"
#include "text.h"

namespace {

// The plain blank is left out on purpose, because trimws strips blanks itself after this
// conversion.
bool is_control_space(unsigned char c) {
  return c == 0x08 || c == '\n' || c == '\r' || c == '\f' || c == '\t' || c == '\v';
}

// Copies back up.size() bytes and no terminator, so the text keeps its own NUL; this relies on
// upper() returning the same length.
void upper_in_place(char* text) {
  std::string up = platform::text::upper(text);
  std::memcpy(text, up.data(), up.size());
}

// The whole text is upper-cased before the search, so the result is always upper case:
// StripExt("run.1.dat") gives "RUN".
char* strip_at(char* text, const char* marker) {
  if (text == nullptr) return nullptr;
  upper_in_place(text);
  if (char* at = std::strstr(text, marker)) *at = '\0';
  return text;
}

// Formats into a static text of `size` bytes; an empty text when it does not fit.
std::size_t format_tm(char* out, std::size_t size, const char* format, const std::tm& tm) {
  std::size_t n = 0;
  // In the C locale, %b always yields English month abbreviations; the fallback uses the process
  // locale.
  if (locale_t loc = platform::c_locale()) {  // date texts in the C locale
    n = strftime_l(out, size, format, &tm, loc);
  } else {
    n = std::strftime(out, size, format, &tm);
  }
  // strftime returns 0 when the result does not fit and leaves the buffer's contents unspecified,
  // so the buffer is emptied.
  if (n == 0) out[0] = '\0';
  return n;
}

char* format_now(char* out, std::size_t size, const char* format) {
  std::time_t t = std::chrono::system_clock::to_time_t(platform::clock::wall_now());
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) {
    out[0] = '\0';
    return out;
  }
  format_tm(out, size, format, tm);
  return out;
}

}  // namespace

char* trimws(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    if (is_control_space(static_cast<unsigned char>(*p))) *p = ' ';
  }
  // Only blanks are skipped here, because every control space has already become one: "\t ab \n"
  // ends as "ab".
  const char* start = text;
  while (*start == ' ') ++start;
  std::size_t len = std::strlen(start);
  while (len > 0 && start[len - 1] == ' ') --len;
  // The source and destination overlap, so memmove is used rather than memcpy.
  std::memmove(text, start, len);
  text[len] = '\0';
  return text;
}

char* Upc(char* text) {
  if (text != nullptr) upper_in_place(text);
  return text;
}

char* up_case_rtn(char* text) { return Upc(text); }

void up_case(char* text) { Upc(text); }

char* space_2_undersc(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == ' ') *p = '_';
  }
  return text;
}

char* StripGS(char* text) { return strip_at(text, "_GS"); }
char* StripAQL(char* text) { return strip_at(text, "_AQL"); }
char* StripExt(char* text) { return strip_at(text, "."); }

// The comparisons are written so that a value that is not a number fails.
int LimitCheck(double low, double high, double value) {
  // With NaN, high >= value is false, so the negated test makes the value fail; with low 1 and
  // high 2, a value of 2 passes.
  if (low > value || !(high >= value)) return 1;
  return 0;
}

int SPCLimitCheck(double low, double high, double value) {
  // With low 10 and high 20, half is 5, so values from 5 to 25 pass.
  double half = (high - low) / 2.0;
  if (low - half > value || !(high + half >= value)) return 1;
  return 0;
}

int IsolLimitCheck(double upper, double lower, double value) {
  if (!(upper >= value) || lower > value) return 1;
  return 0;
}

char* getdatetime() {
  // 25 bytes leave room for the 20 characters of "Mar 10 2010 14:05:33" plus the NUL.
  static char text[25];
  return format_now(text, sizeof text, "%b %d %Y %H:%M:%S");
}

char* gettime() {
  static char text[25];
  return format_now(text, sizeof text, "%H:%M:%S");
}

char* getdate() {
  static char text[25];
  return format_now(text, sizeof text, "%b %d %Y");
}

char* Datecode(const struct tm* when) {
  static char text[9];
  if (when == nullptr) return nullptr;
  if (format_tm(text, sizeof text, "%y%U", *when) == 0) return nullptr;
  return text;
}

char* IntToBin(int value, int bits) {
  static char text[33];
  // When bits is zero or negative the loop never runs and the result is empty; IntToBin(5, 4)
  // gives "0101".
  if (bits > 32) bits = 32;
  unsigned int v = static_cast<unsigned int>(value);
  int k = 0;
  for (int b = bits - 1; b >= 0; --b) text[k++] = ((v >> b) & 1u) ? '1' : '0';
  text[k] = '\0';
  return text;
}

char* GetITag(const char* name, int index) {
  if (name == nullptr) return nullptr;
  // GetITag("Gain", 3) gives "Gain_3"; calloc zero-fills the buffer, so the copied text is already
  // terminated.
  std::string tag = std::string(name) + "_" + std::to_string(index);
  char* out = static_cast<char*>(std::calloc(tag.size() + 1, 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, tag.data(), tag.size());
  return out;
}
