// QRX-R7600 Calibrate in its desktop window (Qt's offscreen platform), its popups answered as an
// operator who presses Enter at each one.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>

#include "backend.h"
#include "qt_window.h"
#include "r7600_station.h"
#include "script.h"

// Fontconfig keeps its caches to the end of the process, and D-Bus (which Qt's X11 platform asks
// for the desktop's settings) the buffers of its connection.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace {

using r7600_station::kFoundPopup;

// Presses Enter at every popup that opens while it lives, and notes what each showed.
class EnterAtEveryPopup {
 public:
  struct Shown {
    std::string title;
    std::string default_button;
    int width = 0;
  };
  EnterAtEveryPopup() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      shown.push_back({box->windowTitle().toStdString(),
                       box->defaultButton() ? box->defaultButton()->text().toStdString() : "", box->width()});
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(box, &press);
      QApplication::sendEvent(box, &release);
    });
    timer_.start();
  }
  std::vector<Shown> shown;

 private:
  QTimer timer_;
};

class WindowProgram : public r7600_station::Station {
 protected:
  // The program's panels, loaded and bound as start() leaves them, shown in the window.
  void start_in_window() {
    start();
    ASSERT_FALSE(HasFatalFailure());
    std::string why;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform::ui::qt::register_window();
    auto window = platform::ui::make_window_backend({}, why);
    ASSERT_NE(window, nullptr) << why;
    platform::ui::set_backend(std::move(window));
    DisplayPanel(panelmain);
  }
};

}  // namespace

// One Enter at the EEPROM-rewrite warning starts nothing: No is its default, as for a script
// that gives no answer. The narrow "Found R7600" popup is wide enough for its title.
TEST_F(WindowProgram, EnterAtTheRewriteWarningWritesNothing) {
  start_in_window();
  ASSERT_FALSE(HasFatalFailure());
  EnterAtEveryPopup operator_;
  Init(panelmain, 0, EVENT_COMMIT, nullptr, 0, 0);
  CalibrateSynth(panelmain, 0, EVENT_COMMIT, nullptr, 0, 0);

  ASSERT_EQ(popups().size(), 3u);
  EXPECT_EQ(popups()[0], kFoundPopup);
  EXPECT_EQ(platform::ui::popup_log()[2].title, "Confirm");
  EXPECT_EQ(platform::ui::popup_log()[2].answer, "no");
  ASSERT_EQ(operator_.shown.size(), 3u);
  EXPECT_EQ(operator_.shown[2].default_button, "No");
  EXPECT_EQ(unit()->eeprom_writes(), 0u);
  EXPECT_EQ(unit()->words(), (std::vector<std::uint32_t>{0x460, 0x660, 0x150}));

  QFont bold = QApplication::font();
  bold.setBold(true);
  EXPECT_GE(operator_.shown[0].width,
            QFontMetrics(bold).horizontalAdvance(QString::fromStdString(operator_.shown[0].title)) + 100);
}
