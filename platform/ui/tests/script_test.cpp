/*
 * Tests the script parser. parse_script gets a text with one line of each action form, and
 * load_script gets a file that does not exist. Each parsed Action carries its type, its panel,
 * control and index numbers, its name and text, and the script line it came from. Each malformed
 * line must throw a ScriptError whose message begins "SOURCE:LINE: ", then names the wrong value
 * and restates the action's form.
 */
#include <gtest/gtest.h>

#include "script.h"

using platform::ui::Action;
using platform::ui::parse_script;
using platform::ui::ScriptError;

TEST(Script, ParsesEveryAction) {
  auto s = parse_script(
      "# a comment\n"
      "\n"
      "press CalibrateSynth\r\n"
      "close 1\n"
      "set 2 7 20.5\n"
      "set 2 2 \"E4418 meter\"\n"
      "check 3 2 4 on\n"
      "answer Confirm yes\n"
      "answer \"DAMAGE WARNING\" Continue\n"
      "answer Path C:\\Data\\run 1.dat\n"
      "when Band 2 start\n"
      "   quit   \n");
  // Twelve lines, minus one comment and one blank line, leave ten actions.
  ASSERT_EQ(s.size(), 10u);
  EXPECT_EQ(s[0].type, Action::press);
  EXPECT_EQ(s[0].name, "CalibrateSynth");
  EXPECT_EQ(s[0].line, 3);
  EXPECT_EQ(s[1].type, Action::close);
  EXPECT_EQ(s[1].panel, 1);
  EXPECT_EQ(s[2].type, Action::set);
  EXPECT_EQ(s[2].control, 7);
  EXPECT_EQ(s[2].text, "20.5");
  // The quotes are removed, and the space inside them stays in the value.
  EXPECT_EQ(s[3].text, "E4418 meter");
  EXPECT_EQ(s[4].type, Action::check);
  EXPECT_EQ(s[4].index, 4);
  EXPECT_TRUE(s[4].on);
  EXPECT_EQ(s[5].name, "Confirm");
  EXPECT_EQ(s[5].text, "yes");
  // A quoted title may hold spaces; the reply is the word after it.
  EXPECT_EQ(s[6].name, "DAMAGE WARNING");
  EXPECT_EQ(s[6].text, "Continue");
  // The unquoted reply after the title takes the rest of the line, spaces and backslashes
  // included.
  EXPECT_EQ(s[7].text, "C:\\Data\\run 1.dat");
  EXPECT_EQ(s[8].type, Action::when);
  // "when" keeps its whole remaining text as one string.
  EXPECT_EQ(s[8].text, "Band 2 start");
  EXPECT_EQ(s[9].type, Action::quit);
}

// A bad line's message: file and line, then the value that is wrong and the action's form.
TEST(Script, BadLinesNameTheLineTheValueAndTheForm) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"jump 3",
       "unknown action 'jump'; the actions are press CALLBACK, close PANEL, set PANEL CONTROL VALUE, check PANEL "
       "CONTROL INDEX on|off, key PANEL CONTROL KEY, answer TITLE REPLY, when TEXT, quit"},
      {"press", "press needs a callback name: press CALLBACK"},
      {"close one", "'one' is not a panel number: close PANEL"},
      {"close 99999999999", "'99999999999' is not a panel number: close PANEL"},
      {"set 2 x 3", "'x' is not a control number: set PANEL CONTROL VALUE"},
      {"set 2 3", "set needs a value: set PANEL CONTROL VALUE"},
      {"check 3 2 x on", "'x' is not an item index: check PANEL CONTROL INDEX on|off"},
      {"check 3 2 1 maybe", "'maybe' is neither on nor off: check PANEL CONTROL INDEX on|off"},
      {"check 3 2 1", "check needs on or off: check PANEL CONTROL INDEX on|off"},
      {"key 1 2 Shift+Hyper",
       "'Shift+Hyper' is not a key: KEY is one character, a key name (Backspace, Tab, Enter, Esc, Delete, Up, Down, "
       "Left, Right, Insert, Home, End, PageUp, PageDown, Space) or a key code (0x0800), with Ctrl+, Shift+ or Alt+ in "
       "front for a modifier"},
      {"answer \"Unclosed yes", "the quote opened before 'Unclosed yes' is not closed (answer TITLE REPLY)"},
      {"answer Confirm", "answer needs a reply: answer TITLE REPLY"},
      {"set 1 2 \"a b\" c", "unexpected 'c' after the closing quote (set PANEL CONTROL VALUE)"},
      {"when", "when needs a text: when TEXT"},
      {"quit now", "unexpected 'now' after the action: quit"},
      {"close 1 2", "unexpected '2' after the action: close PANEL"},
  };
  for (const auto& c : cases) {
    try {
      parse_script(std::string("# first\n") + c.text, "s.txt");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ScriptError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("s.txt:2: ") + c.why);
    }
  }
}

// A missing script file throws ScriptError instead of returning an empty script.
TEST(Script, MissingFile) { EXPECT_THROW(platform::ui::load_script("/nonexistent/script.txt"), ScriptError); }
