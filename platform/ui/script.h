#pragma once
// The operator-action script: one action a line, '#' starts a comment.
//   press CALLBACK              commit on the control bound to that callback
//   close PANEL                 close event on a panel, by its number in its panel file
//   set PANEL CONTROL VALUE     the operator sets a control (its callback sees a commit)
//   check PANEL CONTROL INDEX on|off
//   key PANEL CONTROL KEY       the operator presses a key on a control (EVENT_KEYPRESS); KEY is
//                               one character ("" around a blank), a key name (Backspace, Tab,
//                               Enter, Esc, Delete, Up, Down, Left, Right, Insert, Home, End,
//                               PageUp, PageDown, Space), or a key code (0x0800); Ctrl+, Shift+
//                               and Alt+ in front add a modifier
//   answer TITLE REPLY          reply for the next popup with that title
//   when TEXT                   the next action waits until TEXT has been shown
//   quit                        leave the event loop
// TITLE, TEXT and VALUE may be written in double quotes to hold blanks; REPLY and TEXT are
// otherwise the rest of the line.
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::ui {

struct Action {
  enum Type { press, close, set, check, key, answer, when, quit } type = quit;
  int line = 0;
  std::string source;  // the script's file, for messages
  std::string name;   // press: callback; answer: title
  std::string text;   // set: value; answer: reply; when: text
  int panel = 0;
  int control = 0;
  int index = 0;
  bool on = false;
  int key_code = 0;   // key: the key code, as EVENT_KEYPRESS gives it
};

struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws ScriptError naming the source and line of the first bad line.
std::vector<Action> parse_script(const std::string& text, const std::string& source = "script");
std::vector<Action> load_script(const std::string& path);
// A KEY of the key action as its key code; false for a word that names no key.
bool parse_key(const std::string& word, int& code);

}  // namespace platform::ui
