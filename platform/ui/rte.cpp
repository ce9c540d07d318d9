// Run-time engine start: the programs' options, the clock and the user-interface backend.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>

#include "backend.h"
#include "clock.h"
#include "options.h"
#include "userint.h"

namespace platform::ui {
namespace {

WindowMaker& window_maker() {
  static WindowMaker maker = nullptr;
  return maker;
}

}  // namespace

void register_window_backend(WindowMaker maker) { window_maker() = maker; }

std::unique_ptr<Backend> make_window_backend(std::vector<Action> script, std::string& why) {
  if (!window_maker()) {
    why = "this program has no desktop window";
    return nullptr;
  }
  return window_maker()(std::move(script), why);
}

}  // namespace platform::ui

int InitCVIRTEEx(int /*hInstance*/, char* argv[], int /*reserved*/) {
  int argc = 0;
  while (argv && argv[argc]) ++argc;
  std::string name = argc > 0 ? argv[0] : "program";
  auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);

  platform::Options& o = platform::options();
  CLI::App app{name + ": RF test-station calibration program", name};
  app.add_flag("--headless", o.headless, "No window: status lines and popups on standard output");
  app.add_option("--script", o.script, "Operator-action script that drives the program")->check(CLI::ExistingFile);
  auto* sim = app.add_flag("--sim", o.sim, "Run on the simulated bench instead of real instruments");
  app.add_option("--bench", o.bench, "Bench options file for the simulated bench")
      ->check(CLI::ExistingFile)
      ->needs(sim);
  bool virt = false, real = false;
  auto* v = app.add_flag("--virtual-time", virt, "Waits advance a virtual clock (default with --sim)");
  app.add_flag("--real-time", real, "Waits take real time (default without --sim)")->excludes(v);
  app.add_flag("--ui-trace", o.ui_trace, "Headless: also print panels as they are shown and hidden");
  app.add_flag("--list-controls", o.list_controls,
               "Print the panels, their controls and the script action of each, then end");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::exit(app.exit(e));
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    std::exit(2);
  }
  if (virt) o.virtual_time = true;
  if (real) o.virtual_time = false;
  bool use_virtual = o.virtual_time.value_or(o.sim);
  platform::clock::restart(use_virtual ? platform::clock::Mode::simulated : platform::clock::Mode::real);

  std::vector<platform::ui::Action> script;
  if (!o.script.empty()) {
    try {
      script = platform::ui::load_script(o.script);
    } catch (const platform::ui::ScriptError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::exit(2);
    }
  }
  // The window when a display can be reached and --headless is not given; headless otherwise.
  std::unique_ptr<platform::ui::Backend> window;
  if (!o.headless && !o.list_controls) {
    std::string why;
    window = platform::ui::make_window_backend(script, why);
    if (!window) std::fprintf(stderr, "%s: %s; running headless\n", name.c_str(), why.c_str());
  }
  platform::ui::set_backend(window ? std::move(window)
                                   : platform::ui::make_headless_backend(std::move(script), o.ui_trace));
  platform::run_startup_hooks();
  return 1;
}
