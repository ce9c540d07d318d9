#pragma once
// The seam between the user-interface model and what shows it: headless (standard output and an
// operator-action script) or a desktop window.
#include <memory>
#include <string>
#include <vector>

#include "script.h"

namespace platform::ui {

struct PopupRequest {
  std::string kind;  // "message", "confirm", "generic", "prompt", "file", "multifile"
  std::string title;
  std::string text;
  std::vector<std::string> buttons;  // generic popups
  int default_button = 1;            // generic popups: 1-based
  // file selects
  std::string directory{};           // default directory, as the program gives it
  std::string file_spec{};           // default file name or pattern ("*.*")
  std::string file_types{};          // further patterns, ";"-separated
  int button_label = 0;              // VAL_OK_LABEL, VAL_SAVE_LABEL, ...
};

class Backend {
 public:
  virtual ~Backend() = default;
  // A text box got text appended (status lines).
  virtual void text_appended(int panel, int control, const std::string& text) = 0;
  // A panel was shown, hidden, discarded or installed as a popup.
  virtual void panel_event(int panel, const char* what) = 0;
  // Shows a modal popup and returns the operator's reply ("ok", "yes", "no", "cancel", a
  // button label, a text, a path). queued is the reply queued for this title, if any.
  virtual std::string popup(const PopupRequest& request, const std::string* queued) = 0;
  // A progress dialog shows a new percentage.
  virtual void progress(int /*panel*/, int /*percent*/) {}
  virtual int run() = 0;             // the event loop, until quit
  virtual void process_events() = 0; // pending events, from inside a callback
  virtual void quit(int code) = 0;
  // A control's value, items or attributes changed, or a control was added (a window redraws it).
  virtual void control_changed(int /*panel*/, int /*control*/) {}
  // A panel's title or geometry changed.
  virtual void panel_changed(int /*panel*/) {}
  // Pending drawing only, no operator input (ProcessDrawEvents).
  virtual void draw_events() {}
};

Backend& backend();
void set_backend(std::unique_ptr<Backend> b);

std::unique_ptr<Backend> make_headless_backend(std::vector<Action> script, bool trace_panels);
// Makes the desktop window driven by the script, or gives nullptr and says why not.
using WindowMaker = std::unique_ptr<Backend> (*)(std::vector<Action> script, std::string& why);
// The desktop window (rt_ui_qt) registers its maker here; nullptr takes it back. A program
// without one has no window and runs headless.
void register_window_backend(WindowMaker maker);
// The desktop window from the registered maker; otherwise nullptr and why says why.
std::unique_ptr<Backend> make_window_backend(std::vector<Action> script, std::string& why);

// Shared by the backends: deliver the operator's actions to the model.
int dispatch_commit(int panel, int control);
int dispatch_close(int panel);
// Operator sets a control from text; returns 0 or a UIE error code.
int operator_set(int panel, int control, const std::string& value);
int operator_check(int panel, int control, int index, bool on);
// The operator presses a key on a control: EVENT_KEYPRESS to its callback; a key the callback
// lets pass is applied to a string control (a character appended, Backspace drops the last).
// Returns 1 when the callback swallowed the key, 0 when it passed, or a UIE error code.
int dispatch_key(int panel, int control, int key);
int callback_depth();
// The number of the outermost callback running now (or that ran last): it counts the callbacks
// started from the event loop, not those run nested inside one.
unsigned long outer_callback_serial();
// Reply queued by queue_answer for this title (taken from the queue), or none.
bool take_queued_answer(const std::string& title, std::string& reply);

}  // namespace platform::ui
