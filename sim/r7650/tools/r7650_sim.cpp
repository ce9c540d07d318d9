// Runs a simulated R7650 behind a pseudo-terminal, for programs that open a real serial port:
//   r7650_sim [KEY=VALUE ...]     bench options of the unit (seed=3 serial_number=4711 ...)
// Prints "r7650_sim: serial port PATH" and serves until SIGINT or SIGTERM; with
// dump_file=PATH the EEPROM is written there after every table write and at the end.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "r7650_pty.h"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
  using namespace sim::r7650;
  UnitConfig cfg;
  for (int i = 1; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    std::string err;
    if (!eq || !apply_option(cfg, std::string(argv[i], static_cast<std::size_t>(eq - argv[i])), eq + 1, &err)) {
      std::fprintf(stderr, "%s\nusage: r7650_sim [KEY=VALUE ...]\n", eq ? err.c_str() : "expected KEY=VALUE");
      return 2;
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  PtyBridge bridge(std::make_shared<Unit>(cfg));
  std::string err;
  if (!bridge.start(&err)) {
    std::fprintf(stderr, "r7650_sim: %s\n", err.c_str());
    return 1;
  }
  std::printf("r7650_sim: serial port %s\n", bridge.slave_path().c_str());
  std::fflush(stdout);
  while (!stop_requested) ::usleep(100000);
  bridge.stop();
  return 0;
}
