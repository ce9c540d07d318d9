// Linked into the programs: with --sim, the simulated station is put on the bench at start.
#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "options.h"
#include "stand_in.h"
#include "station.h"

namespace {

const bool registered = [] {
  platform::add_startup_hook([](const platform::Options& o) {
    if (!o.sim) return;
    sim::set_transcript_budget(0);  // a program reads no transcript: none is kept
    sim::station::Config cfg;
    std::string error;
    if ((!o.bench.empty() && !sim::station::load_config(o.bench, cfg, &error)) ||
        !sim::station::install(cfg, &error)) {
      std::fprintf(stderr, "simulated bench: %s\n", error.c_str());
      std::exit(2);
    }
    // What the run would have cost a station: the clock's total, its waits, the instruments' time;
    // nothing for a run that never worked the bench (--list-controls, a script that stopped first).
    std::atexit([] {
      namespace clk = platform::clock;
      if (clk::waited_total() <= 0.0 && clk::spent_total() <= 0.0) return;
      std::fprintf(stderr, "simulated bench: station time %.3f h, program waits %.1f s, instrument time %.1f s\n",
                   clk::now() / 3600.0, clk::waited_total(), clk::spent_total());
    });
  });
  return true;
}();

}  // namespace
