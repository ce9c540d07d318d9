#pragma once
// Test helpers of the desktop window.
#include <string>

class QWidget;

namespace platform::ui::qt::testing {

// Empties the model, the popup log and the answer queue and installs the window backend
// (offscreen unless QT_QPA_PLATFORM says otherwise), driven by the given script.
void reset(const std::string& script = "", int pace_ms = 0);
// The window of a panel and the widget of a control, once the panel has been shown.
QWidget* window(int panel);
QWidget* widget(int panel, int control);

}  // namespace platform::ui::qt::testing
