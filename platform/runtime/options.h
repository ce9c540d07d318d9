#pragma once
// The programs' command-line options, parsed once at start by the run-time engine's
// initialisation and read by the layers that act on them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Options {
  std::string program;           // the program's name, for its messages
  bool headless = false;
  std::string script;            // operator-action script; empty: none
  bool sim = false;              // the simulated bench
  std::string bench;             // bench options file for the simulated bench; empty: defaults
  std::optional<bool> virtual_time;  // unset: virtual with --sim, real otherwise
  bool ui_trace = false;         // headless: print panel shows and hides
  bool list_controls = false;    // print the loaded panels' controls instead of running
};

Options& options();

// The command line of a program (args without the program's name) into o:
//   --headless  --script FILE  --sim  --bench FILE  --virtual-time | --real-time  --ui-trace
//   --list-controls  -h | --help
// An option's value follows it or is joined with '=' (--script=run.txt). The outcome is `run`,
// `help` (text: the help, for standard output) or `error` (text: one line that names the
// program, what was wrong and the forms allowed; the program exits 2).
struct ParsedOptions {
  enum Outcome { run, help, error } outcome = run;
  std::string text;
};
ParsedOptions parse_options(const std::string& program, const std::vector<std::string>& args, Options& o);

// Work to run once the options are known (the simulated bench registers itself here).
void add_startup_hook(std::function<void(const Options&)> hook);
void run_startup_hooks();

// The status the program exits with when its own code would exit 0: 2 once the run did not do
// what its operator-action script said (the programs' main returns it).
int exit_status();
void set_exit_status(int status);

}  // namespace platform
