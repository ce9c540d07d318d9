// The verification against a scripted meter (its limits, the bands it marks, the stop button,
// the sensor's lower limit) and the instrument set-up's edge cases.
#include "cal_bench.h"
#include "visa_sessions.h"

using namespace calbench;

namespace {

// Band 0 at 10, 125 and 240 MHz, band 1 at 1000, 1325, 1650 and 1975 MHz.
class Verification : public Station {
 protected:
  void begin(const sim::station::Config& bench = {}) {
    Start s;
    s.plan = kTwoBandPlan;
    s.bench = bench;
    start(s);
    meter = script_meter([this](const Setting& s) { return fn(s); });
    ASSERT_EQ(init(), 0);
    platform::ui::clear_popup_log();
    mark = status().size();
  }
  std::string new_status() { return status().substr(mark); }

  PowerFn fn = [](const Setting&) { return 0.0; };
  std::shared_ptr<ScriptedMeter> meter;
  std::size_t mark = 0;
};

}  // namespace

// A band fails when its corrected reading lies more than 1 dB from 0 dBm; exactly 1 dB passes.
// The first failing frequency ends the band's measurement; every band is measured, checked or
// not, and afterwards exactly the failed ones are checked.
TEST_F(Verification, LimitsAndTheFailedBands) {
  struct Case {
    double power;  // at 1325 MHz; 0 dBm elsewhere
    bool passes;
  };
  const Case cases[] = {{-1.0, true}, {-1.01, false}, {1.0, true}, {1.01, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    begin();
    fn = [&](const Setting& s) { return s.f_mhz == 1325.0 ? c.power : 0.0; };
    CheckListItem(verhandle, VERIFY_BANDS, 0, 0);
    CheckListItem(verhandle, VERIFY_BANDS, 1, 1);
    platform::clock::reset_observations();
    EXPECT_EQ(VerifySelectedBands(), 0);
    // 0.1 s after the power is set, then 0.1 s before and 0.5 s after tuning each frequency.
    std::vector<double> waits = {0.1};
    for (int i = 0; i < meter->readings(); ++i) {
      waits.push_back(0.1);
      waits.push_back(0.5);
    }
    EXPECT_EQ(platform::clock::waits(), waits);
    EXPECT_EQ(verify_count, 1);
    EXPECT_FALSE(checked(0));
    EXPECT_EQ(checked(1), !c.passes);
    if (c.passes) {
      EXPECT_EQ(new_status(), "Band 0 passed verification\nBand 1 passed verification\n");
      EXPECT_EQ(popups(), (std::vector<std::string>{"Verification: R7650 passed verification"}));
      EXPECT_EQ(meter->readings(), 7);
      EXPECT_FALSE(platform::ui::testing::visible(verhandle));
    } else {
      EXPECT_EQ(
          new_status(),
          StrPrintfC("Band 0 passed verification\nBand 1 failed verification freq = 1325.00 power = %.2f\n", c.power));
      EXPECT_EQ(meter->readings(), 5);  // 1650 and 1975 MHz are not measured
      EXPECT_TRUE(popups().empty());
      EXPECT_TRUE(platform::ui::testing::visible(verhandle));  // the offer to recalibrate
    }
    // The generator was driven as a user drives it: calibration mode off, 0 dBm, SCPI frequencies.
    EXPECT_EQ(unit->reg(0) & 8, 0);
    EXPECT_DOUBLE_EQ(unit->power_setpoint_dbm(), 0.0);
    std::vector<double> freqs;
    for (const Setting& s : meter->settings()) freqs.push_back(s.f_mhz);
    std::vector<double> want = {10, 125, 240, 1000, 1325, 1650, 1975};
    want.resize(static_cast<std::size_t>(meter->readings()));
    EXPECT_EQ(freqs, want);
    EXPECT_FALSE(unit->signal().on) << "the output is switched off after the first verification";
    CloseSynth(&Synth[0]);
  }
}

// A second failing verification reports the unit as unable to hold a calibration; the output
// stays on.
TEST_F(Verification, SecondFailure) {
  begin();
  fn = [](const Setting& s) { return s.f_mhz == 10.0 ? -3.0 : 0.0; };
  EXPECT_EQ(VerifySelectedBands(), 0);
  platform::ui::clear_popup_log();
  EXPECT_EQ(VerifySelectedBands(), -1);
  EXPECT_EQ(verify_count, 2);
  EXPECT_EQ(popups(), (std::vector<std::string>{"Verification: R7650 Verify Fail: Unit unable to hold a calibration"}));
  EXPECT_TRUE(unit->signal().on);
  EXPECT_TRUE(checked(0));
  EXPECT_FALSE(checked(1));

  // The Verify button starts counting again: the offer is made again.
  platform::ui::clear_popup_log();
  press(Verify);
  EXPECT_EQ(verify_count, 1);
  EXPECT_TRUE(popups().empty());
  EXPECT_TRUE(platform::ui::testing::visible(verhandle));
}

// The stop button: between bands the verification returns 1 without a word; between frequencies
// it writes "Verification Aborted".
TEST_F(Verification, Stop) {
  struct Case {
    int press_at;  // the reading during which the operator presses stop
    const char* status;
    int readings;
  };
  const Case cases[] = {
      {3, "Band 0 passed verification\n", 3},  // band 0's last frequency
      {1, "Verification Aborted\n", 1},
      {5, "Band 0 passed verification\nVerification Aborted\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press_at);
    begin();
    fn = [&](const Setting& s) {
      if (s.reading == c.press_at) press(QuitCallbacks);
      return 0.0;
    };
    EXPECT_EQ(VerifySelectedBands(), 1);
    EXPECT_EQ(new_status(), c.status);
    EXPECT_EQ(meter->readings(), c.readings);
    EXPECT_TRUE(popups().empty());
    CloseSynth(&Synth[0]);
  }
}

// A frequency below the sensor's lower limit is measured with the correction frequency at that
// limit; one above its upper limit stops the verification.
TEST_F(Verification, SensorLimits) {
  sim::station::Config bench;
  bench.meter = "e4418b?sensor1=E4413A";  // 50 MHz to 26.5 GHz
  begin(bench);
  meter->transcript().clear();
  EXPECT_EQ(VerifySelectedBands(), 0);
  std::vector<std::string> freq;
  for (const std::string& c : meter->transcript().commands())
    if (c.rfind("FREQ", 0) == 0) freq.push_back(c);
  EXPECT_EQ(freq, (std::vector<std::string>{"FREQ 50.000000MHZ", "FREQ 125.000000MHZ", "FREQ 240.000000MHZ",
                                            "FREQ 1000.000000MHZ", "FREQ 1325.000000MHZ", "FREQ 1650.000000MHZ",
                                            "FREQ 1975.000000MHZ"}));

  CloseSynth(&Synth[0]);
  bench.meter = "e4418b?sensor1=E9301A";  // up to 6 GHz
  begin(bench);
  caltable[1].extra_freq = 7000.0;
  press(Verify);
  EXPECT_EQ(popups(), (std::vector<std::string>{"Error: VerifySelectedBands: Selected frequency is out of power sensor freq range",
                                                "Error: Verify:Error during Verification."}));
  EXPECT_EQ(new_status(), "Band 0 passed verification\n");
  EXPECT_EQ(meter->readings(), 6);
  EXPECT_EQ(unit->reg(0) & 1, 0);
  EXPECT_EQ(verify_count, 0);
}

class InstrumentSetup : public Station {
 protected:
  void begin(const sim::station::Config& bench = {}) {
    Start s;
    s.plan = kTwoBandPlan;
    s.bench = bench;
    start(s);
  }
  std::vector<std::string> meter_commands() { return sim::bench().find("station.meter")->transcript().commands(); }
  static int open_sessions() { return test_support::open_visa_sessions(); }
};

// Power-meter type 0: no meter is opened or spoken to, and the set-up succeeds.
TEST_F(InstrumentSetup, NoPowerMeter) {
  begin();
  SetCtrlIndex(setuphandle, SETUP_PM_TYPE, 0);
  press(InitAll);
  EXPECT_EQ(initialized, 1);
  EXPECT_EQ(pm.type, 0);
  EXPECT_EQ(pm.handle, 0);
  EXPECT_EQ(popups(), (std::vector<std::string>{"Done: Instrument setup has been verified\n"}));
  EXPECT_EQ(status(), "SetupInstruments: Get instrument handles...\nSetupInstruments: Read instrument parameters...\n"
                      "Found Serial Number 10234\n");
  EXPECT_TRUE(meter_commands().empty());
  double reading = 5.0;
  EXPECT_EQ(MeasurePM(&pm, &reading, 1), 0);
  EXPECT_TRUE(meter_commands().empty());
}

// InitAll sets everything up again, keeping the open serial session; a set-up whose generator
// does not answer the serial-number read is not verified.
TEST_F(InstrumentSetup, InitAllTwiceAndASilentGenerator) {
  begin();
  press(InitAll);
  const ViSession serial = Synth[0].handle;
  press(InitAll);
  EXPECT_EQ(Synth[0].handle, serial);
  EXPECT_EQ(popups(), (std::vector<std::string>{"Done: Instrument setup has been verified\n",
                                                "Done: Instrument setup has been verified\n"}));
  EXPECT_EQ(count_of(status(), "Found Serial Number 10234\n"), 2);
  EXPECT_EQ(count_of(status(), "SetupInstruments: Get instrument handles...\n"), 2);
  std::vector<std::string> resets;
  for (const std::string& c : meter_commands())
    if (c == "*RST") resets.push_back(c);
  EXPECT_EQ(resets.size(), 2u);
  CloseSynth(&Synth[0]);

  // Each set-up closes the meter session it replaces, also when the operator picked another
  // meter in the meantime; one that failed leaves none behind (a failed identification closes
  // the generator's session too, with its resource manager).
  begin();
  press(InitAll);
  const int after_one = open_sessions();
  const ViSession first = pm.handle;
  press(InitAll);
  EXPECT_EQ(open_sessions(), after_one);
  ViUInt32 v = 0;
  EXPECT_EQ(viGetAttribute(first, VI_ATTR_TMO_VALUE, &v), VI_ERROR_INV_OBJECT) << "the first meter session is closed";
  SetCtrlIndex(setuphandle, SETUP_PM_TYPE, 3);  // E4419: another model, at the same address
  press(InitAll);
  SetCtrlIndex(setuphandle, SETUP_PM_TYPE, 2);
  SetCtrlVal(setuphandle, SETUP_PM_ADDRESS, 14);  // nothing there
  press(InitAll);
  SetCtrlVal(setuphandle, SETUP_PM_ADDRESS, 13);
  press(InitAll);
  EXPECT_EQ(initialized, 1);
  EXPECT_EQ(open_sessions(), after_one);
  CloseSynth(&Synth[0]);

  sim::station::Config silent;
  silent.r7650_options = "silent=1";
  begin(silent);
  EXPECT_EQ(init(), -1);
  EXPECT_EQ(popups(), (std::vector<std::string>{
                          "Error: UpdateSN: COM port 1: the R7650 did not answer 'r 11' (Timeout expired before the "
                          "operation completed.)\n",
                          "Error: Could not setup all hardware\n"}));
  EXPECT_EQ(status().find("Found Serial Number"), std::string::npos) << status();
  EXPECT_EQ(initialized, 0);
  EXPECT_EQ(Synth[0].opened, 0);  // closed with the meter's session
}

// A meter that cannot be opened or identified: the popups in order, -1, and the next run tries
// again; a run whose set-up failed ends there, before any band.
TEST_F(InstrumentSetup, MeterThatCannotBeSetUp) {
  begin();
  SetCtrlVal(setuphandle, SETUP_PM_ADDRESS, 14);
  EXPECT_EQ(init(), -1);
  auto shown = popups();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(shown.end() - 3, shown.end()),
            (std::vector<std::string>{"Error: GetInstrumentHandles: Could not get handle to Power Meter\n",
                                      "Error: SetupInstruments: Could not communicate\n\nwith all instruments verify GPIB addresses\n",
                                      "Error: Could not setup all hardware\n"}));
  EXPECT_EQ(initialized, 0);

  platform::ui::clear_popup_log();
  press(CalibrateSynth);
  shown = popups();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Error: Could not setup all hardware\n");
  EXPECT_EQ(status().find("Calibrating band"), std::string::npos) << status();
  EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
  // So does a verification.
  platform::ui::clear_popup_log();
  press(Verify);
  shown = popups();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(shown.end() - 2, shown.end()),
            (std::vector<std::string>{"Error: Could not setup all hardware\n", "Error: Verify:Error during Verification."}));
  EXPECT_EQ(status().find("verification"), std::string::npos) << status();
  CloseSynth(&Synth[0]);

  sim::station::Config garbage;
  garbage.meter_fault = "garbage";
  begin(garbage);
  EXPECT_EQ(init(), -1);
  shown = popups();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(shown.end() - 2, shown.end()),
            (std::vector<std::string>{"Error: GetInstrumentHandles: Error trying to identify Power Meter at address 13\n",
                                      "Error: Could not setup all hardware\n"}));
  EXPECT_EQ(initialized, 0);
  EXPECT_EQ(Synth[0].opened, 0);  // the sessions are closed again
}

// A meter that refuses its set-up after it was identified.
TEST_F(InstrumentSetup, MeterSetUpFails) {
  begin();
  ASSERT_EQ(init(), 0);
  const auto normal = meter_commands();
  const auto reset = std::find(normal.begin(), normal.end(), "*RST");
  ASSERT_NE(reset, normal.end());
  CloseSynth(&Synth[0]);

  sim::station::Config failing;
  failing.meter_fault = "fail_write";
  failing.meter_fault_after = static_cast<int>(reset - normal.begin());
  begin(failing);
  debug = 1;
  std::string console = captured([&] { EXPECT_EQ(init(), -1); });
  debug = 0;
  auto shown = popups();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.front(), "Done: Instrument setup has been verified\n");  // the bus layer's popup follows
  EXPECT_EQ(std::vector<std::string>(shown.end() - 2, shown.end()),
            (std::vector<std::string>{"Error: InitializeInstruments: Error setting up power meter channel 1\n",
                                      "Error: CalibrateSynth: Error Initializing Instruments"}));
  EXPECT_NE(status().find("InitializeInstruments: Error setting up power meter channel 1\n"), std::string::npos);
  EXPECT_NE(status().find("Found Serial Number 10234\n"), std::string::npos);  // read before "verified"
  EXPECT_EQ(initialized, 0);
}
