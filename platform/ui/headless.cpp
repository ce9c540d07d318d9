// Headless backend: status lines and popups on standard output, the operator's actions from an
// operator-action script.
#include <cstdio>
#include <deque>

#include "backend.h"
#include "ui_model.h"

namespace platform::ui {
namespace {

std::string escape_lines(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

class Headless : public Backend {
 public:
  Headless(std::vector<Action> script, bool trace) : script_(script.begin(), script.end()), trace_(trace) {}

  void text_appended(int, int, const std::string& text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    observe(text);
  }

  void panel_event(int panel, const char* what) override {
    Panel* p = Model::get().panel(panel);
    if (!p) return;
    if (std::string(what) == "installed") {
      // A modal panel: its title and check-list items show what the operator is asked.
      std::string line = "popup: " + p->title + ": panel";
      for (const auto& [id, c] : p->controls)
        if (c.kind == Kind::checklist)
          for (const auto& item : c.items) line += std::string(" [") + (item.checked ? "x" : " ") + "] " + item.label;
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      observe(line);
    } else if (trace_) {
      std::printf("panel: %s \"%s\"\n", what, p->title.c_str());
      std::fflush(stdout);
    }
  }

  std::string popup(const PopupRequest& req, const std::string* queued) override {
    std::printf("popup: %s: %s\n", req.title.c_str(), escape_lines(req.text).c_str());
    observe(req.title + ": " + req.text);
    std::string reply;
    bool from_script = queued != nullptr;
    if (queued) reply = *queued;
    else from_script = take_script_answer(req.title, reply);
    std::string shown;
    if (!from_script) {
      reply = default_reply(req);
      shown = reply + " (default)";
    } else {
      shown = reply;
    }
    std::printf("answer: %s\n", shown.c_str());
    std::fflush(stdout);
    return reply;
  }

  void progress(int panel, int percent) override {
    Panel* p = Model::get().panel(panel);
    std::string line = "progress: " + (p ? p->title : std::string()) + ": " + std::to_string(percent) + "%";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    observe(line);
  }

  int run() override {
    quit_ = false;
    while (!quit_) {
      if (script_.empty()) break;  // the end of the script ends the loop as Quit would
      Action a = script_.front();
      script_.pop_front();
      if (a.type == Action::when) {
        if (!seen(a.text)) {
          std::fprintf(stderr, "script line %d: \"%s\" was never shown; the script stops here\n", a.line,
                       a.text.c_str());
          failed_ = true;
          break;
        }
        continue;
      }
      perform(a);
    }
    return code_;
  }

  void process_events() override {
    // Inside a callback: answers are taken as they come; any other action waits for the
    // callback to return unless a satisfied "when" lets it in now.
    while (!script_.empty()) {
      Action& head = script_.front();
      if (head.type == Action::answer) {
        queue_answer(head.name, head.text);
        script_.pop_front();
        continue;
      }
      if (head.type != Action::when || !seen(head.text)) return;
      script_.pop_front();
      if (script_.empty()) return;
      Action next = script_.front();
      script_.pop_front();
      perform(next);
    }
  }

  void quit(int code) override {
    quit_ = true;
    code_ = code;
  }

 private:
  void observe(const std::string& text) {
    seen_ += text;
    constexpr std::size_t cap = 4u << 20;
    if (seen_.size() > cap) seen_.erase(0, seen_.size() - cap / 2);
  }

  bool seen(const std::string& text) const { return seen_.find(text) != std::string::npos; }

  bool take_script_answer(const std::string& title, std::string& reply) {
    // Answers at the head of the script belong to popups raised now.
    while (!script_.empty()) {
      Action& head = script_.front();
      if (head.type == Action::answer) {
        queue_answer(head.name, head.text);
        script_.pop_front();
      } else if (head.type == Action::when && seen(head.text) && script_.size() > 1 &&
                 script_[1].type == Action::answer) {
        script_.pop_front();
      } else {
        break;
      }
    }
    return take_queued_answer(title, reply);
  }

  static std::string default_reply(const PopupRequest& req) {
    if (req.kind == "confirm") return "no";
    if (req.kind == "generic" && !req.buttons.empty())
      return req.buttons[static_cast<std::size_t>(req.default_button - 1)];
    if (req.kind == "prompt" || req.kind == "file" || req.kind == "multifile") return "cancel";
    return "ok";
  }

  void perform(const Action& a) {
    seen_.clear();  // a following "when" looks at what this action brings
    int r = 0;
    switch (a.type) {
      case Action::press: {
        auto [p, c] = Model::get().control_by_callback(a.name);
        if (!p) {
          report(a, "no control is bound to callback '" + a.name + "'");
          return;
        }
        r = dispatch_commit(p->handle, c->id);
        break;
      }
      case Action::close: {
        Panel* p = Model::get().panel_by_resource(a.panel);
        if (!p) {
          report(a, "no panel " + std::to_string(a.panel) + " is loaded");
          return;
        }
        r = dispatch_close(p->handle);
        break;
      }
      case Action::key: {
        Panel* p = Model::get().panel_by_resource(a.panel);
        if (!p) {
          report(a, "no panel " + std::to_string(a.panel) + " is loaded");
          return;
        }
        r = dispatch_key(p->handle, a.control, a.key_code);
        break;
      }
      case Action::set:
      case Action::check: {
        Panel* p = Model::get().panel_by_resource(a.panel);
        if (!p) {
          report(a, "no panel " + std::to_string(a.panel) + " is loaded");
          return;
        }
        r = a.type == Action::set ? operator_set(p->handle, a.control, a.text)
                                  : operator_check(p->handle, a.control, a.index, a.on);
        break;
      }
      case Action::answer:
        queue_answer(a.name, a.text);
        break;
      case Action::when:
        break;
      case Action::quit:
        quit(0);
        break;
    }
    if (r < 0) report(a, GetUILErrorString(r));
  }

  void report(const Action& a, const std::string& why) {
    std::fprintf(stderr, "script line %d: %s\n", a.line, why.c_str());
    failed_ = true;
  }

  std::deque<Action> script_;
  bool trace_ = false;
  bool quit_ = false;
  bool failed_ = false;
  int code_ = 0;
  std::string seen_;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend(std::vector<Action> script, bool trace_panels) {
  return std::make_unique<Headless>(std::move(script), trace_panels);
}

}  // namespace platform::ui
