/*
 * Reads SCPI text for the simulated instruments. A message line is split at ';' outside quotes
 * into commands, and each command into an upper-case header, a query flag and its argument text.
 * Arguments split at commas outside quotes and parentheses. Headers and single words are checked
 * against Pattern, and numeric arguments are scaled by a unit prefix. run_message hands each
 * command to the caller's handler and keeps the last reply.
 */
#include "scpi_text.h"

#include "c_locale.h"
#include "scpi_core.h"

#include <cctype>
#include <cmath>
#include <utility>

#include "text.h"
#include "utility.h"

namespace sim::scpi {
namespace {

namespace text = platform::text;

}  // namespace

// The header is everything up to the first blank, so "meas:volt? 5" gives header "MEAS:VOLT",
// query true and args "5".
Command parse_command(std::string_view t) {
  Command c;
  std::string_view s = text::trim_view(t);
  std::size_t blank = 0;
  while (blank < s.size() && !text::is_space(s[blank])) ++blank;
  std::string h = text::upper(s.substr(0, blank));
  if (!h.empty() && h[0] == ':') h.erase(0, 1);
  if (!h.empty() && h.back() == '?') {
    c.query = true;
    h.pop_back();
  }
  c.header = std::move(h);
  c.args = text::trim(s.substr(blank));
  return c;
}

// Quote characters are appended like any other, so pieces keep their quotes; an unclosed quote
// keeps the rest of the line in one piece.
std::vector<std::string> split_outside_quotes(std::string_view line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  for (char c : line) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == sep) {
      out.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  out.push_back(std::move(cur));
  return out;
}

std::vector<std::string> split_message(std::string_view line) {
  std::vector<std::string> out;
  for (const std::string& piece : split_outside_quotes(line, ';'))
    if (std::string c = text::trim(piece); !c.empty()) out.push_back(std::move(c));
  return out;
}

// A later reply overwrites an earlier one, and a command that gives nothing leaves the previous
// reply standing.
std::optional<std::string> run_message(std::string_view line,
                                       const std::function<std::optional<std::string>(const std::string&)>& one) {
  std::optional<std::string> reply;
  for (const std::string& part : split_message(line))
    if (auto r = one(part)) reply = std::move(r);
  return reply;
}

std::vector<std::string> split_args(std::string_view args) {
  std::vector<std::string> out;
  if (text::trim_view(args).empty()) return out;
  std::string cur;
  char quote = 0;
  int depth = 0;
  for (char c : args) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A stray ')' at depth zero leaves depth at zero, so later commas still split.
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(text::trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  out.push_back(text::trim(cur));
  return out;
}

bool match(std::string_view pattern, std::string_view header, std::vector<int>* numbers) {
  std::string h = text::upper(header);
  if (!h.empty() && h[0] == ':') h.erase(0, 1);
  if (!h.empty() && h.back() == '?') h.pop_back();
  // Numbers added during a failed match are cut back to this size, so the vector keeps only what
  // earlier calls put there.
  const std::size_t mark = numbers ? numbers->size() : 0;
  if (Pattern(pattern).match(text::split(h, ':'), numbers)) return true;
  if (numbers) numbers->resize(mark);
  return false;
}

bool is_word(std::string_view keyword, std::string_view word) {
  // A keyword containing ':' names more than one node and never counts as a word.
  if (keyword.find(':') != std::string_view::npos) return false;
  const std::string w = text::upper(text::trim_view(word));
  return w.find(':') == std::string::npos && Pattern(keyword).match({w}, nullptr);
}

std::optional<double> number(std::string_view t, std::string_view unit) {
  std::string_view s = text::trim_view(t);
  std::size_t used = 0;
  auto v = text::leading_number(s, &used);
  // A text with no leading number (used is 0) is not a number.
  if (!v || used == 0) return std::nullopt;
  std::string rest = text::upper(text::trim_view(s.substr(used)));
  if (rest.empty()) return v;
  const std::string u = text::upper(unit);
  if (u.empty() || rest.size() < u.size() || rest.compare(rest.size() - u.size(), u.size(), u) != 0)
    return std::nullopt;
  const std::string prefix = rest.substr(0, rest.size() - u.size());
  // For "10 mV" with unit "V", rest is "MV" and prefix "M", so scale is 1e-3 and the result is
  // 0.01; "1MHZ" with "HZ" gives 1e6.
  const bool mega_m = u == "HZ" || u == "OHM";  // MHZ and MOHM are mega, mV and mA milli
  double scale = 0.0;
  if (prefix.empty()) scale = 1.0;
  else if (prefix == "P") scale = 1e-12;
  else if (prefix == "N") scale = 1e-9;
  else if (prefix == "U") scale = 1e-6;
  else if (prefix == "M") scale = mega_m ? 1e6 : 1e-3;
  else if (prefix == "K") scale = 1e3;
  else if (prefix == "MA") scale = 1e6;
  else if (prefix == "G") scale = 1e9;
  // A scale still at zero means the prefix is not one listed above.
  if (scale == 0.0) return std::nullopt;
  return *v * scale;
}

std::string reply_number(double value, int decimals) { return StrPrintfC("%+.*E", decimals, value); }

}  // namespace sim::scpi
