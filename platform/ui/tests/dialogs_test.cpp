/*
 * Tests the dialog calls against the testing backend: multi-file selection replies, progress
 * dialogs with records on and off, and a cancel button pressed from a script. Each test resets the
 * UI state through t::reset, sometimes with a script. It then queues or scripts answers and checks
 * return codes, the popup log and the recorded progress values. Selected owns the null-ended path
 * list that MultiFileSelectPopup hands out and frees it on destruction.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "records.h"
#include "ui_testing.h"
#include "userint.h"

namespace ui = platform::ui;
namespace t = platform::ui::testing;

namespace {

struct Selected {
  // Starts at -1 so a test can tell that the popup wrote it.
  int count = -1;
  char** list = nullptr;
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (int k = 0; k < count; ++k) out.emplace_back(list[k]);
    return out;
  }
  ~Selected() {
    if (!list) return;
    // Each path up to the null entry is freed, then the array itself.
    for (char** p = list; *p; ++p) std::free(*p);
    std::free(list);
  }
};

int select(Selected& s) {
  // The title "select files" is what queue_answer matches the reply against.
  return MultiFileSelectPopup("C:\\Data", "*.hd*", "*.hdp;*.hdc", "select files", 1, 1, 1, &s.count, &s.list);
}

TEST(MultiFileSelect, RepliesGiveAllocatedPathLists) {
  using V = std::vector<std::string>;
  // Replies are split at '|' and each part is trimmed. Relative parts are joined to C:\Data, while
  // drive and UNC paths stay as given. "cancel" or an all-blank reply selects nothing.
  struct Case {
    const char* reply;
    int result;
    V paths;
  } cases[] = {
      {"C:\\Data\\run1.hdp", VAL_EXISTING_FILE_SELECTED, {"C:\\Data\\run1.hdp"}},
      {"run1.hdp | run2.hdp|D:\\x\\run3.hdc|\\\\srv\\s\\a.hdp",
       VAL_EXISTING_FILE_SELECTED,
       {"C:\\Data\\run1.hdp", "C:\\Data\\run2.hdp", "D:\\x\\run3.hdc", "\\\\srv\\s\\a.hdp"}},
      {"sub\\run 4.hdp", VAL_EXISTING_FILE_SELECTED, {"C:\\Data\\sub\\run 4.hdp"}},
      {"cancel", VAL_NO_FILE_SELECTED, {}},
      {" | ", VAL_NO_FILE_SELECTED, {}},
  };
  for (const auto& c : cases) {
    t::reset();
    ui::queue_answer("select files", c.reply);
    Selected s;
    EXPECT_EQ(select(s), c.result) << c.reply;
    EXPECT_EQ(s.paths(), c.paths) << c.reply;
    // On success the list holds count paths followed by a null entry. With no selection, count is
    // 0 and no list is given out.
    if (c.result == VAL_EXISTING_FILE_SELECTED) {
      ASSERT_NE(s.list, nullptr);
      EXPECT_EQ(s.list[s.count], nullptr);  // the list ends with a null entry
    } else {
      EXPECT_EQ(s.count, 0);
      EXPECT_EQ(s.list, nullptr);
    }
  }
  t::reset();
  Selected s;
  // With no queued answer, the multifile default of cancel is used and logged.
  EXPECT_EQ(select(s), VAL_NO_FILE_SELECTED);  // no answer: the dialog is cancelled
  auto log = ui::popup_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, "multifile");
  EXPECT_EQ(log[0].answer, "cancel");
  int n = 0;
  char** list = nullptr;
  // A null pointer for either the count or the list is refused with UIENullPointerPassed.
  EXPECT_EQ(MultiFileSelectPopup("C:\\", "*.*", "", "x", 0, 0, 1, nullptr, &list), UIENullPointerPassed);
  EXPECT_EQ(MultiFileSelectPopup("C:\\", "*.*", "", "x", 0, 0, 1, &n, nullptr), UIENullPointerPassed);
}

// Without records (as in a program) popups and progress dialogs work as ever, answers from the
// script too, and none of them is kept.
TEST(ProgressDialog, PopupsAndPercentagesAreKeptOnlyWhileRecordsAre) {
  // The script answers the confirm popup even while records are off.
  t::reset("answer Question yes\n");
  platform::keep_records(false);
  const int pd = CreateProgressDialog("Completion Status", "Percent Complete", 0, 2, "__Cancel");
  // A thousand popups and updates with records off must leave both logs empty.
  for (int n = 0; n < 1000; ++n) {
    MessagePopup("Error", "lost instrument");
    EXPECT_EQ(UpdateProgressDialog(pd, n % 101, 0), 0);
  }
  const int answered = ConfirmPopup("Question", "go on?");
  // Sizes are taken before records are turned on again; only calls made after that are kept.
  const std::size_t unkept_popups = ui::popup_log().size();
  const std::size_t unkept_updates = t::progress_updates().size();
  platform::keep_records(true);
  // The scripted yes makes ConfirmPopup return 1.
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(unkept_popups, 0u);
  EXPECT_EQ(unkept_updates, 0u);
  MessagePopup("Error", "kept");
  EXPECT_EQ(UpdateProgressDialog(pd, 7, 0), 0);
  ASSERT_EQ(ui::popup_log().size(), 1u);
  EXPECT_EQ(ui::popup_log()[0].text, "kept");
  EXPECT_EQ(t::progress_updates(), std::vector<int>{7});
  DiscardProgressDialog(pd);
}

TEST(ProgressDialog, ShowsPercentagesAndTheCancelButton) {
  t::reset("press ProgressDialogCancel\n");
  int before = t::panel_count();
  int pd = CreateProgressDialog("Completion Status", "Percent Complete", 0, 2, "__Cancel");
  ASSERT_GT(pd, 0);
  EXPECT_TRUE(t::visible(pd));
  EXPECT_EQ(UpdateProgressDialog(pd, 33, 0), 0);
  int v = -1;
  GetCtrlVal(pd, 1, &v);
  EXPECT_EQ(v, 33);
  // Percentages are clamped to 0 to 100, so 150 is recorded as 100 and -5 as 0.
  EXPECT_EQ(UpdateProgressDialog(pd, 150, 0), 0);
  EXPECT_EQ(UpdateProgressDialog(pd, -5, 0), 0);
  EXPECT_EQ(t::progress_updates(), (std::vector<int>{33, 100, 0}));
  // The script presses the cancel button's callback and then ends, which ends the loop.
  RunUserInterface();  // the operator presses cancel
  EXPECT_EQ(UpdateProgressDialog(pd, 50, 1), 1);
  DiscardProgressDialog(pd);
  EXPECT_EQ(t::panel_count(), before);
  // A discarded dialog's handle is invalid, and discarding it a second time does nothing.
  EXPECT_EQ(UpdateProgressDialog(pd, 60, 0), UIEHandleInvalid);
  DiscardProgressDialog(pd);  // twice is harmless

  // An ordinary panel is no progress dialog.
  int other = NewPanel(0, "Other", 0, 0, 10, 10);
  NewCtrl(other, 0, "n", 0, 0);
  // A panel not made by CreateProgressDialog is refused, and DiscardProgressDialog leaves it in
  // place, so the count rises by one.
  EXPECT_EQ(UpdateProgressDialog(other, 10, 0), UIEHandleInvalid);
  DiscardProgressDialog(other);
  EXPECT_EQ(t::panel_count(), before + 1);
}

}  // namespace
