#pragma once
// Popups as modal Qt dialogs, with the titles, texts and buttons the program gives.
#include <string>

#include "backend.h"

class QFont;
class QString;
class QWidget;

namespace platform::ui::qt {

// Shows the popup and returns the reply as the headless backend words it ("ok", "yes", "no",
// "cancel", a button label, a text, a path, paths separated by '|'). With answer given, the
// dialog is shown for pace_ms and then answered so, as if the operator had.
std::string run_dialog(const PopupRequest& req, const std::string* answer, int pace_ms, QWidget* parent);

// How wide a popup is made at least, so that the window manager's title bar shows its title whole.
int title_width(const QString& title, const QFont& font);

}  // namespace platform::ui::qt
