#include "script.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace platform::ui {
namespace {

struct Cursor {
  std::string_view s;
  std::size_t pos = 0;

  void skip_blanks() {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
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
    while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) out += s[pos++];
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
    std::string_view r = s.substr(std::min(pos, s.size()));
    while (!r.empty() && std::isspace(static_cast<unsigned char>(r.back()))) r.remove_suffix(1);
    out = std::string(r);
    pos = s.size();
    return !out.empty();
  }
};

bool to_int(const std::string& w, int& v) {
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  return ec == std::errc() && p == w.data() + w.size();
}

}  // namespace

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
    auto need_int = [&](int& v, const char* what) {
      if (!c.word(w, err) || !to_int(w, v)) fail(err.empty() ? std::string("expected ") + what : err);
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
