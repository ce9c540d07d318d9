#pragma once
// Whether this run reaches the bench's stand-ins over a socket or a pseudo-terminal
// (LIBGPIB_VISA_SIM_WIRE, set by the _over_tcp test entries) instead of in process.
#include <cstdlib>
#include <string>
#include <vector>

namespace test_support {

inline bool over_the_wire() {
  const char* w = std::getenv("LIBGPIB_VISA_SIM_WIRE");
  return w && *w;
}

// Messages as a stand-in hears them: over the wire the line feed that ends one is its END.
inline std::vector<std::string> heard(std::vector<std::string> messages) {
  if (!over_the_wire()) return messages;
  for (std::string& m : messages)
    if (!m.empty() && m.back() == '\n') m.pop_back();
  return messages;
}

}  // namespace test_support
