#pragma once
// Talking to a stand-in directly, as the host would over GPIB, without a session.
#include <optional>
#include <string>

#include "stand_in.h"

namespace test_support {

// The stand-in's next answer without its final line feed; nothing when it has none.
inline std::optional<std::string> answer(sim::Instrument& s) {
  auto out = s.read(sim::Port::gpib);
  if (!out) return std::nullopt;
  std::string r = out->bytes;
  if (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

// Sends one message (END with its last byte), then takes the answer.
inline std::optional<std::string> ask(sim::Instrument& s, const std::string& text) {
  s.write(sim::Port::gpib, text, true);
  return answer(s);
}

}  // namespace test_support
