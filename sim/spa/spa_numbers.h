#pragma once
// The stand-ins' reading of a number with a unit ("100000.000000 Hz", "10 dB", "0.050 S").
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "text.h"

namespace sim::spa {

// The number times its unit's scale (`bare` without a unit); nothing for no number or an
// unknown unit. Units compare without regard to case.
inline std::optional<double> unit_value(std::string_view arg, const std::map<std::string, double>& units,
                                        double bare) {
  std::size_t used = 0;
  auto v = platform::text::leading_number(arg, &used);
  if (!v) return std::nullopt;
  const std::string unit = platform::text::upper(platform::text::trim(arg.substr(used)));
  if (unit.empty()) return *v * bare;
  auto it = units.find(unit);
  if (it == units.end()) return std::nullopt;
  return *v * it->second;
}

}  // namespace sim::spa
