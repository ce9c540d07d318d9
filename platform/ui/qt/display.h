#pragma once
// Whether a desktop can be reached before Qt is asked to open one (Qt ends the process when
// its platform cannot start).
#include <string>

namespace platform::ui::qt {

// True when a window can be shown; otherwise false and why says what is missing.
bool display_reachable(std::string& why);

}  // namespace platform::ui::qt
