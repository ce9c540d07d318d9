#include "script_driver.h"

#include <cstdio>

#include "options.h"
#include "ui_model.h"

namespace platform::ui {

ScriptDriver::ScriptDriver(std::vector<Action> script, std::function<void(int)> quit)
    : script_(script.begin(), script.end()), quit_(std::move(quit)), active_(!script_.empty()) {
  for (const Action& a : script_)
    if (a.type == Action::when) ++whens_;
}

Action ScriptDriver::pop() {
  Action a = std::move(script_.front());
  script_.pop_front();
  if (a.type == Action::when) --whens_;
  return a;
}

void ScriptDriver::observe(const std::string& text) {
  if (whens_ == 0) return;  // no "when" left to look for it
  seen_ += text;
  constexpr std::size_t cap = 4u << 20;
  if (seen_.size() > cap) seen_.erase(0, seen_.size() - cap / 2);
}

bool ScriptDriver::step() {
  // The end of the script ends the loop as Quit would; so does a failed action.
  if (script_.empty() || failed_) return false;
  Action a = pop();
  if (a.type == Action::when) {
    if (!seen(a.text)) {
      report(a, "\"" + a.text + "\" was never shown");
      return false;
    }
    return true;
  }
  perform(a);
  return true;
}

void ScriptDriver::process_events() {
  while (!script_.empty() && !failed_) {
    Action& head = script_.front();
    if (head.type == Action::answer) {
      queue_answer(head.name, head.text);
      pop();
      continue;
    }
    if (head.type != Action::when || !seen(head.text)) return;
    pop();
    if (script_.empty()) return;
    perform(pop());
  }
}

bool ScriptDriver::take_answer(const std::string& title, std::string& reply) {
  // Answers at the head of the script belong to popups raised now.
  while (!script_.empty()) {
    Action& head = script_.front();
    if (head.type == Action::answer) {
      queue_answer(head.name, head.text);
      pop();
    } else if (head.type == Action::when && seen(head.text) && script_.size() > 1 &&
               script_[1].type == Action::answer) {
      pop();
    } else {
      break;
    }
  }
  return take_queued_answer(title, reply);
}

namespace {

// A UIE error's text as part of a message: without its closing full stop.
std::string ui_error_text(int code) {
  std::string t = GetUILErrorString(code);
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

// "--list-controls", led by the program's name when it is known.
std::string list_hint() {
  const std::string& program = platform::options().program;
  return (program.empty() ? "" : program + " ") + "--list-controls";
}

// Why the operator's set, check or key on a control was refused (code: the UIE error), with the
// value and the forms the control takes.
std::string refusal(const Action& a, const Panel& p, int code) {
  const std::string where = "control " + std::to_string(a.control) + " of panel " + std::to_string(a.panel);
  auto it = p.controls.find(a.control);
  if (code == UIEControlNotFound || it == p.controls.end())
    return "panel " + std::to_string(a.panel) + " has no control " + std::to_string(a.control) + " (" + list_hint() +
           " lists the controls)";
  const Control& c = it->second;
  const std::string what = where + " (" + kind_name(c.kind) + " \"" + c.label + "\")";
  const std::string works = script_action(p, c);
  const char* verb = a.type == Action::set ? "set" : a.type == Action::check ? "check" : "key";
  if (code == UIEInvalidControlType) {
    if (works.empty()) return what + " is only read: no action works it";
    return what + " takes " + works.substr(0, works.find(' ')) + ", not " + verb + ": " + works;
  }
  if (code == UIEIndexOutOfRange) {
    const int n = static_cast<int>(c.items.size());
    return what + " has no item " + std::to_string(a.index) +
           (n > 0 ? ", only 0 to " + std::to_string(n - 1) : std::string(", no items at all")) + ": " + works;
  }
  if (code == UIEValueIsInvalid) {
    std::string forms = works;
    if (c.kind == Kind::ring) forms += " [" + item_list(c) + "]";
    return "'" + a.text + "' is not a value for " + what + ", which takes " + forms;
  }
  return what + ": " + ui_error_text(code);
}

// Why an action on a dimmed control is refused, or "" when the control takes actions.
std::string dimmed(const Action& a, const Panel& p, const Control& c) {
  if (!c.dimmed) return "";
  const char* verb = a.type == Action::press ? "press" : a.type == Action::set ? "set" : a.type == Action::check ? "check" : "key";
  return "control " + std::to_string(c.id) + " of panel " + std::to_string(p.resource_id) + " (" + kind_name(c.kind) +
         " \"" + c.label + "\") is dimmed: it takes no " + verb + " now";
}

}  // namespace

void ScriptDriver::perform(const Action& a) {
  seen_.clear();  // a following "when" looks at what this action brings
  int r = 0;
  const Panel* panel = nullptr;
  switch (a.type) {
    case Action::press: {
      auto [p, c] = Model::get().control_by_callback(a.name);
      if (!p) {
        report(a, "no control is bound to callback '" + a.name + "' (" + list_hint() + " lists the callbacks)");
        return;
      }
      if (std::string why = dimmed(a, *p, *c); !why.empty()) {
        report(a, why);
        return;
      }
      r = dispatch_commit(p->handle, c->id);
      break;
    }
    case Action::close:
    case Action::key:
    case Action::set:
    case Action::check: {
      panel = Model::get().panel_by_resource(a.panel);
      if (!panel) {
        report(a, "no panel " + std::to_string(a.panel) + " is loaded (" + list_hint() + " lists the panels)");
        return;
      }
      const int h = panel->handle;
      if (a.type != Action::close) {
        auto it = panel->controls.find(a.control);
        if (it != panel->controls.end()) {
          if (std::string why = dimmed(a, *panel, it->second); !why.empty()) {
            report(a, why);
            return;
          }
        }
      }
      if (a.type == Action::close) r = dispatch_close(h);
      else if (a.type == Action::key) r = dispatch_key(h, a.control, a.key_code);
      else if (a.type == Action::set) r = operator_set(h, a.control, a.text);
      else r = operator_check(h, a.control, a.index, a.on);
      break;
    }
    case Action::answer:
      queue_answer(a.name, a.text);
      break;
    case Action::when:
      break;
    case Action::quit:
      if (quit_) quit_(0);
      break;
  }
  if (r >= 0) return;
  // The callback may have discarded the panel: look it up again.
  panel = a.type == Action::press ? nullptr : Model::get().panel_by_resource(a.panel);
  report(a, panel && a.type != Action::close ? refusal(a, *panel, r) : ui_error_text(r));
}

// A run that did not do what its script said ends with exit status 2: the script stops here,
// the event loop ends as at the script's end, and the program exits 2.
void ScriptDriver::report(const Action& a, const std::string& why) {
  const std::string& program = platform::options().program;
  std::fprintf(stderr, "%s%s:%d: %s; the script stops here\n", program.empty() ? "" : (program + ": ").c_str(),
               a.source.empty() ? "script" : a.source.c_str(), a.line, why.c_str());
  failed_ = true;
  platform::set_exit_status(2);
}

std::string default_reply(const PopupRequest& req) {
  if (req.kind == "confirm") return "no";
  if (req.kind == "generic" && !req.buttons.empty()) {
    std::size_t k = req.default_button >= 1 ? static_cast<std::size_t>(req.default_button - 1) : 0;
    return req.buttons[k < req.buttons.size() ? k : 0];
  }
  if (req.kind == "prompt" || req.kind == "file" || req.kind == "multifile") return "cancel";
  return "ok";
}

std::string installed_panel_line(const Panel& p) {
  std::string line = "popup: " + p.title + ": panel";
  for (const auto& [id, c] : p.controls)
    if (c.kind == Kind::checklist)
      for (const auto& item : c.items) line += std::string(" [") + (item.checked ? "x" : " ") + "] " + item.label;
  return line;
}

}  // namespace platform::ui
