/*
 * Splits SCPI-style lines into program message units, matches their headers against patterns that
 * can hold a measurement-kind node, reads numeric, boolean and quoted arguments, and formats
 * replies. Replies are signed exponent numbers, comma lists or definite-length blocks of 64-bit
 * reals. units_of supplies the upper-cased headers that matches compares, and the Match it fills
 * tells the caller which kind and numeric suffix the header carried. oscillator_noise supplies the
 * simulated oscillator's levels that the analyzers put into their traces.
 */
#include "scpi.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "c_locale.h"
#include "scpi_text.h"
#include "text.h"
#include "utility.h"

namespace sim::phasenoise {
namespace {

namespace text = platform::text;

// matches tries the kinds in this order and reports the first one whose substituted pattern
// matches.
const char* const kKinds[] = {"PN", "AM", "SP", "FP", "TR"};

}  // namespace

std::vector<Unit> units_of(std::string_view line) {
  std::vector<Unit> units;
  for (const std::string& t : sim::scpi::split_message(line)) {
    Unit u;
    // The header ends at the first blank or tab; a unit with neither has empty args, so ":INST?"
    // gives header "INST" with query set.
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
  // Reset first, so a failed match leaves the defaults: kind empty and suffix 1.
  if (m) *m = Match{};
  // A "<KIND>" node is each measurement in turn; the suffixes count from 1.
  const std::size_t at = pattern.find("<KIND>");
  for (const char* kind : kKinds) {
    std::string p(pattern);
    // 6 is the length of "<KIND>", which is replaced whole by the kind being tried.
    if (at != std::string_view::npos) p.replace(at, 6, kind);
    std::vector<int> numbers;
    if (sim::scpi::match(p, header, &numbers)) {
      for (int n : numbers)
        if (n < 1) return false;
      if (m) {
        if (at != std::string_view::npos) m->kind = kind;
        if (!numbers.empty()) m->suffix = numbers.front();
      }
      return true;
    }
    // Without a "<KIND>" node the pattern is the same on every pass, so one try is enough.
    if (at == std::string_view::npos) break;
  }
  return false;
}

std::optional<double> value_hz(std::string_view arg, double bare) {
  std::size_t used = 0;
  auto v = text::leading_number(arg, &used);
  if (!v) return std::nullopt;
  std::string unit = text::upper(text::trim(arg.substr(used)));
  // `bare` applies only when no unit follows; units are compared upper-cased, so "2.5 kHz" gives
  // 2.5 * 1e3 = 2500.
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
  // Needs at least two characters and the same quote at both ends; quotes inside are kept as they
  // are.
  if (a.size() < 2 || (a.front() != '"' && a.front() != '\'') || a.back() != a.front()) return std::nullopt;
  return std::string(a.substr(1, a.size() - 2));
}

// printf's %+.9E always signs the mantissa and gives at least two exponent digits: 1000 becomes
// "+1.000000000E+03".
std::string number_reply(double v) { return StrPrintfC("%+.9E", v); }

std::string real64(double v, bool swapped) {
  const auto u = std::bit_cast<std::uint64_t>(v);
  std::string b;
  for (int k = 0; k < 8; ++k) {
    // Unswapped, k = 0 takes bits 56..63, so the most significant byte comes first; swapped
    // reverses that order.
    const int shift = swapped ? 8 * k : 8 * (7 - k);
    b += static_cast<char>((u >> shift) & 0xff);
  }
  return b;
}

std::string real64_block(const std::vector<double>& values, bool swapped) {
  std::string data;
  for (double v : values) data += real64(v, swapped);
  const std::string length = std::to_string(data.size());
  // Five values give 40 bytes, so the length text is "40", its digit count is 2, and the header is
  // "#240".
  return "#" + std::to_string(length.size()) + length + data;
}

std::string values_reply(const std::vector<double>& values) {
  std::string out;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k) out += ',';
    out += StrPrintfC("%.6E", values[k]);
  }
  return out;
}

double oscillator_noise(double offset_hz) {
  // The negated comparison also sends NaN, zero and negative offsets to 0.
  if (!(offset_hz > 0.0)) return 0.0;
  const double decades = std::log10(offset_hz / 100.0);
  // -70 dBc/Hz at 100 Hz falling 30 dB a decade to 10 kHz, then 20 dB a decade.
  double l = decades <= 2.0 ? -70.0 - 30.0 * decades : -130.0 - 20.0 * (decades - 2.0);
  return std::max(l, -165.0);
}

}  // namespace sim::phasenoise
