#pragma once
// Power sensors of the simulated bench: their range, how they report their type, and their true
// cal factor (the efficiency the meter must correct for) over frequency.
#include <string>
#include <string_view>
#include <vector>

namespace sim::powermeter {

struct CalPoint {
  double freq_mhz;
  double factor_pct;
};

struct SensorModel {
  std::string name;        // model: "E9300A", "8481A", "NRP-Z91", "MA2472D", "57540"
  std::string type_reply;  // what an E441x or N1912 meter reports for it ("A" for an 8481A)
  double pmin_dbm;
  double pmax_dbm;
  double fmin_mhz;
  double fmax_mhz;
  bool built_in_data;      // the meter corrects from the sensor's own memory
  std::vector<CalPoint> cal;
};

const std::vector<SensorModel>& sensor_catalog();
// Case-insensitive look-up by model name; nullptr when unknown.
const SensorModel* find_sensor(std::string_view name);

// Cal factor in percent at a frequency: linear between the points, flat beyond the first and
// last, falling off at 6 dB per octave outside the sensor's frequency range.
double sensor_efficiency_pct(const SensorModel& s, double freq_mhz);
// Linear interpolation in a table of points (flat beyond its ends); 100 for an empty table.
double interpolate_pct(const std::vector<CalPoint>& points, double freq_mhz);

}  // namespace sim::powermeter
