// DC-supply set-up: voltage source with and without a reset, current source, resistance.
#include "dcsupply.h"
#include "dcsupply_steps.h"
#include "dcsupply_tables.h"

using dcsupply::Family;
using dcsupply::Op;

// Runs the family's setup_plain with the current and voltage limits and no reset commands.
int SetUpSingleSupplyNoReset(SingleChanDCInstrument* dc, double max_current, double max_voltage) {
  SetFuncName("SetUpSingleSupplyNoReset:");
  const Op* op = nullptr;
  if (int st = dcsupply::pick(dc, &Family::setup_plain, &op); st != 1) return st;
  dcsupply::Values v = dcsupply::values_of(dc);
  v.current = max_current;
  v.voltage = max_voltage;
  return dcsupply::run(dc, *op, false, v);
}

// The families built with reset_then_plain (24xx, 26xx, 236, N67xx) send their reset and then the
// no-reset form. Others run a single setup operation.
int SetUpSingleSupply(SingleChanDCInstrument* dc, double max_current, double max_voltage) {
  SetFuncName("SetUpSingleSupply:");
  const Op* op = nullptr;
  if (int st = dcsupply::pick(dc, &Family::setup, &op); st != 1) return st;
  dcsupply::Values v = dcsupply::values_of(dc);
  v.current = max_current;
  v.voltage = max_voltage;
  if (dcsupply::run(dc, *op, false, v) != 0) return -1;
  if (op->then_no_reset && SetUpSingleSupplyNoReset(dc, max_current, max_voltage) != 0) return -1;
  return 0;
}

// A nonzero reset sends the operation's reset commands before the others. Only the 24xx, 26xx and
// 236 define this operation.
int SetUpSingleSupplyCurr(SingleChanDCInstrument* dc, double current, double max_voltage, int reset) {
  SetFuncName("SetUpSingleSupply:");
  const Op* op = nullptr;
  if (int st = dcsupply::pick(dc, &Family::setup_curr, &op); st != 1) return st;
  dcsupply::Values v = dcsupply::values_of(dc);
  v.current = current;
  v.voltage = max_voltage;
  return dcsupply::run(dc, *op, reset != 0, v);
}

// Only the 24xx and 26xx define a resistance set-up; the 26xx turns the range into a source
// current.
int SetUpSingleSupplyResistance(SingleChanDCInstrument* dc, double range, int reset) {
  SetFuncName("SetUpSingleSupply:");
  const Op* op = nullptr;
  if (int st = dcsupply::pick(dc, &Family::setup_res, &op); st != 1) return st;
  dcsupply::Values v = dcsupply::values_of(dc);
  v.resistance = range;
  return dcsupply::run(dc, *op, reset != 0, v);
}
