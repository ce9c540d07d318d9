// Linked into a program as an object file (rt_ui_window), so the linker cannot leave it out: the
// program opens its panels as windows.
#include "qt_window.h"

namespace {

struct RegisterWindow {
  RegisterWindow() { platform::ui::qt::register_window(); }
} const registered;

}  // namespace
