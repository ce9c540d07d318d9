#pragma once
// One clock for every wait of the programs and the simulated instruments.
// Real: waits sleep. Virtual: waits advance the clock at once, so a run that would take hours
// on a station costs nothing; tests read back every wait.
#include <chrono>
#include <functional>
#include <vector>

namespace platform::clock {

enum class Mode { real, simulated };

void set_mode(Mode m);
Mode mode();

// Seconds since the clock started (both modes).
double now();
// A wait of the program (Delay): sleeps, or advances the virtual clock; recorded.
void wait(double seconds);
// Time spent by an instrument (a time-out, a sweep): sleeps, or advances; not counted as a wait.
void spend(double seconds);

// Observations, for tests and summaries.
double waited_total();
// Total time instruments spent (spend()).
double spent_total();
std::vector<double> waits();
void reset_observations();

// Wall-clock time: the real one, or the start time plus the virtual time.
std::chrono::system_clock::time_point wall_now();

// Restarts the clock at 0 (tests).
void restart(Mode m);

}  // namespace platform::clock
