// Verification: every band at 0 dBm as a user drives the unit, and one offer to recalibrate.
#include "cal_run.h"
#include "ZorvaneR7650.h"
#include "genutil_text.h"
#include "powermeter.h"
#include "utility.h"

int verify_count = 0;

namespace {
using r7650::format;

void check_all_bands() {
  for (int band = 0; band < calbands; ++band) CheckListItem(verhandle, VERIFY_BANDS, band, 1);
}
}  // namespace

int SetSynthPower(double power) {
  SetSynthAmplitude(&Synth[0], power);
  SetSynthState(&Synth[0], 1);
  return 0;
}

int SetDUTFreq(double freq) {
  SetSynthFreq(&Synth[0], freq);
  SetSynthState(&Synth[0], 1);
  return 0;
}

int DUTState(int on) {
  SetSynthState(&Synth[0], on);
  return 0;
}

int VerifySelectedBands() {
  init();
  ++verify_count;
  stopflag = 0;
  SetRemote(0);
  SetDebugOff(0);
  SetSynthPower(0.0);
  Delay(0.1);
  RFPowerOn(0);
  double offset = 0.0;
  GetCtrlVal(setuphandle, SETUP_PWR_OFFSET, &offset);

  bool any_failed = false;
  for (int band = 0; band < calbands; ++band) {
    if (stopflag == 1) return 1;
    CheckListItem(verhandle, VERIFY_BANDS, band, 0);
    int n = r7650::band_frequencies(band);
    bool failed = false, unread = false;
    double fail_freq = 0.0, fail_power = 0.0;
    for (int i = 0; i < n; ++i) {
      double f = measfreqs[i];
      if (stopflag == 1) {
        PrintSub("Verification Aborted\n");
        return 1;
      }
      Delay(0.1);
      ProcessSystemEvents();
      if (pm.fmin[1] >= f) {
        SetPMFreq(&pm, pm.fmin[1], 1);
      } else if (f <= pm.fmax[1]) {
        SetPMFreq(&pm, f, 1);
      } else {
        MessagePopup("Error", "VerifySelectedBands: Selected frequency is out of power sensor freq range");
        RFPowerOff(0);
        return -1;
      }
      SetDUTFreq(f);
      Delay(0.5);
      double reading = 0.0;
      // A reading that failed is no pass: the band fails as if out of limits.
      unread = MeasurePM(&pm, &reading, 1) < 0;
      reading += offset;
      double error = 0.0 - reading;
      if (unread || LimitCheck(-1.0, 1.0, error) == 1) {
        CheckListItem(verhandle, VERIFY_BANDS, band, 1);
        failed = true;
        fail_freq = f;
        fail_power = reading;
        ProcessSystemEvents();
        break;
      }
      ProcessSystemEvents();
    }
    if (failed) {
      any_failed = true;
      if (unread)
        PrintSub(format("Band %d failed verification freq = %.2f: the power meter could not be read\n", band, fail_freq)
                     .c_str());
      else
        PrintSub(format("Band %d failed verification freq = %.2f power = %.2f\n", band, fail_freq, fail_power).c_str());
    } else {
      PrintSub(format("Band %d passed verification\n", band).c_str());
    }
  }
  if (!any_failed) {
    MessagePopup("Verification", "R7650 passed verification");
    DUTState(0);
    return 0;
  }
  if (verify_count == 1) {
    InstallPopup(verhandle);
    DUTState(0);
    return 0;
  }
  MessagePopup("Verification", "R7650 Verify Fail: Unit unable to hold a calibration");
  return -1;
}

extern "C" {

int CVICALLBACK CalibrateSynth(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  verify_count = 0;
  check_all_bands();
  init();
  Calibrate();
  return 0;
}

int CVICALLBACK InitAll(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  initialized = 0;
  init();
  return 0;
}

int CVICALLBACK Verify(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  check_all_bands();
  verify_count = 0;
  if (VerifySelectedBands() < 0) {
    MessagePopup("Error", "Verify:Error during Verification.");
    verify_count = 0;
  }
  return 0;
}

int CVICALLBACK HideVerPanel(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) RemovePopup(0);
  return 0;
}

int CVICALLBACK Ok_to_recal(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  RemovePopup(0);
  Calibrate();
  return 0;
}

}  // extern "C"
