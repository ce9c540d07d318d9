// The desktop window on Qt's offscreen platform: panels as widgets, operator actions through
// the widgets, popups as dialogs, the script driving the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QListWidget>
#include <QMessageBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QFont>
#include <QFontMetrics>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "backend.h"
#include "clock.h"
#include "options.h"
#include "qt_testing.h"
#include "ui_testing.h"
#include "userint.h"
#include "utility.h"

// Fontconfig keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace ui = platform::ui;
namespace qtt = platform::ui::qt::testing;

namespace {

int g_stop = 0;
int g_steps = 0;
int g_stop_depth = 0;
int g_commits = 0;
int g_last_control = 0;
int g_confirm = -1;
int g_closed = 0;
int g_seen_value = -1;

int LongRun(int panel, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  g_stop = 0;
  g_steps = 0;
  for (int k = 0; k < 100000 && !g_stop; ++k) {
    ++g_steps;
    SetCtrlVal(panel, 1, ("step " + std::to_string(k) + "\n").c_str());
    ProcessSystemEvents();
  }
  return 0;
}

int Stop(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) {
    g_stop = 1;
    g_stop_depth = ui::callback_depth();
  }
  return 0;
}

// What the operator does during a run's wait (set by a test), made once the wait has begun.
int g_in_run = 0;
std::function<void()> g_during_wait;
std::function<void()> g_after_wait;  // what the run does then
int g_stop_at_poll = -1;  // the stop flag as a run's event processing left it

// A real wait, as an instrument's settling.
void wait_in_run() {
  if (g_during_wait) QTimer::singleShot(0, [] { g_during_wait(); });
  Delay(0.3);
  if (g_after_wait) g_after_wait();
}

// A run that processes no events.
int BlockingRun(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  g_in_run = 1;
  wait_in_run();
  g_in_run = 0;
  return 0;
}

// The same wait in a run that has processed events.
int ListeningRun(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  g_in_run = 1;
  ProcessSystemEvents();
  wait_in_run();
  g_in_run = 0;
  return 0;
}

// The wait before the run's first event processing (a set-up), then that.
int PollingRun(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  g_in_run = 1;
  wait_in_run();
  ProcessSystemEvents();
  g_stop_at_poll = g_stop;
  g_in_run = 0;
  return 0;
}

int Count(int panel, int control, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  ++g_commits;
  g_last_control = control;
  GetCtrlVal(panel, control, &g_seen_value);
  return 0;
}

int AskConfirm(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) g_confirm = ConfirmPopup("Confirm", "Go on?");
  return 0;
}

int QuitLoop(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) QuitUserInterface(7);
  return 0;
}

int DiscardOwnPanel(int panel, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) DiscardPanel(panel);
  return 0;
}

// Lets digits through and swallows every other character, as a numeric keypress filter does.
int DigitsOnly(int, int, int event, void*, int key, int) {
  if (event != EVENT_KEYPRESS) return 0;
  int ascii = key & VAL_ASCII_KEY_MASK;
  if ((key & VAL_VKEY_MASK) != 0) return 0;
  return (ascii >= '0' && ascii <= '9') ? 0 : 1;
}

std::vector<int> g_keys;
int RecordKeys(int, int, int event, void*, int key, int) {
  if (event == EVENT_KEYPRESS) g_keys.push_back(key);
  return 0;
}

int PanelCb(int, int event, void*, int, int) {
  if (event == EVENT_CLOSE) ++g_closed;
  return 0;
}

const char* kPanels = R"({"panels": [
  {"name": "MAIN", "title": "Main", "top": 30, "left": 40, "height": 400, "width": 500, "callback": "PanelCb",
   "controls": [
    {"id": 1, "name": "STATUS", "kind": "textbox", "label": "Status", "top": 20, "left": 10, "width": 300, "height": 120},
    {"id": 2, "name": "RUN", "kind": "button", "label": "Run", "top": 150, "left": 10, "callback": "LongRun"},
    {"id": 3, "name": "STOP", "kind": "button", "label": "Stop", "top": 150, "left": 110, "callback": "Stop"},
    {"id": 4, "name": "ASK", "kind": "button", "label": "Ask", "top": 150, "left": 210, "callback": "AskConfirm"},
    {"id": 5, "name": "DEBUG", "kind": "switch", "label": "Debug", "top": 190, "left": 10, "value": 0, "callback": "Count"},
    {"id": 6, "name": "METER", "kind": "ring", "label": "Meter", "top": 230, "left": 10, "value": 4418, "callback": "Count",
     "items": [{"label": "none", "value": 0}, {"label": "E4418", "value": 4418}, {"label": "R&S NRP", "value": 1000}]},
    {"id": 7, "name": "OFFSET", "kind": "numeric", "type": "double", "label": "Offset", "top": 270, "left": 10, "value": 20.5},
    {"id": 8, "name": "BANDS", "kind": "checklist", "label": "Bands", "top": 20, "left": 320, "width": 150, "height": 100,
     "callback": "Count", "items": [{"label": "Calband 0", "value": 0}, {"label": "Calband 1", "value": 1, "checked": true}]},
    {"id": 9, "name": "NOTE", "kind": "textmsg", "top": 310, "left": 10, "value": "Ready"},
    {"id": 10, "name": "ADDR", "kind": "numeric", "type": "int", "label": "Address", "top": 270, "left": 200, "value": 13,
     "min": 0, "max": 30, "callback": "Count"},
    {"id": 11, "name": "SERIAL", "kind": "string", "label": "Serial", "top": 310, "left": 200, "value": "", "callback": "Count"},
    {"id": 12, "name": "LAMP", "kind": "led", "label": "RF on", "top": 350, "left": 10, "value": 1},
    {"id": 13, "name": "QUIT", "kind": "button", "label": "Quit", "top": 150, "left": 310, "callback": "QuitLoop"},
    {"id": 14, "name": "DIGITS", "kind": "string", "label": "Digits", "top": 350, "left": 200, "callback": "DigitsOnly"},
    {"id": 15, "name": "KEYS", "kind": "string", "label": "Keys", "top": 350, "left": 320, "callback": "RecordKeys"},
    {"id": 16, "name": "BLOCKING", "kind": "button", "label": "Blocking", "top": 190, "left": 110, "callback": "BlockingRun"},
    {"id": 17, "name": "LISTENING", "kind": "button", "label": "Listening", "top": 190, "left": 210, "callback": "ListeningRun"},
    {"id": 18, "name": "POLLING", "kind": "button", "label": "Polling", "top": 190, "left": 310, "callback": "PollingRun"}
  ]},
  {"name": "SECOND", "title": "Second", "top": 250, "left": 400, "height": 120, "width": 200, "controls": [
    {"id": 1, "kind": "button", "label": "Gone", "top": 10, "left": 10, "callback": "DiscardOwnPanel"}
  ]}
]})";

template <class W>
W* widget(int panel, int control) {
  return qobject_cast<W*>(qtt::widget(panel, control));
}

// Runs what the operator does once the next modal dialog is up. A dialog that the actions
// left open is rejected later, so that a fault fails the test instead of hanging it.
void when_dialog(std::function<void(QWidget*)> act) {
  QTimer::singleShot(0, [act] {
    QWidget* d = QApplication::activeModalWidget();
    ASSERT_NE(d, nullptr) << "no modal dialog is up";
    act(d);
    QPointer<QDialog> left = qobject_cast<QDialog*>(d);
    QTimer::singleShot(5000, [left] {
      if (left && left->isVisible()) {
        ADD_FAILURE() << "the dialog '" << left->windowTitle().toStdString() << "' was left open";
        left->reject();
      }
    });
  });
}

// A click at the middle of a widget through the window system, as a desktop delivers it: to the
// widget's window, which finds the widget.
void click_through(QWidget* target) {
  QWidget* top = target->window();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, target->mapTo(top, target->rect().center()));
}

QPushButton* button_labelled(QWidget* d, const QString& text) {
  for (QPushButton* b : d->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::register_callback("LongRun", LongRun);
    ui::register_callback("Stop", Stop);
    ui::register_callback("Count", Count);
    ui::register_callback("AskConfirm", AskConfirm);
    ui::register_callback("QuitLoop", QuitLoop);
    ui::register_callback("DiscardOwnPanel", DiscardOwnPanel);
    ui::register_callback("DigitsOnly", DigitsOnly);
    ui::register_callback("RecordKeys", RecordKeys);
    ui::register_callback("BlockingRun", BlockingRun);
    ui::register_callback("ListeningRun", ListeningRun);
    ui::register_callback("PollingRun", PollingRun);
    ui::register_panel_callback("PanelCb", PanelCb);
  }
  void SetUp() override {
    file = (std::filesystem::temp_directory_path() / ("window_test_" + std::to_string(::getpid()) + ".uir")).string();
    std::ofstream(file) << kPanels;
    g_commits = g_closed = g_steps = g_stop = g_stop_depth = 0;
    g_confirm = g_seen_value = -1;
  }
  void TearDown() override {
    ui::testing::reset();  // back to headless; the window backend goes with its windows
    std::filesystem::remove(file);
  }
  // Loads the main panel under a window backend driven by the script, and shows it.
  int start(const std::string& script = "") {
    qtt::reset(script);
    panel = LoadPanel(0, file.c_str(), 1);
    EXPECT_GT(panel, 0);
    DisplayPanel(panel);
    return panel;
  }
  std::string file;
  int panel = 0;
};

}  // namespace

namespace {

// Sets or clears environment variables for one scope.
class Env {
 public:
  Env(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    }
  }
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST_F(Window, PanelFileBecomesWidgetsWithIdsValuesAndItems) {
  start();
  QWidget* w = qtt::window(panel);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Main");
  EXPECT_EQ(w->geometry(), QRect(40, 30, 500, 400));

  struct Case {
    int id;
    const char* type;
    const char* name;
    QPoint at;
  } cases[] = {
      {1, "QPlainTextEdit", "STATUS", {10, 20}}, {2, "QPushButton", "RUN", {10, 150}},
      {5, "QCheckBox", "DEBUG", {10, 190}},      {6, "QComboBox", "METER", {10, 230}},
      {7, "QDoubleSpinBox", "OFFSET", {10, 270}}, {8, "QListWidget", "BANDS", {320, 20}},
      {9, "QLabel", "NOTE", {10, 310}},          {10, "QSpinBox", "ADDR", {200, 270}},
      {11, "QLineEdit", "SERIAL", {200, 310}},
  };
  for (const auto& c : cases) {
    QWidget* x = qtt::widget(panel, c.id);
    ASSERT_NE(x, nullptr) << c.id;
    EXPECT_TRUE(x->inherits(c.type)) << c.id << " is " << x->metaObject()->className();
    EXPECT_EQ(x->objectName(), c.name);
    EXPECT_EQ(x->property("control_id").toInt(), c.id);
    EXPECT_EQ(x->pos(), c.at) << c.id;
  }
  EXPECT_EQ(widget<QPushButton>(panel, 2)->text(), "Run");
  EXPECT_EQ(widget<QPlainTextEdit>(panel, 1)->geometry().size(), QSize(300, 120));
  auto* ring = widget<QComboBox>(panel, 6);
  ASSERT_EQ(ring->count(), 3);
  EXPECT_EQ(ring->itemText(2), "R&S NRP");
  EXPECT_EQ(ring->currentIndex(), 1);  // the item of value 4418
  EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>(panel, 7)->value(), 20.5);
  EXPECT_EQ(widget<QSpinBox>(panel, 10)->value(), 13);
  EXPECT_EQ(widget<QSpinBox>(panel, 10)->maximum(), 30);
  auto* bands = widget<QListWidget>(panel, 8);
  ASSERT_EQ(bands->count(), 2);
  EXPECT_EQ(bands->item(1)->text(), "Calband 1");
  EXPECT_EQ(bands->item(0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(bands->item(1)->checkState(), Qt::Checked);
  EXPECT_EQ(widget<QLabel>(panel, 9)->text(), "Ready");
  EXPECT_FALSE(widget<QCheckBox>(panel, 5)->isChecked());
  // Captions stand above their controls.
  bool caption = false;
  for (QLabel* l : w->findChildren<QLabel*>())
    if (l->text() == "Status") caption = l->geometry().bottom() < 20;
  EXPECT_TRUE(caption);
  // A panel that was never shown has no window yet.
  int second = LoadPanel(0, file.c_str(), 2);
  EXPECT_EQ(qtt::window(second), nullptr);
}

TEST_F(Window, NumbersStayInTheCLocaleWhenTheWindowOpens) {
  // Qt takes the environment's locale as it starts: here, as ctest runs one test a process.
  Env env({{"LC_ALL", "C.UTF-8"}});
  start();
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

// The spin boxes show and take numbers as the program writes them, whatever the operator's
// locale: under a decimal-comma one, Qt's own would show "20,50" and read a typed "1.5" as 15.
// A comma typed out of habit is the decimal mark, not a group separator.
TEST_F(Window, SpinBoxesShowAndTakeDecimalPointsUnderACommaLocale) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  start();
  QLocale::setDefault(before);
  auto* offset = widget<QDoubleSpinBox>(panel, 7);
  EXPECT_EQ(offset->text().toStdString(), "20.50");
  struct Case {
    const char* typed;
    double value;
  } cases[] = {{"1.5", 1.5}, {"-3.25", -3.25}, {"1,5", 1.5}, {"1,000", 1.0}};
  for (const auto& c : cases) {
    SetCtrlVal(panel, 7, 20.5);
    offset->setFocus();
    offset->selectAll();
    QTest::keyClicks(offset, c.typed);
    QTest::keyClick(offset, Qt::Key_Return);
    double v = 0;
    GetCtrlVal(panel, 7, &v);
    EXPECT_DOUBLE_EQ(v, c.value) << c.typed;
  }
}

TEST_F(Window, ProgramChangesReachTheWidgets) {
  start();
  SetCtrlVal(panel, 1, "one\n");
  SetCtrlVal(panel, 1, "two\n");
  EXPECT_EQ(widget<QPlainTextEdit>(panel, 1)->toPlainText(), "one\ntwo\n");
  ResetTextBox(panel, 1, " ");
  EXPECT_EQ(widget<QPlainTextEdit>(panel, 1)->toPlainText(), " ");

  SetCtrlVal(panel, 5, 1);
  EXPECT_TRUE(widget<QCheckBox>(panel, 5)->isChecked());
  SetCtrlVal(panel, 6, 1000);
  EXPECT_EQ(widget<QComboBox>(panel, 6)->currentIndex(), 2);
  SetCtrlVal(panel, 7, -3.25);
  EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>(panel, 7)->value(), -3.25);
  SetCtrlVal(panel, 9, "Calibrating");
  EXPECT_EQ(widget<QLabel>(panel, 9)->text(), "Calibrating");
  SetCtrlVal(panel, 11, "MY123");
  EXPECT_EQ(widget<QLineEdit>(panel, 11)->text(), "MY123");

  ClearListCtrl(panel, 8);
  EXPECT_EQ(widget<QListWidget>(panel, 8)->count(), 0);
  for (int b = 0; b < 3; ++b) InsertListItem(panel, 8, -1, ("Calband " + std::to_string(b)).c_str(), b);
  CheckListItem(panel, 8, 2, 1);
  auto* bands = widget<QListWidget>(panel, 8);
  ASSERT_EQ(bands->count(), 3);
  EXPECT_EQ(bands->item(2)->text(), "Calband 2");
  EXPECT_EQ(bands->item(2)->checkState(), Qt::Checked);

  SetCtrlAttribute(panel, 2, ATTR_DIMMED, 1);
  EXPECT_FALSE(qtt::widget(panel, 2)->isEnabled());
  SetCtrlAttribute(panel, 2, ATTR_DIMMED, 0);
  EXPECT_TRUE(qtt::widget(panel, 2)->isEnabled());
  SetCtrlAttribute(panel, 2, ATTR_LABEL_TEXT, "Run again");
  EXPECT_EQ(widget<QPushButton>(panel, 2)->text(), "Run again");

  SetPanelAttribute(panel, ATTR_TITLE, "R7650 Calibration - 1.1.0");
  EXPECT_EQ(qtt::window(panel)->windowTitle(), "R7650 Calibration - 1.1.0");
  SetPanelAttribute(panel, ATTR_WIDTH, 640);
  EXPECT_EQ(qtt::window(panel)->width(), 640);

  // A control made on a shown panel appears on it.
  int msg = NewCtrl(panel, VAL_TEXT_MSG_STYLE, "", 360, 200);
  SetCtrlVal(panel, msg, "added");
  auto* added = widget<QLabel>(panel, msg);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->text(), "added");
  EXPECT_EQ(added->pos(), QPoint(200, 360));
}

TEST_F(Window, OperatorActionsOnWidgetsReachModelAndCallbacks) {
  start();
  widget<QCheckBox>(panel, 5)->click();
  EXPECT_EQ(g_commits, 1);
  EXPECT_EQ(g_seen_value, 1);  // the callback reads the new value

  auto* ring = widget<QComboBox>(panel, 6);
  ring->setCurrentIndex(0);
  emit ring->activated(0);  // as the operator's pick
  EXPECT_EQ(g_last_control, 6);
  EXPECT_EQ(g_seen_value, 0);

  auto* addr = widget<QSpinBox>(panel, 10);
  addr->setValue(22);
  int v = 0;
  GetCtrlVal(panel, 10, &v);
  EXPECT_EQ(v, 22);
  EXPECT_EQ(g_last_control, 10);

  auto* offset = widget<QDoubleSpinBox>(panel, 7);
  offset->setValue(-1.5);
  double d = 0;
  GetCtrlVal(panel, 7, &d);
  EXPECT_DOUBLE_EQ(d, -1.5);

  auto* bands = widget<QListWidget>(panel, 8);
  int before = g_commits;
  bands->item(0)->setCheckState(Qt::Checked);
  int checked = 0;
  IsListItemChecked(panel, 8, 0, &checked);
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(g_commits, before + 1);

  auto* serial = widget<QLineEdit>(panel, 11);
  serial->setFocus();
  QTest::keyClicks(serial, "SN42");
  QTest::keyClick(serial, Qt::Key_Return);
  char text[32] = "";
  GetCtrlVal(panel, 11, text);
  EXPECT_STREQ(text, "SN42");
  EXPECT_EQ(g_last_control, 11);

  // The program's own changes do not look like the operator's: no callback runs.
  before = g_commits;
  SetCtrlVal(panel, 5, 0);
  SetCtrlVal(panel, 10, 3);
  CheckListItem(panel, 8, 1, 0);
  EXPECT_EQ(g_commits, before);
}

// A check list's items are chosen by their check marks only: neither the program's current item
// nor the one the operator clicks looks different from the others (no highlight, no focus mark).
TEST_F(Window, NoItemOfACheckListLooksSelected) {
  start();
  auto* bands = widget<QListWidget>(panel, 8);
  qtt::window(panel)->activateWindow();
  // The colour at the right end of each item's row, where no text reaches.
  auto row_ends = [bands] {
    const QImage picture = bands->viewport()->grab().toImage();
    std::vector<QRgb> out;
    for (int k = 0; k < bands->count(); ++k) {
      const QRect r = bands->visualItemRect(bands->item(k));
      out.push_back(picture.pixel(r.right() - 4, r.center().y()));
    }
    return out;
  };
  const std::vector<QRgb> plain(2, bands->viewport()->palette().color(QPalette::Base).rgb());
  SetCtrlIndex(panel, 8, 1);
  EXPECT_TRUE(bands->selectedItems().isEmpty());
  EXPECT_EQ(row_ends(), plain);
  QTest::mouseClick(bands->viewport(), Qt::LeftButton, {}, bands->visualItemRect(bands->item(0)).center());
  EXPECT_TRUE(bands->selectedItems().isEmpty());
  EXPECT_EQ(row_ends(), plain);
  int index = -1;
  GetCtrlIndex(panel, 8, &index);
  EXPECT_EQ(index, 0);  // the click still moves the current item
}

TEST_F(Window, KeyPressesReachTheCallbackWhichMaySwallowThem) {
  start();
  auto* digits = widget<QLineEdit>(panel, 14);
  digits->setFocus();
  QTest::keyClicks(digits, "4a2-7");
  EXPECT_EQ(digits->text(), "427");
  QTest::keyClick(digits, Qt::Key_Backspace);
  char text[16] = "";
  GetCtrlVal(panel, 14, text);
  EXPECT_STREQ(text, "42");

  g_keys.clear();
  auto* keys = widget<QLineEdit>(panel, 15);
  keys->setFocus();
  QTest::keyClick(keys, 'A', Qt::ShiftModifier);
  QTest::keyClick(keys, Qt::Key_Left);
  QTest::keyClick(keys, Qt::Key_Home, Qt::ShiftModifier);
  QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(keys, Qt::Key_Return);
  std::vector<int> want = {'A', VAL_LEFT_ARROW_VKEY, VAL_HOME_VKEY | VAL_SHIFT_MODIFIER, VAL_MENUKEY_MODIFIER | 'C',
                           VAL_ENTER_VKEY};
  EXPECT_EQ(g_keys, want);
}

// The status box shows its newest line as lines come, a line wider than the box too (whose
// horizontal bar takes height from the view), until the operator scrolls back; scrolled to the end
// again, it follows again.
TEST_F(Window, TheStatusBoxFollowsNewLinesUntilTheOperatorScrollsBack) {
  start();
  auto* box = widget<QPlainTextEdit>(panel, 1);
  ASSERT_NE(box, nullptr);
  QScrollBar* bar = box->verticalScrollBar();
  auto add = [&](const std::string& line) {
    SetCtrlVal(panel, 1, (line + "\n").c_str());
    QCoreApplication::processEvents();
  };
  auto at_end = [&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); };
  for (int k = 0; k < 20; ++k) add("line " + std::to_string(k));
  EXPECT_TRUE(at_end());
  add("Band 0 failed verification freq = 10.00 power = -45.04 " + std::string(120, '*'));
  ASSERT_TRUE(box->horizontalScrollBar()->isVisible());
  for (int k = 0; k < 3; ++k) {
    add("Band " + std::to_string(k + 1) + " failed verification");
    EXPECT_TRUE(at_end()) << k << ": " << bar->value() << " of " << bar->maximum();
  }
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  add("after scrolling back");
  EXPECT_EQ(bar->value(), 0);
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  add("at the end again");
  add("and one more");
  EXPECT_TRUE(at_end()) << bar->value() << " of " << bar->maximum();
}

TEST_F(Window, ClickOnAButtonRunsItsCallback) {
  start();
  QTest::mouseClick(widget<QPushButton>(panel, 3), Qt::LeftButton);
  EXPECT_EQ(g_stop, 1);
  EXPECT_EQ(g_stop_depth, 1);
  // A dimmed button takes no click.
  g_stop = 0;
  SetCtrlAttribute(panel, 3, ATTR_DIMMED, 1);
  QTest::mouseClick(widget<QPushButton>(panel, 3), Qt::LeftButton);
  EXPECT_EQ(g_stop, 0);
}

TEST_F(Window, StopButtonEndsALongCallbackThatProcessesEvents) {
  start();
  QTimer::singleShot(0, [this] { widget<QPushButton>(panel, 3)->click(); });
  widget<QPushButton>(panel, 2)->click();
  EXPECT_EQ(g_stop, 1);
  EXPECT_EQ(g_stop_depth, 2);  // the stop ran nested inside the run
  EXPECT_LT(g_steps, 100000);
  EXPECT_GE(g_steps, 1);
  // The status lines of the run are in the text box.
  EXPECT_TRUE(widget<QPlainTextEdit>(panel, 1)->toPlainText().startsWith("step 0\n"));
}

TEST_F(Window, ConfirmRaisedInsideACallbackIsAnswered) {
  struct Case {
    const char* click;
    int result;
    const char* logged;
  } cases[] = {{"Yes", 1, "yes"}, {"No", 0, "no"}};
  for (const auto& c : cases) {
    start();
    QString title, text;
    QStringList buttons;
    when_dialog([&](QWidget* d) {
      title = d->windowTitle();
      if (auto* box = qobject_cast<QMessageBox*>(d)) text = box->text();
      for (QPushButton* b : d->findChildren<QPushButton*>()) buttons << b->text();
      QPushButton* b = button_labelled(d, c.click);
      ASSERT_NE(b, nullptr);
      b->click();
    });
    widget<QPushButton>(panel, 4)->click();
    EXPECT_EQ(g_confirm, c.result) << c.click;
    EXPECT_EQ(title, "Confirm");
    EXPECT_EQ(text, "Go on?");
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"No", "Yes"}));
    auto log = ui::popup_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, "confirm");
    EXPECT_EQ(log[0].answer, c.logged);
  }
}

// The confirmation's default is No, as for a script that gives no answer: Enter and Escape
// start nothing.
TEST_F(Window, AConfirmsDefaultButtonIsNo) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    start();
    std::string default_label;
    when_dialog([&](QWidget* d) {
      auto* box = qobject_cast<QMessageBox*>(d);
      ASSERT_NE(box, nullptr);
      if (box->defaultButton()) default_label = box->defaultButton()->text().toStdString();
      QTest::keyClick(d, key);
    });
    widget<QPushButton>(panel, 4)->click();
    EXPECT_EQ(default_label, "No");
    EXPECT_EQ(g_confirm, 0) << key;
    ASSERT_EQ(ui::popup_log().size(), 1u);
    EXPECT_EQ(ui::popup_log()[0].answer, "no");
  }
}

// A popup opens over the panel in front, not over a wait box that was shown and discarded before
// it; a discarded panel's window is gone at once.
TEST_F(Window, PopupsAreCentredOnThePanelInFrontAndWaitBoxesGoWhenDiscarded) {
  start();
  auto wait_windows = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowTitle() == "Wait") ++n;
    return n;
  };
  for (int k = 0; k < 3; ++k) {
    int box = NewPanel(0, "Wait", VAL_AUTO_CENTER, VAL_AUTO_CENTER, 75, 300);
    SetCtrlVal(box, NewCtrl(box, VAL_TEXT_MSG_STYLE, "", 30, 50), "Writing EEPROM...");
    DisplayPanel(box);
    DiscardPanel(box);
  }
  EXPECT_EQ(wait_windows(), 0);

  auto popup_centre = [](const char* title) {
    QPoint centre;
    when_dialog([&](QWidget* d) {
      centre = d->geometry().center();
      button_labelled(d, "OK")->click();
    });
    MessagePopup(title, "Instrument setup has been verified");
    return centre;
  };
  const QPoint main_centre = qtt::window(panel)->geometry().center();
  QPoint at = popup_centre("Done");
  EXPECT_LE((at - main_centre).manhattanLength(), 4) << at.x() << "," << at.y();

  // Another panel shown later is in front; hidden again, the main panel is.
  int second = LoadPanel(0, file.c_str(), 2);
  DisplayPanel(second);
  const QPoint second_centre = qtt::window(second)->geometry().center();
  at = popup_centre("Done");
  EXPECT_LE((at - second_centre).manhattanLength(), 4) << at.x() << "," << at.y();
  HidePanel(second);
  at = popup_centre("Done");
  EXPECT_LE((at - main_centre).manhattanLength(), 4) << at.x() << "," << at.y();
}

// A narrow popup is wide enough for the window manager to show its title whole.
TEST_F(Window, ANarrowPopupIsWideEnoughForItsTitle) {
  start();
  const QString title = "Zorvane Zuroviror Corporation";
  int width = 0;
  QFont bold;
  when_dialog([&](QWidget* d) {
    width = d->width();
    bold = d->font();
    bold.setBold(true);
    button_labelled(d, "OK")->click();
  });
  MessagePopup(title.toStdString().c_str(), "Found R7600...");
  EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(title) + 100);
}

// A run that processes no events (the R7600's calibration) keeps its window drawn during its
// waits, and clicks made meanwhile are dropped: not run inside it, nor after it. A run that
// processes events takes them.
// What the operator does during a run's wait comes through the window system while the program
// only draws (the window is drawn meanwhile): it reaches the program at its next event processing,
// in the run, or once the run is over when the wait came after the run's last one, in the order
// made (the click into a text box gives it the keys after it); a run that processes no events
// takes none of it, then or later.
TEST_F(Window, WhatTheOperatorDoesDuringAWaitReachesTheProgramAtItsNextEventProcessing) {
  struct Case {
    int button;
    int stop_at_poll;  // -1: the run has no event processing after its wait
    int stopped;       // after the run
    int stop_depth;    // where the Stop callback ran: 2 nested in the run, 1 after it
  } cases[] = {{16, -1, 0, 0}, {17, -1, 1, 1}, {18, 1, 1, 2}};
  for (const auto& c : cases) {
    start();
    platform::clock::restart(platform::clock::Mode::real);
    g_stop = g_stop_depth = 0;
    g_stop_at_poll = -1;
    g_keys.clear();
    QWidget* w = qtt::window(panel);
    int painted_in_run = 0;
    struct PaintCounter : QObject {
      int* count;
      explicit PaintCounter(int* n) : count(n) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && g_in_run) ++*count;
        return false;
      }
    } counter(&painted_in_run);
    w->installEventFilter(&counter);
    bool acted_in_run = false;
    g_during_wait = [&] {
      acted_in_run = g_in_run == 1;
      w->update();  // as when the window is uncovered
      click_through(widget<QPushButton>(panel, 3));
      click_through(widget<QLineEdit>(panel, 15));
      QTest::keyClick(w->windowHandle(), Qt::Key_A);
      QTest::keyClick(w->windowHandle(), Qt::Key_B);
      EXPECT_EQ(g_stop, 0) << c.button << ": taken while the program only draws";
      EXPECT_TRUE(g_keys.empty()) << c.button;
    };
    widget<QPushButton>(panel, c.button)->click();
    g_during_wait = nullptr;
    EXPECT_TRUE(acted_in_run) << c.button;
    EXPECT_GT(painted_in_run, 0) << c.button;
    EXPECT_EQ(g_stop_at_poll, c.stop_at_poll) << c.button;
    // Back in the event loop.
    if (c.stopped) EXPECT_TRUE(QTest::qWaitFor([] { return g_stop == 1; }, 5000)) << c.button;
    else QTest::qWait(100);
    w->removeEventFilter(&counter);
    platform::clock::restart(platform::clock::Mode::simulated);
    EXPECT_EQ(g_stop, c.stopped) << c.button;
    EXPECT_EQ(g_stop_depth, c.stop_depth) << c.button;
    const std::vector<int> typed = c.stopped ? std::vector<int>{'a', 'b'} : std::vector<int>{};
    EXPECT_EQ(g_keys, typed) << c.button;
    // The window takes clicks at once again.
    g_stop = 0;
    click_through(widget<QPushButton>(panel, 3));
    EXPECT_EQ(g_stop, 1) << c.button;
  }
}

TEST_F(Window, PopupsShowTheirTextsAndButtonsAndReturnTheOperatorsChoice) {
  start();
  QString text;
  when_dialog([&](QWidget* d) {
    auto* box = qobject_cast<QMessageBox*>(d);
    ASSERT_NE(box, nullptr);
    text = box->text();
    EXPECT_EQ(d->windowTitle(), "Error");
    QPushButton* ok = button_labelled(d, "OK");
    ASSERT_NE(ok, nullptr);
    ok->click();
  });
  MessagePopup("Error", "GetPowerMeterHandle: <bad> & worse\nsecond line");
  EXPECT_EQ(text, "GetPowerMeterHandle: <bad> & worse\nsecond line");

  QStringList buttons;
  when_dialog([&](QWidget* d) {
    for (QPushButton* b : d->findChildren<QPushButton*>()) buttons << b->text();
    button_labelled(d, "Overwrite")->click();
  });
  EXPECT_EQ(GenericMessagePopup("Info", "Existing File Selected", "Append", "Overwrite", "Cancel", nullptr, 0, 0, 1, 1, 3), 2);
  buttons.sort();
  EXPECT_EQ(buttons, QStringList({"Append", "Cancel", "Overwrite"}));

  // Escape gives the default button.
  when_dialog([](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); });
  EXPECT_EQ(GenericMessagePopup("Info", "x", "Append", "Overwrite", nullptr, nullptr, 0, 0, 1, 2, 0), 2);

  char serial[8] = "";
  when_dialog([](QWidget* d) {
    auto* in = qobject_cast<QInputDialog*>(d);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->labelText(), "Enter the serial number");
    QLineEdit* e = d->findChild<QLineEdit*>();
    ASSERT_NE(e, nullptr);
    QTest::keyClicks(e, "MY1234567890");
    button_labelled(d, "OK")->click();
  });
  EXPECT_EQ(PromptPopup("Serial Number", "Enter the serial number", serial, 7), 0);
  EXPECT_STREQ(serial, "MY12345");

  when_dialog([](QWidget* d) { button_labelled(d, "Cancel")->click(); });
  EXPECT_EQ(PromptPopup("Serial Number", "Enter the serial number", serial, 7), VAL_USER_CANCEL);

  auto log = ui::popup_log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1].answer, "Overwrite");
  EXPECT_EQ(log[2].answer, "Overwrite");
  EXPECT_EQ(log[3].answer, "MY1234567890");
  EXPECT_EQ(log[4].answer, "cancel");
}

TEST_F(Window, FileSelectReturnsThePathTypedIntoIt) {
  start();
  auto dir = std::filesystem::temp_directory_path() / ("window_files_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "old.txt") << "x";
  struct Case {
    std::string typed;
    int result;
  } cases[] = {
      {(dir / "old.txt").string(), VAL_EXISTING_FILE_SELECTED},
      {(dir / "new.txt").string(), VAL_NEW_FILE_SELECTED},
  };
  for (const auto& c : cases) {
    QString title, accept;
    when_dialog([&](QWidget* d) {
      auto* fd = qobject_cast<QFileDialog*>(d);
      ASSERT_NE(fd, nullptr);
      title = fd->windowTitle();
      accept = fd->labelText(QFileDialog::Accept);
      QLineEdit* name = fd->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->clear();
      name->setText(QString::fromStdString(c.typed));  // as typed: keystrokes would race the directory model
      QPushButton* save = button_labelled(d, "Save");
      ASSERT_NE(save, nullptr);
      save->click();
    });
    char path[MAX_PATHNAME_LEN] = "";
    EXPECT_EQ(FileSelectPopup(dir.c_str(), "*.txt", "", "Select Data File", VAL_SAVE_LABEL, 0, 0, 1, 1, path), c.result);
    EXPECT_EQ(std::string(path), c.typed);
    EXPECT_EQ(title, "Select Data File");
    EXPECT_EQ(accept, "Save");
  }
  when_dialog([](QWidget* d) { qobject_cast<QDialog*>(d)->reject(); });
  char path[MAX_PATHNAME_LEN] = "unchanged";
  EXPECT_EQ(FileSelectPopup(dir.c_str(), "*.*", "", "Pick", VAL_LOAD_LABEL, 0, 0, 1, 0, path), VAL_NO_FILE_SELECTED);
  EXPECT_STREQ(path, "unchanged");
  std::filesystem::remove_all(dir);
}

TEST_F(Window, QueuedAnswersCloseTheDialogAsTheOperatorWould) {
  start();
  ui::queue_answer("Confirm", "yes");
  widget<QPushButton>(panel, 4)->click();
  EXPECT_EQ(g_confirm, 1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(Window, RunUserInterfaceIsTheEventLoopUntilQuit) {
  start();
  QTimer::singleShot(0, [this] { widget<QPushButton>(panel, 13)->click(); });
  EXPECT_EQ(RunUserInterface(), 7);
}

TEST_F(Window, ClosingTheWindowSendsTheCloseEventAndLeavesThePanelToTheProgram) {
  start();
  qtt::window(panel)->close();
  EXPECT_EQ(g_closed, 1);
  EXPECT_TRUE(qtt::window(panel)->isVisible());
}

TEST_F(Window, InstalledPopupIsModalUntilRemoved) {
  start();
  int second = LoadPanel(0, file.c_str(), 2);
  InstallPopup(second);
  QWidget* w = qtt::window(second);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(QApplication::activeModalWidget(), w);
  RemovePopup(0);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->windowModality(), Qt::NonModal);
  // A panel discarded from its own button's callback goes once the click is over.
  DisplayPanel(second);
  QPointer<QWidget> gone = qtt::window(second);
  qobject_cast<QPushButton*>(qtt::widget(second, 1))->click();
  EXPECT_EQ(qtt::window(second), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
}

// A click held during a run's wait, on a panel that a modal popup the run installed since keeps
// from the operator, is dropped as a click made now would be; the panel takes clicks again once
// the popup is removed.
TEST_F(Window, AHeldClickThatAModalPopupNowBlocksIsDropped) {
  start();
  platform::clock::restart(platform::clock::Mode::real);
  const int second = LoadPanel(0, file.c_str(), 2);
  g_stop = 0;
  g_during_wait = [this] { click_through(widget<QPushButton>(panel, 3)); };
  g_after_wait = [second] { InstallPopup(second); };
  widget<QPushButton>(panel, 17)->click();
  g_during_wait = g_after_wait = nullptr;
  QTest::qWait(100);
  platform::clock::restart(platform::clock::Mode::simulated);
  EXPECT_EQ(g_stop, 0);
  RemovePopup(0);
  click_through(widget<QPushButton>(panel, 3));
  EXPECT_EQ(g_stop, 1);
}

TEST_F(Window, WaitBoxIsASmallCentredWindowThatGoesWithItsPanel) {
  start();
  // As the library's wait box makes it.
  int box = NewPanel(0, "Wait", VAL_AUTO_CENTER, VAL_AUTO_CENTER, 75, 300);
  int msg = NewCtrl(box, VAL_TEXT_MSG_STYLE, "", 30, 50);
  SetCtrlVal(box, msg, "Reading parameter files...");
  DisplayPanel(box);
  QWidget* w = qtt::window(box);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Wait");
  EXPECT_EQ(w->size(), QSize(300, 75));
  QRect screen = QApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(std::abs(w->geometry().center().x() - screen.center().x()), 1);
  EXPECT_EQ(w->windowModality(), Qt::NonModal);
  auto* label = widget<QLabel>(box, msg);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Reading parameter files...");
  EXPECT_EQ(label->pos(), QPoint(50, 30));
  DiscardPanel(box);
  EXPECT_EQ(qtt::window(box), nullptr);
}

TEST_F(Window, ProgressDialogShowsItsPercentageAndItsCancel) {
  start();
  int dlg = CreateProgressDialog("Writing EEPROM", "Percent Complete", 0, 0, "Cancel");
  ASSERT_GT(dlg, 0);
  EXPECT_EQ(UpdateProgressDialog(dlg, 40, 1), 0);
  QWidget* w = qtt::window(dlg);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Writing EEPROM");
  auto* bar = w->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->value(), 40);
  EXPECT_EQ(UpdateProgressDialog(dlg, 140, 1), 0);
  EXPECT_EQ(bar->value(), 100);
  auto* cancel = widget<QPushButton>(dlg, 2);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Cancel");
  cancel->click();
  EXPECT_EQ(UpdateProgressDialog(dlg, 100, 1), 1);
  DiscardProgressDialog(dlg);
  EXPECT_EQ(qtt::window(dlg), nullptr);
}

TEST_F(Window, TheScriptDrivesTheWindowAsItDrivesHeadless) {
  start("press LongRun\nwhen step 5\npress Stop\n");
  RunUserInterface();  // the end of the script ends the loop
  EXPECT_EQ(g_stop, 1);
  EXPECT_EQ(g_steps, 6);

  start("set 1 5 on\ncheck 1 8 0 on\nset 1 6 none\npress AskConfirm\nanswer Confirm yes\n");
  RunUserInterface();
  EXPECT_TRUE(widget<QCheckBox>(panel, 5)->isChecked());
  EXPECT_EQ(widget<QListWidget>(panel, 8)->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(widget<QComboBox>(panel, 6)->currentIndex(), 0);
  EXPECT_EQ(g_confirm, 1);

  // A scripted run does not wait for an operator: an unanswered confirm takes No.
  start("press AskConfirm\n");
  RunUserInterface();
  EXPECT_EQ(g_confirm, 0);
  ASSERT_EQ(ui::popup_log().size(), 1u);
  EXPECT_EQ(ui::popup_log()[0].answer, "no");

  // quit stops the script; an unmet "when" stops it too.
  g_steps = 0;
  start("quit\npress LongRun\n");
  RunUserInterface();
  EXPECT_EQ(g_steps, 0);
  start("when never shown\npress LongRun\n");
  testing::internal::CaptureStderr();
  RunUserInterface();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("was never shown"), std::string::npos);
  EXPECT_EQ(g_steps, 0);
}

// Pictures of the program's windows (not of the whole screen) as status lines, popups, installed
// panels and shown panels first appear.
TEST_F(Window, SnapshotsAreTakenWhenTheirTextsShow) {
  auto dir = std::filesystem::temp_directory_path() / ("window_shots_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string line = (dir / "line.png").string(), popup = (dir / "popup.png").string();
  std::string installed = (dir / "installed.png").string(), shown = (dir / "shown.png").string();
  std::string later = (dir / "later.png").string();
  {
    Env env({{"QT_QPA_PLATFORM", "offscreen"},
             {"RF_UI_SNAPSHOTS", ("step 3=" + line + "|no file here|R7650 passed=" + popup + "|Second: panel=" + installed +
                                  "|panel: shown \"Main\"=" + shown + "|step 3+0.2=" + later)
                                     .c_str()}});
    std::string why;
    testing::internal::CaptureStderr();
    auto b = ui::make_window_backend({}, why);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("'no file here' is not TEXT=FILE"), std::string::npos);
    ASSERT_NE(b, nullptr);
    ui::testing::reset();
    ui::set_backend(std::move(b));
  }
  panel = LoadPanel(0, file.c_str(), 1);
  DisplayPanel(panel);
  for (int k = 0; k < 5; ++k) SetCtrlVal(panel, 1, ("step " + std::to_string(k) + "\n").c_str());
  // "TEXT+SECONDS": that long after the text (the same text may give several pictures).
  EXPECT_FALSE(std::filesystem::exists(later));
  QTest::qWait(400);
  EXPECT_TRUE(std::filesystem::exists(later));
  ui::queue_answer("Verification", "ok");
  MessagePopup("Verification", "R7650 passed verification");
  int second = LoadPanel(0, file.c_str(), 2);
  InstallPopup(second);
  for (const std::string& f : {line, popup, installed, shown})
    EXPECT_FALSE(QImage(QString::fromStdString(f)).isNull()) << f;

  // Each picture holds the windows shown then, and little more.
  const QRect main_frame = qtt::window(panel)->frameGeometry();
  const QRect both = main_frame | qtt::window(second)->frameGeometry();
  struct Case {
    const std::string& file;
    QRect windows;
  } cases[] = {{line, main_frame}, {shown, main_frame}, {popup, main_frame}, {installed, both}};
  for (const auto& c : cases) {
    const QSize size = QImage(QString::fromStdString(c.file)).size();
    EXPECT_GE(size.width(), c.windows.width()) << c.file;
    EXPECT_GE(size.height(), c.windows.height()) << c.file;
    EXPECT_LE(size.width(), c.windows.width() + 20) << c.file;
    EXPECT_LE(size.height(), c.windows.height() + 20) << c.file;
  }
  std::filesystem::remove_all(dir);
}

// The end of a script waits for a later picture that is still due.
TEST_F(Window, ALaterPictureIsTakenBeforeTheScriptEndsTheProgram) {
  auto dir = std::filesystem::temp_directory_path() / ("window_later_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string later = (dir / "later.png").string();
  {
    Env env({{"QT_QPA_PLATFORM", "offscreen"}, {"RF_UI_SNAPSHOTS", ("panel: shown \"Main\"+0.3=" + later).c_str()}});
    std::string why;
    auto b = ui::make_window_backend(ui::parse_script("quit\n"), why);
    ASSERT_NE(b, nullptr) << why;
    ui::testing::reset();
    ui::set_backend(std::move(b));
  }
  panel = LoadPanel(0, file.c_str(), 1);
  DisplayPanel(panel);
  EXPECT_FALSE(std::filesystem::exists(later));
  RunUserInterface();
  EXPECT_FALSE(QImage(QString::fromStdString(later)).isNull());
  std::filesystem::remove_all(dir);
}

TEST(WindowChoice, TheWindowNeedsAReachableDisplay) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* platform;
    bool window;
    const char* why;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, "no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset)"},
      {":4711", nullptr, nullptr, false, "cannot open X display ':4711'"},
      {nullptr, nullptr, "xcb", false, "QT_QPA_PLATFORM is xcb but DISPLAY is unset"},
      {nullptr, "wayland-4711", nullptr, false, "Wayland"},
      {nullptr, nullptr, "offscreen", true, ""},
      // A plug-in Qt does not have would end the program in Qt (an abort).
      {":0", nullptr, "Bogus", false, "QT_QPA_PLATFORM names 'Bogus', a Qt platform plug-in that is not installed (installed: "},
      {nullptr, nullptr, "bogus;offscreen:fontengine=freetype", true, ""},
      {nullptr, nullptr, "bogus;xcb", false, "QT_QPA_PLATFORM names 'bogus'"},
  };
  for (const auto& c : cases) {
    Env env({{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}, {"QT_QPA_PLATFORM", c.platform}});
    std::string why;
    auto b = ui::make_window_backend({}, why);
    EXPECT_EQ(b != nullptr, c.window) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(WindowChoice, WithoutADisplayTheProgramSaysSoAndRunsHeadless) {
  Env env({{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", nullptr}});
  char name[] = "R7650_cal";
  char* argv[] = {name, nullptr};
  testing::internal::CaptureStderr();
  ASSERT_EQ(InitCVIRTEEx(0, argv, 0), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "R7650_cal: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset); running headless\n");
  testing::internal::CaptureStdout();
  MessagePopup("Done", "Instrument setup complete\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "popup: Done: Instrument setup complete\\n\nanswer: ok (default)\n");

  // A platform plug-in that is not there: the program runs headless, after one line that says so.
  platform::options().headless = false;
  {
    Env bogus({{"QT_QPA_PLATFORM", "bogus"}});
    testing::internal::CaptureStderr();
    ASSERT_EQ(InitCVIRTEEx(0, argv, 0), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("R7650_cal: QT_QPA_PLATFORM names 'bogus', a Qt platform plug-in that is not installed", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("offscreen"), std::string::npos) << err;  // among those installed
    EXPECT_TRUE(err.ends_with("); running headless\n")) << err;
    EXPECT_TRUE(platform::options().headless);
    platform::options().headless = false;
  }

  // --headless asks for no window and gets no notice.
  char flag[] = "--headless";
  char* argv2[] = {name, flag, nullptr};
  testing::internal::CaptureStderr();
  ASSERT_EQ(InitCVIRTEEx(0, argv2, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  platform::options().headless = false;
  platform::clock::restart(platform::clock::Mode::simulated);
}
