#include "scpi_text.h"

#include <cctype>
#include <cmath>
#include <utility>

#include "text.h"
#include "utility.h"

namespace sim::scpi {
namespace {

namespace text = platform::text;

struct Node {
  std::string shortf;  // upper case
  std::string longf;   // upper case
  bool optional = false;
  bool numbered = false;
};

std::vector<Node> nodes_of(std::string_view pattern) {
  std::vector<Node> out;
  Node n;
  bool started = false;
  int depth = 0;
  auto finish = [&] {
    if (started) out.push_back(std::move(n));
    n = Node{};
    started = false;
  };
  for (char c : pattern) {
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == ':') {
      finish();
    } else {
      if (!started) {
        started = true;
        n.optional = depth > 0;
      }
      if (c == '#') {
        n.numbered = true;
        continue;
      }
      if (!std::islower(static_cast<unsigned char>(c))) n.shortf += c;
      n.longf += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  finish();
  return out;
}

// Whether a header node (upper case) is the pattern node; its number suffix into *number.
bool node_matches(const Node& n, std::string_view h, int* number) {
  std::size_t end = h.size();
  if (n.numbered) {
    while (end > 0 && std::isdigit(static_cast<unsigned char>(h[end - 1]))) --end;
    if (end < h.size()) {
      auto v = text::parse_int(h.substr(end), 0, 1000000);
      if (!v) return false;
      *number = static_cast<int>(*v);
    } else {
      *number = 1;
    }
  }
  std::string_view word = h.substr(0, end);
  return word == n.shortf || word == n.longf;
}

bool match_from(const std::vector<Node>& p, std::size_t pi, const std::vector<std::string>& h, std::size_t hi,
                std::vector<int>* numbers) {
  if (pi == p.size()) return hi == h.size();
  const std::size_t mark = numbers ? numbers->size() : 0;
  if (hi < h.size()) {
    int number = 0;
    if (node_matches(p[pi], h[hi], &number)) {
      if (numbers && p[pi].numbered) numbers->push_back(number);
      if (match_from(p, pi + 1, h, hi + 1, numbers)) return true;
      if (numbers) numbers->resize(mark);
    }
  }
  if (p[pi].optional) {
    if (numbers && p[pi].numbered) numbers->push_back(1);
    if (match_from(p, pi + 1, h, hi, numbers)) return true;
    if (numbers) numbers->resize(mark);
  }
  return false;
}

}  // namespace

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
  const std::vector<std::string> parts = text::split(h, ':');
  for (const std::string& part : parts)
    if (part.empty()) return false;
  const std::size_t mark = numbers ? numbers->size() : 0;
  if (match_from(nodes_of(pattern), 0, parts, 0, numbers)) return true;
  if (numbers) numbers->resize(mark);
  return false;
}

bool is_word(std::string_view keyword, std::string_view word) {
  std::vector<Node> n = nodes_of(keyword);
  if (n.size() != 1) return false;
  int unused = 0;
  return node_matches(n[0], text::upper(text::trim_view(word)), &unused);
}

std::optional<double> number(std::string_view t, std::string_view unit) {
  std::string_view s = text::trim_view(t);
  std::size_t used = 0;
  auto v = text::leading_number(s, &used);
  if (!v || used == 0) return std::nullopt;
  std::string rest = text::upper(text::trim_view(s.substr(used)));
  if (rest.empty()) return v;
  const std::string u = text::upper(unit);
  if (u.empty() || rest.size() < u.size() || rest.compare(rest.size() - u.size(), u.size(), u) != 0)
    return std::nullopt;
  const std::string prefix = rest.substr(0, rest.size() - u.size());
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
  if (scale == 0.0) return std::nullopt;
  return *v * scale;
}

std::string reply_number(double value, int decimals) { return platform::format("%+.*E", decimals, value); }

}  // namespace sim::scpi
