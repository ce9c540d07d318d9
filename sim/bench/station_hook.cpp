// Linked into the programs: with --sim, the simulated station is put on the bench at start.
#include <cstdio>
#include <cstdlib>

#include "options.h"
#include "station.h"

namespace {

const bool registered = [] {
  platform::add_startup_hook([](const platform::Options& o) {
    if (!o.sim) return;
    sim::station::Config cfg;
    std::string error;
    if ((!o.bench.empty() && !sim::station::load_config(o.bench, cfg, &error)) ||
        !sim::station::install(cfg, &error)) {
      std::fprintf(stderr, "simulated bench: %s\n", error.c_str());
      std::exit(2);
    }
  });
  return true;
}();

}  // namespace
