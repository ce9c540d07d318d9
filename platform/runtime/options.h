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
};

Options& options();

// Work to run once the options are known (the simulated bench registers itself here).
void add_startup_hook(std::function<void(const Options&)> hook);
void run_startup_hooks();

}  // namespace platform
