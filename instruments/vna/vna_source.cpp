// Network-analyzer source power, averaging, status clear, preset and response calibration.
#include "vna.h"
#include "vna_steps.h"
#include "vna_tables.h"

using vna::Family;

namespace {

// Reports a switch argument other than 0 or 1 through VnaError.
int bad_switch(const char* what, int value) {
  return vna::VnaError(StrPrintfC("%s Illegal %s (%d)\n", func_name, what, value));
}

}  // namespace

int SetRfPowerState(VnaInstrument* vna, int state) {
  if (!vna::Begin(vna, "SetRfPowerState:")) return 0;
  // Only 0 and 1 are accepted; anything else is reported and nothing is sent.
  if (state != 0 && state != 1) return bad_switch("state", state);
  vna::Values v;
  v.on = state == 1;
  return vna::RunSteps(vna, &Family::rf_state, v);
}

int SetRfPower(VnaInstrument* vna, double dbm) {
  if (!vna::Begin(vna, "SetRfPower:")) return 0;
  vna::Values v;
  v.level = dbm;
  return vna::RunSteps(vna, &Family::rf_power, v);
}

int ConfigAveragingAna(VnaInstrument* vna, int averaging, int factor, int bandwidth) {
  if (!vna::Begin(vna, "ConfigAveragingAna:")) return 0;
  if (averaging != 0 && averaging != 1) return bad_switch("averaging", averaging);
  vna::Values v;
  v.on = averaging == 1;
  v.factor = factor;
  v.bandwidth = bandwidth;
  // The switch picks between two separate step lists, while factor and bandwidth are passed
  // unchecked in both.
  return vna::RunSteps(vna, averaging ? &Family::averaging_on : &Family::averaging_off, v);
}

int ClearStatusAna(VnaInstrument* vna) {
  if (!vna::Begin(vna, "ClearStatusAna:")) return 0;
  vna::Values v;
  return vna::RunSteps(vna, &Family::clear_status, v);
}

int PresetAna(VnaInstrument* vna) {
  if (!vna::Begin(vna, "PresetAna:")) return 0;
  vna::Values v;
  return vna::RunSteps(vna, &Family::preset, v);
}

// Without gGpib, both this and VnaResponseCal return 0 after Begin without sending.
int InitializeAna(VnaInstrument* vna) {
  if (!vna::Begin(vna, "InitializeAna:") || !gGpib) return 0;
  vna::Values v;
  return vna::RunSteps(vna, &Family::initialize, v);
}

int VnaResponseCal(VnaInstrument* vna) {
  if (!vna::Begin(vna, "VnaResponseCal:") || !gGpib) return 0;
  vna::Values v;
  return vna::RunSteps(vna, &Family::response_cal, v);
}
