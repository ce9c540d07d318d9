#pragma once
// One clock for every wait of the programs and the simulated instruments.
// Real: waits sleep. Virtual: waits advance the clock at once, so a run that would take hours
// on a station costs nothing; tests read back every wait (records.h: kept when asked for).
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace platform::clock {

enum class Mode { real, simulated };

void set_mode(Mode m);
Mode mode();

// Seconds since the clock started (both modes).
double now();
// A wait of the program (Delay): sleeps, or advances the virtual clock; counted in waited_total,
// and recorded in waits() while records are kept.
void wait(double seconds);
// Time spent by an instrument (a time-out, a sweep): sleeps, or advances; not counted as a wait.
void spend(double seconds);

// While set, a real wait or spend of the thread that set it (the user-interface thread) sleeps in
// slices of at most interval seconds and calls idle after each: a window draws itself during a
// long wait of a program that processes no events. nullptr takes it back.
void set_idle(std::function<void()> idle, double interval = 0.03);

// Observations, for tests and summaries. The totals are kept always; waits(), each wait since
// the last reset in order, only while platform::keep_records is on (empty otherwise).
double waited_total();
// Total time instruments spent (spend()).
double spent_total();
std::vector<double> waits();
void reset_observations();

// Wall-clock time: the real one, or the origin plus the virtual time. Every date and time text
// (DateStr, TimeStr, the data files' stamps) comes from here.
std::chrono::system_clock::time_point wall_now();

// The origin of the virtual wall clock: the date and time a simulated run starts at. Unset (the
// default), a restart takes the real time of the restart. Set, it holds from now on (wall_now()
// is the origin plus the virtual time since the restart) and for every later restart, until it
// is unset again: a fixed date makes every date and time text of a simulated run reproducible.
void set_origin(std::optional<std::chrono::system_clock::time_point> origin);
std::optional<std::chrono::system_clock::time_point> origin();
// The time point of a local date and time (month and day from 1), as the time zone has it; with
// it an origin reads back as the same date and time whatever TZ is.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour = 0, int minute = 0,
                                                 int second = 0);

// Restarts the clock at 0 (tests); the virtual wall clock at the origin, or at the real time.
void restart(Mode m);

}  // namespace platform::clock
