/*
 * Defines the fixed sensor catalog and the cal-factor model the simulated meters use. Each sensor
 * has a power range, a frequency band, a type reply and one of four shared cal-factor tables.
 * interpolate_pct reads a table at a frequency. sensor_efficiency_pct first clamps the frequency
 * into the sensor's band, reads the table there, and then scales the result down outside the band.
 * The catalog is built once on first use and only read afterwards.
 */
#include "pm_sensors.h"

#include <algorithm>

#include "text.h"

namespace sim::powermeter {
namespace {

// Typical cal-factor shapes of thermocouple and diode sensors, scaled to each sensor's band.
const std::vector<CalPoint> k18g = {{10, 99.6},    {50, 100.0},   {1000, 99.4},   {2000, 99.0},
                                    {4000, 98.1},  {6000, 97.5},  {8000, 96.8},   {12000, 95.5},
                                    {15000, 94.6}, {18000, 93.2}};
// Each table lists frequencies in ascending order, which interpolate_pct relies on. A table may
// reach past a sensor's band, since the frequency is clamped to the band before the table is read.
const std::vector<CalPoint> k6g = {{0.009, 99.0}, {10, 99.7},    {50, 100.0},
                                   {1000, 99.5},  {3000, 98.9},  {6000, 98.0}};
const std::vector<CalPoint> k26g = {{50, 100.0},   {1000, 99.2},  {6000, 97.6},
                                    {12000, 95.8}, {18000, 94.0}, {26500, 91.5}};
const std::vector<CalPoint> k40g = {{10, 99.5},    {50, 100.0},   {1000, 99.3},  {6000, 97.8},
                                    {18000, 94.5}, {26500, 92.6}, {40000, 89.8}, {50000, 87.5}};

// Fields in order: name, type reply, lowest and highest power in dBm, band edges in MHz, whether
// the sensor carries its own data, then its table. Two entries have a lower band edge of 0, which
// turns off the fall-off below the band in sensor_efficiency_pct.
std::vector<SensorModel> build() {
  return {
      // Agilent E-series diode sensors carry their own data.
      {"E4412A", "E4412A", -70, 20, 10, 18000, true, k18g},
      {"E4413A", "E4413A", -70, 20, 50, 26500, true, k26g},
      {"E9300A", "E9300A", -60, 20, 10, 18000, true, k18g},
      {"E9301A", "E9301A", -60, 20, 10, 6000, true, k6g},
      {"E9304A", "E9304A", -60, 20, 0.009, 6000, true, k6g},
      {"E9300B", "E9300B", -30, 44, 10, 18000, true, k18g},
      {"E9301B", "E9301B", -30, 44, 10, 6000, true, k6g},
      {"E9300H", "E9300H", -50, 30, 10, 18000, true, k18g},
      {"E9301H", "E9301H", -50, 30, 10, 6000, true, k6g},
      // 848x sensors: the meter only knows their letter and needs a cal-factor table.
      {"8481A", "A", -30, 20, 10, 18000, false, k18g},
      {"8482A", "A", -30, 20, 0.1, 4200, false, k6g},
      {"8485A", "A", -30, 20, 50, 26500, false, k26g},
      {"8481B", "B", 0, 44, 10, 18000, false, k18g},
      {"8481D", "D", -70, -20, 10, 18000, false, k18g},
      {"8481H", "H", -10, 35, 10, 18000, false, k18g},
      // Rohde & Schwarz NRP-Z.
      {"NRP-Z11", "", -67, 23, 10, 8000, true, k18g},
      {"NRP-Z21", "", -67, 23, 10, 18000, true, k18g},
      {"NRP-Z91", "", -67, 23, 0.009, 6000, true, k6g},
      {"NRP-Z22", "", -57, 33, 10, 18000, true, k18g},
      {"NRP-Z23", "", -47, 42, 10, 18000, true, k18g},
      {"NRP-Z24", "", -42, 44, 10, 18000, true, k18g},
      {"NRP-Z51", "", -30, 20, 0.0, 18000, true, k18g},
      {"NRP-Z55", "", -30, 20, 0.0, 40000, true, k40g},
      // Anritsu.
      {"MA2472D", "", -70, 20, 10, 18000, true, k18g},
      {"MA2473D", "", -70, 20, 10, 32000, true, k40g},
      {"MA2474D", "", -70, 20, 10, 40000, true, k40g},
      {"MA2475D", "", -70, 20, 10, 50000, true, k40g},
      {"MA2424B", "", -30, 20, 10, 40000, true, k40g},
      {"MA2442D", "", -60, 20, 10, 18000, true, k18g},
      {"MA2444D", "", -60, 20, 10, 40000, true, k40g},
      {"MA2445D", "", -60, 20, 10, 50000, true, k40g},
      {"SC7853", "", -50, 30, 10, 50000, true, k40g},
      // Giga-tronics and Boonton.
      {"80301A", "", -70, 20, 10, 18000, true, k18g},
      {"80401A", "", -67, 20, 10, 18000, true, k18g},
      {"57540", "", -40, 20, 50, 40000, true, k40g},
  };
}


}  // namespace

const std::vector<SensorModel>& sensor_catalog() {
  static const std::vector<SensorModel> catalog = build();
  return catalog;
}

// Case-insensitive linear search over the catalog; the returned pointer refers into the static
// catalog and stays valid after the call.
const SensorModel* find_sensor(std::string_view name) {
  for (const SensorModel& s : sensor_catalog())
    if (platform::text::iequal(s.name, name)) return &s;
  return nullptr;
}

// Example with k6g at 2000 MHz: the frequency lies between (1000, 99.5) and (3000, 98.9), t is
// 0.5, and the result is 99.5 - 0.3 = 99.2.
double interpolate_pct(const std::vector<CalPoint>& points, double freq_mhz) {
  if (points.empty()) return 100.0;
  if (freq_mhz <= points.front().freq_mhz) return points.front().factor_pct;
  if (freq_mhz >= points.back().freq_mhz) return points.back().factor_pct;
  for (std::size_t k = 1; k < points.size(); ++k) {
    const CalPoint& a = points[k - 1];
    const CalPoint& b = points[k];
    if (freq_mhz <= b.freq_mhz) {
      // Two points at the same frequency would divide by zero, so the later point's factor is used
      // instead.
      if (b.freq_mhz <= a.freq_mhz) return b.factor_pct;
      double t = (freq_mhz - a.freq_mhz) / (b.freq_mhz - a.freq_mhz);
      return a.factor_pct + t * (b.factor_pct - a.factor_pct);
    }
  }
  // Reached only when no comparison holds, as with a NaN frequency, which fails every test above.
  return points.back().factor_pct;
}

// Example: a sensor with band 10 to 6000 MHz and the k6g table, read at 12000 MHz, is clamped to
// 6000, where the table gives 98.0; r is 0.5, so the result is 98.0 × 0.25 = 24.5. std::clamp
// needs fmin_mhz <= fmax_mhz, which each catalog entry meets.
double sensor_efficiency_pct(const SensorModel& s, double freq_mhz) {
  double k = interpolate_pct(s.cal, std::clamp(freq_mhz, s.fmin_mhz, s.fmax_mhz));
  // The positive-edge checks keep a band edge of 0 from dividing by zero or scaling the factor
  // away.
  if (freq_mhz > s.fmax_mhz && s.fmax_mhz > 0.0) {
    double r = s.fmax_mhz / freq_mhz;
    k *= r * r;
  } else if (freq_mhz < s.fmin_mhz && s.fmin_mhz > 0.0) {
    double r = freq_mhz / s.fmin_mhz;
    k *= r * r;
  }
  return k;
}

}  // namespace sim::powermeter
