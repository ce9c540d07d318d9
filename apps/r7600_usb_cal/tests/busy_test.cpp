// While a calibration runs, the controls that would start another run or change the bench are
// dimmed and their callbacks do nothing; Stop and Quit stay as they are.
#include "r7600_station.h"
#include "sim_r7600.h"
#include "ui_model.h"

using namespace r7600_station;

namespace {

const char* const kRefusedWhileRunning[] = {"CalibrateSynth", "Init", "Info", "UpdateCalEn", "DisableCal"};
const char* const kWorkingWhileRunning[] = {"QuitCallbacks", "Quit", "UpdateDebug", "HideSetupPanel"};
const int kSetupValues[] = {SETUP_PM_TYPE, SETUP_PM_ADDRESS, SETUP_PWR_OFFSET};

int dimmed_by_callback(const char* name) {
  auto [panel, control] = platform::ui::Model::get().control_by_callback(name);
  if (!panel || !control) return -1;
  int d = -1;
  GetCtrlAttribute(panel->handle, control->id, ATTR_DIMMED, &d);
  return d;
}

int dimmed(int panel, int control) {
  int d = -1;
  GetCtrlAttribute(panel, control, ATTR_DIMMED, &d);
  return d;
}

class Busy : public Station {};

}  // namespace

TEST_F(Busy, PressesDuringARunChangeNothingItWrites) {
  const std::string script = "press Init\nanswer Confirm yes\npress CalibrateSynth\n";
  // The run undisturbed.
  start("", script);
  run();
  const std::vector<std::uint32_t> words = unit()->words();
  const std::vector<std::uint8_t> table = unit()->eeprom();
  ASSERT_EQ(popups().back(), kCompletePopup);
  TearDown();

  // The same run, with every control pressed in the middle of band 2.
  start("", script);
  DisplayPanel(setuphandle);
  HidePanel(setuphandle);
  bool pressed = false;
  SetStatusLineObserver([&](const std::string& line) {
    status_lines.push_back(line);
    if (line != "Calibrating band 2 .....\n") return;
    pressed = true;
    EXPECT_TRUE(r7600::run_in_progress());
    for (const char* cb : kRefusedWhileRunning) EXPECT_EQ(dimmed_by_callback(cb), 1) << cb;
    for (int c : kSetupValues) EXPECT_EQ(dimmed(setuphandle, c), 1) << c;
    for (const char* cb : kWorkingWhileRunning) EXPECT_EQ(dimmed_by_callback(cb), 0) << cb;

    const std::size_t received = unit()->words_received();
    const std::size_t shown = platform::ui::popup_log().size();
    const FT_HANDLE handle = ftHandle;
    CalibrateSynth(panelmain, MAIN_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    Init(panelmain, MAIN_INIT, EVENT_COMMIT, nullptr, 0, 0);
    Info(panelmain, MAIN_SETUP, EVENT_COMMIT, nullptr, 0, 0);
    UpdateCalEn(panelmain, MAIN_CAL_ENABLE, EVENT_COMMIT, nullptr, 0, 0);
    DisableCal(panelmain, MAIN_CAL_DISABLE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(unit()->words_received(), received);  // no word, no second run
    EXPECT_EQ(platform::ui::popup_log().size(), shown);
    EXPECT_EQ(ftHandle, handle);  // the synthesizer was not reopened
    EXPECT_FALSE(platform::ui::testing::visible(setuphandle));
    EXPECT_TRUE(unit()->cal_enabled());

    QuitCallbacks(panelmain, 3, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(stopflag, 1);  // Stop still sets its flag, which the run does not read
  });
  run();
  EXPECT_TRUE(pressed);
  EXPECT_EQ(unit()->words(), words);
  EXPECT_EQ(unit()->eeprom(), table);
  EXPECT_EQ(popups().back(), kCompletePopup);

  // Afterwards every control is as it was, and a second run starts.
  EXPECT_FALSE(r7600::run_in_progress());
  for (const char* cb : kRefusedWhileRunning) EXPECT_EQ(dimmed_by_callback(cb), 0) << cb;
  for (int c : kSetupValues) EXPECT_EQ(dimmed(setuphandle, c), 0) << c;
  platform::ui::clear_popup_log();
  platform::ui::queue_answer("Confirm", "no");
  CalibrateSynth(panelmain, MAIN_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
  ASSERT_FALSE(popups().empty());
  EXPECT_EQ(popups().back().rfind("Confirm: ", 0), 0u);
}
