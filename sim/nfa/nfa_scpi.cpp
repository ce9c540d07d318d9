/*
 * Implements the text helpers for the analyzers' SCPI layer. Message splitting, word matching and
 * header matching are handed to the shared sim::scpi routines. Command parsing, quoted texts,
 * numbers with units, booleans and the reply formats are done here with the platform text helpers.
 */
#include "nfa_scpi.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "c_locale.h"
#include "scpi_text.h"
#include "text.h"

namespace sim::nfa::scpi {

namespace text = platform::text;

std::vector<std::string> split_message(std::string_view message) { return ::sim::scpi::split_message(message); }

// The header runs up to the first blank and the rest becomes the trimmed arguments. For example, "
// :FREQ:FIX? 1 GHz" gives header "FREQ:FIX", query true and args "1 GHz".
Command parse_command(std::string_view t) {
  Command c;
  std::string s = text::trim(t);
  std::size_t blank = 0;
  while (blank < s.size() && !text::is_space(s[blank])) ++blank;
  std::string h = s.substr(0, blank);
  c.args = text::trim(std::string_view(s).substr(blank));
  // Only one leading colon and one trailing '?' are removed, so a header arrives in the bare form
  // that header_is expects.
  if (!h.empty() && h[0] == ':') h.erase(0, 1);
  if (!h.empty() && h.back() == '?') {
    c.query = true;
    h.pop_back();
  }
  c.header = h;
  return c;
}

bool word_is(std::string_view word, std::string_view long_form) { return ::sim::scpi::is_word(long_form, word); }

bool header_is(std::string_view header, std::string_view pattern) {
  // A header still carrying a leading ':' or a trailing '?' is refused, so callers must pass the
  // header as parse_command left it.
  if (header.empty() || header.front() == ':' || header.back() == '?') return false;
  return ::sim::scpi::match(pattern, header);
}

std::vector<std::string> split_args(std::string_view args) {
  // An all-blank argument text gives no parameters, not one empty parameter.
  if (text::trim_view(args).empty()) return {};
  std::vector<std::string> out = ::sim::scpi::split_outside_quotes(args, ',');
  for (std::string& a : out) a = text::trim(a);
  return out;
}

std::optional<std::string> unquote(std::string_view t) {
  std::string_view s = text::trim_view(t);
  // The text must open and close with the same quote character, and must be at least two
  // characters long.
  if (s.size() < 2 || (s[0] != '"' && s[0] != '\'') || s.back() != s[0]) return std::nullopt;
  const char q = s[0];
  std::string out;
  for (std::size_t k = 1; k + 1 < s.size(); ++k) {
    if (s[k] == q) {
      // A doubled quote stands for one only when it lies before the closing quote. With 'a''b' the
      // pair at positions 2 and 3 yields "a'b".
      if (k + 2 < s.size() && s[k + 1] == q) {
        out += q;
        ++k;
        continue;
      }
      return std::nullopt;  // a quote in the middle ends the text early
    }
    out += s[k];
  }
  return out;
}

std::optional<double> number(std::string_view t, const std::vector<Unit>& units, double bare) {
  std::string_view s = text::trim_view(t);
  std::size_t used = 0;
  auto v = text::leading_number(s, &used);
  if (!v) return std::nullopt;
  std::string_view unit = text::trim_view(s.substr(used));
  // A bare number takes the `bare` scale. Any unit that is not in `units` makes the whole value
  // fail, even when it is a valid SCPI unit elsewhere.
  if (unit.empty()) return *v * bare;
  for (const Unit& u : units)
    if (text::iequal(unit, u.name)) return *v * u.factor;
  return std::nullopt;
}

const std::vector<Unit>& frequency_units() {
  static const std::vector<Unit> u = {{"HZ", 1.0}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"GHZ", 1e9}};
  return u;
}

std::optional<bool> boolean(std::string_view t) {
  std::string_view s = text::trim_view(t);
  if (text::iequal(s, "ON") || s == "1") return true;
  if (text::iequal(s, "OFF") || s == "0") return false;
  return std::nullopt;
}

// Non-negative values get an explicit '+', and to_string already supplies the '-', so 11 gives
// "+11" and -3 gives "-3".
std::string nr1(long long v) { return (v >= 0 ? "+" : "") + std::to_string(v); }

std::string nr3(double v) {
  char tmp[64];
  // The C-locale formatter keeps '.' as the decimal point whatever the process locale is.
  SnPrintfC(tmp, sizeof tmp, "%+.11E", v);
  return tmp;
}

std::string quoted(std::string_view t) {
  std::string out = "\"";
  for (char c : t) {
    // Each double quote is doubled, the inverse of unquote, so quoting a"b gives "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace sim::nfa::scpi
