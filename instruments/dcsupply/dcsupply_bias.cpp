// DC-supply bias: output voltage and current, and the search for a control level that gives a
// target current on a second supply.
#include <cmath>

#include "dcsupply.h"
#include "dcsupply_steps.h"
#include "dcsupply_tables.h"
#include "utility.h"

using dcsupply::Family;
using dcsupply::Op;

namespace {

// How a search sets its control supply and how long it waits after each step.
struct SearchForm {
  // Sets the control supply to a level in this form's unit and returns the driver's status, 0 on
  // success.
  int (*set)(SingleChanDCInstrument* dc, double level);
  // Seconds to wait after each step before the sensed current is read.
  double wait_s;
};

int set_volts(SingleChanDCInstrument* dc, double volts) { return BiasSingleSupply(dc, volts); }
// The level arrives in milliamps and goes out in amps: 5 mA becomes 0.005.
int set_milliamps(SingleChanDCInstrument* dc, double ma) { return BiasSingleSupplyCurr(dc, ma / 1000.0); }

// Voltage searches step the control supply in volts and settle for 0.02 s; current searches step
// in milliamps and settle for 0.2 s.
constexpr SearchForm kVoltageSearch{set_volts, 0.02};
constexpr SearchForm kCurrentSearch{set_milliamps, 0.2};

// Inclusive: with target 10 and tolerance 0.5, any value from 9.5 through 10.5 is accepted.
bool within(double target, double current, double tolerance) { return std::fabs(target - current) <= tolerance; }

// Returns 0 when the sensed current ends within tolerance of target, 1 when max_steps run out
// first, and -1 when a call fails. Once the loop is reached, *control_level gets the last level
// set. Each step adds step, clamped to [lowest, highest], with lowest winning if the bounds cross.
// Example with slope_mode 1, level 1.0, step 0.2 and target 10: level 1.2 reads 12, so step
// becomes -0.1 and the next level is 1.1.
int search(const SearchForm& form, SingleChanDCInstrument* control, SingleChanDCInstrument* sensed, double target,
           double sensed_volts, double* control_level, double lowest, double highest, double step, double tolerance,
           int max_steps, int slope_mode) {
  if (!gGpib) return 0;
  SetFuncName("BiasTargetCurrent:");
  if (sensed->type == dcsupply::kNone) {
    DebugPrintf("%s the sensed supply has no instrument (type 0)\n", func_name);
    return -1;
  }
  double level = *control_level;
  double current = 0.0;
  // Sets the control level first, then the sensed bias, then turns both outputs on, then takes a
  // first reading. Any failure here returns -1 with *control_level untouched.
  if (form.set(control, level) != 0 || BiasSingleSupply(sensed, sensed_volts) != 0 ||
      SingleSupplyState(control, 1) != 0 || SingleSupplyState(sensed, 1) != 0 ||
      MeasSingleSupplyCurrent(sensed, &current) != 0)
    return -1;

  int steps = 0;
  bool failed = false;
  while (!within(target, current, tolerance) && steps < max_steps && !failed) {
    const double previous = level;
    const double candidate = level + step;
    level = highest < candidate ? highest : candidate;
    if (lowest > level) level = lowest;
    // A failed set or reading still finishes this pass; the loop then stops and -1 is returned.
    if (form.set(control, level) != 0) failed = true;
    Delay(form.wait_s);
    if (MeasSingleSupplyCurrent(sensed, &current) != 0) failed = true;
    // A level held at a bound counts as a step in the direction of the slope.
    const bool with_slope = slope_mode == 1 ? previous <= level : previous >= level;
    // Moving with the slope and reading above target, or moving against it and reading below,
    // means the target was passed, so the search turns back with half the step.
    if ((with_slope && current > target) || (!with_slope && current < target)) step = -step / 2.0;
    ++steps;
  }
  *control_level = level;
  if (failed) return -1;
  return within(target, current, tolerance) ? 0 : 1;
}

}  // namespace

// pick returns 0 with no traffic for a type-0 record, and -1 after refusing a family with no
// bias_volts. The 236's operation range-checks the voltage before anything is written.
int BiasSingleSupply(SingleChanDCInstrument* dc, double volts) {
  SetFuncName("BiasSingleSupply:");
  const Op* op = nullptr;
  if (int st = dcsupply::pick(dc, &Family::bias_volts, &op); st != 1) return st;
  dcsupply::Values v = dcsupply::values_of(dc);
  v.voltage = volts;
  return dcsupply::run(dc, *op, false, v);
}

// Only the 24xx, 26xx and 236 families define bias_amps; every other family is refused with -1.
int BiasSingleSupplyCurr(SingleChanDCInstrument* dc, double amps) {
  SetFuncName("BiasSingleSupplyCurrent:");
  const Op* op = nullptr;
  if (int st = dcsupply::pick(dc, &Family::bias_amps, &op); st != 1) return st;
  dcsupply::Values v = dcsupply::values_of(dc);
  v.current = amps;
  return dcsupply::run(dc, *op, false, v);
}

int BiasTargetCurrent(SingleChanDCInstrument* control, SingleChanDCInstrument* sensed, double target,
                      double sensed_volts, double* control_level, double lowest, double highest, double step,
                      double tolerance, int max_steps, int slope_mode) {
  // The level, bounds and step are volts, set through BiasSingleSupply.
  return search(kVoltageSearch, control, sensed, target, sensed_volts, control_level, lowest, highest, step,
                tolerance, max_steps, slope_mode);
}

int BiasTargetCurrentHBT(SingleChanDCInstrument* control, SingleChanDCInstrument* sensed, double target,
                         double sensed_volts, double* control_level, double lowest, double highest, double step,
                         double tolerance, int max_steps, int slope_mode) {
  // The level, bounds and step are milliamps, sourced as current, so only a family with bias_amps
  // can be the control supply.
  return search(kCurrentSearch, control, sensed, target, sensed_volts, control_level, lowest, highest, step,
                tolerance, max_steps, slope_mode);
}
