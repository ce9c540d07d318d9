/*
 * Sends each status line to the main panel's text box once panelmain is set, and to one optional
 * observer kept in a function-local static.
 */
#include "PrintSub.h"

#include "userint.h"

int panelmain = 0;

namespace {
std::function<void(const std::string&)>& observer() {
  static std::function<void(const std::string&)> o;
  return o;
}
}  // namespace

void PrintSub(const char* text) {
  if (text == nullptr) return;
  if (panelmain > 0) SetCtrlVal(panelmain, kMainStatusTextBox, text);
  if (observer()) observer()(text);
}

void SetStatusLineObserver(std::function<void(const std::string&)> o) { observer() = std::move(o); }
