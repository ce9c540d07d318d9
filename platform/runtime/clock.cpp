/*
 * Keeps one process-wide clock for program waits and instrument time, in real or simulated mode.
 * All state is in one State object created on first use, and every public function locks its
 * mutex. Real mode measures from a steady-clock start point and sleeps. Simulated mode keeps a
 * count of seconds that wait and spend advance at once. wall_now derives dates either from the
 * system clock or from wall_start plus the virtual seconds. set_mode, set_origin and restart move
 * the start points so that readings stay continuous or begin again.
 */
#include "clock.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "records.h"

namespace platform::clock {
namespace {

using steady = std::chrono::steady_clock;

// virtual_now is only advanced in simulated mode. waited and spent sum positive waits and spends.
// waits lists every wait while records are kept. idle runs only on idle_thread.
struct State {
  std::mutex m;
  Mode mode = Mode::real;
  steady::time_point real_start = steady::now();
  std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::now();
  std::optional<std::chrono::system_clock::time_point> origin;
  double virtual_now = 0.0;
  double waited = 0.0;
  double spent = 0.0;
  std::vector<double> waits;
  // Held through a shared_ptr so pass can copy it under the lock and call it after releasing the
  // lock, even if set_idle replaces it meanwhile.
  std::shared_ptr<const std::function<void()>> idle;
  std::thread::id idle_thread;
  double idle_interval = 0.03;
};

State& state() {
  static State s;
  return s;
}

std::chrono::system_clock::duration as_wall(double seconds) {
  return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

double real_elapsed(const State& s) {
  return std::chrono::duration<double>(steady::now() - s.real_start).count();
}

// Simulated time advances without sleeping. Real time sleeps in a single call, or in slices when
// this thread set an idle function.
void pass(double seconds) {
  if (!(seconds > 0.0)) return;  // also refuses NaN
  State& s = state();
  std::shared_ptr<const std::function<void()>> idle;
  double interval = 0.0;
  {
    std::lock_guard lock(s.m);
    if (s.mode == Mode::simulated) {
      s.virtual_now += seconds;
      return;
    }
    if (s.idle && s.idle_thread == std::this_thread::get_id()) {
      idle = s.idle;
      interval = s.idle_interval;
    }
  }
  const auto length = std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds));
  if (!idle) {
    std::this_thread::sleep_for(length);
    return;
  }
  // The idle work runs between slices; its own time counts towards the wait.
  thread_local bool in_idle = false;
  const auto slice = std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(interval));
  // The end is fixed before the loop, so time spent in idle shortens the later slices. A 0.1 s
  // wait at 0.03 s gives slices of 0.03, 0.03, 0.03 and 0.01 s when idle takes no time.
  const auto end = steady::now() + length;
  for (auto t = steady::now(); t < end; t = steady::now()) {
    std::this_thread::sleep_for(std::min(slice, end - t));
    if (!in_idle && steady::now() < end) {
      in_idle = true;
      (*idle)();
      in_idle = false;
    }
  }
}

}  // namespace

void set_mode(Mode m) {
  State& s = state();
  std::lock_guard lock(s.m);
  if (s.mode == m) return;
  // Keep time continuous across the switch.
  if (m == Mode::simulated) {
    // Virtual time starts where real elapsed time stood, so now() does not jump.
    s.virtual_now = real_elapsed(s);
  } else {
    // Moves the start point back by the virtual seconds. After 120 virtual seconds, real_start
    // becomes 120 s before now, and real_elapsed continues from 120.
    s.real_start = steady::now() - std::chrono::duration_cast<steady::duration>(
                                       std::chrono::duration<double>(s.virtual_now));
  }
  s.mode = m;
}

Mode mode() {
  State& s = state();
  std::lock_guard lock(s.m);
  return s.mode;
}

double now() {
  State& s = state();
  std::lock_guard lock(s.m);
  return s.mode == Mode::simulated ? s.virtual_now : real_elapsed(s);
}

void wait(double seconds) {
  {
    State& s = state();
    std::lock_guard lock(s.m);
    // Every wait is recorded, including zero and negative ones; only positive ones add to the
    // total.
    if (records_kept()) s.waits.push_back(seconds);
    if (seconds > 0.0) s.waited += seconds;
  }
  pass(seconds);
}

void spend(double seconds) {
  if (seconds > 0.0) {
    State& s = state();
    std::lock_guard lock(s.m);
    s.spent += seconds;
  }
  pass(seconds);
}

void set_idle(std::function<void()> idle, double interval) {
  State& s = state();
  std::lock_guard lock(s.m);
  // An empty function stores nullptr, which turns slicing off.
  s.idle = idle ? std::make_shared<const std::function<void()>>(std::move(idle)) : nullptr;
  s.idle_thread = std::this_thread::get_id();
  s.idle_interval = interval > 0.0 ? interval : 0.03;
}

double spent_total() {
  State& s = state();
  std::lock_guard lock(s.m);
  return s.spent;
}

double waited_total() {
  State& s = state();
  std::lock_guard lock(s.m);
  return s.waited;
}

std::vector<double> waits() {
  State& s = state();
  std::lock_guard lock(s.m);
  return s.waits;
}

void reset_observations() {
  State& s = state();
  std::lock_guard lock(s.m);
  s.waited = 0.0;
  s.spent = 0.0;
  s.waits.clear();
}

std::chrono::system_clock::time_point wall_now() {
  State& s = state();
  std::lock_guard lock(s.m);
  // Real mode reads the system clock directly and ignores the origin.
  if (s.mode == Mode::real) return std::chrono::system_clock::now();
  return s.wall_start + as_wall(s.virtual_now);
}

void set_origin(std::optional<std::chrono::system_clock::time_point> origin) {
  State& s = state();
  std::lock_guard lock(s.m);
  s.origin = origin;
  const double since_start = s.mode == Mode::simulated ? s.virtual_now : real_elapsed(s);
  // With an origin, wall time counts from it. Without one, wall_start is set back by the elapsed
  // time so that wall_now continues from the present real time.
  s.wall_start = origin ? *origin : std::chrono::system_clock::now() - as_wall(since_start);
}

std::optional<std::chrono::system_clock::time_point> origin() {
  State& s = state();
  std::lock_guard lock(s.m);
  return s.origin;
}

std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // mktime also normalises out-of-range fields, for example month 13 or day 32.
  tm.tm_isdst = -1;  // summer time as the zone has it on that day
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Resets the mode, both start points, the virtual time and the observations; the origin and the
// idle function stay as set.
void restart(Mode m) {
  State& s = state();
  std::lock_guard lock(s.m);
  s.mode = m;
  s.real_start = steady::now();
  s.wall_start = s.origin ? *s.origin : std::chrono::system_clock::now();
  s.virtual_now = 0.0;
  s.waited = 0.0;
  s.spent = 0.0;
  s.waits.clear();
}

}  // namespace platform::clock
