// Headless backend: status lines and popups on standard output, the operator's actions from an
// operator-action script.
#include <cstdio>

#include "backend.h"
#include "script_driver.h"
#include "ui_model.h"

namespace platform::ui {
namespace {

// Newlines become a literal "\n", so each popup stays on one output line.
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
  Headless(std::vector<Action> script, bool trace)
      : driver_(std::move(script), [this](int code) { quit(code); }), trace_(trace) {}

  void text_appended(int, int, const std::string& text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // Every text shown is also passed to the script driver's observe.
    driver_.observe(text);
  }

  void panel_event(int panel, const char* what) override {
    Panel* p = Model::get().panel(panel);
    if (!p) return;
    if (std::string(what) == "installed") {
      // A modal panel: its title and check-list items show what the operator is asked.
      std::string line = installed_panel_line(*p);
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      driver_.observe(line);
    } else if (trace_) {
      std::printf("panel: %s \"%s\"\n", what, p->title.c_str());
      std::fflush(stdout);
    }
  }

  std::string popup(const PopupRequest& req, const std::string* queued) override {
    std::printf("popup: %s: %s\n", req.title.c_str(), escape_lines(req.text).c_str());
    driver_.observe(req.title + ": " + req.text);
    std::string reply;
    // A reply already queued for this title wins. Failing that, the script's answer for the title
    // is used. Failing both, default_reply is used, which is marked "(default)" on output but
    // returned without the mark.
    bool from_script = queued != nullptr;
    if (queued) reply = *queued;
    else from_script = driver_.take_answer(req.title, reply);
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
    driver_.observe(line);
  }

  int run() override {
    // Resetting the flag lets run start again after an earlier quit.
    quit_ = false;
    // Steps the script until quit is called or step returns false.
    while (!quit_ && driver_.step()) {
    }
    // Returns the code given to the last quit call, or 0 if quit was never called.
    return code_;
  }

  void process_events() override { driver_.process_events(); }

  void quit(int code) override {
    quit_ = true;
    code_ = code;
  }

 private:
  ScriptDriver driver_;
  bool trace_ = false;
  bool quit_ = false;
  int code_ = 0;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend(std::vector<Action> script, bool trace_panels) {
  return std::make_unique<Headless>(std::move(script), trace_panels);
}

}  // namespace platform::ui
