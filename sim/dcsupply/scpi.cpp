/*
 * Turns a program message into units of header, query flag and parameter list, and reads each
 * parameter form on request. scpi_units splits on ';' and scpi_unit hands each part to the SCPI
 * core's parser and argument splitter. Each typed reader below returns nothing, never a partial
 * value, when the text does not fit its form.
 */
#include "scpi.h"

#include <utility>

#include "scpi_text.h"
#include "text.h"

namespace sim::dcsupply {
namespace txt = platform::text;

std::optional<ScpiUnit> scpi_unit(std::string_view text) {
  if (txt::trim_view(text).empty()) return std::nullopt;
  sim::scpi::Command c = sim::scpi::parse_command(text);
  return ScpiUnit{std::move(c.header), c.query, sim::scpi::split_args(c.args)};
}

std::vector<ScpiUnit> scpi_units(std::string_view message) {
  // Every ';' ends a unit, one inside quotes too.
  std::vector<ScpiUnit> out;
  // Blank units, as in "A;;B" or after a trailing ';', are dropped rather than kept empty.
  for (const std::string& part : txt::split(message, ';'))
    if (auto u = scpi_unit(part)) out.push_back(*u);
  return out;
}

bool scpi_header_is(std::string_view pattern, std::string_view header) {
  // A unit's header has lost its ':' and '?' already; a keyword parameter with one is no match.
  if (!header.empty() && (header.front() == ':' || header.back() == '?')) return false;
  return sim::scpi::match(pattern, header);
}

std::optional<double> scpi_number(std::string_view param) { return txt::parse_number(txt::trim_view(param)); }

std::optional<bool> scpi_bool(std::string_view param) {
  // Case and surrounding spaces are ignored, so "on" and " Off " are read.
  std::string p = txt::upper(txt::trim_view(param));
  if (p == "ON" || p == "1") return true;
  if (p == "OFF" || p == "0") return false;
  return std::nullopt;
}

std::optional<std::vector<int>> scpi_channels(std::string_view param) {
  std::string_view p = txt::trim_view(param);
  // At least one character must sit between "(@" and ")"; the substring below strips those three
  // characters.
  if (p.size() < 4 || p.substr(0, 2) != "(@" || p.back() != ')') return std::nullopt;
  std::vector<int> out;
  for (const std::string& item : txt::split(p.substr(2, p.size() - 3), ',')) {
    std::vector<std::string> range = txt::split(item, ':');
    if (range.size() > 2) return std::nullopt;
    std::optional<long long> a = txt::parse_int(txt::trim(range.front()), 1, 99);
    std::optional<long long> b = range.size() == 2 ? txt::parse_int(txt::trim(range.back()), 1, 99) : a;
    // Reversed ranges such as "3:1", numbers outside 1 to 99 and "1:2:3" are refused; duplicates
    // are kept, so "(@1,1:2)" gives 1, 1, 2.
    if (!a || !b || *b < *a) return std::nullopt;
    for (long long n = *a; n <= *b; ++n) out.push_back(static_cast<int>(n));
  }
  return out;
}

std::optional<std::string> scpi_string(std::string_view param) {
  std::string_view p = txt::trim_view(param);
  // Both ends must carry the same quote mark; quotes inside are returned as they stand.
  if (p.size() < 2 || (p.front() != '\'' && p.front() != '"') || p.back() != p.front()) return std::nullopt;
  return std::string(p.substr(1, p.size() - 2));
}

}  // namespace sim::dcsupply
