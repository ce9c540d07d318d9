// Verification: every band at 0 dBm as a user drives the unit, and one offer to recalibrate.
#include "cal_run.h"
#include "ZorvaneR7650.h"
#include "genutil_text.h"
#include "powermeter.h"
#include "utility.h"

int verify_count = 0;

namespace {

void check_all_bands() {
  for (int band = 0; band < calbands; ++band) CheckListItem(verhandle, VERIFY_BANDS, band, 1);
}
}  // namespace

namespace r7650 {

namespace {
Verdict g_verdict = Verdict::none;
bool g_setup_failed = false;  // the last Init All failed, and no run has started since
}  // namespace

Verdict last_verdict() { return g_setup_failed ? Verdict::failed : g_verdict; }
void run_started() {
  g_setup_failed = false;
  g_verdict = Verdict::failed;
}
void passed() { g_verdict = Verdict::passed; }
void failed() { g_verdict = Verdict::failed; }
void setup_done(bool ok) { g_setup_failed = !ok; }

}  // namespace r7650

int SetSynthPower(double power) {
  if (SetSynthAmplitude(&Synth[0], power) < 0) return -1;
  return DUTState(1);
}

int SetDUTFreq(double freq) {
  if (SetSynthFreq(&Synth[0], freq) < 0) return -1;
  return DUTState(1);
}

// The output state the unit took is the one its RF Output switch shows (register 0's RF bit).
int DUTState(int on) {
  if (SetSynthState(&Synth[0], on) < 0) return -1;
  SetCtrlVal(panelmain, gPanelRF_Out[0], on ? 1 : 0);
  return 0;
}

namespace {
// The output off before the verdict is given; -1 after a popup that says it may still be on. No
// drain after it: its "*OPC?" answered means the unit read the switch-off, nothing was written since.
int output_off() {
  if (DUTState(0) == 0) return 0;
  MessagePopup("Error", StrPrintfC("VerifySelectedBands: switching the R7650's output off: %s\nIts output may still "
                                   "be on.\n",
                                   SynthFaultText())
                            .c_str());
  return -1;
}
}  // namespace

int VerifySelectedBands() {
  r7650::RunInProgress running;
  r7650::run_started();
  // Without its instruments nothing can be verified.
  if (init() < 0) return -1;
  ++verify_count;
  stopflag = 0;
  // A generator that cannot be set to 0 dBm leaves nothing to verify.
  auto unset = [] {
    r7650::generator_failed("VerifySelectedBands: setting the R7650 to 0 dBm");
    RFPowerOff(0);
    return -1;
  };
  if (SetRemote(0) < 0 || SetDebugOff(0) < 0 || SetSynthPower(VERIFY_LEVEL_DBM) < 0) return unset();
  Delay(0.1);
  if (RFPowerOn(0) < 0) return unset();
  double offset = 0.0;
  GetCtrlVal(setuphandle, SETUP_PWR_OFFSET, &offset);

  bool any_failed = false;
  for (int band = 0; band < calbands; ++band) {
    if (stopflag == 1) return 1;
    CheckListItem(verhandle, VERIFY_BANDS, band, 0);
    int n = r7650::band_frequencies(band);
    std::string failure;  // the band's status line when it failed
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
      // A frequency the generator did not confirm, or a reading that was not taken, is no pass.
      if (SetDUTFreq(f) < 0) {
        failure = StrPrintfC("Band %d failed verification freq = %.2f: %s\n", band, f, SynthFaultText());
      } else {
        Delay(0.5);
        double reading = 0.0;
        const bool unread = MeasurePM(&pm, &reading, 1) < 0;
        reading += offset;
        double error = VERIFY_LEVEL_DBM - reading;
        if (unread)
          failure = StrPrintfC("Band %d failed verification freq = %.2f: the power meter could not be read\n", band, f);
        else if (LimitCheck(-1.0, 1.0, error) == 1)
          failure = StrPrintfC("Band %d failed verification freq = %.2f power = %.2f\n", band, f, reading);
      }
      if (!failure.empty()) {
        CheckListItem(verhandle, VERIFY_BANDS, band, 1);
        ProcessSystemEvents();
        break;
      }
      ProcessSystemEvents();
    }
    if (!failure.empty()) {
      any_failed = true;
      PrintSub(failure.c_str());
    } else {
      PrintSub(StrPrintfC("Band %d passed verification\n", band).c_str());
    }
  }
  if (!any_failed) {
    // A unit whose output may still be on has not passed: the failed switch-off is the verdict.
    if (output_off() < 0) return 0;
    r7650::passed();
    MessagePopup("Verification", "R7650 passed verification");
    return 0;
  }
  if (verify_count == 1) {
    output_off();
    InstallPopup(verhandle);
    return 0;
  }
  MessagePopup("Verification", "R7650 Verify Fail: Unit unable to hold a calibration");
  return -1;
}

extern "C" {

// The callbacks that start a run refuse while one is in progress (their buttons are dimmed then).
int CVICALLBACK CalibrateSynth(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT || r7650::run_in_progress()) return 0;
  r7650::RunInProgress running;
  r7650::run_started();
  verify_count = 0;
  check_all_bands();
  // The run needs its instruments: a failed set-up has said so and ends it here.
  if (init() < 0) return 0;
  Calibrate();
  return 0;
}

int CVICALLBACK InitAll(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT || r7650::run_in_progress()) return 0;
  r7650::RunInProgress running;
  initialized = 0;
  r7650::setup_done(init() == 0);
  return 0;
}

int CVICALLBACK Verify(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT || r7650::run_in_progress()) return 0;
  r7650::RunInProgress running;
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
  if (event != EVENT_COMMIT || r7650::run_in_progress()) return 0;
  RemovePopup(0);
  Calibrate();
  return 0;
}

}  // extern "C"
