// The level searches on the simulated bench: a CW source at address 19 through a test path to a
// power meter at address 13.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bench.h"
#include "clock.h"
#include "faults.h"
#include "gpib_bus.h"
#include "pm_standin.h"
#include "popups.h"
#include "powerpath.h"
#include "sim_cw_source.h"
#include "test_path.h"
#include "ui_testing.h"
#include "userint.h"
#include "visa_map.h"

using Commands = std::vector<std::string>;

namespace {
// The single-sensor warning text that search shows; the two-sensor text adds the sensor letter.
constexpr char kDamage[] = "WARNING - Approaching damage threshold of Power Sensor\n";
}

// Builds a fresh simulated bench for each test. SetUp uses an e4418b meter and an 8648c source of
// type 8648; tests needing two sensors call start again with an e4419b.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override { start("e4418b", "8648c", 8648); }
  // Restores the globals that tests change (gGpib, debug, rscr_handle), so a test that switches
  // the bus off does not affect the next one.
  void TearDown() override {
    platform::visa::reset_sessions();
    platform::visa::reload();
    sim::bench().reset();
    rscr_handle = -1;
    gGpib = 1;
    debug = 0;
  }

  // The bench: the meter and the source, identified, the path not yet wired.
  void start(const std::string& meter_target, const std::string& source_target, int source_type,
             int meter_type = 4418) {
    platform::ui::testing::reset();
    sim::bench().reset();
    platform::visa::reset_sessions();
    sim::powermeter::register_devices();
    sim::cwsource::register_devices();
    rscr_handle = -1;
    gGpib = 1;
    debug = 0;
    // The map routes GPIB address 13 to the meter target and 19 to the source target, matching the
    // addresses set in pm and src below.
    ASSERT_TRUE(platform::visa::use_map_text(
        "GPIB*::13::* = sim:" + meter_target + "\nGPIB*::19::* = sim:" + source_target + "\n", "path.map"));
    meter_inst = sim::bench().instrument(meter_target);
    source_inst = sim::bench().instrument(source_target);
    ASSERT_TRUE(meter_inst && source_inst);
    meter = sim::powermeter::meter_of(meter_inst.get());
    // Zero noise makes readings exact, so tests can compare exact level commands and exact step
    // sizes.
    meter->set_noise(0.0);
    source = sim::cwsource::shared_cw_source(source_inst);
    pm = {};
    pm.type = meter_type;
    pm.address = 13;
    ASSERT_EQ(GetPowerMeterHandle(&pm), 0);
    ASSERT_EQ(GetPowerMeterInfo(&pm), 0);
    src = {};
    src.type = source_type;
    src.address = 19;
    ASSERT_EQ(InitCWSource(&src), 0);
    // Clears the identification and init traffic, so transcripts, popups and waits start with the
    // call under test.
    forget();
  }
  void wire(double gain_db, double psat_dbm = 1000.0, double slope = 0.0, int channel = 1) {
    // Places the path in front of meter channel N. gain_db and psat_dbm shape the output, and
    // slope adds gain per GHz, as FrequencyDependentPathGain uses it.
    sim::cwsource::wire_path("pm.ch" + std::to_string(channel), source, {gain_db, slope, psat_dbm});
  }
  // Called between phases of one test, so the second phase's expectations do not include the
  // first's commands, popups or waits.
  void forget() {
    source_inst->transcript().clear();
    meter_inst->transcript().clear();
    platform::ui::clear_popup_log();
    platform::clock::reset_observations();
  }
  // The levels the source was set to, as sent.
  std::vector<std::string> levels() const {
    std::vector<std::string> out;
    for (const std::string& c : source_inst->transcript().commands())
      if (c.rfind("POW:AMPL ", 0) == 0 || c.rfind("POW ", 0) == 0 || c.rfind("L0 ", 0) == 0) out.push_back(c);
    return out;
  }
  static std::vector<platform::ui::PopupRecord> popups() { return platform::ui::popup_log(); }
  static std::vector<std::string> titles() {
    std::vector<std::string> t;
    for (const auto& p : popups()) t.push_back(p.title);
    return t;
  }

  std::shared_ptr<sim::Instrument> meter_inst, source_inst;
  sim::powermeter::PowerMeter* meter = nullptr;
  std::shared_ptr<sim::cwsource::CwSource> source;
  PowerMeterInstrument pm{};
  CWSourceInstrument src{};
};

TEST_F(PathTest, AHitOnTheFirstTryKeepsTheStartLevel) {
  // With a 0 dB path, -10 dBm reads -10, which matches the target on the first try. The level
  // stays at the start and one meter read is made.
  wire(0.0);
  double level = 99.0;
  EXPECT_EQ(GetPMpowerPin(&src, &pm, 1000.0, -10.0, 0.25, 5, &level, 1, -10.0), 0);
  EXPECT_DOUBLE_EQ(level, -10.0);
  // Frequency and level are set and both are read back before the output is switched on.
  EXPECT_EQ(source_inst->transcript().commands(),
            (Commands{"FREQ:CW 1000.000000 MHZ", "POW:AMPL -10.00 DBM", "FREQ:CW?", "POW:AMPL?", "OUTP:STAT ON"}));
  EXPECT_EQ(meter_inst->transcript().commands(), (Commands{"FREQ 1000.000000MHZ", "READ?"}));
  // The 0.2 s settle comes after a 0.05 s wait recorded earlier in the sequence.
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{0.05, 0.2}));
  EXPECT_TRUE(source->output_on()) << "GetPMpowerPin leaves the source on";
  EXPECT_TRUE(popups().empty());
}

TEST_F(PathTest, StepsAreFourFifthsOfTheError) {
  // Start -10, target -10. The meter reads -15, so the step is 4 and the level goes to -6. It then
  // reads -11, so the step is 0.8 and the level goes to -5.2, which reads -10.2 and is within
  // tolerance.
  wire(-5.0);  // the meter reads 5 dB below the level
  double level = 0.0;
  debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetPMpowerPin(&src, &pm, 1000.0, -10.0, 0.25, 5, &level, 1, -10.0), 0);
  std::string out = testing::internal::GetCapturedStdout();
  debug = 0;
  EXPECT_EQ(levels(), (Commands{"POW:AMPL -10.00 DBM", "POW:AMPL -6.00 DBM", "POW:AMPL -5.20 DBM"}));
  EXPECT_NEAR(level, -5.2, 1e-3);
  EXPECT_NE(out.find("GetPMpower: incrementing power by 4.00  pin = -6.00\n"), std::string::npos);
  EXPECT_NE(out.find("GetPMpower: incrementing power by 0.80  pin = -5.20\n"), std::string::npos);

  // From above: the level comes down.
  forget();
  testing::internal::CaptureStdout();
  debug = 1;
  // Starting above: -10 reads -15 against a target of -20, so the error is 5 and the level drops
  // by 4 to -14.
  EXPECT_EQ(GetPMpowerPin(&src, &pm, 1000.0, -20.0, 0.25, 5, &level, 1, -10.0), 0);
  out = testing::internal::GetCapturedStdout();
  debug = 0;
  EXPECT_EQ(levels().at(1), "POW:AMPL -14.00 DBM");
  EXPECT_NE(out.find("GetPMpower: decrementing power by 4.00  pin = -14.00\n"), std::string::npos);
}

TEST_F(PathTest, SuccessOnTheLastAllowedTry) {
  wire(-5.0);
  double level = 0.0;
  // The same trace needs three tries. Since the stop test follows the success test, tries = 3
  // still succeeds.
  EXPECT_EQ(GetPMpowerPin(&src, &pm, 1000.0, -10.0, 0.25, 3, &level, 1, -10.0), 0);
  EXPECT_NEAR(level, -5.2, 1e-3);
  EXPECT_TRUE(popups().empty());
}

TEST_F(PathTest, RunningOutOfTriesLeavesTheSourceOn) {
  struct Case {
    const char* text;
    bool two_sensors;
    std::function<int(CWSourceInstrument*, PowerMeterInstrument*, double*)> run;
  };
  // Every case is set to stop one step short. With -5 dB, two tries end at an error of 1. The
  // two-sensor case starts at -50: it reads -55 against -45, steps 8 to -42, reads -47 and then
  // stops. The offset searches read -15 on their single try.
  const Case cases[] = {
      {"GetPMpower: Could not reach -10.000 in 2 tries\n\n", false,
       [](CWSourceInstrument* s, PowerMeterInstrument* m, double* l) {
         return GetPMpowerPin(s, m, 1000.0, -10.0, 0.25, 2, l, 1, -10.0);
       }},
      {"GetPMpower: Could not reach -10.000 in 2 tries\n\n", false,
       [](CWSourceInstrument* s, PowerMeterInstrument* m, double* l) {
         return GetPMpower(s, m, 1000.0, -10.0, 0.25, 2, l, 1);
       }},
      {"GetPMpower: Could not reach -45.000 in 2 tries\n\n", true,
       [](CWSourceInstrument* s, PowerMeterInstrument* m, double* l) {
         return GetPMpower_TwoSensors(s, m, 1000.0, -45.0, 0.25, 2, l, 1);
       }},
      {"GetPowerOffsetAmp: Could not reach -10.000 in 1 tries\n\n", false,
       [](CWSourceInstrument* s, PowerMeterInstrument* m, double* l) {
         return GetPowerOffsetAmp(s, m, 1000.0, -10.0, -10.0, 0.25, 0.0, 10.0, 1, l, 1);
       }},
      {"GetPowerOffsetAmp2: Could not reach -10.000 in 1 tries\n\n", false,
       [](CWSourceInstrument* s, PowerMeterInstrument* m, double* l) {
         return GetPowerOffsetAmp2(s, m, 1000.0, -10.0, -10.0, 0.25, 0.0, 10.0, 1, l, nullptr, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The two-sensor case needs the dual-channel e4419b, meter type 4419.
    if (c.two_sensors)
      start("e4419b?sensor2=E9300A", "8648c", 8648, 4419);
    else
      SetUp();
    wire(-5.0);  // the meter reads 5 dB below the level
    double level = 42.0;
    EXPECT_EQ(c.run(&src, &pm, &level), -1);
    // *level is written only on success, so it keeps its sentinel value.
    EXPECT_EQ(level, 42.0);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(test_support::popup(0).title, "Error");
    EXPECT_EQ(test_support::popup(0).text, c.text);
    // The last command is not OUTP:STAT OFF: running out of tries does not switch the source off.
    EXPECT_NE(source_inst->transcript().commands().back(), "OUTP:STAT OFF");
    EXPECT_TRUE(source->output_on());
  }
}

TEST_F(PathTest, TheDamageWarningComesBeforeTheSensorIsOverdriven) {
  // With a 20 dBm limit and a target of 22: 17 dBm read, step 4, 17 + 4 = 21 > 20, so the warning
  // appears before the level changes.
  wire(27.0);  // -10 dBm from the source reads 17 dBm; the E9300A takes 20 dBm at most
  double level = 0.0;
  EXPECT_EQ(GetPMpowerPin(&src, &pm, 1000.0, 22.0, 0.5, 5, &level, 1, -10.0), -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(test_support::popup(0).kind, "generic");
  EXPECT_EQ(test_support::popup(0).title, "DAMAGE WARNING");
  EXPECT_EQ(test_support::popup(0).text, kDamage);
  EXPECT_EQ(test_support::popup(0).answer, "Quit") << "Quit is the default";
  EXPECT_EQ(levels(), Commands{"POW:AMPL -10.00 DBM"}) << "the next level was never set";
  EXPECT_FALSE(source->output_on());
  // Quitting before -6 dBm is sent means the sensor never saw more than 17 dBm.
  EXPECT_TRUE(sim::powermeter::damage_log()->events.empty());

  // Going on regardless overdrives the sensor, and the bench records it.
  forget();
  // Two warnings come up. At -6 the meter reads 21 (already overdriven), the error is 1 and 21 +
  // 0.8 > 20 warns again. Then -5.2 reads 21.8, which is within 0.5 of 22.
  platform::ui::queue_answer("DAMAGE WARNING", "Continue");
  platform::ui::queue_answer("DAMAGE WARNING", "Continue");
  EXPECT_EQ(GetPMpowerPin(&src, &pm, 1000.0, 22.0, 0.5, 5, &level, 1, -10.0), 0);
  EXPECT_EQ(titles(), (Commands{"DAMAGE WARNING", "DAMAGE WARNING"}));
  EXPECT_NEAR(level, -5.2, 1e-3);
  EXPECT_FALSE(sim::powermeter::damage_log()->events.empty());
}

TEST_F(PathTest, GetPMpowerStartsAtMinusTenAndSwitchesOffAfterwards) {
  // Saturation at 25 dBm compresses the path, so reaching 10 dBm needs more than the 7 dBm that
  // the 3 dB small-signal gain would suggest.
  wire(3.0, 25.0);  // a little compression near the top
  double level = 0.0;
  EXPECT_EQ(GetPMpower(&src, &pm, 1000.0, 10.0, 0.1, 10, &level, 1), 0);
  EXPECT_EQ(levels().front(), "POW:AMPL -10.00 DBM");
  EXPECT_GT(level, 7.0) << "the compression asks for more than the small-signal gain";
  sim::cwsource::PathModel p{3.0, 0.0, 25.0};
  // The model is checked at the level found, which confirms that the search's level really gives
  // the target through the compressed path.
  EXPECT_NEAR(p.output_dbm(level, 1000.0), 10.0, 0.1);
  EXPECT_EQ(source_inst->transcript().commands().back(), "OUTP:STAT OFF");
  EXPECT_FALSE(source->output_on());
}

TEST_F(PathTest, FrequencyDependentPathGain) {
  // At 3000 MHz the path loses 6 dB, so a target of -10 needs about -4 at the source.
  wire(0.0, 1000.0, -2.0);  // 2 dB less per GHz
  double level = 0.0;
  EXPECT_EQ(GetPMpowerPin(&src, &pm, 3000.0, -10.0, 0.05, 10, &level, 1, -10.0), 0);
  EXPECT_NEAR(level, -4.0, 0.1);
}

TEST_F(PathTest, FailedStepsSwitchTheSourceOffWithTheirText) {
  struct Case {
    double mhz;
    sim::Fault meter_fault;
    Commands titles;
    std::string text;
  };
  // A 5000 MHz frequency is refused by the source, which shows its own warning before the search's
  // error. A silent meter makes MeasurePM fail, and a failing write makes SetPMFreq fail with a
  // GpibWrite error first.
  const Case cases[] = {
      {5000.0, sim::Fault::none, {"Warning", "Error"}, "GetPMpower: freq  5000.000 MHz \n"},
      {1000.0, sim::Fault::silent, {"Error"}, "GetPMpower: Error measuring peak power\n"},
      {1000.0, sim::Fault::fail_write, {"Error in 'GpibWrite'", "Error"}, "GetPMpower: Error setting power meter freq\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    wire(0.0);
    // Wraps the meter in a fault injector and maps address 13 to it. The copy f opens a new
    // handle, so the search goes through the faulty route.
    auto faulty = std::make_shared<sim::FaultyInstrument>(meter_inst);
    sim::bench().attach("faulty", faulty);
    ASSERT_TRUE(platform::visa::use_map_text("GPIB*::13::* = sim:faulty\nGPIB*::19::* = sim:8648c\n", "f.map"));
    PowerMeterInstrument f = pm;
    ASSERT_EQ(GetPowerMeterHandle(&f), 0);
    faulty->inject(c.meter_fault);
    // The source is switched on beforehand, so OUTP:STAT OFF at the end can only come from fail.
    source->write(sim::Port::gpib, "OUTP:STAT ON", true);
    forget();
    double level = 0.0;
    EXPECT_EQ(GetPMpower(&src, &f, c.mhz, -10.0, 0.25, 5, &level, 1), -1);
    EXPECT_EQ(titles(), c.titles);
    EXPECT_EQ(popups().back().text, c.text);
    EXPECT_EQ(source_inst->transcript().commands().back(), "OUTP:STAT OFF");
    EXPECT_FALSE(source->output_on());
  }
}

TEST_F(PathTest, TheBusOffEndsTheSearchesAtOnce) {
  wire(0.0);
  // With the bus off, the three searches with a bus test return 0 at once: *level is not written
  // and no popup appears.
  gGpib = 0;
  double level = 5.0;
  EXPECT_EQ(GetPMpowerPin(&src, &pm, 1000.0, -10.0, 0.25, 5, &level, 1, -10.0), 0);
  EXPECT_EQ(GetPMpower(&src, &pm, 1000.0, -10.0, 0.25, 5, &level, 1), 0);
  EXPECT_EQ(GetPMpower_TwoSensors(&src, &pm, 1000.0, -10.0, 0.25, 5, &level, 1), 0);
  EXPECT_EQ(level, 5.0);
  EXPECT_TRUE(popups().empty());
}

TEST_F(PathTest, PadWarningsOfTheTwoSensorSearch) {
  struct Case {
    const char* source;
    int type;
    int warnings;         // over two calls
    const char* first_level;
  };
  // Each case calls twice. The target equals the start level and the path is 0 dB, so each call
  // succeeds on its first try with a single meter reading per channel.
  const Case cases[] = {
      {"68369b", 68, 1, "L0 -10.00 dm clo"},
      {"e8257d", 82, 2, "POW -20.00 DBM"},
      {"8648c", 8648, 0, "POW:AMPL -50.00 DBM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    start("e4419b?sensor2=E9300A", c.source, c.type, 4419);
    wire(0.0);
    const double start_level = c.type == 68 ? -10.0 : c.type == 82 ? -20.0 : -50.0;
    double level = 0.0;
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(GetPMpower_TwoSensors(&src, &pm, 1000.0, start_level, 0.25, 5, &level, 1), 0);
      EXPECT_DOUBLE_EQ(level, start_level);
      EXPECT_FALSE(source->output_on());
    }
    int warnings = 0;
    for (const auto& p : popups()) {
      EXPECT_EQ(p.title, "Warning");
      if (c.type == 68)
        EXPECT_EQ(p.text,
                  "When using an Anritsu 68XXX signal generator\nwith an external amplifier, make sure the signal\n"
                  "generator output is padded with an external 30db \nof attenuation before the amplifier\n");
      else
        EXPECT_EQ(p.text,
                  "When using an Agilent 82xx signal generator\nwith an external amplifier, make sure the signal\n"
                  "generator output is padded with an external 30db \nof attenuation before the amplifier\n");
      ++warnings;
    }
    EXPECT_EQ(warnings, c.warnings);
    // Only type 68 sets the flag; the others leave it at 0.
    EXPECT_EQ(src.flag, c.type == 68 ? 1 : 0);
    // Type 68 sets -10 dBm once more before the first try of every call.
    Commands expected = c.type == 68 ? Commands{c.first_level, c.first_level, c.first_level, c.first_level}
                                     : Commands{c.first_level, c.first_level};
    EXPECT_EQ(levels(), expected);
    // Both channels are set and read at every try.
    EXPECT_EQ(meter_inst->transcript().commands(),
              (Commands{"SENS1:FREQ 1000.000000MHZ", "SENS2:FREQ 1000.000000MHZ", "READ1?", "READ2?",
                        "SENS1:FREQ 1000.000000MHZ", "SENS2:FREQ 1000.000000MHZ", "READ1?", "READ2?"}));
  }
}

TEST_F(PathTest, TwoSensorsFollowTheFeedbackChannelAndWatchBoth) {
  start("e4419b?sensor2=E9300A", "8648c", 8648, 4419);
  wire(0.0, 1000.0, 0.0, 1);
  // Channel 2 reads 20 dB below the source, so levelling it at -50 needs about -30 at the source.
  wire(-20.0, 1000.0, 0.0, 2);  // channel 2 behind a coupler
  double level = 0.0;
  EXPECT_EQ(GetPMpower_TwoSensors(&src, &pm, 1000.0, -50.0, 0.25, 5, &level, 2), 0);
  EXPECT_NEAR(level, -30.0, 0.25) << "levelled on channel 2";

  // Stepping up towards channel 1's limit names sensor A.
  forget();
  // At -50, channel 1 reads 17 while channel 2 reads -70. Against a target of 22 the step is 4 and
  // 17 + 4 > 20. Since channel 1 reads the higher value, the warning names 'A'. Quit, the default,
  // ends with -1.
  wire(67.0, 1000.0, 0.0, 1);  // -50 dBm reads 17 dBm on channel 1
  EXPECT_EQ(GetPMpower_TwoSensors(&src, &pm, 1000.0, 22.0, 0.25, 5, &level, 1), -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(test_support::popup(0).title, "DAMAGE WARNING");
  EXPECT_EQ(test_support::popup(0).text, "WARNING - Approaching damage threshold of Power Sensor 'A'\n");
  EXPECT_FALSE(source->output_on());
}

TEST_F(PathTest, TwoSensorsRefuseASourceThatDoesNotTakeTheLevel) {
  start("e4419b?sensor2=E9300A", "8648c", 8648, 4419);
  wire(0.0);
  // The requested level and the read-back then disagree, which the two-sensor search reports with
  // its own text.
  src.pmin = -40.0;  // -50 dBm is limited to -40 dBm with a warning
  double level = 0.0;
  EXPECT_EQ(GetPMpower_TwoSensors(&src, &pm, 1000.0, -50.0, 0.25, 5, &level, 1), -1);
  EXPECT_EQ(titles(), (Commands{"Warning", "Error"}));
  EXPECT_EQ(popups().back().text, "GetPMpower: Cannot set RF source to -50.0dBm.\n");
  EXPECT_FALSE(source->output_on());
}

TEST_F(PathTest, TwoSensorsNameAFailedPowerReadBack) {
  // The source's read-back of its level goes unanswered or answers no number: the search
  // shows it, with the source off.
  for (sim::Fault fault : {sim::Fault::silent, sim::Fault::garbage}) {
    SCOPED_TRACE(sim::fault_name(fault));
    start("e4419b?sensor2=E9300A", "8648c", 8648, 4419);
    wire(0.0);
    auto faulty = std::make_shared<sim::FaultyInstrument>(source_inst);
    sim::bench().attach("faulty.source", faulty);
    ASSERT_TRUE(platform::visa::use_map_text("GPIB*::13::* = sim:e4419b?sensor2=E9300A\nGPIB*::19::* = sim:faulty.source\n",
                                             "f.map"));
    CWSourceInstrument f = src;
    ASSERT_EQ(GetCWSourceHandle(&f), 0);
    forget();
    // The fourth write is the level read-back, after frequency, level and the frequency read-back.
    faulty->inject(fault, 3);  // from the fourth write on: "POW:AMPL?"
    double level = 7.0;
    EXPECT_EQ(GetPMpower_TwoSensors(&f, &pm, 1000.0, -50.0, 0.25, 5, &level, 1), -1);
    ASSERT_FALSE(popups().empty());
    EXPECT_EQ(popups().back().title, "Error");
    EXPECT_EQ(popups().back().text, "GetPMpower: Cannot set RF source to -50.0dBm.\n");
    const Commands sent = source_inst->transcript().commands();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[3], "POW:AMPL?");
    EXPECT_EQ(sent.back(), "OUTP:STAT OFF");
    // No OUTP:STAT ON is sent, because the output is switched on only after the read-back
    // succeeds. For the same reason the meter is never addressed.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "OUTP:STAT ON"), 0);
    EXPECT_EQ(level, 7.0);
    EXPECT_TRUE(meter_inst->transcript().commands().empty());
  }
}

TEST_F(PathTest, AReadingThatIsNoMeasurementEndsTheSearchWithItsText) {
  // The meter answers SCPI's not-a-number: no level is chosen from it, the search stops at the
  // first try and says why, the source off.
  start("e4418b?nan1=on", "8648c", 8648);
  wire(0.0);
  double level = 7.0;
  // MeasurePM refuses the not-a-number reply with its own popup. The search then fails with its
  // own text after one try, so only one level is ever sent.
  EXPECT_EQ(GetPMpower(&src, &pm, 1000.0, -10.0, 0.25, 5, &level, 1), -1);
  EXPECT_EQ(levels(), Commands{"POW:AMPL -10.00 DBM"});
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(test_support::popup(0).text, "MeasurePM: no reading in the power meter's reply '+9.91000000E+37'\n");
  EXPECT_EQ(test_support::popup(1).text, "GetPMpower: Error measuring peak power\n");
  EXPECT_EQ(level, 7.0);
  EXPECT_FALSE(source->output_on());
}

TEST_F(PathTest, OffsetSearches) {
  // Start 0: the meter reads -3, plus the 3 dB offset gives 0, which equals the target. The search
  // succeeds on the first try and *reading gets the raw -3.
  wire(-3.0);  // the meter sits behind 3 dB more than the device's port: offset +3 dB
  double level = 0.0, reading = 0.0;
  EXPECT_EQ(GetPowerOffsetAmp2(&src, &pm, 1000.0, 0.0, 0.0, 0.1, 3.0, 10.0, 5, &level, &reading, 1), 0);
  EXPECT_NEAR(level, 0.0, 1e-3);
  EXPECT_NEAR(reading, -3.0, 0.01) << "the reading without the offset";
  EXPECT_FALSE(source->output_on());
  const Commands cmds = source_inst->transcript().commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "POW:AMPL?"), 0) << "no power read-back";

  // A level above the ceiling stops the search with the source off.
  forget();
  wire(0.0);
  // Start 5 reads 5 against a target of 15, so the level steps 8 to 13. On the next try 13 exceeds
  // the ceiling of 10 before it is sent.
  EXPECT_EQ(GetPowerOffsetAmp(&src, &pm, 1000.0, 15.0, 5.0, 0.1, 0.0, 10.0, 5, &level, 1), -1);
  EXPECT_EQ(levels(), Commands{"POW:AMPL 5.00 DBM"}) << "13 dBm was never set";
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(test_support::popup(0).text,
            "GetPowerOffsetAmp: Output power of signal generator is restricted to 10.00 dbm\n\nto protect test "
            "instruments in this setup. Shutting down signal generator\n");
  EXPECT_FALSE(source->output_on());

  // The damage check looks at the reading without the offset.
  forget();
  wire(27.0);
  // The raw reading is 17 and the offset of -30 brings it to -13, below the -5 target, so the
  // error is 8 and the step is 6.4. Since 17 + 6.4 exceeds 20, the warning appears even though the
  // offset reading is low.
  EXPECT_EQ(GetPowerOffsetAmp(&src, &pm, 1000.0, -5.0, -10.0, 0.1, -30.0, 30.0, 5, &level, 1), -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(test_support::popup(0).title, "DAMAGE WARNING");
}

TEST_F(PathTest, OffsetSearchTexts) {
  wire(0.0);
  double level = 0.0;
  EXPECT_EQ(GetPowerOffsetAmp(&src, &pm, 9000.0, 0.0, 0.0, 0.1, 0.0, 10.0, 5, &level, 1), -1);
  EXPECT_EQ(popups().back().text, "GetPowerOffsetAmp: freq  9000.000 MHz \n");
  forget();
  EXPECT_EQ(GetPowerOffsetAmp2(&src, &pm, 9000.0, 0.0, 0.0, 0.1, 0.0, 10.0, 5, &level, nullptr, 1), -1);
  EXPECT_EQ(popups().back().text, "GetPowerOffsetAmp2: freq  9000.000 MHz \n");
  forget();
  // Channel 7 is refused before any instrument command, with the search's own label.
  EXPECT_EQ(GetPowerOffsetAmp(&src, &pm, 1000.0, 0.0, 0.0, 0.1, 0.0, 10.0, 5, &level, 7), -1);
  EXPECT_EQ(popups().back().text, "GetPowerOffsetAmp: Illegal channel value '7'\n");
}

TEST_F(PathTest, GetPathOffsetMeasuresOnceAndLeavesTheSourceOn) {
  wire(-7.5);
  double reading = 0.0;
  // With a -7.5 dB path, 0 dBm reads -7.5. A single measurement is made after the same waits as a
  // search's first try.
  EXPECT_EQ(GetPathOffset(&src, &pm, 1000.0, 0.0, &reading, 1), 0);
  EXPECT_NEAR(reading, -7.5, 0.01);
  EXPECT_TRUE(source->output_on());
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{0.05, 0.2}));

  forget();
  EXPECT_EQ(GetPathOffset(&src, &pm, 5000.0, 0.0, &reading, 1), -1);
  EXPECT_EQ(popups().back().text, "CalSetup: freq  5000.000 MHz \n");
  // The source is still on from the earlier successful call, because a failed GetPathOffset never
  // switches it off.
  EXPECT_TRUE(source->output_on()) << "never switched off";
}

TEST(VerifyPMTest, TheSensorsRange) {
  PowerMeterInstrument pm{};
  pm.pmax[1] = 20.0;
  pm.pmin[1] = -60.0;
  pm.fmin[1] = 10.0;
  pm.fmax[1] = 18000.0;
  struct Case {
    double pmax, pmin, mhz;
    int channel;
    int result;
  };
  // The cases show the following. Limits equal to the sensor's range pass. Exceeding pmax, pmin or
  // fmax fails. A frequency below fmin passes. Channel 2, left zeroed, has a pmax of 0, so a pmax
  // of 10 fails. Channels 0 and 5 are rejected.
  const Case cases[] = {
      {20.0, -60.0, 18000.0, 1, 0}, {20.1, -60.0, 1000.0, 1, -1}, {10.0, -61.0, 1000.0, 1, -1},
      {10.0, -50.0, 18000.1, 1, -1}, {10.0, -50.0, 1.0, 1, 0},  // below fmin is not checked
      {10.0, -50.0, 1000.0, 2, -1},  // nothing on channel 2
      {10.0, -50.0, 1000.0, 5, -1}, {10.0, -50.0, 1000.0, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VerifyPM(&pm, c.pmax, c.pmin, c.mhz, c.channel), c.result)
        << c.pmax << " " << c.pmin << " " << c.mhz << " ch " << c.channel;
}
