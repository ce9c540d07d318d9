/*
 * Turns an operator-action script into Action records, one for each line that is neither blank nor
 * a comment, and turns key words into key codes. Cursor walks one line and yields blank-separated
 * words, double-quoted texts with backslash escapes, or the rest of the line. parse_script reads
 * the verb, then fills the fields that verb needs through need_word, need_rest and need_int. It
 * throws ScriptError with the source and line number on the first bad line. load_script reads a
 * file within the text-file bound and passes it to parse_script with the path as the source.
 */
#include "script.h"

#include <charconv>
#include <sstream>

#include "files.h"
#include "text.h"
#include "userint.h"

namespace platform::ui {
namespace {

using platform::text::is_space;

// A read position over one line. pos only moves forward and ends no further than s.size().
struct Cursor {
  std::string_view s;
  std::size_t pos = 0;

  void skip_blanks() {
    while (pos < s.size() && is_space(s[pos])) ++pos;
  }
  // Blanks are skipped first, so trailing blanks count as the end.
  bool done() {
    skip_blanks();
    return pos >= s.size();
  }
  // One word, or a double-quoted text with \" and \\ escapes.
  bool word(std::string& out, std::string& err) {
    skip_blanks();
    out.clear();
    // Returns false with err left empty when nothing is left, so callers can tell a missing word
    // from a bad quote.
    if (pos >= s.size()) return false;
    if (s[pos] == '"') {
      ++pos;
      while (pos < s.size() && s[pos] != '"') {
        // A backslash makes the next character literal: "a\"b" gives a"b. A backslash that is the
        // last character of the line is kept as itself.
        if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
        out += s[pos++];
      }
      // Reaching the line end without a closing quote is an error, and the message quotes the text
      // read so far.
      if (pos >= s.size()) {
        err = "the quote opened before '" + out + "' is not closed";
        return false;
      }
      ++pos;
      return true;
    }
    while (pos < s.size() && !is_space(s[pos])) out += s[pos++];
    return true;
  }
  // The rest of the line: a quoted text, or the words as written.
  bool rest(std::string& out, std::string& err) {
    skip_blanks();
    if (pos < s.size() && s[pos] == '"') {
      if (!word(out, err)) return false;
      // Only blanks may follow a quoted rest, so a word after "a b" is refused.
      if (!done()) {
        err = "unexpected '" + text::trim(s.substr(pos)) + "' after the closing quote";
        return false;
      }
      return true;
    }
    // Unquoted, the rest is the trimmed remainder. An all-blank remainder returns false with err
    // empty, which callers report as missing.
    out = text::trim(s.substr(std::min(pos, s.size())));
    // pos moves to the end so that done() holds afterwards.
    pos = s.size();
    return !out.empty();
  }
};

}  // namespace

// Strips any run of Ctrl+, Shift+ and Alt+ prefixes without regard to case and ORs in their bits.
// It then reads one printable character, a key name, or a decimal or 0x number. Example:
// ctrl+shift+a gives VAL_MENUKEY_MODIFIER | VAL_SHIFT_MODIFIER | 'a'.
bool parse_key(const std::string& word, int& code) {
  static const struct {
    const char* name;
    int code;
  } names[] = {
      {"Backspace", VAL_BACKSPACE_VKEY}, {"Tab", VAL_TAB_VKEY},         {"Enter", VAL_ENTER_VKEY},
      {"Esc", VAL_ESC_VKEY},             {"Delete", VAL_FWD_DELETE_VKEY}, {"Up", VAL_UP_ARROW_VKEY},
      {"Down", VAL_DOWN_ARROW_VKEY},     {"Left", VAL_LEFT_ARROW_VKEY},   {"Right", VAL_RIGHT_ARROW_VKEY},
      {"Insert", VAL_INSERT_VKEY},       {"Home", VAL_HOME_VKEY},         {"End", VAL_END_VKEY},
      {"PageUp", VAL_PAGE_UP_VKEY},      {"PageDown", VAL_PAGE_DOWN_VKEY}, {"Space", ' '},
  };
  static const struct {
    const char* prefix;
    int bit;
  } modifiers[] = {{"Ctrl+", VAL_MENUKEY_MODIFIER}, {"Shift+", VAL_SHIFT_MODIFIER}, {"Alt+", VAL_UNDERLINE_MODIFIER}};
  std::string_view w = word;
  int mods = 0;
  // Passes repeat until one strips nothing. A prefix is taken only when something follows it, so
  // "Ctrl+" alone is kept whole and fails, while "Shift++" becomes Shift with '+'.
  for (bool more = true; more && w.size() > 1;) {
    more = false;
    for (const auto& m : modifiers) {
      std::string_view p = m.prefix;
      if (w.size() > p.size() && text::istarts_with(w, p)) {
        mods |= m.bit;
        w.remove_prefix(p.size());
        more = true;
      }
    }
  }
  if (w.size() == 1) {
    unsigned char ch = static_cast<unsigned char>(w[0]);
    // Control characters and bytes from 0x7f up are refused. A printable character is its own
    // code, with its case kept.
    if (ch < 0x20 || ch >= 0x7f) return false;
    code = mods | ch;
    return true;
  }
  // Names match without regard to case, so "enter" works as well as "Enter".
  for (const auto& n : names)
    if (text::iequal(w, n.name)) {
      code = mods | n.code;
      return true;
    }
  int raw = 0;
  int base = 10;
  // from_chars reads no 0x prefix, so the prefix is stripped here and the base set to 16: 0x0800
  // gives 2048.
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    w.remove_prefix(2);
    base = 16;
  }
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), raw, base);
  // The whole word must be used up. "12a" fails, "0x" alone parses only its 0 and fails, an
  // out-of-range number fails through ec, and negative numbers are refused.
  if (w.empty() || ec != std::errc() || p != w.data() + w.size() || raw < 0) return false;
  code = mods | raw;
  return true;
}

namespace {

// Each action's form, as messages show it.
constexpr const char* kPressForm = "press CALLBACK";
constexpr const char* kCloseForm = "close PANEL";
constexpr const char* kSetForm = "set PANEL CONTROL VALUE";
constexpr const char* kCheckForm = "check PANEL CONTROL INDEX on|off";
constexpr const char* kKeyForm = "key PANEL CONTROL KEY";
constexpr const char* kAnswerForm = "answer TITLE REPLY";
constexpr const char* kWhenForm = "when TEXT";
constexpr const char* kKeyForms =
    "one character, a key name (Backspace, Tab, Enter, Esc, Delete, Up, Down, Left, Right, Insert, Home, End, "
    "PageUp, PageDown, Space) or a key code (0x0800), with Ctrl+, Shift+ or Alt+ in front for a modifier";

}  // namespace

std::vector<Action> parse_script(const std::string& text, const std::string& source) {
  std::vector<Action> out;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Lines are counted from 1, blank and comment lines included, so messages give the file's own
    // line numbers. A trailing CR is dropped so that CRLF files parse the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto fail = [&](const std::string& why) { throw ScriptError(source + ":" + std::to_string(n) + ": " + why); };
    Cursor c{line};
    c.skip_blanks();
    // Only a # as the first non-blank character starts a comment; a # after an action is reported
    // as unexpected text.
    if (c.done() || line[c.pos] == '#') continue;
    std::string verb, w, err;
    c.word(verb, err);
    Action a;
    a.line = n;
    a.source = source;
    // A word of the action, or the message that names what is missing or wrong and the form.
    auto need_word = [&](std::string& out, const char* what, const char* form) {
      if (c.word(out, err)) return;
      fail(err.empty() ? verb + " needs " + what + ": " + form : err + " (" + form + ")");
    };
    auto need_rest = [&](std::string& out, const char* what, const char* form) {
      if (c.rest(out, err)) return;
      fail(err.empty() ? verb + " needs " + what + ": " + form : err + " (" + form + ")");
    };
    // Any word that parse_int32 does not accept is refused with the form.
    auto need_int = [&](int& v, const char* what, const char* form) {
      need_word(w, what, form);
      std::optional<int> number = platform::text::parse_int32(w);
      if (number) v = *number;
      else fail("'" + w + "' is not " + what + ": " + form);
    };
    // The quit form is the one shown if quit is followed by extra words.
    const char* form = "quit";
    if (verb == "press") {
      a.type = Action::press;
      form = kPressForm;
      need_word(a.name, "a callback name", form);
    } else if (verb == "close") {
      a.type = Action::close;
      form = kCloseForm;
      need_int(a.panel, "a panel number", form);
    } else if (verb == "set") {
      a.type = Action::set;
      form = kSetForm;
      need_int(a.panel, "a panel number", form);
      need_int(a.control, "a control number", form);
      need_rest(a.text, "a value", form);
    } else if (verb == "check") {
      a.type = Action::check;
      form = kCheckForm;
      need_int(a.panel, "a panel number", form);
      need_int(a.control, "a control number", form);
      need_int(a.index, "an item index", form);
      need_word(w, "on or off", form);
      // Only lower-case on and off are accepted.
      if (w != "on" && w != "off") fail("'" + w + "' is neither on nor off: " + form);
      a.on = (w == "on");
    } else if (verb == "key") {
      a.type = Action::key;
      form = kKeyForm;
      need_int(a.panel, "a panel number", form);
      need_int(a.control, "a control number", form);
      need_word(w, "a key", form);
      // The message lists every accepted KEY form.
      if (!parse_key(w, a.key_code)) fail("'" + w + "' is not a key: KEY is " + kKeyForms);
    } else if (verb == "answer") {
      a.type = Action::answer;
      form = kAnswerForm;
      need_word(a.name, "a popup title", form);
      need_rest(a.text, "a reply", form);
    } else if (verb == "when") {
      a.type = Action::when;
      form = kWhenForm;
      need_rest(a.text, "a text", form);
    } else if (verb == "quit") {
      a.type = Action::quit;
    } else {
      fail("unknown action '" + verb + "'; the actions are " + kPressForm + ", " + kCloseForm + ", " + kSetForm +
           ", " + kCheckForm + ", " + kKeyForm + ", " + kAnswerForm + ", " + kWhenForm + ", quit");
    }
    // Each action must use up its line; leftover text is reported with that action's form.
    if (!c.done()) fail("unexpected '" + std::string(text::trim(line.substr(c.pos))) + "' after the action: " + form);
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<Action> load_script(const std::string& path) {
  std::string text, why;
  // A read failure becomes a ScriptError carrying the path and the reason; on success the path is
  // the source in line messages.
  if (platform::read_regular_file(path, platform::kTextFileBound, text, &why) != 0)
    throw ScriptError("cannot read the script '" + path + "': " + why);
  return parse_script(text, path);
}

}  // namespace platform::ui
