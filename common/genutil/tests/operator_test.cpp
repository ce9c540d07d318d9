/*
 * Tests the operator-facing helpers through the platform UI test model. It covers the pause popup,
 * a reusable wait-message panel, and the keypress filter callbacks, both called directly and typed
 * through a scripted session. It also covers seeding std::rand from the clock, formatting and
 * generating test identifiers, and GPIB error texts. UI tests reset the testing model first, so
 * popup logs and panel counts start empty. The Identity fixture points the station root at the
 * fixture share and clears RF_STATION_SHARE and HOST, so the station name comes from the
 * COMPUTERNAME each test sets.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "clock.h"
#include "fixed_clock.h"
#include "genutil_operator.h"
#include "ui_model.h"
#include "ui_testing.h"
#include "userint.h"
#include "utility.h"
#include "test_files.h"

namespace fs = std::filesystem;

using test_support::kFixtureShare;

namespace {

TEST(Operator, WaitSubPausesWithItsPopup) {
  // Clearing the popup log here makes the single entry checked below the one WaitSub added.
  platform::ui::testing::reset();
  WaitSub();
  auto log = platform::ui::popup_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, "message");
  EXPECT_EQ(log[0].title, "Program Paused");
  EXPECT_EQ(log[0].text, "Click 'OK' to continue");
}

TEST(Operator, WaitMessagePanelIsShownChangedAndDiscarded) {
  namespace t = platform::ui::testing;
  t::reset();
  int panel = 0, control = 0;
  // The handles start at 0, meaning no panel. With the last argument 1 the call creates and shows
  // a panel and writes the panel and control handles back through the pointers.
  WaitMessagePopup(&panel, &control, "Busy", "Zeroing the meter", 1);
  ASSERT_GT(panel, 0);
  EXPECT_EQ(t::panel_count(), 1);
  EXPECT_TRUE(t::visible(panel));
  EXPECT_EQ(t::text_of(panel, control), "Zeroing the meter");
  auto* p = platform::ui::Model::get().panel(panel);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->title, "Busy");
  EXPECT_EQ(p->height, 75);
  EXPECT_EQ(p->width, 300);
  EXPECT_EQ(p->top, VAL_AUTO_CENTER);
  EXPECT_EQ(p->left, VAL_AUTO_CENTER);
  int attr = 0;
  GetPanelAttribute(panel, 615, &attr);
  EXPECT_EQ(attr, -50);
  auto* c = platform::ui::Model::get().control(panel, control);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind, platform::ui::Kind::textmsg);
  EXPECT_EQ(c->top, 30);
  EXPECT_EQ(c->left, 50);

  // A second call with a panel already shown reuses it instead of creating another. Only the
  // message text is checked afterwards.
  int first = panel;
  WaitMessagePopup(&panel, &control, "Other title", "Calibrating", 1);
  EXPECT_EQ(panel, first);  // the same panel, a new message
  EXPECT_EQ(t::panel_count(), 1);
  EXPECT_EQ(t::text_of(panel, control), "Calibrating");

  // Passing 0 discards the panel and resets the handle to 0, so the next discard finds no panel
  // and changes nothing.
  WaitMessagePopup(&panel, &control, "", "", 0);
  EXPECT_EQ(panel, 0);
  EXPECT_EQ(t::panel_count(), 0);
  WaitMessagePopup(&panel, &control, "", "", 0);  // nothing shown: nothing else happens
  EXPECT_EQ(panel, 0);
  EXPECT_EQ(t::panel_count(), 0);
  WaitMessagePopup(nullptr, &control, "x", "y", 1);  // no handle variables: nothing to do
  EXPECT_EQ(t::panel_count(), 0);
}

TEST(Operator, KeypressFilters) {
  // A filter returns 0 to let the key through and 1 to swallow it. Cursor keys such as the arrows,
  // Home and End are swallowed by both filters, even with Shift or Ctrl held.
  struct Case {
    const char* what;
    int key;
    int alnum;    // ForceAlphaNumeric
    int numeric;  // ForceNumeric
  } cases[] = {
      {"e", 'e', 0, 1},
      {"a", 'a', 0, 1},
      {"Z", 'Z', 0, 1},
      {"5", '5', 0, 0},
      {"point", '.', 1, 0},
      {"minus", '-', 1, 0},
      {"blank", ' ', 0, 0},
      {"Ctrl+c", VAL_MENUKEY_MODIFIER | 'c', 0, 0},
      {"Ctrl+.", VAL_MENUKEY_MODIFIER | '.', 0, 0},
      {"Shift+E", VAL_SHIFT_MODIFIER | 'E', 0, 1},
      {"left", VAL_LEFT_ARROW_VKEY, 1, 1},
      {"right", VAL_RIGHT_ARROW_VKEY, 1, 1},
      {"up", VAL_UP_ARROW_VKEY, 1, 1},
      {"down", VAL_DOWN_ARROW_VKEY, 1, 1},
      {"Home", VAL_HOME_VKEY, 1, 1},
      {"End", VAL_END_VKEY, 1, 1},
      {"Shift+Home", VAL_SHIFT_MODIFIER | VAL_HOME_VKEY, 1, 1},
      {"Ctrl+Left", VAL_MENUKEY_MODIFIER | VAL_LEFT_ARROW_VKEY, 1, 1},
      {"Backspace", VAL_BACKSPACE_VKEY, 0, 0},
      {"Delete", VAL_FWD_DELETE_VKEY, 0, 0},
      {"Insert", VAL_INSERT_VKEY, 0, 0},
      {"Tab", VAL_TAB_VKEY, 0, 0},
  };
  // Only the event and key data vary; the panel and control arguments stay fixed for every case.
  for (const auto& c : cases) {
    EXPECT_EQ(ForceAlphaNumeric(1, 2, EVENT_KEYPRESS, nullptr, c.key, 0), c.alnum) << c.what;
    EXPECT_EQ(ForceNumeric(1, 2, EVENT_KEYPRESS, nullptr, c.key, 0), c.numeric) << c.what;
  }
  // Other events pass whatever their data.
  for (int event : {EVENT_COMMIT, EVENT_CLOSE, 0}) {
    EXPECT_EQ(ForceAlphaNumeric(1, 2, event, nullptr, '.', 0), 0);
    EXPECT_EQ(ForceNumeric(1, 2, event, nullptr, VAL_LEFT_ARROW_VKEY, 0), 0);
  }
}

// Typed into a panel's text control by the operator-action script.
TEST(Operator, FiltersOnPanelControlsKeepOnlyTheirCharacters) {
  // Registering the filters by name lets the "callback" fields in the panel description below bind
  // to them when LoadPanel reads the file.
  platform::ui::register_callback("ForceNumeric", ForceNumeric);
  platform::ui::register_callback("ForceAlphaNumeric", ForceAlphaNumeric);
  // The process id in the name keeps concurrent test runs from sharing one panel file.
  fs::path file = fs::temp_directory_path() / ("operator_test_" + std::to_string(::getpid()) + ".uir");
  std::ofstream(file) << R"({"panels": [{"title": "Entry", "controls": [
      {"id": 1, "kind": "string", "callback": "ForceNumeric"},
      {"id": 2, "kind": "string", "callback": "ForceAlphaNumeric"}]}]})";
  std::string script;
  // Worked example: control 1 gets - 1 . e 5 Left x, and the numeric filter drops e, Left and x,
  // leaving "-1.5". Control 2 gets S N - 0 . 1 blank a, and the alphanumeric filter drops '-' and
  // '.', leaving "SN01 a".
  for (const char* k : {"-", "1", ".", "e", "5", "Left", "x"}) script += std::string("key 1 1 ") + k + "\n";
  for (const char* k : {"S", "N", "-", "0", ".", "1", "\" \"", "a"}) script += std::string("key 1 2 ") + k + "\n";
  // The script goes to reset before the panel is loaded, and RunUserInterface plays it back
  // against the loaded panel.
  platform::ui::testing::reset(script);
  int panel = LoadPanel(0, file.c_str(), 1);
  ASSERT_GT(panel, 0);
  RunUserInterface();
  EXPECT_EQ(platform::ui::testing::text_of(panel, 1), "-1.5");
  EXPECT_EQ(platform::ui::testing::text_of(panel, 2), "SN01 a");
  fs::remove(file);
}

TEST(Operator, GenerateSeedUsesTheSecondsOfTheLocalTime) {
  // The clock starts at 14:03:05, and Delay(97 s) moves it to 14:04:42, so the seed is the seconds
  // field, 42. Reseeding with srand(42) below must reproduce the same two rand values.
  test_support::FixedClock clock(2026, 12, 16, 14, 3, 5);
  Delay(60.0 + 37.0);  // 14:04:42
  GenerateSeed();
  int a = std::rand(), b = std::rand();
  std::srand(42);
  EXPECT_EQ(std::rand(), a);
  EXPECT_EQ(std::rand(), b);
}

TEST(Operator, IdentifierFromItsParts) {
  struct Case {
    long long seconds;
    const char* id;
    unsigned long clock;
    const char* text;
  } cases[] = {
      {1268229933, "STN01", 345, "1268229933.STN010345"},
      {1268229933, "STN01", 1000, "1268229933.STN011000"},  // 1000 itself stays
      {1268229933, "STN01", 1001, "1268229933.STN010001"},
      {1268229933, "STN01", 999, "1268229933.STN010999"},
      {1268229933, "STN01", 0, "1268229933.STN010000"},
      {1268229933, "STN01", 123456789, "1268229933.STN010789"},
      {-1268229933, "STN01", 5, "1268229933.STN010005"},   // the absolute value
      {1268229933, "TS-RF-0001", 42, "1268229933.TS-RF-00010042"},
      {1268229933, "", 7, "1268229933.0007"},
  };
  // Worked examples: a clock value above 1000 is reduced to its last three digits (1001 gives
  // 0001, 123456789 gives 0789), but exactly 1000 stays. Negative seconds print as their absolute
  // value, and an empty identity leaves just "seconds." plus the four clock digits.
  for (const auto& c : cases) EXPECT_EQ(genutil::format_test_id(c.seconds, c.id, c.clock), c.text) << c.text;
  // Never more than 25 characters, whatever the seconds count.
  EXPECT_EQ(genutil::format_test_id(123456789012345LL, "TS-RF-0001", 42).size(), 25u);
}

class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated clock lets the FixedClock in each test decide the time GenerateId reads.
    platform::clock::restart(platform::clock::Mode::simulated);
    platform::ui::testing::reset();
    // Only COMPUTERNAME is left to name the station, since RF_STATION_SHARE and HOST are cleared
    // here.
    setenv("RF_STATION_UNC_ROOT", kFixtureShare.c_str(), 1);
    unsetenv("RF_STATION_SHARE");
    unsetenv("HOST");
  }
  // COMPUTERNAME is removed because the tests themselves set it.
  void TearDown() override {
    unsetenv("RF_STATION_UNC_ROOT");
    unsetenv("COMPUTERNAME");
  }
};

TEST_F(Identity, GenerateIdJoinsTimeIdentityAndClock) {
  setenv("COMPUTERNAME", "RFSTATION01", 1);
  // The seconds since 1970 (UTC): 2010-03-10 14:05:33 UTC, whatever the time zone.
  test_support::FixedClock clock(std::chrono::system_clock::from_time_t(1268229933));
  // 26 bytes hold the 25-character identifier plus its terminator. The 'x' fill makes a missing
  // terminator show up as a wrong length.
  char id[26];
  std::memset(id, 'x', sizeof id);
  GenerateId(id);
  const std::string want = "1268229933.TS-RF-0001";
  std::string got = id;
  // 10 digits, the point, the 10-character station id and 4 clock digits make 25 characters.
  ASSERT_EQ(got.size(), want.size() + 4) << got;
  EXPECT_EQ(got.substr(0, want.size()), want);
  // The clock part depends on the running clock, so only its range is checked; 1000 is allowed
  // because that value is kept as is.
  int count = std::stoi(got.substr(want.size()));
  EXPECT_GE(count, 0);
  EXPECT_LE(count, 1000);
  EXPECT_TRUE(platform::ui::popup_log().empty());
}

TEST_F(Identity, GenerateIdLeavesTheBufferWhenTheStationIsUnknown) {
  setenv("COMPUTERNAME", "NOSUCHSTATION", 1);
  // The preset text shows that a failed look-up writes nothing into the buffer.
  char id[26] = "unchanged";
  GenerateId(id);
  EXPECT_STREQ(id, "unchanged");
  EXPECT_FALSE(platform::ui::popup_log().empty());  // gettestsysid said why
}

TEST(Operator, GpibErrorTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "Operating system error. The system-specific error code is in ibcnt."},
      {1, "Function requires GPIB-PC to be CIC."},
      {2, "No listener on write function."},
      {3, "GPIB-PC addressed incorrectly."},
      {4, "Invalid function call argument."},
      {5, "GPIB-PC not System Controller as required."},
      {6, "I/O operation aborted."},
      {7, "Non-existent GPIB-PC board."},
      {8, "Virtual DMA device error."},
      {10, "I/O started before previous operation completed."},
      {11, "Unsupported feature."},
      {12, "File system error."},
      {14, "Command error during device call."},
      {15, "Serial Poll status byte lost."},
      {16, "SRQ stuck in on position."},
      {20, "Device list error during a FindLstn or FindRQS call."},
      {21, "Address or board is locked."},
      {24, "The GPIB-ENET was already on-line."},
      {200, "The GPIB library was not linked, Dummy functions were linked instead."},
      {201, "Error loading GPIB-32.DLL. The MS Windows error code is in ibcnt."},
      {203, "Unable to find the function in GPIB-32.DLL, The MS Windows error code is in ibcnt."},
      {205, "Unable to find globals in GPIB-32.DLL. The MS Windows error code is in ibcnt."},
      {206, "Not a National Instruments GPIB-32.DLL."},
      {207, "Unable to acquire Mutex for loading DLL,The MS Windows error code is in ibcnt."},
      {210, "Unable to register callback function with MS Windows."},
      {211, "The callback table is full."},
  };
  // The codes missing from this table, and values outside it, all give "Unknown error code", as
  // the next loop checks.
  for (const auto& c : cases) EXPECT_STREQ(GetGpibErrorCode(c.code), c.text) << c.code;
  for (int code : {9, 13, 17, 18, 19, 22, 23, 202, 204, 208, 209, 25, 199, 212, -1, -2147483647 - 1, 2147483647})
    EXPECT_STREQ(GetGpibErrorCode(code), "Unknown error code") << code;
  // Each call returns the same static buffer, so the second call overwrites the text the first
  // pointer shows.
  char* a = GetGpibErrorCode(2);
  char* b = GetGpibErrorCode(9);
  EXPECT_EQ(a, b);  // one static text, overwritten
  EXPECT_STREQ(a, "Unknown error code");
}

}  // namespace
