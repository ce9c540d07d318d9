// Built without Qt: there is no desktop window, and the programs run headless.
#include "backend.h"

namespace platform::ui {

std::unique_ptr<Backend> make_window_backend(std::vector<Action>, std::string& why) {
  why = "this build has no desktop window (Qt 6 Widgets was not found)";
  return nullptr;
}

}  // namespace platform::ui
