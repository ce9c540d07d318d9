#pragma once
// The operator-action script at work: what every backend shares to let a script drive it.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "backend.h"
#include "script.h"

namespace platform::ui {

struct Panel;

class ScriptDriver {
 public:
  // quit: what the script's quit action does (the backend's quit).
  ScriptDriver(std::vector<Action> script, std::function<void(int)> quit);

  // Whether a script was given at all.
  bool active() const { return active_; }
  bool empty() const { return script_.empty(); }
  bool failed() const { return failed_; }

  // Text the operator has been shown (status lines, popups); "when" looks for it, and it is kept
  // only while a "when" is left in the script.
  void observe(const std::string& text);

  // At the top level, no callback running: the next action. False when the script has ended
  // or stopped at a "when" whose text never showed.
  bool step();
  // Inside a callback's event processing: answers are taken as they come; any other action
  // waits for the callback to return unless a satisfied "when" lets it in now.
  void process_events();
  // The script's answer for a popup with this title, raised now.
  bool take_answer(const std::string& title, std::string& reply);

 private:
  bool seen(const std::string& text) const { return seen_.find(text) != std::string::npos; }
  void perform(const Action& a);
  void report(const Action& a, const std::string& why);
  // The script's next action, taken off it.
  Action pop();

  std::deque<Action> script_;
  std::function<void(int)> quit_;
  bool active_ = false;
  bool failed_ = false;
  std::string seen_;
  std::size_t whens_ = 0;  // the "when" actions left in the script
};

// The reply a popup takes when nobody answers it: OK; No for confirms; the enter button of a
// generic popup; cancel for prompts and file selects.
std::string default_reply(const PopupRequest& req);
// How an installed (modal) panel is shown as text: its title and check-list items.
std::string installed_panel_line(const Panel& p);

}  // namespace platform::ui
