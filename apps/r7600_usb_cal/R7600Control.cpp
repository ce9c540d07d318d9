/*
 * Wraps the synthesizer link. CheckUSB finds and opens the device and keeps its index in
 * device_num, and UpdateFreq clamps and tunes. The other functions send control words through
 * SetCtrlStat; two of them are panel callbacks that do nothing while a run is in progress.
 */
#include "R7600Control.h"

#include <cstdio>

#include "FTDIPanel.h"
#include "FTDI_Play.h"
#include "utility.h"

int device_num = -1;

int CheckUSB(void) {
  device_num = GetDevices();
  if (debug) {
    std::printf("CheckUSB: device_num = %d\n", device_num);
    std::fflush(stdout);
  }
  if (device_num == -1) return -1;
  if (OpenDevice(device_num) == -1) return -1;
  return 0;
}

int UpdateFreq(int frequencyMhz) {
  int f = frequencyMhz;
  // For example, 650 MHz tunes 700 and 9000 tunes 8000; the function returns 0 whatever SetPLL
  // does.
  if (f < 700) f = 700;
  if (f > 8000) f = 8000;
  SetPLL(f, 7, 0);
  Delay(0.1);
  return 0;
}

int GoToRemote(void) {
  if (debug) {
    std::printf("GoToRemote: attempt to go to remote\n");
    std::fflush(stdout);
  }
  return SetCtrlStat(r7600_word::kControlRemote, 1) == 0 ? 0 : 1;
}

int EnableCal(void) { return SetCtrlStat(r7600_word::kControlRemote | r7600_word::kControlCalEnable, 1); }

int RFPowerOn(void) { return SetCtrlStat(1, 0) == 0 ? 0 : 1; }

int RFPowerOff(void) { return SetCtrlStat(0, 0) == 0 ? 0 : 1; }

int CVICALLBACK DisableCal(int, int, int, void*, int, int) {
  if (r7600::run_in_progress()) return 0;  // not in the middle of a run
  return SetCtrlStat(r7600_word::kControlRemote, 1);
}

int CVICALLBACK UpdateCalEn(int, int, int, void*, int, int) {
  if (!r7600::run_in_progress()) SetCtrlStat(r7600_word::kControlRemote | r7600_word::kControlCalEnable, 1);
  return 0;
}
