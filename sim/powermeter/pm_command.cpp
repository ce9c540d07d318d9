/*
 * Turns the text a host sends a simulated meter into commands, arguments and numbers, and formats
 * numbers for replies. split_message cuts a message into commands. match_pattern checks one
 * command against a native-dialect pattern and yields its channel and argument, and the parse and
 * split_list helpers then read that argument. Every trim goes through strip_blanks, so only space,
 * tab, CR and LF count as blanks, and none of the functions keeps state.
 */
#include "pm_command.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "c_locale.h"
#include "text.h"

namespace sim::powermeter {
namespace {

namespace text = platform::text;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char up(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

std::string strip_blanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Quotes come off only when one quote character both opens and closes the trimmed text; a text
// opened by ' and closed by " stays as it is, and so does a lone quote.
std::string unquote(std::string_view s) {
  std::string t = strip_blanks(s);
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
    return t.substr(1, t.size() - 2);
  return t;
}

// Walks pattern and command together and succeeds only when the whole command is used. Example:
// "AVG @,*" against "avg b, RPT, 64": the letters match ignoring case, the pattern blank eats the
// blank, b gives channel 2, the comma eats ", " and * takes the rest, so arg is "RPT, 64".
bool match_pattern(std::string_view pat, std::string_view cmd, Match& m) {
  // After a false return m may still hold a channel from the part that did match.
  m = Match{};
  std::size_t p = 0, c = 0;
  while (p < pat.size()) {
    char pc = pat[p];
    if (pc == '#') {
      m.channel = 1;
      // Only one digit is read: "TR12" against "TR#" leaves the 2 unmatched, and the match fails.
      if (c < cmd.size() && cmd[c] >= '1' && cmd[c] <= '9') m.channel = cmd[c++] - '0';
      ++p;
    } else if (pc == '%') {
      if (c >= cmd.size() || cmd[c] < '1' || cmd[c] > '9') return false;
      m.channel = cmd[c++] - '0';
      ++p;
    } else if (pc == '@') {
      if (c >= cmd.size()) return false;
      char l = up(cmd[c]);
      if (l < 'A' || l > 'D') return false;
      m.channel = l - 'A' + 1;
      ++c;
      ++p;
    } else if (pc == '*') {
      // The rest of the pattern is a literal tail that ends the command.
      std::string_view tail = pat.substr(p + 1);
      std::string_view rest = cmd.substr(c);
      std::string rest_trimmed = strip_blanks(rest);
      std::string_view rt = rest_trimmed;
      if (tail.empty()) {
        m.arg = rest_trimmed;
        return true;
      }
      std::string tail_trimmed = strip_blanks(tail);
      // Example: "@E FM * EN" with "AE FM 3 EN" leaves a as "3 " and arg as "3". With "AE FM 3EN"
      // the next check fails, since the pattern puts a blank before EN and a ends in 3.
      if (rt.size() < tail_trimmed.size()) return false;
      if (!text::iequal(rt.substr(rt.size() - tail_trimmed.size()), tail_trimmed)) return false;
      // The tail must stand apart from the argument when the pattern puts a blank before it.
      std::string_view a = rt.substr(0, rt.size() - tail_trimmed.size());
      if (!tail.empty() && is_blank(tail.front()) && !a.empty() && !is_blank(a.back())) return false;
      m.arg = strip_blanks(a);
      return true;
    } else if (pc == ' ') {
      // An argument that may be empty: "MEM:TABL:FREQ" with nothing after it.
      if (c == cmd.size() && pat.substr(p + 1) == "*") return true;
      if (c >= cmd.size() || !is_blank(cmd[c])) return false;
      while (c < cmd.size() && is_blank(cmd[c])) ++c;
      ++p;
    } else if (pc == ',') {
      while (c < cmd.size() && is_blank(cmd[c])) ++c;
      if (c >= cmd.size() || cmd[c] != ',') return false;
      ++c;
      while (c < cmd.size() && is_blank(cmd[c])) ++c;
      ++p;
    } else {
      if (c >= cmd.size() || up(cmd[c]) != up(pc)) return false;
      ++c;
      ++p;
    }
  }
  return c == cmd.size();
}

// Quote state is tracked so a semicolon inside quotes stays in its command: FUNC "POW;AVG"; *OPC?
// gives two commands. An unclosed quote runs to the end of the message as one command.
std::vector<std::string> split_message(std::string_view message) {
  std::vector<std::string> parts;
  std::string cur;
  char quote = 0;
  for (char ch : message) {
    if (quote) {
      if (ch == quote) quote = 0;
      cur += ch;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
      cur += ch;
    } else if (ch == ';') {
      std::string t = strip_blanks(cur);
      if (!t.empty()) parts.push_back(std::move(t));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  std::string t = strip_blanks(cur);
  if (!t.empty()) parts.push_back(std::move(t));
  return parts;
}

std::optional<double> parse_number(std::string_view s) {
  std::string t = strip_blanks(s);
  std::string_view v = t;
  // from_chars takes no leading plus, so one is removed here; "++5" still fails.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double d = 0.0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // The whole trimmed text must be the number, and inf and nan are refused.
  if (ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

double unit_hz(std::string_view unit) {
  std::string u = text::upper(strip_blanks(unit));
  if (u == "HZ") return 1.0;
  if (u == "KHZ" || u == "KZ") return 1e3;
  if (u == "MHZ" || u == "MZ") return 1e6;
  if (u == "GHZ" || u == "GZ") return 1e9;
  return 0.0;
}

std::optional<double> parse_frequency_hz(std::string_view s, double default_unit_hz) {
  // No unit name holds an E, so the letters at the end are the unit and never an exponent.
  std::string t = strip_blanks(s);
  std::size_t k = t.size();
  while (k > 0 && std::isalpha(static_cast<unsigned char>(t[k - 1])) && up(t[k - 1]) != 'E') --k;
  std::string unit = t.substr(k);
  double scale = unit.empty() ? default_unit_hz : unit_hz(unit);
  if (scale == 0.0) return std::nullopt;
  auto v = parse_number(std::string_view(t).substr(0, k));
  if (!v) return std::nullopt;
  return *v * scale;
}

std::optional<bool> parse_bool(std::string_view s) {
  std::string u = text::upper(strip_blanks(s));
  if (u == "ON" || u == "1") return true;
  if (u == "OFF" || u == "0") return false;
  return std::nullopt;
}

std::vector<std::string> split_list(std::string_view s) {
  std::vector<std::string> items;
  std::string t = strip_blanks(s);
  if (t.empty()) return items;
  std::size_t b = 0;
  while (true) {
    std::size_t e = t.find(',', b);
    // Empty items are kept: "a,,b" gives a, an empty item and b. When no comma is left, npos takes
    // the rest of the text.
    items.push_back(strip_blanks(std::string_view(t).substr(b, e == std::string::npos ? e : e - b)));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return items;
}

std::string format_number(const char* fmt, double value) {
  char out[64];
  int n = SnPrintfC(out, sizeof out, fmt, value);
  if (n < 0) return {};
  return std::string(out, static_cast<std::size_t>(std::min<int>(n, sizeof out - 1)));
}

std::string format_int(const char* fmt, int value) {
  char out[32];
  int n = std::snprintf(out, sizeof out, fmt, value);
  if (n < 0) return {};
  // std::snprintf returns the length the full text would need, so the copy is capped at 31
  // characters when the output was cut.
  return std::string(out, static_cast<std::size_t>(std::min<int>(n, sizeof out - 1)));
}

}  // namespace sim::powermeter
