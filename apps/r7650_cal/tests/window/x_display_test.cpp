// R7650_cal in its window on an X display (Xvfb, openbox framing the windows), in real time, with
// the operator's clicks coming through the X server's input queue as a desktop's do: the Stop and
// Debug trace clicks made during a run reach it at its next event processing.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QWidget>
#include <cstdlib>

#include "cal_bench.h"
#include "qt_testing.h"
#include "x_display.h"

using namespace calbench;

// In the g++ build only (the program's CMakeLists.txt).
#if RF_X_DISPLAY_TESTS

namespace {

constexpr int kStopButton = 17;  // the panel file's Stop (QuitCallbacks)

// Band 0 has ten measurement frequencies, 10 to 190 MHz: a stop made at its second is well inside it.
constexpr const char* kTenFrequencyPlan =
    "2\n"
    "0 0 10 10 24 16 10 20 10 0 7792\n"
    "0 0 1000 25 40 90 1000 325 3 1975 8036\n";

// Gives the unit's table, at each grid point of its bands, the VVA code (no step attenuator) of
// its output nearest 0 dBm at the level 0 dBm takes (27 - 0), as a calibration would: its bands
// pass a verification.
void holds_0_dbm(sim::r7650::Unit& u) {
  constexpr int level = 27;
  for (const sim::r7650::BandRow& b : u.band_plan())
    for (int p = 0; p < b.eeprom_points; ++p) {
      const double f = b.grid_freq(p);
      int lo = 0, hi = 16383;  // more code, less power
      while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (u.model().output_dbm(f, mid, 0) > 0.0) lo = mid + 1;
        else hi = mid;
      }
      u.set_eeprom_word(static_cast<std::uint32_t>((b.eeprom_row + p) * 128 + 2 * level), static_cast<std::uint16_t>(lo));
    }
}

class XStation : public Station {
 protected:
  // Xvfb and openbox, then the program's panels in windows there, in real time. Skips when Xvfb
  // cannot start.
  void start_at_display(const Start& s) {
    std::string why;
    bool skip = false;
    if (!display.start(why, skip)) {
      if (skip) GTEST_SKIP() << why;
      FAIL() << why;
    }
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "the window was started before this test: run it alone";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    start(s);
    ASSERT_FALSE(HasFatalFailure());
    platform::clock::restart(platform::clock::Mode::real);
    main_window = platform::ui::qt::testing::window(panelmain);
    ASSERT_TRUE(test_support::wait_until([this] { return test_support::XDisplay::managed(main_window); }, 30))
        << "the main panel's window was not mapped and framed within 30 s";
  }
  void TearDown() override {
    Station::TearDown();
    ::unsetenv("QT_QPA_PLATFORM");
  }
  void start_ui(const std::string& script) override { platform::ui::qt::testing::reset(script); }

  // The operator clicks a control of the main panel.
  void click(int control) {
    std::string why;
    EXPECT_TRUE(display.click(platform::ui::qt::testing::widget(panelmain, control), why)) << why;
  }

  test_support::XDisplay display;
  QWidget* main_window = nullptr;
};

}  // namespace

// Debug trace clicked while band 0's levels are searched turns the trace on: the unit's next VVA
// setting is traced. Stop clicked then ends the calibration at that band: "Calibration Aborted",
// band 1 never begun, no EEPROM word written.
TEST_F(XStation, StopClickedDuringABandsMeasurementEndsTheRunThereWithNothingWritten) {
  Start s;
  s.script = "press CalibrateSynth\n";
  s.plan = kTenFrequencyPlan;
  start_at_display(s);
  if (IsSkipped() || HasFatalFailure()) return;

  const std::string erased = unit->eeprom_text();
  test_support::OperatorSteps op([] { stopflag = 1; });
  op.step("band 0's first level to be levelled", [] { return dacval != 0; }, [this] { click(PANEL_DEBUG); });
  int vva = -1;  // the unit's VVA code when the Debug trace click reached the program
  op.step("the Debug trace click to reach the program", [] { return debug == 1; }, [this, &vva] { vva = unit->vva_code(); });
  op.step("a VVA setting after that", [this, &vva] { return unit->vva_code() != vva; }, [this] { click(kStopButton); });
  op.step("the Stop click to reach the program", [] { return stopflag == 1; }, [] {});
  const std::string out = run();
  op.check();

  EXPECT_TRUE(shown_in_order(status(), {"Calibrating band 0 ...\n", "Calibration Aborted\n"}));
  EXPECT_EQ(status().find("Calibrating band 1"), std::string::npos) << status();
  EXPECT_EQ(status().find("Begin write to EEPROM"), std::string::npos) << status();
  EXPECT_EQ(unit->eeprom_text(), erased);
  // The trace went on at once: the VVA setting made after the click is traced.
  EXPECT_NE(out.find("Set_VVA_raw:Set VVA reg (6) = "), std::string::npos) << out.substr(0, 4000);
  int shown = 0;
  GetCtrlVal(panelmain, PANEL_DEBUG, &shown);
  EXPECT_EQ(shown, 1);
}

// Stop clicked at band 0's second frequency ends the verification there: "Verification Aborted",
// no band after it measured, no verdict (the unit's table passes it).
TEST_F(XStation, StopClickedDuringAVerificationEndsItInTheBand) {
  Start s;
  s.script = "press Verify\n";
  s.plan = kTenFrequencyPlan;
  start_at_display(s);
  if (IsSkipped() || HasFatalFailure()) return;
  holds_0_dbm(*unit);

  double highest = 0.0;  // the highest frequency the unit was tuned to after that
  test_support::OperatorSteps op([] { stopflag = 1; });
  op.step("band 0's second frequency", [this] { return unit->freq_mhz() == 30.0; }, [this] { click(kStopButton); });
  op.step("the Stop click to reach the program", [this, &highest] {
    highest = std::max(highest, unit->freq_mhz());
    return stopflag == 1;
  }, [] {});
  run();
  op.check();

  const std::string verified = status();
  EXPECT_NE(verified.find("Verification Aborted\n"), std::string::npos) << verified;
  EXPECT_EQ(verified.find("passed verification"), std::string::npos) << verified;
  EXPECT_EQ(verified.find("Band 1"), std::string::npos) << verified;
  EXPECT_LT(highest, 1000.0);
  EXPECT_LT(unit->freq_mhz(), 1000.0);
  EXPECT_EQ(popups(), (std::vector<std::string>{"Done: Instrument setup has been verified\n"}));
}

#endif  // RF_X_DISPLAY_TESTS
