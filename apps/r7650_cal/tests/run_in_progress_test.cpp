// A run in progress cannot be corrupted from its own panel: while it runs, the controls that start
// a run or change the bench are dimmed, their callbacks refuse (they are still reachable through
// the event processing of the run's waits), and a script that works one gets the ordinary script
// error. Stop keeps working.
#include "backend.h"
#include "cal_bench.h"
#include "script.h"

using namespace calbench;

namespace {

// The headless user interface, with a hook that runs whenever the program processes events, as
// the operator's clicks reach a callback in the middle of a run.
class HookedUi : public platform::ui::Backend {
 public:
  HookedUi(std::unique_ptr<platform::ui::Backend> inner, std::function<void()> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  void text_appended(int panel, int control, const std::string& text) override {
    inner_->text_appended(panel, control, text);
  }
  void panel_event(int panel, const char* what) override { inner_->panel_event(panel, what); }
  std::string popup(const platform::ui::PopupRequest& r, const std::string* queued) override {
    return inner_->popup(r, queued);
  }
  int run() override { return inner_->run(); }
  void process_events() override {
    inner_->process_events();
    if (hook_) hook_();
  }
  void quit(int code) override { inner_->quit(code); }

 private:
  std::unique_ptr<platform::ui::Backend> inner_;
  std::function<void()> hook_;
};

class RunInProgress : public Station {
 protected:
  void start_ui(const std::string& script) override {
    Station::start_ui(script);
    if (!hook) return;
    platform::ui::set_backend(std::make_unique<HookedUi>(
        platform::ui::make_headless_backend(platform::ui::parse_script(script), false), [this] { hook(); }));
  }

  // Everything a calibration run leaves behind: what the unit and the meter were sent, the
  // unit's EEPROM, the status lines and the popups.
  struct Trace {
    std::vector<std::string> unit_sent, meter_sent;
    std::string eeprom, status;
    std::vector<std::string> popups;
  };
  Trace calibration(const std::string& script) {
    Start s;
    s.script = script;
    s.plan = kTwoBandPlan;
    start(s);
    Trace t;
    if (HasFatalFailure()) return t;
    run();
    t.unit_sent = unit->transcript();
    t.meter_sent = sim::bench().find("station.meter")->transcript().commands();
    t.eeprom = unit->eeprom_text();
    t.status = status();
    t.popups = popups();
    return t;
  }
  bool dimmed(int control, int panel = panelmain) {
    int d = 0;
    GetCtrlAttribute(panel, control, ATTR_DIMMED, &d);
    return d != 0;
  }

  std::function<void()> hook;
};

}  // namespace

// Verify, Calibrate, Init All, Setup and Recalibrate pressed in the middle of band 1: the run
// writes exactly what it writes undisturbed, and shows exactly what it shows.
TEST_F(RunInProgress, PressesDuringACalibrationChangeNothingItWrites) {
  const Trace plain = calibration("press CalibrateSynth\n");
  ASSERT_NE(plain.status.find("Band 1 passed verification\n"), std::string::npos) << plain.status;

  int presses = 0;
  std::vector<bool> seen_dimmed;
  hook = [&] {
    if (presses > 0 || status().find("Calibrating band 1 ...\n") == std::string::npos) return;
    ++presses;
    for (int c : {PANEL_CALIBRATE, PANEL_VERIFY, PANEL_SETUP, PANEL_INITALL}) seen_dimmed.push_back(dimmed(c));
    for (int c : {SETUP_PM_TYPE, SETUP_PM_ADDRESS, SETUP_PWR_OFFSET, SETUP_COM_PORT})
      seen_dimmed.push_back(dimmed(c, setuphandle));
    for (CtrlCallbackPtr cb : {Verify, CalibrateSynth, InitAll, Info, Ok_to_recal}) press(cb);
  };
  const Trace pressed = calibration("press CalibrateSynth\n");
  hook = nullptr;
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(seen_dimmed, (std::vector<bool>{true, true, true, true, true, true, true, true}));
  EXPECT_EQ(pressed.unit_sent, plain.unit_sent);
  EXPECT_EQ(pressed.meter_sent, plain.meter_sent);  // no *RST from a nested Init All
  EXPECT_EQ(pressed.eeprom, plain.eeprom);
  EXPECT_EQ(pressed.status, plain.status);
  EXPECT_EQ(pressed.popups, plain.popups);
  EXPECT_FALSE(platform::ui::testing::visible(setuphandle));
  // After the run the controls work again; Stop and Quit were never dimmed.
  for (int c : {PANEL_CALIBRATE, PANEL_VERIFY, PANEL_SETUP, PANEL_INITALL, 17, 20}) EXPECT_FALSE(dimmed(c)) << c;
  for (int c : {SETUP_PM_TYPE, SETUP_PM_ADDRESS, SETUP_PWR_OFFSET, SETUP_COM_PORT})
    EXPECT_FALSE(dimmed(c, setuphandle)) << c;
  EXPECT_FALSE(dimmed(11, setuphandle)) << "the setup panel's Close";
}

// A script that presses a dimmed button gets the ordinary script error (exit status 2, the
// control named, the script stopped there); the run goes on to its end undisturbed.
TEST_F(RunInProgress, AScriptActionOnADimmedControlIsAScriptError) {
  const Trace plain = calibration("press CalibrateSynth\n");
  struct Case {
    const char* action;
    const char* message;
  };
  const Case cases[] = {
      {"press Verify", "control 16 of panel 1 (button \"Verify\") is dimmed: it takes no press now"},
      {"press InitAll", "control 19 of panel 1 (button \"Init All\") is dimmed: it takes no press now"},
      // The set-up the run reads as it goes: the offset changed at band 1 would level the bands
      // after it against another offset.
      {"set 2 7 20.8", "control 7 of panel 2 (number \"Power Offset (dB)\") is dimmed: it takes no set now"},
      {"set 2 10 2", "control 10 of panel 2 (number \"R7650 COM Port\") is dimmed: it takes no set now"},
      {"set 2 2 E4419", "control 2 of panel 2 (ring \"Power Meter\") is dimmed: it takes no set now"},
      {"set 2 3 14", "control 3 of panel 2 (number \"Power Meter GPIB Address\") is dimmed: it takes no set now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    platform::set_exit_status(0);
    testing::internal::CaptureStderr();
    const Trace t =
        calibration(std::string("press CalibrateSynth\nwhen Calibrating band 1 ...\n") + c.action + "\npress Info\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(platform::exit_status(), 2);
    EXPECT_EQ(err, std::string("script:3: ") + c.message + "; the script stops here\n");
    EXPECT_EQ(t.unit_sent, plain.unit_sent);
    EXPECT_EQ(t.eeprom, plain.eeprom);
    EXPECT_FALSE(platform::ui::testing::visible(setuphandle));  // the script stopped before "press Info"
  }
  platform::set_exit_status(0);
}

// Stop still works while the others are dimmed.
TEST_F(RunInProgress, StopStillWorks) {
  const Trace t = calibration("press CalibrateSynth\nwhen Calibrating band 1 ...\npress QuitCallbacks\n");
  EXPECT_NE(t.status.find("Calibration Aborted\n"), std::string::npos) << t.status;
  EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
}
