#pragma once
// Numbers in the C locale whatever locale the program set: a station program may call
// setlocale(LC_ALL, "") (every Qt program does), and under a decimal-comma locale printf would
// send "FREQ 800,000000MHZ". Everything the library formats for an instrument, a file, a popup or
// a trace line goes through StrPrintfC (or SnPrintfC into a fixed buffer); numbers are read with
// platform::text::parse_number and leading_number (text.h), which never look at the locale; the
// C library's error texts in popups come from StrErrorC.
#include <locale.h>

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {
// The C locale, made once for the program; (locale_t)0 when the C library could not make it.
locale_t c_locale();
}  // namespace platform

// The C locale on this thread for the length of a scope (the C library's printf family).
class CLocaleScope {
 public:
  CLocaleScope();
  ~CLocaleScope();
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t before_ = static_cast<locale_t>(nullptr);
};

// printf into a std::string in the C locale, any length.
std::string StrPrintfC(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string VStrPrintfC(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
// snprintf in the C locale: at most size - 1 characters and a NUL; returns snprintf's count.
int SnPrintfC(char* dst, std::size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The C library's text of an errno value as the C locale has it ("No such file or directory"),
// whatever language the program's locale would show it in: the popups stay the same.
std::string StrErrorC(int err);
