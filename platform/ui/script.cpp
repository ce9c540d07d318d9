#include "script.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "text.h"
#include "userint.h"

namespace platform::ui {
namespace {

using platform::text::is_space;

struct Cursor {
  std::string_view s;
  std::size_t pos = 0;

  void skip_blanks() {
    while (pos < s.size() && is_space(s[pos])) ++pos;
  }
  bool done() {
    skip_blanks();
    return pos >= s.size();
  }
  // One word, or a double-quoted text with \" and \\ escapes.
  bool word(std::string& out, std::string& err) {
    skip_blanks();
    out.clear();
    if (pos >= s.size()) return false;
    if (s[pos] == '"') {
      ++pos;
      while (pos < s.size() && s[pos] != '"') {
        if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
        out += s[pos++];
      }
      if (pos >= s.size()) {
        err = "unterminated quote";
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
      if (!done()) {
        err = "text after the closing quote";
        return false;
      }
      return true;
    }
    out = text::trim(s.substr(std::min(pos, s.size())));
    pos = s.size();
    return !out.empty();
  }
};

}  // namespace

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
    if (ch < 0x20 || ch >= 0x7f) return false;
    code = mods | ch;
    return true;
  }
  for (const auto& n : names)
    if (text::iequal(w, n.name)) {
      code = mods | n.code;
      return true;
    }
  int raw = 0;
  int base = 10;
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    w.remove_prefix(2);
    base = 16;
  }
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), raw, base);
  if (w.empty() || ec != std::errc() || p != w.data() + w.size() || raw < 0) return false;
  code = mods | raw;
  return true;
}

std::vector<Action> parse_script(const std::string& text, const std::string& source) {
  std::vector<Action> out;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto fail = [&](const std::string& why) {
      throw ScriptError(source + ":" + std::to_string(n) + ": " + why + ": " + line);
    };
    Cursor c{line};
    c.skip_blanks();
    if (c.done() || line[c.pos] == '#') continue;
    std::string verb, w, err;
    c.word(verb, err);
    Action a;
    a.line = n;
    a.source = source;
    auto need_int = [&](int& v, const char* what) {
      std::optional<int> number = c.word(w, err) ? platform::text::parse_int32(w) : std::nullopt;
      if (!number) fail(err.empty() ? std::string("expected ") + what : err);
      else v = *number;
    };
    if (verb == "press") {
      a.type = Action::press;
      if (!c.word(a.name, err)) fail("expected a callback name");
    } else if (verb == "close") {
      a.type = Action::close;
      need_int(a.panel, "a panel number");
    } else if (verb == "set") {
      a.type = Action::set;
      need_int(a.panel, "a panel number");
      need_int(a.control, "a control id");
      if (!c.rest(a.text, err)) fail(err.empty() ? "expected a value" : err);
    } else if (verb == "check") {
      a.type = Action::check;
      need_int(a.panel, "a panel number");
      need_int(a.control, "a control id");
      need_int(a.index, "an item index");
      if (!c.word(w, err) || (w != "on" && w != "off")) fail("expected on or off");
      a.on = (w == "on");
    } else if (verb == "key") {
      a.type = Action::key;
      need_int(a.panel, "a panel number");
      need_int(a.control, "a control id");
      if (!c.word(w, err)) fail(err.empty() ? "expected a key" : err);
      if (!parse_key(w, a.key_code)) fail("unknown key '" + w + "'");
    } else if (verb == "answer") {
      a.type = Action::answer;
      if (!c.word(a.name, err)) fail(err.empty() ? "expected a popup title" : err);
      if (!c.rest(a.text, err)) fail(err.empty() ? "expected a reply" : err);
    } else if (verb == "when") {
      a.type = Action::when;
      if (!c.rest(a.text, err)) fail(err.empty() ? "expected a text" : err);
    } else if (verb == "quit") {
      a.type = Action::quit;
    } else {
      fail("unknown action '" + verb + "'");
    }
    if (!c.done()) fail("unexpected text after the action");
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<Action> load_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw ScriptError("cannot open script '" + path + "'");
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_script(ss.str(), path);
}

}  // namespace platform::ui
