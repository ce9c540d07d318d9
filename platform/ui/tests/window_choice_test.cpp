// The backend the run-time engine start installs: the registered desktop window, or headless with
// a one-line notice when no window is registered or it cannot open.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "backend.h"
#include "clock.h"
#include "options.h"
#include "ui_testing.h"
#include "userint.h"

namespace ui = platform::ui;

namespace {

// Every override does nothing, and every popup is answered "ok". The test recognises this backend
// with dynamic_cast.
class StandInWindow : public ui::Backend {
 public:
  void text_appended(int, int, const std::string&) override {}
  void panel_event(int, const char*) override {}
  std::string popup(const ui::PopupRequest&, const std::string*) override { return "ok"; }
  int run() override { return 0; }
  void process_events() override {}
  void quit(int) override {}
};

// Set by opening_window to the length of the script it receives, so the test can check that the
// parsed script reached the maker.
std::size_t window_script_size = 0;

// Declines by setting why and returning nullptr; the engine start prints why in its headless
// notice.
std::unique_ptr<ui::Backend> declining_window(std::vector<ui::Action>, std::string& why) {
  why = "no display (stand-in)";
  return nullptr;
}

std::unique_ptr<ui::Backend> opening_window(std::vector<ui::Action> script, std::string&) {
  window_script_size = script.size();
  return std::make_unique<StandInWindow>();
}

// The cases are: no maker registered, a maker that declines, a maker that opens, and --headless,
// which runs headless even with an opening maker and prints no notice.
TEST(WindowChoice, TheEngineStartTakesTheRegisteredWindowOrRunsHeadless) {
  auto script = std::filesystem::temp_directory_path() / ("window_choice_" + std::to_string(::getpid()) + ".txt");
  std::ofstream(script) << "press Go\nquit\n";
  struct Case {
    ui::WindowMaker maker;
    bool headless_flag;
    const char* notice;
    bool window;
  } cases[] = {
      {nullptr, false, "R7650_cal: this program has no desktop window; running headless\n", false},
      {declining_window, false, "R7650_cal: no display (stand-in); running headless\n", false},
      {opening_window, false, "", true},
      {opening_window, true, "", false},
  };
  // Saved so clock::restart can put it back after all cases.
  const auto mode = platform::clock::mode();
  for (const auto& c : cases) {
    ui::register_window_backend(c.maker);
    window_script_size = 0;
    char name[] = "R7650_cal", script_flag[] = "--script", headless[] = "--headless";
    std::string path = script.string();
    // When the headless flag is off, its slot is nullptr, so argv ends right after the script
    // path.
    char* argv[] = {name, script_flag, path.data(), c.headless_flag ? headless : nullptr, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(InitCVIRTEEx(0, argv, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.notice);
    EXPECT_EQ(dynamic_cast<StandInWindow*>(&ui::backend()) != nullptr, c.window) << c.notice;
    if (c.window) {
      // The script file's two lines, "press Go" and "quit", parse to 2 actions.
      EXPECT_EQ(window_script_size, 2u);
    }
    // Clears the options parsed from argv so one case's flags do not carry into the next.
    platform::options() = {};
  }
  // Unregisters the maker and resets the UI so later tests get no window backend.
  ui::register_window_backend(nullptr);
  ui::testing::reset();
  platform::clock::restart(mode);
  std::filesystem::remove(script);
}

}  // namespace
