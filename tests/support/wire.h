#pragma once
// How this run reaches the bench's stand-ins (LIBGPIB_VISA_SIM_WIRE, set by the _over_tcp,
// _over_pty and _over_gpib test entries): in process, over a socket or a pseudo-terminal, or on
// a GPIB board (the stand-in libgpib.so.0); over a socket or a pseudo-terminal also with the
// replies in pieces (LIBGPIB_VISA_SIM_PIECES, the _over_tcp_pieces entries).
#include <cstdlib>
#include <string>
#include <vector>

namespace test_support {

inline std::string sim_wire() {
  const char* w = std::getenv("LIBGPIB_VISA_SIM_WIRE");
  return w ? w : "";
}

// Over a byte stream (a socket or a pseudo-terminal), where line feeds frame the messages of GPIB
// and USB resources. On a GPIB board END is the bus's own, as in process.
inline bool over_the_wire() {
  const std::string w = sim_wire();
  return w == "tcp" || w == "pty";
}

// The stand-ins' replies in pieces (LIBGPIB_VISA_SIM_PIECES=SEED[:MAX_PAUSE_US], set by the
// _over_tcp_pieces entries): the value, "" when they come whole.
inline std::string sim_pieces() {
  const char* p = std::getenv("LIBGPIB_VISA_SIM_PIECES");
  return p ? p : "";
}

// On the stand-in GPIB board.
inline bool on_gpib_board() { return sim_wire() == "gpib"; }

// For one test: the bench's stand-ins behind a loopback socket, whatever the run (the regression
// cases of the wire).
class OverTcp {
 public:
  OverTcp() {
    if (const char* w = std::getenv("LIBGPIB_VISA_SIM_WIRE")) saved_ = w;
    ::setenv("LIBGPIB_VISA_SIM_WIRE", "tcp", 1);
  }
  ~OverTcp() {
    if (saved_.empty()) ::unsetenv("LIBGPIB_VISA_SIM_WIRE");
    else ::setenv("LIBGPIB_VISA_SIM_WIRE", saved_.c_str(), 1);
  }
  OverTcp(const OverTcp&) = delete;
  OverTcp& operator=(const OverTcp&) = delete;

 private:
  std::string saved_;
};

// Messages as a stand-in hears them: over the wire the line feed that ends one is its END.
inline std::vector<std::string> heard(std::vector<std::string> messages) {
  if (!over_the_wire()) return messages;
  for (std::string& m : messages)
    if (!m.empty() && m.back() == '\n') m.pop_back();
  return messages;
}

}  // namespace test_support
