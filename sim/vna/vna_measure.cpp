/*
 * Gives each kind of two-port its S-parameters at a frequency and lays out the stimulus
 * frequencies of a sweep. Sweep::frequencies is the one place that turns a sweep's kind and
 * settings into point frequencies, and lowest_hz and highest_hz are computed from its output.
 * total_points only agrees with the length of that list when the point counts are not negative.
 */
#include "vna_measure.h"

#include <algorithm>
#include <cmath>

namespace sim::vna {
namespace {

const double kPi = std::acos(-1.0);

// Converts dB to linear magnitude as 10^(dB/20), so 20 dB gives magnitude 10 and -6 dB about 0.5.
Cplx polar_db(double db, double radians) { return std::polar(std::pow(10.0, db / 20.0), radians); }

}  // namespace

SParams Dut::at(double hz) const {
  SParams p;
  const double ghz = hz / 1e9;
  switch (kind_) {
    case DutKind::amplifier:
      // Frequency is in GHz, so the phase slope -2π·f·0.12 is the phase of a 0.12 ns delay; at 2
      // GHz S11 is -11.8 dB and S21 is 15 - 0.6 = 14.4 dB.
      p.s[0] = polar_db(-12.0 + 0.1 * ghz, -2 * kPi * ghz * 0.12);
      p.s[1] = polar_db(15.0 - 0.3 * ghz, -2 * kPi * ghz * 0.35);
      p.s[2] = polar_db(-30.0 + 0.2 * ghz, -2 * kPi * ghz * 0.35 + 0.5);
      p.s[3] = polar_db(-10.5, -2 * kPi * ghz * 0.08 - 1.0);
      break;
    case DutKind::thru:
      // Entries not set here keep the zero of a default Cplx, so the thru reflects nothing and the
      // open transmits nothing.
      p.s[1] = p.s[2] = Cplx(1.0, 0.0);
      break;
    case DutKind::open:
      p.s[0] = p.s[3] = Cplx(1.0, 0.0);
      break;
  }
  return p;
}

// The amplifier's noise figure starts at 3 dB and rises 0.1 dB per GHz, giving 3.5 dB at 5 GHz;
// the other kinds give 0.
double Dut::noise_figure_db(double hz) const { return kind_ == DutKind::amplifier ? 3.0 + 0.1 * hz / 1e9 : 0.0; }

bool parse_dut(const std::string& name, DutKind* kind) {
  if (name == "amp") *kind = DutKind::amplifier;
  else if (name == "thru") *kind = DutKind::thru;
  else if (name == "open") *kind = DutKind::open;
  else return false;
  return true;
}

std::vector<double> Sweep::frequencies() const {
  std::vector<double> f;
  auto line = [&f](double a, double b, int n) {
    // Spaces n points evenly from a to b with both ends included, so 1 to 2 GHz with 3 points
    // gives 1, 1.5 and 2 GHz. One point sits at a, and n of 0 or less adds nothing.
    for (int k = 0; k < n; ++k) f.push_back(n == 1 ? a : a + (b - a) * k / (n - 1));
  };
  switch (kind) {
    case SweepKind::linear: line(start_hz, stop_hz, points); break;
    case SweepKind::log:
      for (int k = 0; k < points; ++k)
        f.push_back(points == 1 ? start_hz : start_hz * std::pow(stop_hz / start_hz, static_cast<double>(k) / (points - 1)));
      break;
    case SweepKind::cw:
    // CW and power sweeps repeat cw_hz once per point; a negative count gives an empty list
    // instead of a length error.
    case SweepKind::power: f.assign(static_cast<std::size_t>(std::max(points, 0)), cw_hz); break;
    case SweepKind::segment:
      for (const Segment& s : segments) line(s.start_hz, s.stop_hz, s.points);
      break;
  }
  return f;
}

int Sweep::total_points() const {
  if (kind != SweepKind::segment) return points;
  int n = 0;
  for (const Segment& s : segments) n += s.points;
  return n;
}

double Sweep::lowest_hz() const {
  std::vector<double> f = frequencies();
  // An empty sweep (no points, or no segments) falls back to start_hz, and highest_hz falls back
  // to stop_hz the same way.
  return f.empty() ? start_hz : *std::min_element(f.begin(), f.end());
}

double Sweep::highest_hz() const {
  std::vector<double> f = frequencies();
  return f.empty() ? stop_hz : *std::max_element(f.begin(), f.end());
}

}  // namespace sim::vna
