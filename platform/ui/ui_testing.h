#pragma once
// Test helpers of the user-interface layer.
#include <string>
#include <vector>

#include "script.h"

namespace platform::ui {

// What a popup showed and what it was answered, in the order shown; recorded only while
// platform::keep_records is on (records.h), as the test programs have it.
struct PopupRecord {
  std::string kind;   // "message", "confirm", "generic", "prompt", "file", "multifile"
  std::string title;
  std::string text;
  std::string answer; // "ok", "yes", "no", "cancel", a button label, a text or a path
};
std::vector<PopupRecord> popup_log();
void clear_popup_log();

}  // namespace platform::ui

namespace platform::ui::testing {

// Discards every panel, empties the popup log and the answer queue, and installs a headless
// backend driven by the given script.
void reset(const std::string& script = "", bool trace_panels = false);
// Everything appended to a text box so far.
std::string text_of(int panel, int control);
// Whether the panel exists and is visible.
bool visible(int panel);
int panel_count();
// Every percentage shown by UpdateProgressDialog since the last reset, in order (while records
// are kept).
std::vector<int> progress_updates();

}  // namespace platform::ui::testing
