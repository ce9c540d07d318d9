#pragma once
// r7600_sim_server's command line, read apart from serving (the program and a fuzz target).
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pieces.h"

namespace sim::r7600 {

struct ServerOptions {
  int port = 0;                  // 0: a free one
  std::string ack = "normal";    // normal, missing or wrong
  std::string fault;             // empty, deaf, garbage or unplugged
  std::size_t fault_after = 0;   // words served before the fault strikes
  bool foreign = false;
  std::optional<sim::Pieces> pieces;  // --pieces SEED[:MAX_PAUSE_US]: replies in pieces
  std::string description;
  double seconds = 0.0;          // 0: until interrupted
  bool help = false;
};

// Reads the arguments after the program's name; false with the reason, naming the option and
// the value, for a bad one.
bool parse_server_options(const std::vector<std::string>& args, ServerOptions* out, std::string* error);

extern const char kServerUsage[];
extern const char kServerHelp[];

}  // namespace sim::r7600
