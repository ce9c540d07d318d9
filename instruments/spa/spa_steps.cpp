/*
 * Shared helpers that all the spectrum-analyzer files send their I/O through: command text built
 * from table formats, writes passed through FormatCommand into cmd_string, queries into a 300-byte
 * reply, and number parsing of replies. begin sets func_name and zeroes the global status, and
 * later writes and queries label their bus messages with that func_name, so a label must be set
 * before them. The refuse helpers give three refusal styles: quiet (status -1, returns -1), soft
 * (status -1, returns 0) and popup (returns what ErrorPopup returns).
 */
#include "spa_steps.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "instrument_steps.h"
#include "text.h"
#include "userint.h"

namespace spa {

// The formats are the tables' own texts, each checked against its value by the tests.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
std::string command(const char* fmt) { return fmt ? fmt : ""; }
std::string command(const char* fmt, double value) { return StrPrintfC(fmt, value); }
std::string command(const char* fmt, int value) { return StrPrintfC(fmt, value); }
std::string command(const char* fmt, const char* value) { return StrPrintfC(fmt, value); }
std::string command(const char* fmt, double a, double b) { return StrPrintfC(fmt, a, b); }
#pragma GCC diagnostic pop

void begin(const char* label) {
  SetFuncName(label);
  status = 0;
}

const Family* known_family(const SPAInstrument* spa) {
  const Family* f = family_of(spa);
  return f && f->known ? f : nullptr;
}

int write(const SPAInstrument* spa, const std::string& text) {
  // What goes on the bus is the cmd_string that FormatCommand produced from the text, not the text
  // itself.
  if (FormatCommand(text) != 0) return -1;
  return GpibWrite(spa->handle, func_name, cmd_string) != 0 ? -1 : 0;
}

int query(const SPAInstrument* spa, const std::string& text, char (&reply)[300]) {
  return GpibQuery(spa->handle, func_name, text.c_str(), reply, sizeof reply) != 0 ? -1 : 0;
}

int query_value(const SPAInstrument* spa, const std::string& text, double* value) {
  char reply[300];
  if (query(spa, text, reply) != 0) return -1;
  // Without GPIB every reading is 0 and counts as a success.
  if (!gGpib) {
    *value = 0.0;
    return 0;
  }
  const std::optional<double> v = bus::leading_reading(reply);
  if (!v)
    return ErrorPopup("Error", StrPrintfC("%s no number in the spectrum analyzer's reply to '%s': '%s'\n", func_name,
                                          bus::shown(text).c_str(), bus::shown(platform::text::trim(reply)).c_str()));
  *value = *v;
  return 0;
}

int leading_int(const char* reply) {
  const char* p = reply;
  while (platform::text::is_space(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  long long n = 0;
  // Digits stop counting once n reaches 2^31, then the clamp applies; e.g. "  -12abc" gives -12,
  // "99999999999" gives 2147483647 and "-99999999999" gives -2147483648.
  constexpr long long kBeyond = 2147483648LL;  // |INT_MIN|: no further digit matters
  for (; *p >= '0' && *p <= '9'; ++p)
    if (n < kBeyond) n = n * 10 + (*p - '0');
  if (negative) n = -n;
  return static_cast<int>(std::clamp(n, -kBeyond, kBeyond - 1));
}

int refuse_quiet(const std::string& text) {
  FormatInto(buf, text);
  if (debug) std::fputs(buf, stdout);
  status = -1;
  return -1;
}

int refuse_soft(const std::string& text) {
  refuse_quiet(text);
  return 0;
}

int refuse_popup(const std::string& text) {
  FormatInto(buf, text);
  // buf receives the text as well, and status is left as it was.
  return ErrorPopup("Error", text);
}

std::string cannot_talk(const char* name) { return std::string(name) + ": Software cannot talk to this instrument\n"; }

void warning(const std::string& text) {
  if (debug) std::fputs(text.c_str(), stdout);
  MessagePopup("Warning", text.c_str());
}

}  // namespace spa
