#pragma once
// The multimeters as data: bus and USB identity, identification rule and limits, and the command
// lists of the set-ups and the reading.
#include <cstddef>
#include <vector>

namespace multimeter {

// What a command takes: nothing, or the current range in one of two forms.
enum class Arg {
  none,
  range_9,      // "%.9f"
  range_3,      // "%.3f": the meter takes the range at or above the value as sent
};

struct Step {
  const char* fmt;
  Arg arg = Arg::none;
  bool fast_only = false;  // only with the fast flag
};

struct Meter {
  int type;
  int io_type;
  const char* usb_manufacturer;  // USB meters: the resource's first two fields
  const char* usb_model;
  // Identification: the trimmed model field from `id_at` (counted from 0) must read id_text;
  // whole: the field must be id_text and nothing more.
  std::size_t id_at;
  bool id_whole;
  const char* id_text;
  double vmax, imax;
  bool mode_on_identify;  // mode 0 after identification
  const char* idn_title;
  const char* idn_text;
  // SetDmmModeDCCurr: steps before the range check, whether the range is checked against imax,
  // the rest.
  std::vector<Step> curr_first;
  bool curr_limited;
  std::vector<Step> curr;
  bool has_volt, has_res;
  std::vector<Step> volt, res;
  // GetDmmMeas: writes before the query.
  std::vector<const char*> meas_before;
  const char* meas_query;
};

// nullptr for 0 and every code the driver does not know.
const Meter* find_meter(int type);
// " did not respond with an expected reply..." after the family's name in the popup.
const char* idn_tail();

constexpr int kSerialMax = 20;  // characters of the operator's serial number
constexpr int kModeRes = 1;
constexpr int kModeVolt = 2;

}  // namespace multimeter
