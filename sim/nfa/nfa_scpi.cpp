#include "nfa_scpi.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "scpi_text.h"
#include "text.h"

namespace sim::nfa::scpi {

namespace text = platform::text;

namespace {

std::string short_form(std::string_view long_form) {
  std::string s;
  for (char c : long_form) {
    if (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '*')
      s += c;
    else
      break;
  }
  return s;
}

struct PatternNode {
  std::string long_form;
  bool optional;
};

std::vector<PatternNode> pattern_nodes(std::string_view pattern) {
  std::vector<PatternNode> nodes;
  std::string cur;
  bool optional = false;
  auto flush = [&] {
    if (!cur.empty()) nodes.push_back({cur, optional});
    cur.clear();
  };
  for (char c : pattern) {
    if (c == '[') {
      flush();
      optional = true;
    } else if (c == ']') {
      flush();
      optional = false;
    } else if (c == ':') {
      flush();
    } else {
      cur += c;
    }
  }
  flush();
  return nodes;
}

bool match_nodes(const std::vector<std::string>& words, std::size_t w, const std::vector<PatternNode>& nodes,
                 std::size_t n) {
  if (n == nodes.size()) return w == words.size();
  if (nodes[n].optional && match_nodes(words, w, nodes, n + 1)) return true;
  return w < words.size() && word_is(words[w], nodes[n].long_form) && match_nodes(words, w + 1, nodes, n + 1);
}

}  // namespace

std::vector<std::string> split_message(std::string_view message) { return ::sim::scpi::split_message(message); }

Command parse_command(std::string_view t) {
  Command c;
  std::string s = text::trim(t);
  std::size_t blank = 0;
  while (blank < s.size() && !text::is_space(s[blank])) ++blank;
  std::string h = s.substr(0, blank);
  c.args = text::trim(std::string_view(s).substr(blank));
  if (!h.empty() && h[0] == ':') h.erase(0, 1);
  if (!h.empty() && h.back() == '?') {
    c.query = true;
    h.pop_back();
  }
  c.header = h;
  return c;
}

bool word_is(std::string_view word, std::string_view long_form) {
  if (word.empty()) return false;
  return text::iequal(word, long_form) || text::iequal(word, short_form(long_form));
}

bool header_is(std::string_view header, std::string_view pattern) {
  std::vector<std::string> words = text::split(header, ':');
  for (const std::string& w : words)
    if (w.empty()) return false;
  return match_nodes(words, 0, pattern_nodes(pattern), 0);
}

std::vector<std::string> split_args(std::string_view args) {
  if (text::trim_view(args).empty()) return {};
  std::vector<std::string> out = ::sim::scpi::split_outside_quotes(args, ',');
  for (std::string& a : out) a = text::trim(a);
  return out;
}

std::optional<std::string> unquote(std::string_view t) {
  std::string_view s = text::trim_view(t);
  if (s.size() < 2 || (s[0] != '"' && s[0] != '\'') || s.back() != s[0]) return std::nullopt;
  const char q = s[0];
  std::string out;
  for (std::size_t k = 1; k + 1 < s.size(); ++k) {
    if (s[k] == q) {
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

std::string nr1(long long v) { return (v >= 0 ? "+" : "") + std::to_string(v); }

std::string nr3(double v) {
  char tmp[64];
  std::snprintf(tmp, sizeof tmp, "%+.11E", v);
  return tmp;
}

std::string quoted(std::string_view t) {
  std::string out = "\"";
  for (char c : t) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace sim::nfa::scpi
