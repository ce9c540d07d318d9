// R7650_cal in its desktop window (Qt's offscreen platform). Under a decimal-comma locale Qt
// takes the environment's locale as it starts, yet the meter and the generator receive decimal
// points, the meter's readings read right, and the unit passes its verification. The windows as
// the operator sees them.
#include <sys/wait.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QWidget>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <optional>

#include "cal_bench.h"
#include "qt_testing.h"

using namespace calbench;

// Fontconfig keeps its caches to the end of the process, and D-Bus (which Qt's X11 platform asks
// for the desktop's settings) the buffers of its connection.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace {

constexpr const char* kCommaLocale = "de_DE.UTF-8";

bool locale_installed(const char* name) {
  const std::string was = std::setlocale(LC_ALL, nullptr);
  const bool ok = std::setlocale(LC_ALL, name) != nullptr;
  std::setlocale(LC_ALL, was.c_str());
  return ok;
}

// LC_ALL for one scope.
class LcAll {
 public:
  explicit LcAll(const char* value) {
    if (const char* v = std::getenv("LC_ALL")) old_ = v;
    ::setenv("LC_ALL", value, 1);
  }
  ~LcAll() {
    if (old_) ::setenv("LC_ALL", old_->c_str(), 1);
    else ::unsetenv("LC_ALL");
  }
  LcAll(const LcAll&) = delete;
  LcAll& operator=(const LcAll&) = delete;

 private:
  std::optional<std::string> old_;
};

class WindowStation : public Station {
 protected:
  void start_ui(const std::string& script) override { platform::ui::qt::testing::reset(script); }
};

// The lines that start with one of the heads, in their order.
std::vector<std::string> starting_with(const std::vector<std::string>& lines, std::initializer_list<const char*> heads) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    for (const char* h : heads)
      if (l.rfind(h, 0) == 0) {
        out.push_back(l);
        break;
      }
  return out;
}

}  // namespace

TEST_F(WindowStation, DecimalCommaLocaleStillSendsDecimalPointsAndVerifies) {
  if (!locale_installed(kCommaLocale))
    GTEST_SKIP() << "the locale " << kCommaLocale << " is not installed here (scripts/setup generates it)";
  // Qt sets the process locale from the environment when its application object is made: the
  // first window of this process must be the one made here.
  ASSERT_EQ(QCoreApplication::instance(), nullptr) << "the window was started before this test";
  LcAll env(kCommaLocale);

  Start s;
  s.script = "press CalibrateSynth\n";
  s.plan = kTwoBandPlan;
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  // The window is up and Qt took the environment's locale; only the numbers are C's.
  QWidget* main_window = platform::ui::qt::testing::window(panelmain);
  ASSERT_NE(main_window, nullptr);
  EXPECT_TRUE(main_window->isVisible());
  EXPECT_STREQ(std::setlocale(LC_MONETARY, nullptr), kCommaLocale);
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

  std::shared_ptr<sim::Instrument> meter = sim::bench().find("station.meter");
  ASSERT_NE(meter, nullptr);
  meter->transcript().clear();
  unit->clear_transcript();
  run();

  // Every command with a number that has a fraction: the meter's correction frequencies (its
  // 50 MHz reference, the sensor's own frequency, then each band's frequencies, calibration then
  // verification) and the generator's frequencies and level.
  const std::vector<std::string> want_meter = {
      "FREQ 50.000000MHZ",   "FREQ 800.000000MHZ",  "FREQ 10.000000MHZ",   "FREQ 125.000000MHZ",
      "FREQ 240.000000MHZ",  "FREQ 1000.000000MHZ", "FREQ 1325.000000MHZ", "FREQ 1650.000000MHZ",
      "FREQ 1975.000000MHZ", "FREQ 10.000000MHZ",   "FREQ 125.000000MHZ",  "FREQ 240.000000MHZ",
      "FREQ 1000.000000MHZ", "FREQ 1325.000000MHZ", "FREQ 1650.000000MHZ", "FREQ 1975.000000MHZ"};
  EXPECT_EQ(starting_with(meter->transcript().commands(), {"FREQ"}), want_meter);
  std::vector<std::string> want_generator;
  for (const char* f : {"10", "125", "240", "1000", "1325", "1650", "1975"})
    want_generator.push_back(std::string("FREQ ") + f + ".00MHz\r\n");
  want_generator.push_back("POW 0.00\r\n");
  for (const char* f : {"10", "125", "240", "1000", "1325", "1650", "1975"})
    want_generator.push_back(std::string("FREQ ") + f + ".00MHz\r\n");
  EXPECT_EQ(starting_with(sent(), {"FREQ", "POW"}), want_generator);

  EXPECT_NE(status().find("Band 0 passed verification\nBand 1 passed verification\n"), std::string::npos) << status();
  EXPECT_EQ(popups(), (std::vector<std::string>{"Done: Instrument setup has been verified\n",
                                                "Verification: R7650 passed verification"}));
  EXPECT_EQ(verify_count, 1);
}

// The program itself as a station starts it in its window: the debug trace of what it sends.
TEST(ProgramInTheWindow, DecimalCommaLocaleStillSendsDecimalPointsAndVerifies) {
  if (!locale_installed(kCommaLocale))
    GTEST_SKIP() << "the locale " << kCommaLocale << " is not installed here (scripts/setup generates it)";
  const fs::path dir = fs::temp_directory_path() / ("r7650_window_run_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "drive_c" / "data");
  const fs::path src = fs::path(R7650_CAL_EXE).parent_path();
  for (const char* f : {"R7650_cal", "R7650_customer_cal.uir", "R7650_VVA_Values.txt"}) fs::copy_file(src / f, dir / f);
  std::ofstream(dir / "R7650_Cal_Parms.txt") << kTwoBandPlan;
  // In a sanitizer build the program's leak check leaves Fontconfig's caches alone, as ours does.
  std::ofstream(dir / "lsan.supp") << "leak:libfontconfig.so\n";
  // Debug trace on; a "when" never met ends the program with status 2.
  std::ofstream(dir / "script.txt") << "set 1 10 on\npress CalibrateSynth\nwhen Verification: R7650 passed verification\n";
  const std::string cmd = "cd '" + dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen LC_ALL=" +
                          kCommaLocale + " LSAN_OPTIONS=suppressions=lsan.supp RF_STATION_DRIVE_C='" + (dir / "drive_c").string() +
                          "' ./R7650_cal --sim --script script.txt 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
  const int status = pclose(p);
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  EXPECT_EQ(out.find("running headless"), std::string::npos);
  for (const char* sent : {"command 'FREQ 50.000000MHZ'", "command 'FREQ 1975.000000MHZ'", "SetSynthFreq:FREQ 1975.00MHz",
                           "SetSynthAmplitude: POW 0.00"})
    EXPECT_NE(out.find(sent), std::string::npos) << sent;
  EXPECT_EQ(out.find("FREQ 1975,"), std::string::npos);
}

// A Qt platform plug-in that is not installed: the program says so in one line and runs headless.
// One that is installed but cannot start (a framebuffer that is not there) ends it with a line that
// names it and exit status 2; neither is an abort.
TEST(ProgramInTheWindow, APlatformPlugInThatCannotStartIsNamedInOneLine) {
  const fs::path dir = fs::temp_directory_path() / ("r7650_platform_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path src = fs::path(R7650_CAL_EXE).parent_path();
  for (const char* f : {"R7650_cal", "R7650_customer_cal.uir", "R7650_VVA_Values.txt", "R7650_Cal_Parms.txt"})
    fs::copy_file(src / f, dir / f);
  std::ofstream(dir / "lsan.supp") << "leak:libfontconfig.so\n";
  std::ofstream(dir / "script.txt") << "press Info\nquit\n";
  const bool have_linuxfb = fs::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms/libqlinuxfb.so");
  struct Case {
    const char* platform;
    int status;
    const char* line;
  } cases[] = {
      {"bogus", 0, "R7650_cal: QT_QPA_PLATFORM names 'bogus', a Qt platform plug-in that is not installed (installed: "},
      {"linuxfb:fb=/nonexistent", 2,
       "R7650_cal: the Qt platform plug-in 'linuxfb:fb=/nonexistent' cannot show the window: "},
  };
  for (const Case& c : cases) {
    if (std::string(c.platform).rfind("linuxfb", 0) == 0 && !have_linuxfb) continue;  // nothing to start here
    const std::string cmd = "cd '" + dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM='" + c.platform +
                            "' LSAN_OPTIONS=suppressions=lsan.supp ./R7650_cal --sim --script script.txt 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << c.platform << ": " << out;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.platform << ": " << out;
    EXPECT_EQ(count_of(out, c.line), 1) << c.platform << ": " << out;
    EXPECT_EQ(count_of(out, "R7650_cal: "), 1) << c.platform << ": " << out;
  }
  fs::remove_all(dir);
}

// The offer to recalibrate stands beside the status lines that name the failed bands, and both
// windows fit a 1024 x 768 screen.
TEST_F(WindowStation, RecalibrationOfferLeavesTheStatusLinesInView) {
  Start s;
  s.script = "press CalibrateSynth\n";
  s.plan = kTwoBandPlan;
  s.bench.r7650_options = "cannot_hold_calibration=1";
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  run();
  QWidget* offer = platform::ui::qt::testing::window(verhandle);
  QWidget* main_window = platform::ui::qt::testing::window(panelmain);
  QWidget* box = platform::ui::qt::testing::widget(panelmain, PANEL_STATUS);
  ASSERT_TRUE(offer && main_window && box);
  ASSERT_TRUE(offer->isVisible());
  EXPECT_NE(status().find("Band 1 failed verification"), std::string::npos) << status();
  const QRect status_lines(box->mapToGlobal(QPoint(0, 0)), box->size());
  EXPECT_FALSE(offer->frameGeometry().intersects(status_lines));
  EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(offer->frameGeometry() | main_window->frameGeometry()));
}

namespace {

// Where each popup opened, and the centre of the panel in front then: the installed
// verification panel while it is up, else the main panel.
class PopupPlaces : public QObject {
 public:
  struct Place {
    std::string title;
    QPoint centre, panel_centre;
  };
  PopupPlaces() { QCoreApplication::instance()->installEventFilter(this); }
  ~PopupPlaces() override { QCoreApplication::instance()->removeEventFilter(this); }
  std::vector<Place> places;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* box = qobject_cast<QMessageBox*>(o);
    if (box && e->type() == QEvent::Show) {
      QWidget* offer = platform::ui::qt::testing::window(verhandle);
      QWidget* front = offer && offer->isVisible() ? offer : platform::ui::qt::testing::window(panelmain);
      places.push_back({box->windowTitle().toStdString() + ": " + box->text().toStdString(), QPoint(),
                        front ? front->geometry().center() : QPoint()});
    }
    if (box && e->type() == QEvent::Hide && !places.empty()) places.back().centre = box->geometry().center();  // as it stood
    return false;
  }
};

int wait_windows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "Wait") ++n;
  return n;
}

}  // namespace

// Each popup opens over the panel in front, whatever wait boxes came and went before it, and no
// wait box stays behind: a set-up, a run whose verification fails and its recalibration.
TEST_F(WindowStation, PopupsOpenOverThePanelInFrontAndNoWaitBoxStays) {
  Start s;
  s.script = "press InitAll\npress CalibrateSynth\nwhen Verification: panel\npress Ok_to_recal\n";
  s.plan = kTwoBandPlan;
  s.bench.r7650_options = "cannot_hold_calibration=1";
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  PopupPlaces shown;
  run();
  ASSERT_FALSE(shown.places.empty());
  EXPECT_EQ(shown.places.front().title, "Done: Instrument setup has been verified\n");
  for (const auto& p : shown.places)
    EXPECT_LE((p.centre - p.panel_centre).manhattanLength(), 4)
        << p.title << " at " << p.centre.x() << "," << p.centre.y() << ", the panel's centre "
        << p.panel_centre.x() << "," << p.panel_centre.y();
  EXPECT_EQ(wait_windows(), 0);
}
