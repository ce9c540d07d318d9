#include "scpi.h"

#include <cctype>

#include "text.h"

namespace sim::dcsupply {
namespace {

namespace txt = platform::text;

struct Node {
  std::string shortform;  // upper case
  std::string longform;   // upper case
  bool optional = false;
};

Node node_of(std::string_view keyword, bool optional) {
  Node n;
  n.optional = optional;
  for (char c : keyword) {
    if (c == ':') continue;
    if (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '*')
      n.shortform += c;
    n.longform += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return n;
}

std::vector<Node> pattern_nodes(std::string_view p) {
  std::vector<Node> nodes;
  std::size_t k = 0;
  while (k < p.size()) {
    if (p[k] == ':') {
      ++k;
    } else if (p[k] == '[') {
      std::size_t end = p.find(']', k);
      if (end == std::string_view::npos) end = p.size();
      nodes.push_back(node_of(p.substr(k + 1, end - k - 1), true));
      k = end + 1;
    } else {
      std::size_t end = p.find_first_of(":[", k);
      if (end == std::string_view::npos) end = p.size();
      nodes.push_back(node_of(p.substr(k, end - k), false));
      k = end;
    }
  }
  return nodes;
}

bool node_matches(const Node& n, const std::string& word) { return word == n.shortform || word == n.longform; }

bool match(const std::vector<Node>& nodes, std::size_t i, const std::vector<std::string>& words, std::size_t j) {
  if (i == nodes.size()) return j == words.size();
  if (j < words.size() && node_matches(nodes[i], words[j]) && match(nodes, i + 1, words, j + 1)) return true;
  return nodes[i].optional && match(nodes, i + 1, words, j);
}

// Splits parameters at commas outside parentheses and quotes.
std::vector<std::string> split_params(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  char quote = 0;
  for (char c : s) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(txt::trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  out.push_back(txt::trim(cur));
  return out;
}

}  // namespace

std::optional<ScpiUnit> scpi_unit(std::string_view text) {
  std::string_view t = txt::trim_view(text);
  if (t.empty()) return std::nullopt;
  std::size_t blank = 0;
  while (blank < t.size() && !txt::is_space(t[blank])) ++blank;
  ScpiUnit u;
  std::string header = txt::upper(t.substr(0, blank));
  if (!header.empty() && header.front() == ':') header.erase(0, 1);
  if (!header.empty() && header.back() == '?') {
    u.query = true;
    header.pop_back();
  }
  u.header = header;
  std::string_view rest = txt::trim_view(t.substr(blank));
  if (!rest.empty()) u.params = split_params(rest);
  return u;
}

std::vector<ScpiUnit> scpi_units(std::string_view message) {
  std::vector<ScpiUnit> out;
  for (const std::string& part : txt::split(message, ';'))
    if (auto u = scpi_unit(part)) out.push_back(*u);
  return out;
}

bool scpi_header_is(std::string_view pattern, std::string_view header) {
  std::vector<std::string> words = txt::split(header, ':');
  for (const std::string& w : words)
    if (w.empty()) return false;
  return match(pattern_nodes(pattern), 0, words, 0);
}

std::optional<double> scpi_number(std::string_view param) { return txt::parse_number(txt::trim_view(param)); }

std::optional<bool> scpi_bool(std::string_view param) {
  std::string p = txt::upper(txt::trim_view(param));
  if (p == "ON" || p == "1") return true;
  if (p == "OFF" || p == "0") return false;
  return std::nullopt;
}

std::optional<std::vector<int>> scpi_channels(std::string_view param) {
  std::string_view p = txt::trim_view(param);
  if (p.size() < 4 || p.substr(0, 2) != "(@" || p.back() != ')') return std::nullopt;
  std::vector<int> out;
  for (const std::string& item : txt::split(p.substr(2, p.size() - 3), ',')) {
    std::vector<std::string> range = txt::split(item, ':');
    if (range.size() > 2) return std::nullopt;
    std::optional<long long> a = txt::parse_int(txt::trim(range.front()), 1, 99);
    std::optional<long long> b = range.size() == 2 ? txt::parse_int(txt::trim(range.back()), 1, 99) : a;
    if (!a || !b || *b < *a) return std::nullopt;
    for (long long n = *a; n <= *b; ++n) out.push_back(static_cast<int>(n));
  }
  return out;
}

std::optional<std::string> scpi_string(std::string_view param) {
  std::string_view p = txt::trim_view(param);
  if (p.size() < 2 || (p.front() != '\'' && p.front() != '"') || p.back() != p.front()) return std::nullopt;
  return std::string(p.substr(1, p.size() - 2));
}

}  // namespace sim::dcsupply
