// Run-time engine start: the programs' options, the clock and the user-interface backend.
#include <cstdio>
#include <cstdlib>

#include "backend.h"
#include "clock.h"
#include "options.h"
#include "userint.h"

namespace platform::ui {
namespace {

// A function-local static holds the registered maker; it is made on the first call, so it starts
// null however files are initialised.
WindowMaker& window_maker() {
  static WindowMaker maker = nullptr;
  return maker;
}

}  // namespace

// A later registration replaces an earlier one. Passing null makes make_window_backend report that
// there is no window.
void register_window_backend(WindowMaker maker) { window_maker() = maker; }

std::unique_ptr<Backend> make_window_backend(std::vector<Action> script, std::string& why) {
  // With no maker, why gets the reason and the result is null, which InitCVIRTEEx takes as the cue
  // to run headless.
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
  // argv is counted up to its null entry. The name is what follows the last '/', or "program" when
  // argv is empty or null.
  std::string name = argc > 0 ? argv[0] : "program";
  auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);

  platform::Options& o = platform::options();
  o.program = name;
  const platform::ParsedOptions parsed =
      platform::parse_options(name, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), o);
  if (parsed.outcome == platform::ParsedOptions::help) {
    std::fputs(parsed.text.c_str(), stdout);
    std::exit(0);
  }
  // Help exits 0 after printing; option errors and script errors exit 2.
  if (parsed.outcome == platform::ParsedOptions::error) {
    std::fprintf(stderr, "%s\n", parsed.text.c_str());
    std::exit(2);
  }
  // An explicit virtual-time option wins; otherwise the sim option decides.
  bool use_virtual = o.virtual_time.value_or(o.sim);
  platform::clock::restart(use_virtual ? platform::clock::Mode::simulated : platform::clock::Mode::real);

  std::vector<platform::ui::Action> script;
  if (!o.script.empty()) {
    try {
      script = platform::ui::load_script(o.script);
    } catch (const platform::ui::ScriptError& e) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
      std::exit(2);
    }
  }
  // The window when a display can be reached and --headless is not given; headless otherwise.
  std::unique_ptr<platform::ui::Backend> window;
  // Listing controls never opens a window.
  if (!o.headless && !o.list_controls) {
    std::string why;
    // The script is copied into the window attempt, so it is still whole for the headless backend
    // if that attempt fails.
    window = platform::ui::make_window_backend(script, why);
    if (!window) {
      std::fprintf(stderr, "%s: %s; running headless\n", name.c_str(), why.c_str());
      o.headless = true;
    }
  }
  platform::ui::set_backend(window ? std::move(window)
                                   : platform::ui::make_headless_backend(std::move(script), o.ui_trace));
  platform::run_startup_hooks();
  return 1;
}
