#include "scpi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "scpi_text.h"
#include "text.h"
#include "utility.h"

namespace sim::phasenoise {
namespace {

namespace text = platform::text;

const char* const kKinds[] = {"PN", "AM", "SP", "FP", "TR"};

std::string short_form(std::string_view node) {
  std::string s;
  for (char c : node)
    if (c >= 'A' && c <= 'Z') s += c;
  return s;
}

bool node_matches(std::string_view pattern, const std::string& sent, Match* m) {
  if (pattern == "<KIND>") {
    for (const char* k : kKinds)
      if (sent == k) {
        if (m) m->kind = k;
        return true;
      }
    return false;
  }
  std::string name = sent;
  if (!pattern.empty() && pattern.back() == '#') {
    pattern.remove_suffix(1);
    std::size_t d = name.size();
    while (d > 0 && name[d - 1] >= '0' && name[d - 1] <= '9') --d;
    if (d < name.size()) {
      auto n = text::parse_int32(name.substr(d));
      if (!n || *n < 1) return false;
      if (m) m->suffix = *n;
      name.erase(d);
    }
  }
  return name == short_form(pattern) || name == text::upper(pattern);
}

bool match_from(const std::vector<std::string>& pat, std::size_t p, const std::vector<std::string>& got,
                std::size_t g, Match* m) {
  if (p == pat.size()) return g == got.size();
  std::string_view node = pat[p];
  if (node.size() > 2 && node.front() == '[' && node.back() == ']') {
    node = node.substr(1, node.size() - 2);
    Match keep = m ? *m : Match{};
    if (g < got.size() && node_matches(node, got[g], m) && match_from(pat, p + 1, got, g + 1, m)) return true;
    if (m) *m = keep;
    return match_from(pat, p + 1, got, g, m);
  }
  return g < got.size() && node_matches(node, got[g], m) && match_from(pat, p + 1, got, g + 1, m);
}

}  // namespace

std::vector<Unit> units_of(std::string_view line) {
  std::vector<Unit> units;
  for (const std::string& t : sim::scpi::split_message(line)) {
    Unit u;
    std::size_t blank = t.find_first_of(" \t");
    u.header = text::upper(t.substr(0, blank));
    if (blank != std::string::npos) u.args = text::trim(t.substr(blank));
    if (!u.header.empty() && u.header.front() == ':') u.header.erase(0, 1);
    if (!u.header.empty() && u.header.back() == '?') {
      u.query = true;
      u.header.pop_back();
    }
    units.push_back(std::move(u));
  }
  return units;
}

bool matches(std::string_view pattern, const std::string& header, Match* m) {
  if (m) *m = Match{};
  return match_from(text::split(pattern, ':'), 0, text::split(header, ':'), 0, m);
}

std::optional<double> value_hz(std::string_view arg, double bare) {
  std::size_t used = 0;
  auto v = text::leading_number(arg, &used);
  if (!v) return std::nullopt;
  std::string unit = text::upper(text::trim(arg.substr(used)));
  double scale = bare;
  if (unit.empty()) scale = bare;
  else if (unit == "HZ") scale = 1.0;
  else if (unit == "KHZ") scale = 1e3;
  else if (unit == "MHZ" || unit == "MAHZ") scale = 1e6;
  else if (unit == "GHZ") scale = 1e9;
  else if (unit == "DB" || unit == "V" || unit == "DBM") scale = 1.0;
  else return std::nullopt;
  return *v * scale;
}

std::optional<bool> boolean(std::string_view arg) {
  std::string a = text::upper(text::trim(arg));
  if (a == "ON" || a == "1") return true;
  if (a == "OFF" || a == "0") return false;
  return std::nullopt;
}

std::optional<std::string> quoted(std::string_view arg) {
  std::string_view a = text::trim_view(arg);
  if (a.size() < 2 || (a.front() != '"' && a.front() != '\'') || a.back() != a.front()) return std::nullopt;
  return std::string(a.substr(1, a.size() - 2));
}

std::string number_reply(double v) { return platform::format("%+.9E", v); }

std::string values_reply(const std::vector<double>& values) {
  std::string out;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k) out += ',';
    out += platform::format("%.6E", values[k]);
  }
  return out;
}

double oscillator_noise(double offset_hz) {
  if (!(offset_hz > 0.0)) return 0.0;
  const double decades = std::log10(offset_hz / 100.0);
  // -70 dBc/Hz at 100 Hz falling 30 dB a decade to 10 kHz, then 20 dB a decade.
  double l = decades <= 2.0 ? -70.0 - 30.0 * decades : -130.0 - 20.0 * (decades - 2.0);
  return std::max(l, -165.0);
}

}  // namespace sim::phasenoise
