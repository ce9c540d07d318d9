/*
 * Formats text and error messages in the C locale. The locale object is made once on first use.
 * CLocaleScope switches the calling thread to it with uselocale and restores the previous locale
 * when the scope ends. The printf-family calls inside therefore use '.' as the decimal point
 * whatever the global locale is.
 */
#include "c_locale.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {

locale_t c_locale() {
  // Made once; a function-local static is initialised safely on first call. If newlocale fails it
  // is null, and scopes then change nothing.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace platform

CLocaleScope::CLocaleScope() {
  // uselocale returns the thread's previous locale, which the destructor puts back.
  if (locale_t c = platform::c_locale()) before_ = uselocale(c);
}

CLocaleScope::~CLocaleScope() {
  if (before_) uselocale(before_);
}

std::string VStrPrintfC(const char* fmt, va_list ap) {
  CLocaleScope c;
  va_list copy;
  // The first vsnprintf consumes its va_list, and ap is needed again for the second pass, so the
  // first pass works on a copy.
  va_copy(copy, ap);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  // n excludes the terminator, so the text fitted in the 512-byte buffer when n < 512.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  return std::string(big.data(), static_cast<std::size_t>(n));
}

std::string StrPrintfC(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = VStrPrintfC(fmt, ap);
  va_end(ap);
  return s;
}

std::string StrErrorC(int err) {
  // strerror_l gives the C locale's text whatever locale the thread uses.
  if (locale_t c = platform::c_locale()) return strerror_l(err, c);
  return std::strerror(err);
}

int SnPrintfC(char* dst, std::size_t size, const char* fmt, ...) {
  CLocaleScope c;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(dst, size, fmt, ap);
  va_end(ap);
  return n;
}
