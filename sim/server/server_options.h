#pragma once
// sim_server's command line, read apart from serving (the program, its tests and a fuzz target).
#include <optional>
#include <string>
#include <vector>

#include "pieces.h"
#include "stand_in.h"

namespace sim::server {

struct Options {
  std::string device;               // NAME[?key=value&...]
  int tcp = -1;                     // --tcp PORT (0: a free one); -1: not given
  bool pty = false;
  std::string link;                 // --link PATH, with --pty
  std::string host = "127.0.0.1";
  Port as = Port::lan;              // --as, else lan on TCP and serial on a pseudo-terminal
  std::vector<std::string> dirs;    // --dir, in order
  std::vector<std::string> then;    // --then PROGRAM [ARGS...]
  std::optional<Pieces> pieces;     // --pieces SEED[:MAX_PAUSE_US]: replies in pieces
  bool list = false, help = false;
};

// Reads the arguments after the program's name; false with the reason, naming the option, for a
// bad one or a missing one (--help and --list need nothing else).
bool parse_options(const std::vector<std::string>& args, Options* out, std::string* error);

extern const char kUsage[];

}  // namespace sim::server
