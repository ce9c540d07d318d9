// Control-register switches: the four switches of the main panel hold the wanted state of
// register 0; every setter rewrites the whole register from them and returns what the write
// did (0, or -1 when the generator did not take it).
#include <iterator>

#include "cal_run.h"
#include "ZorvaneR7650.h"

namespace {

int get_switch(const int* table, int unit) {
  int v = 0;
  GetCtrlVal(panelmain, table[unit], &v);
  return v;
}

void set_switch(const int* table, int unit, int value) { SetCtrlVal(panelmain, table[unit], value); }

}  // namespace

namespace {
void show_register(int unit, int reg) {
  set_switch(gPanelRF_Out, unit, reg & 1);
  set_switch(gPanelEEPROM, unit, (reg >> 1) & 1);
  set_switch(gPanelRemote, unit, (reg >> 2) & 1);
  set_switch(gPanelCal_En, unit, (reg >> 3) & 1);
}
}  // namespace

// The switches show what the unit was last sent: a write the line did not take puts them back.
int UpdateSynth(int unit) {
  if (!r7650::unit_ok("UpdateSynth", unit)) return -1;
  int reg = get_switch(gPanelRF_Out, unit) + 2 * get_switch(gPanelEEPROM, unit) + 4 * get_switch(gPanelRemote, unit) +
            8 * get_switch(gPanelCal_En, unit);
  if (WriteSynthRegisterDecimal(&Synth[unit], 0, reg) == 0) return 0;
  if (const int sent = SynthControlSent(&Synth[unit]); sent >= 0) show_register(unit, sent);
  return -1;
}

int RFPowerOn(int unit) {
  if (!r7650::unit_ok("RFPowerOn", unit)) return -1;
  set_switch(gPanelRF_Out, unit, 1);
  return UpdateSynth(unit);
}

int RFPowerOff(int unit) {
  if (!r7650::unit_ok("RFPowerOff", unit)) return -1;
  set_switch(gPanelRF_Out, unit, 0);
  return UpdateSynth(unit);
}

int SetRemote(int unit) {
  if (!r7650::unit_ok("SetRemote", unit)) return -1;
  set_switch(gPanelRemote, unit, 1);
  return UpdateSynth(unit);
}

int SetLocal(int unit) {
  if (!r7650::unit_ok("SetLocal", unit)) return -1;
  set_switch(gPanelRemote, unit, 0);
  return UpdateSynth(unit);
}

int SetDebugOn(int unit) {
  if (!r7650::unit_ok("SetDebugOn", unit)) return -1;
  set_switch(gPanelCal_En, unit, 1);
  set_switch(gPanelEEPROM, unit, 0);
  return UpdateSynth(unit);
}

int SetDebugOff(int unit) {
  if (!r7650::unit_ok("SetDebugOff", unit)) return -1;
  set_switch(gPanelCal_En, unit, 0);
  return UpdateSynth(unit);
}

int SetEEPROMWriteOn(int unit) {
  if (!r7650::unit_ok("SetEEPROMWriteOn", unit)) return -1;
  set_switch(gPanelCal_En, unit, 0);
  set_switch(gPanelEEPROM, unit, 1);
  return UpdateSynth(unit);
}

int SetEEPROMWriteOff(int unit) {
  if (!r7650::unit_ok("SetEEPROMWriteOff", unit)) return -1;
  set_switch(gPanelEEPROM, unit, 0);
  return UpdateSynth(unit);
}

int SetAllRegOff(int unit) {
  if (!r7650::unit_ok("SetAllRegOff", unit)) return -1;
  set_switch(gPanelEEPROM, unit, 0);
  set_switch(gPanelCal_En, unit, 0);
  set_switch(gPanelRemote, unit, 0);
  set_switch(gPanelRF_Out, unit, 0);
  return UpdateSynth(unit);
}

void DisableLED(int count) {
  if (!r7650::index_ok("DisableLED", "count", count, 0, static_cast<int>(std::size(Synth)))) return;
  for (int unit = 0; unit < count; ++unit) {
    set_switch(gPanelRF_Out, unit, 0);
    set_switch(gPanelEEPROM, unit, 0);
    set_switch(gPanelRemote, unit, 0);
    set_switch(gPanelCal_En, unit, 0);
  }
}

void ShowSentControl(int unit) {
  if (!r7650::unit_ok("ShowSentControl", unit)) return;
  if (const int sent = SynthControlSent(&Synth[unit]); sent >= 0) show_register(unit, sent);
}

// A register the unit did not report changes no switch.
void EnableLED(int count) {
  if (!r7650::index_ok("EnableLED", "count", count, 0, static_cast<int>(std::size(Synth)))) return;
  for (int unit = 0; unit < count; ++unit) {
    int n = 0, reg = 0;
    if (ReadSynthRegister(&Synth[unit], &n, 0, &reg) == 0) show_register(unit, reg);
  }
}

namespace r7650 {

int generator_failed(const std::string& where) {
  MessagePopup("Error", (where + ": " + SynthFaultText() + "\n").c_str());
  return -1;
}

}  // namespace r7650
