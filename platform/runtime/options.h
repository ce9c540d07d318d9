#pragma once
// The programs' command-line options, parsed once at start by the run-time engine's
// initialisation and read by the layers that act on them.
#include <functional>
#include <optional>
#include <string>

namespace platform {

struct Options {
  bool headless = false;
  std::string script;            // operator-action script; empty: none
  bool sim = false;              // the simulated bench
  std::string bench;             // bench options file for the simulated bench; empty: defaults
  std::optional<bool> virtual_time;  // unset: virtual with --sim, real otherwise
  bool ui_trace = false;         // headless: print panel shows and hides
  bool list_controls = false;    // print the loaded panels' controls instead of running
};

Options& options();

// Work to run once the options are known (the simulated bench registers itself here).
void add_startup_hook(std::function<void(const Options&)> hook);
void run_startup_hooks();

// The status the program exits with when its own code would exit 0: 2 once the run did not do
// what its operator-action script said (the programs' main returns it).
int exit_status();
void set_exit_status(int status);

}  // namespace platform
