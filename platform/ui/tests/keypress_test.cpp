/*
 * Tests how keys are named, parsed and delivered. parse_key turns key words into codes, and
 * parse_script reads "key" lines. Keys sent through a loaded panel reach control callbacks.
 * NoDigits records each keypress code in g_keys and swallows digits by returning 1. The Keys
 * fixture writes a temporary panel file whose controls 1 and 3 use NoDigits and whose control 2
 * has no callback, then clears g_keys. Its load method installs a script with t::reset before
 * loading panel 1, so tests can check both what the callback saw and what text ended up in each
 * control.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

#include "backend.h"
#include "options.h"
#include "script.h"
#include "ui_testing.h"
#include "userint.h"

namespace ui = platform::ui;
namespace t = platform::ui::testing;

namespace {

// Filled by NoDigits and read by the assertions; Keys::SetUp clears it, but load does not.
std::vector<int> g_keys;

// Records every event, and swallows digits.
int NoDigits(int, int, int event, void*, int eventData1, int) {
  // Events other than keypresses return 0 without being recorded, so g_keys holds only key codes.
  if (event != EVENT_KEYPRESS) return 0;
  g_keys.push_back(eventData1);
  // Only the bits kept by VAL_ASCII_KEY_MASK are tested. A nonzero return swallows the key, so the
  // '7' sent to control 1 never reaches its text.
  return std::isdigit(eventData1 & VAL_ASCII_KEY_MASK) ? 1 : 0;
}

TEST(KeyScript, KeyWordsGiveKeyCodes) {
  struct Case {
    const char* word;
    int code;
  } cases[] = {
      {"e", 'e'},
      {"5", '5'},
      {".", '.'},
      {"Left", VAL_LEFT_ARROW_VKEY},
      {"left", VAL_LEFT_ARROW_VKEY},
      {"Home", VAL_HOME_VKEY},
      {"End", VAL_END_VKEY},
      {"Backspace", VAL_BACKSPACE_VKEY},
      {"Delete", VAL_FWD_DELETE_VKEY},
      {"Space", ' '},
      {" ", ' '},
      {"Ctrl+c", VAL_MENUKEY_MODIFIER | 'c'},
      {"ctrl+shift+Up", VAL_MENUKEY_MODIFIER | VAL_SHIFT_MODIFIER | VAL_UP_ARROW_VKEY},
      {"Alt++", VAL_UNDERLINE_MODIFIER | '+'},
      {"0x0800", 0x0800},
      {"2304", 2304},
  };
  // Key names are not case-sensitive ("left"), and "Space" and " " both give ' '. Modifiers stack
  // with '+', and in "Alt++" the last '+' is the key. Hex and decimal numbers are taken as raw
  // codes.
  for (const auto& c : cases) {
    int code = -1;
    EXPECT_TRUE(ui::parse_key(c.word, code)) << c.word;
    EXPECT_EQ(code, c.code) << c.word;
  }
  // Refused: an empty word, an unknown name, a modifier with no key, a bare "0x", a negative
  // number, a control character and bad hex digits.
  for (const char* bad : {"", "Lefty", "Ctrl+", "0x", "-5", "\x01", "0xZZ"}) {
    int code = 0;
    EXPECT_FALSE(ui::parse_key(bad, code)) << bad;
  }
  // Each line is "key PANEL CONTROL KEY"; the quoted " " gives the space key.
  auto s = ui::parse_script("key 1 2 Left\nkey 1 3 \" \"\nkey 2 4 Ctrl+x\n");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].type, ui::Action::key);
  EXPECT_EQ(s[0].panel, 1);
  EXPECT_EQ(s[0].control, 2);
  EXPECT_EQ(s[0].key_code, VAL_LEFT_ARROW_VKEY);
  EXPECT_EQ(s[1].key_code, ' ');
  EXPECT_EQ(s[2].key_code, VAL_MENUKEY_MODIFIER | 'x');
  // A missing key, an unknown key name, a panel that is not a number and an extra word each throw
  // ScriptError.
  for (const char* bad : {"key 1 2\n", "key 1 2 Nokey\n", "key x 2 a\n", "key 1 2 a b\n"})
    EXPECT_THROW(ui::parse_script(bad), ui::ScriptError) << bad;
}

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::register_callback("NoDigits", NoDigits);
    // The process id in the name keeps test processes running at the same time from sharing one
    // file.
    file = std::filesystem::temp_directory_path() / ("keypress_test_" + std::to_string(::getpid()) + ".uir");
    std::ofstream(file) << R"({"panels": [{"title": "Keys", "controls": [
      {"id": 1, "kind": "string", "callback": "NoDigits"},
      {"id": 2, "kind": "string"},
      {"id": 3, "kind": "numeric", "callback": "NoDigits"}
    ]}]})";
    g_keys.clear();
  }
  void TearDown() override { std::filesystem::remove(file); }
  int load(const std::string& script) {
    t::reset(script);
    // Returns the new panel handle, or a negative UIE code if the load fails.
    return LoadPanel(0, file.c_str(), 1);
  }
  std::filesystem::path file;
};

TEST_F(Keys, ScriptKeysReachTheCallbackAndPassedCharactersTheText) {
  int panel = load("key 1 1 a\nkey 1 1 7\nkey 1 1 b\nkey 1 1 Backspace\nkey 1 1 Ctrl+v\nkey 1 1 Left\n"
                   "key 1 1 \" \"\nkey 1 2 x\nkey 1 3 9\n");
  ASSERT_GT(panel, 0);
  RunUserInterface();
  // Every keypress reaches NoDigits in script order, including Backspace and other non-text keys.
  // The 'x' is missing because control 2 has no callback.
  EXPECT_EQ(g_keys, (std::vector<int>{'a', '7', 'b', VAL_BACKSPACE_VKEY, VAL_MENUKEY_MODIFIER | 'v',
                                      VAL_LEFT_ARROW_VKEY, ' ', '9'}));
  EXPECT_EQ(t::text_of(panel, 1), "a ");  // 7 swallowed, b taken back, Ctrl+v and Left are no text
  EXPECT_EQ(t::text_of(panel, 2), "x");   // no callback: every key passes
}

TEST_F(Keys, DispatchReportsSwallowedKeysAndBadControls) {
  int panel = load("");
  // dispatch_key returns the callback's result, so 1 means the digit was swallowed and 0 means 'q'
  // passed. An unknown control id and an unknown panel handle both give UIEControlNotFound.
  EXPECT_EQ(ui::dispatch_key(panel, 1, '4'), 1);
  EXPECT_EQ(ui::dispatch_key(panel, 1, 'q'), 0);
  EXPECT_EQ(ui::dispatch_key(panel, 9, 'q'), UIEControlNotFound);
  EXPECT_EQ(ui::dispatch_key(panel + 100, 1, 'q'), UIEControlNotFound);
  // Only the passed 'q' becomes text; the swallowed '4' does not.
  EXPECT_EQ(t::text_of(panel, 1), "q");
  // A key on a missing panel stops the script there, and the run ends with exit status 2.
  load("key 7 1 a\nkey 1 1 z\n");
  testing::internal::CaptureStderr();
  RunUserInterface();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_keys.back(), 'q');
  EXPECT_NE(err.find(":1: no panel 7 is loaded (--list-controls lists the panels); the script stops here"), std::string::npos) << err;
  EXPECT_EQ(platform::exit_status(), 2);
  // The exit status is shared by the whole process, so it is set back to 0 for later tests.
  platform::set_exit_status(0);
}

}  // namespace
