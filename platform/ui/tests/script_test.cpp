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
  ASSERT_EQ(s.size(), 10u);
  EXPECT_EQ(s[0].type, Action::press);
  EXPECT_EQ(s[0].name, "CalibrateSynth");
  EXPECT_EQ(s[0].line, 3);
  EXPECT_EQ(s[1].type, Action::close);
  EXPECT_EQ(s[1].panel, 1);
  EXPECT_EQ(s[2].type, Action::set);
  EXPECT_EQ(s[2].control, 7);
  EXPECT_EQ(s[2].text, "20.5");
  EXPECT_EQ(s[3].text, "E4418 meter");
  EXPECT_EQ(s[4].type, Action::check);
  EXPECT_EQ(s[4].index, 4);
  EXPECT_TRUE(s[4].on);
  EXPECT_EQ(s[5].name, "Confirm");
  EXPECT_EQ(s[5].text, "yes");
  EXPECT_EQ(s[6].name, "DAMAGE WARNING");
  EXPECT_EQ(s[6].text, "Continue");
  EXPECT_EQ(s[7].text, "C:\\Data\\run 1.dat");
  EXPECT_EQ(s[8].type, Action::when);
  EXPECT_EQ(s[8].text, "Band 2 start");
  EXPECT_EQ(s[9].type, Action::quit);
}

TEST(Script, BadLinesNameTheLine) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"jump 3", "unknown action 'jump'"},
      {"press", "expected a callback name"},
      {"close one", "expected a panel number"},
      {"set 2 x 3", "expected a control id"},
      {"set 2 3", "expected a value"},
      {"check 3 2 1 maybe", "expected on or off"},
      {"check 3 2 1", "expected on or off"},
      {"answer \"Unclosed yes", "unterminated quote"},
      {"answer Confirm", "expected a reply"},
      {"when", "expected a text"},
      {"quit now", "unexpected text"},
      {"close 1 2", "unexpected text"},
      {"close 99999999999", "expected a panel number"},
  };
  for (const auto& c : cases) {
    try {
      parse_script(std::string("# first\n") + c.text, "s.txt");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ScriptError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find("s.txt:2: "), std::string::npos) << what;
      EXPECT_NE(what.find(c.why), std::string::npos) << what;
    }
  }
}

TEST(Script, MissingFile) { EXPECT_THROW(platform::ui::load_script("/nonexistent/script.txt"), ScriptError); }
