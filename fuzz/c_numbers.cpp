// The C-locale number reader and formatter, in a decimal-comma locale as a station program may
// set one: platform::text::leading_number must read the number at the start of any text as
// strtod does in the C locale (the same value, bit for bit, and the same characters), refusing
// only what it refuses by design (hexadecimal, of which it reads the "0", inf, nan, numbers
// beyond the double range);
// parse_number must take exactly the texts that are one number whole; and what StrPrintfC and
// SnPrintfC print must read back the same, with a decimal point, and leave the thread's locale
// as it was. Input: the text (up to its first NUL).
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "c_locale.h"
#include "fuzz_support.h"
#include "text.h"

namespace {

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What strtod takes by design and the reader does not: hexadecimal, inf, nan.
bool plain_form(std::string_view t) {
  std::size_t k = 0;
  while (k < t.size() && platform::text::is_space(t[k])) ++k;
  if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
  const std::string rest = platform::text::lower(t.substr(k, 3));
  return rest.rfind("0x", 0) != 0 && rest.rfind("inf", 0) != 0 && rest.rfind("nan", 0) != 0;
}

// The process's locale still prints a decimal comma.
void check_locale_kept(const char* after) {
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  if (std::strcmp(probe, "1,5") != 0) fuzz::fail(std::string("the thread's locale was not restored after ") + after);
}

void check_printed(double v) {
  for (const char* fmt : {"%.17g", "%f", "%+.11E", "%.6e"}) {
    const std::string s = StrPrintfC(fmt, v);
    if (s.find(',') != std::string::npos) fuzz::fail(std::string(fmt) + " printed a comma: " + s);
    const auto back = platform::text::parse_number(s);
    if (!back) fuzz::fail(std::string(fmt) + " printed what parse_number refuses: " + s);
    if (std::strcmp(fmt, "%.17g") == 0 && !same(*back, v)) fuzz::fail("%.17g does not read back: " + s);
    char small[24];
    const int n = SnPrintfC(small, sizeof small, fmt, v);
    if (n != static_cast<int>(s.size())) fuzz::fail("SnPrintfC counts otherwise than StrPrintfC");
    if (s.compare(0, sizeof small - 1, small) != 0) fuzz::fail("SnPrintfC wrote otherwise than StrPrintfC");
  }
  check_locale_kept("StrPrintfC");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) fuzz::fail("no de_DE.UTF-8 locale on this machine (scripts/setup)");
  check_locale_kept("start-up");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string t = all.substr(0, all.find('\0'));

  std::size_t used = 0;
  const auto mine = platform::text::leading_number(t, &used);
  char* end = nullptr;
  const double theirs = strtod_l(t.c_str(), &end, platform::c_locale());
  const std::size_t taken = static_cast<std::size_t>(end - t.c_str());
  if (!plain_form(t)) {
    // Of "0x1p3" only the "0" is a number; "inf" and "nan" are none.
    if (mine && (*mine != 0.0 || used == 0 || t[used - 1] != '0')) fuzz::fail("read hex, inf or nan: '" + t + "'");
  } else if (taken > 0 && std::isfinite(theirs)) {
    if (!mine) fuzz::fail("refused what strtod reads in the C locale: '" + t + "'");
    if (used != taken) fuzz::fail("took another length than strtod: '" + t + "'");
    if (!same(*mine, theirs)) fuzz::fail("read another value than strtod: '" + t + "'");
  } else if (mine) {
    fuzz::fail("read what strtod does not read in the C locale: '" + t + "'");
  }
  if (!mine && used != 0) fuzz::fail("a refused number reports characters used");

  const auto whole = platform::text::parse_number(t);
  const bool one_number = mine && used == t.size() && !platform::text::is_space(t[0]);
  if (whole.has_value() != one_number) fuzz::fail("parse_number and leading_number disagree on '" + t + "'");
  if (whole && !same(*whole, *mine)) fuzz::fail("parse_number and leading_number read other values");

  if (mine) check_printed(*mine);
  if (t.size() >= sizeof(double)) {
    double bits = 0.0;
    std::memcpy(&bits, t.data(), sizeof bits);
    if (std::isfinite(bits)) check_printed(bits);
  }
  return 0;
}
