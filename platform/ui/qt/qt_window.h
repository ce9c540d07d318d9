#pragma once
// The desktop window of the user-interface layer.

namespace platform::ui::qt {

// Registers the desktop window with the user-interface layer: from then on a program opens its
// panels as windows when a display can be reached. A program linking rt_ui_window has this done
// before main.
void register_window();

}  // namespace platform::ui::qt
