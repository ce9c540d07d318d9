#pragma once
// What a simulated analyzer measures: the two-port on its ports (the DUT) and the stimulus of
// its sweep, whatever kind of sweep it runs.
#include <complex>
#include <string>
#include <vector>

namespace sim::vna {

using Cplx = std::complex<double>;

// S11, S21, S12, S22 of a two-port at one frequency.
struct SParams {
  Cplx s[4];
};

// The two-port connected: an amplifier (15 dB gain falling with frequency, a little input and
// output mismatch, some reverse isolation, a delay), a through line (S21 = S12 = 1, no
// reflection) or open ports (full reflection, no transmission).
enum class DutKind { amplifier, thru, open };

class Dut {
 public:
  explicit Dut(DutKind kind = DutKind::amplifier) : kind_(kind) {}
  SParams at(double hz) const;
  // Noise figure in dB at the frequency (the noise receiver's measurement).
  double noise_figure_db(double hz) const;
  DutKind kind() const { return kind_; }

 private:
  DutKind kind_;
};
// "amp", "thru", "open"; false for another name.
bool parse_dut(const std::string& name, DutKind* kind);

enum class SweepKind {
  linear,
  log,
  cw,       // n points at one frequency over time (CW time, fixed frequency, single point)
  power,    // n points at one frequency, the source power stepped
  segment,  // the segments one after another (segment sweep, list frequency)
};

struct Segment {
  double start_hz;
  double stop_hz;
  int points;
};

struct Sweep {
  SweepKind kind = SweepKind::linear;
  double start_hz = 10e6;
  double stop_hz = 6e9;
  int points = 201;
  double cw_hz = 1e9;
  double power_start_dbm = -20.0;
  double power_stop_dbm = 0.0;
  std::vector<Segment> segments;

  // The stimulus frequency of every point, in order.
  std::vector<double> frequencies() const;
  // Points of the sweep (the segments' sum for a segment sweep).
  int total_points() const;
  // Lowest and highest stimulus frequency.
  double lowest_hz() const;
  double highest_hz() const;
};

}  // namespace sim::vna
