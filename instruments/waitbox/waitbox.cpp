/*
 * Shows the wait box by creating, filling and displaying a centred panel, or takes it down by
 * discarding the handle held in *panel.
 */
#include "waitbox.h"

#include "userint.h"

namespace {
constexpr int kPanelAttrOffset = 615;  // the box's own look: a frame offset, kept as given
}

void WaitMessageLibGpib(int* panel, const char* message, int show) {
  if (panel == nullptr) return;
  if (show) {
    int h = NewPanel(0, "Wait", VAL_AUTO_CENTER, VAL_AUTO_CENTER, 75, 300);
    // A failed NewPanel leaves *panel untouched.
    if (h < 1) return;
    *panel = h;
    int ctrl = NewCtrl(h, VAL_TEXT_MSG_STYLE, "", 30, 50);
    if (ctrl < 0) return;
    SetCtrlVal(h, ctrl, message ? message : "");
    SetPanelAttribute(h, kPanelAttrOffset, -50);
    DisplayPanel(h);
    return;
  }
  if (*panel > 0) DiscardPanel(*panel);
}
