// QRX-R7600 Calibrate in its window on an X display (Xvfb, openbox framing the windows), in real
// time, the operator's clicks coming through the X server's input queue: its calibration processes
// no events, so what the operator clicks during it is dropped, not kept to act once it is over.
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <cstdlib>

#include "backend.h"
#include "qt_testing.h"
#include "qt_window.h"
#include "r7600_station.h"
#include "script.h"
#include "ui_model.h"
#include "x_display.h"

// In the g++ build only (the program's CMakeLists.txt).
#if RF_X_DISPLAY_TESTS

namespace {

// Counts the mouse-button releases and the closes the window system delivers to the program's
// windows.
class Arriving : public QObject {
 public:
  Arriving() { QCoreApplication::instance()->installEventFilter(this); }
  ~Arriving() override { QCoreApplication::instance()->removeEventFilter(this); }
  int releases = 0, closes = 0;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!e->spontaneous() || !o->isWindowType()) return false;
    if (e->type() == QEvent::MouseButtonRelease) ++releases;
    if (e->type() == QEvent::Close) ++closes;
    return false;
  }
};

class XProgram : public r7600_station::Station {
 protected:
  void TearDown() override {
    Station::TearDown();
    ::unsetenv("QT_QPA_PLATFORM");
  }
  test_support::XDisplay display;
};

QWidget* bound_to(const char* callback) {
  auto [p, c] = platform::ui::Model::get().control_by_callback(callback);
  return p && c ? platform::ui::qt::testing::widget(p->handle, c->id) : nullptr;
}

}  // namespace

// Debug trace, Stop and Quit clicked during the run, and the main panel closed (Alt+F4, the window
// manager's close): the trace stays off, the stop flag unset, and the program goes on with the
// script after the run (neither Quit nor the close ended it).
TEST_F(XProgram, ClicksDuringTheCalibrationAreDropped) {
  std::string why;
  bool skip = false;
  if (!display.start(why, skip)) {
    if (skip) GTEST_SKIP() << why;
    FAIL() << why;
  }
  ASSERT_EQ(QCoreApplication::instance(), nullptr) << "the window was started before this test: run it alone";
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  start();
  ASSERT_FALSE(HasFatalFailure());
  platform::ui::qt::register_window();
  auto window = platform::ui::make_window_backend(
      platform::ui::parse_script("press Init\nanswer Confirm yes\npress CalibrateSynth\npress Info\n"), why);
  ASSERT_NE(window, nullptr) << why;
  platform::ui::set_backend(std::move(window));
  DisplayPanel(panelmain);
  platform::clock::restart(platform::clock::Mode::real);
  QWidget* main_window = platform::ui::qt::testing::window(panelmain);
  ASSERT_TRUE(test_support::wait_until([&] { return test_support::XDisplay::managed(main_window); }, 30))
      << "the main panel's window was not mapped and framed within 30 s";

  Arriving arriving;
  test_support::OperatorSteps op([] { unit()->set_fault(sim::r7600::Fault::unplugged); });
  op.step("band 0's calibration", [this] {
    for (const std::string& l : status_lines)
      if (l.rfind("Calibrating band 0", 0) == 0) return true;
    return false;
  }, [this, main_window] {
    std::string failed;
    for (const char* cb : {"UpdateDebug", "QuitCallbacks", "Quit"})
      EXPECT_TRUE(display.click(bound_to(cb), failed)) << cb << ": " << failed;
    EXPECT_TRUE(display.key(static_cast<unsigned long>(main_window->winId()), "alt+F4", failed)) << failed;
  });
  // Once the clicks and the close have reached the program, the unit is pulled from the USB: the
  // run ends.
  op.step("the three clicks and the close to reach the program",
          [&] { return arriving.releases >= 3 && arriving.closes >= 1; },
          [] { unit()->set_fault(sim::r7600::Fault::unplugged); });
  run();
  op.check();

  EXPECT_EQ(debug, 0);
  int shown = 1;
  GetCtrlVal(panelmain, MAIN_DEBUG, &shown);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(stopflag, 0);
  // The script's Info after the run was done: the program was still in its event loop.
  QWidget* setup = platform::ui::qt::testing::window(setuphandle);
  ASSERT_NE(setup, nullptr);
  EXPECT_TRUE(setup->isVisible());
  // The run ended where the unit was pulled, not at its end.
  std::string all;
  for (const std::string& p : popups()) all += p + "\n";
  EXPECT_EQ(all.find(r7600_station::kCompletePopup), std::string::npos) << all;
  EXPECT_NE(all.find("Could not write to R7600"), std::string::npos) << all;
}

#endif  // RF_X_DISPLAY_TESTS
