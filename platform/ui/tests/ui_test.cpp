/*
 * Tests the panel model and the scripted event loop. It covers loading panels from a JSON panel
 * file, control values and list items, text box appending, popups and their queued answers, and
 * script actions run by RunUserInterface. The callbacks at the top write into globals that tests
 * read afterwards. write_panel_file registers them by name before writing a file whose controls
 * refer to those names. The Ui fixture writes that file for each test, and load installs a script
 * through t::reset, zeroes the run counters and loads panel 1 into g_panel.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "options.h"
#include "ui_testing.h"
#include "userint.h"
#include "utility.h"

namespace ui = platform::ui;
namespace t = platform::ui::testing;

namespace {

// Set by Stop and polled by LongRun's loop, which ends the run early.
int g_stop = 0;
int g_steps = 0;
int g_panel = 0;

// Appends "step k" lines to text box 1 up to 1000 times. It calls ProcessSystemEvents after each
// line, so script actions such as "press Stop" run nested inside this callback.
int LongRun(int panel, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  // Cleared at the start so a stop left over from an earlier press does not end this run at once.
  g_stop = 0;
  g_steps = 0;
  // If Stop sets g_stop during step 5's event processing, steps 0 to 5 have run and g_steps ends
  // at 6.
  for (int k = 0; k < 1000 && !g_stop; ++k) {
    ++g_steps;
    SetCtrlVal(panel, 1, ("step " + std::to_string(k) + "\n").c_str());
    ProcessSystemEvents();
  }
  return 0;
}

int Stop(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) g_stop = 1;
  return 0;
}

// -1 means AskConfirm has not run; ConfirmPopup leaves it 1 or 0.
int g_confirm = -1;
int AskConfirm(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) g_confirm = ConfirmPopup("Confirm", "Go on?");
  return 0;
}

int g_closed = 0;
// Panel callbacks have no control parameter. EVENT_CLOSE is counted, and the script's "close"
// action sends it.
int PanelCb(int, int event, void*, int, int) {
  if (event == EVENT_CLOSE) ++g_closed;
  return 0;
}

int g_value_seen = 0;
// Reads the switch at commit, so the test sees the value the script's "set" gave it.
int ReadSwitch(int panel, int control, int event, void*, int, int) {
  if (event == EVENT_COMMIT) GetCtrlVal(panel, control, &g_value_seen);
  return 0;
}

// A panel file with a text box, buttons bound to the callbacks above, a ring and a check list.
std::string write_panel_file() {
  ui::register_callback("LongRun", LongRun);
  ui::register_callback("Stop", Stop);
  ui::register_callback("AskConfirm", AskConfirm);
  ui::register_callback("ReadSwitch", ReadSwitch);
  ui::register_panel_callback("PanelCb", PanelCb);
  auto path = std::filesystem::temp_directory_path() / ("ui_test_" + std::to_string(::getpid()) + ".uir");
  std::ofstream(path) << R"({"panels": [
    {"name": "MAIN", "title": "Main", "callback": "PanelCb", "controls": [
      {"id": 1, "kind": "textbox", "label": "Status"},
      {"id": 2, "kind": "button", "label": "Run", "callback": "LongRun"},
      {"id": 3, "kind": "button", "label": "Stop", "callback": "Stop"},
      {"id": 4, "kind": "button", "label": "Ask", "callback": "AskConfirm"},
      {"id": 5, "kind": "switch", "label": "Debug", "value": 0, "callback": "ReadSwitch"},
      {"id": 6, "kind": "ring", "label": "Meter", "value": 4418,
       "items": [{"label": "none", "value": 0}, {"label": "E4418", "value": 4418}]},
      {"id": 7, "kind": "numeric", "type": "double", "value": 20.0},
      {"id": 8, "kind": "checklist", "items": [{"label": "a", "value": 0}, {"label": "b", "value": 1}]}
    ]},
    {"name": "SECOND", "title": "Second", "controls": []}
  ]})";
  // Panel 1 (MAIN) holds controls 1 to 8, and panel 2 (SECOND) has no controls.
  return path.string();
}

class Ui : public ::testing::Test {
 protected:
  void SetUp() override { file = write_panel_file(); }
  void TearDown() override { std::filesystem::remove(file); }
  int load(const std::string& script) {
    t::reset(script);
    // Cleared here as well as in LongRun, so tests that never press Run read 0.
    g_stop = g_steps = 0;
    g_panel = LoadPanel(0, file.c_str(), 1);
    return g_panel;
  }
  std::string file;
};

}  // namespace

TEST_F(Ui, PanelFileGivesControlsValuesAndItems) {
  ASSERT_GT(load(""), 0);
  int v = 0;
  double d = 0;
  EXPECT_EQ(GetCtrlVal(g_panel, 6, &v), 0);
  // The ring starts at the file's "value" of 4418.
  EXPECT_EQ(v, 4418);
  EXPECT_EQ(GetCtrlVal(g_panel, 7, &d), 0);
  EXPECT_DOUBLE_EQ(d, 20.0);
  int n = 0;
  EXPECT_EQ(GetNumListItems(g_panel, 8, &n), 0);
  EXPECT_EQ(n, 2);
  // A ring refuses a value that none of its items has.
  EXPECT_EQ(SetCtrlVal(g_panel, 6, 1234), UIEValueIsInvalid);
  EXPECT_EQ(GetCtrlVal(g_panel, 99, &v), UIEControlNotFound);
  // Panels are numbered in file order; a missing number fails.
  EXPECT_GT(LoadPanel(0, file.c_str(), 2), g_panel);
  // The file has only two panels, so resource 3 fails.
  EXPECT_EQ(LoadPanel(0, file.c_str(), 3), UIEResourceNotFound);
  EXPECT_EQ(LoadPanel(0, "/nonexistent.uir", 1), UIEFileWasNotFound);
}

TEST_F(Ui, BadPanelFilesFailCleanly) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"not json", UIEBadFileFormat},
      {R"({"panels": [{"controls": [{"id": 1, "kind": "dial"}]}]})", UIEBadFileFormat},
      {R"({"panels": [{"controls": [{"id": 1, "kind": "button", "callback": "NoSuchFn"}]}]})", UIECallbackNotFound},
      {R"({"panels": [{"controls": [{"id": 1, "kind": "button"}, {"id": 1, "kind": "button"}]}]})", UIEBadFileFormat},
      {R"({"panels": [{"controls": [{"kind": "button"}]}]})", UIEBadFileFormat},
      {R"({"panels": {}})", UIEResourceNotFound},
  };
  // The cases are not JSON, an unknown kind, an unresolved callback, a duplicate id, a missing id,
  // and "panels" that is not an array.
  auto path = std::filesystem::temp_directory_path() / "ui_bad.uir";
  t::reset();
  for (const auto& c : cases) {
    std::ofstream(path) << c.text;
    EXPECT_EQ(LoadPanel(0, path.c_str(), 1), c.code) << c.text;
  }
  // A failed load leaves no panel behind.
  EXPECT_EQ(t::panel_count(), 0);
  std::filesystem::remove(path);
}

TEST_F(Ui, TextBoxAppends) {
  load("");
  SetCtrlVal(g_panel, 1, "one\n");
  SetCtrlVal(g_panel, 1, "two\n");
  EXPECT_EQ(t::text_of(g_panel, 1), "one\ntwo\n");
  // ResetTextBox replaces the contents, so "" empties the box.
  ResetTextBox(g_panel, 1, "");
  EXPECT_EQ(t::text_of(g_panel, 1), "");
}

TEST_F(Ui, StopPressedDuringALongCallbackRunsNested) {
  // "when" waits until "step 5" appears. The press of Stop then runs inside LongRun's event
  // processing.
  load("press LongRun\nwhen step 5\npress Stop\n");
  RunUserInterface();
  EXPECT_EQ(g_stop, 1);
  EXPECT_EQ(g_steps, 6);  // step 5 is shown; its event processing lets the stop in
}

TEST_F(Ui, WithoutWhenTheNextActionWaitsForTheCallback) {
  // Without "when", the second press waits for LongRun to return, so all 1000 steps run before the
  // stop.
  load("press LongRun\npress Stop\n");
  RunUserInterface();
  EXPECT_EQ(g_steps, 1000);
  EXPECT_EQ(g_stop, 1);
}

TEST_F(Ui, WhenThatNeverHappensStopsTheScript) {
  // The awaited text never appears, so the script ends there and the press after it never runs.
  load("when nothing like this\npress LongRun\n");
  RunUserInterface();
  EXPECT_EQ(g_steps, 0);
}

TEST_F(Ui, PopupDefaultsAndAnswers) {
  load("");
  // With no queued answer, each popup takes its default. Confirm gives 0 (logged "no"), the
  // generic popup its first button, the prompt cancels and leaves the buffer alone, and file
  // select picks nothing.
  EXPECT_EQ(ConfirmPopup("Confirm", "Sure?"), 0);
  ui::queue_answer("Confirm", "yes");
  EXPECT_EQ(ConfirmPopup("Confirm", "Sure?"), 1);
  EXPECT_EQ(GenericMessagePopup("Info", "Existing File Selected", "Append", "Overwrite", "Cancel", nullptr, 0, 0, 1, 1, 0), 1);
  ui::queue_answer("Info", "overwrite");
  // "overwrite" matches the button label "Overwrite", so the second button (2) is returned.
  EXPECT_EQ(GenericMessagePopup("Info", "x", "Append", "Overwrite", "Cancel", nullptr, 0, 0, 1, 1, 0), 2);
  char text[6] = "xxxxx";
  EXPECT_EQ(PromptPopup("Serial Number", "Enter", text, 5), VAL_USER_CANCEL);
  EXPECT_STREQ(text, "xxxxx");
  ui::queue_answer("Serial Number", "MY1234567890");
  EXPECT_EQ(PromptPopup("Serial Number", "Enter", text, 5), 0);
  EXPECT_STREQ(text, "MY123");  // cut to the length asked for, terminated
  char path[MAX_PATHNAME_LEN];
  EXPECT_EQ(FileSelectPopup("C:\\", "*.*", "", "Pick", VAL_LOAD_LABEL, 0, 0, 1, 0, path), VAL_NO_FILE_SELECTED);
  ui::queue_answer("Pick", file);
  EXPECT_EQ(FileSelectPopup("C:\\", "*.*", "", "Pick", VAL_LOAD_LABEL, 0, 0, 1, 0, path), VAL_EXISTING_FILE_SELECTED);
  EXPECT_EQ(std::string(path), file);
  MessagePopup("Error", "line one\nline two");
  auto log = ui::popup_log();
  // Nine popups were shown: two each of confirm, generic, prompt and file select, plus one
  // message. log[4] is the first prompt, cancelled.
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0].answer, "no");
  EXPECT_EQ(log[1].answer, "yes");
  EXPECT_EQ(log[2].answer, "Append");
  EXPECT_EQ(log[4].answer, "cancel");
  EXPECT_EQ(log[8].kind, "message");
  EXPECT_EQ(log[8].text, "line one\nline two");
}

TEST_F(Ui, ScriptAnswersAfterThePressReachThePopupOfThatPress) {
  // An answer reaches the popup of a press whether it comes before or after the press. With none,
  // the confirm takes its default, 0.
  load("press AskConfirm\nanswer Confirm yes\n");
  RunUserInterface();
  EXPECT_EQ(g_confirm, 1);
  load("answer Confirm yes\npress AskConfirm\n");
  g_confirm = -1;
  RunUserInterface();
  EXPECT_EQ(g_confirm, 1);
  load("press AskConfirm\n");
  RunUserInterface();
  EXPECT_EQ(g_confirm, 0);
}

TEST_F(Ui, SetCheckCloseAndQuitActions) {
  // "set" turns the switch on and commits it to ReadSwitch. The ring is set by item label, so
  // "none" gives 0. "close 1" sends EVENT_CLOSE to PanelCb. "quit" ends the run before "press
  // LongRun".
  load("set 1 5 on\nset 1 6 none\ncheck 1 8 1 on\nclose 1\nquit\npress LongRun\n");
  g_steps = 0;
  g_closed = 0;
  RunUserInterface();
  EXPECT_EQ(g_value_seen, 1);
  int v = -1, checked = 0;
  GetCtrlVal(g_panel, 6, &v);
  EXPECT_EQ(v, 0);
  IsListItemChecked(g_panel, 8, 1, &checked);
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(g_closed, 1);
  EXPECT_EQ(g_steps, 0);  // nothing runs after quit
}

// An action on a dimmed control is the ordinary script error: the control named and said to be
// dimmed, the script stopped there, exit status 2; the control's callback is not called.
TEST_F(Ui, ActionsOnADimmedControlStopTheScript) {
  struct Case {
    int control;
    const char* action;
    const char* message;
  };
  const Case cases[] = {
      {3, "press Stop", "control 3 of panel 1 (button \"Stop\") is dimmed: it takes no press now"},
      {5, "set 1 5 on", "control 5 of panel 1 (switch \"Debug\") is dimmed: it takes no set now"},
      {8, "check 1 8 1 on", "control 8 of panel 1 (check list \"\") is dimmed: it takes no check now"},
      {5, "key 1 5 a", "control 5 of panel 1 (switch \"Debug\") is dimmed: it takes no key now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Dimmed while the run is in progress, as a program dims what would start another.
    load(std::string("press LongRun\nwhen step 5\n") + c.action + "\npress Stop\n");
    SetCtrlAttribute(g_panel, c.control, ATTR_DIMMED, 1);
    g_value_seen = 0;
    testing::internal::CaptureStderr();
    RunUserInterface();
    const std::string err = testing::internal::GetCapturedStderr();
    // The message names the control by id, panel, kind and label, then the action it refused.
    EXPECT_EQ(err, std::string("script:3: ") + c.message + "; the script stops here\n");
    EXPECT_EQ(platform::exit_status(), 2);
    platform::set_exit_status(0);
    // The later "press Stop" never runs either, so LongRun completes all 1000 steps.
    EXPECT_EQ(g_steps, 1000);  // neither the dimmed control nor the press after it was worked
    EXPECT_EQ(g_value_seen, 0);
    int checked = 0;
    IsListItemChecked(g_panel, 8, 1, &checked);
    EXPECT_EQ(checked, 0);
  }
  // Undimmed, the same action works.
  load("press LongRun\nwhen step 5\npress Stop\n");
  // Dimming then undimming restores the control, and the nested stop again ends LongRun after 6
  // steps.
  SetCtrlAttribute(g_panel, 3, ATTR_DIMMED, 1);
  SetCtrlAttribute(g_panel, 3, ATTR_DIMMED, 0);
  RunUserInterface();
  EXPECT_EQ(g_steps, 6);
  EXPECT_EQ(platform::exit_status(), 0);
}

TEST_F(Ui, ListOperationsRefuseBadIndexes) {
  load("");
  // The check list has two items, so 0 and 1 are the only valid indexes; inserting at 5 is out of
  // range.
  EXPECT_EQ(InsertListItem(g_panel, 8, 5, "x", 5), UIEIndexOutOfRange);
  EXPECT_EQ(CheckListItem(g_panel, 8, -1, 1), UIEIndexOutOfRange);
  EXPECT_EQ(CheckListItem(g_panel, 8, 2, 1), UIEIndexOutOfRange);
  EXPECT_EQ(InsertListItem(g_panel, 1, -1, "x", 5), UIEControlNotFound);  // a text box is no list
  // Clearing leaves zero items, which GetNumListItems reports.
  EXPECT_EQ(ClearListCtrl(g_panel, 8), 0);
  int n = -1;
  GetNumListItems(g_panel, 8, &n);
  EXPECT_EQ(n, 0);
}

