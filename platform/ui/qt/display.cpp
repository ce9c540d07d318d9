#include "display.h"

#include <QDir>
#include <QLibraryInfo>
#include <cstdlib>
#include <filesystem>

#ifdef RF_UI_XCB
#include <xcb/xcb.h>
#endif

namespace platform::ui::qt {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool x_reachable(const std::string& display, std::string& why) {
#ifdef RF_UI_XCB
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool ok = c && !xcb_connection_has_error(c);
  if (c) xcb_disconnect(c);
  if (!ok) why = "cannot open X display '" + display + "'";
  return ok;
#else
  (void)display;
  (void)why;
  return true;
#endif
}

bool wayland_reachable(const std::string& display, std::string& why) {
  QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
  if (plugins.entryList({"libqwayland*"}, QDir::Files).isEmpty()) {
    why = "no Wayland platform plugin is installed for Qt";
    return false;
  }
  std::filesystem::path socket = display;
  if (socket.is_relative()) socket = std::filesystem::path(env("XDG_RUNTIME_DIR")) / socket;
  std::error_code ec;
  if (!std::filesystem::exists(socket, ec)) {
    why = "cannot find Wayland display '" + display + "'";
    return false;
  }
  return true;
}

}  // namespace

bool display_reachable(std::string& why) {
  std::string platform = env("QT_QPA_PLATFORM");
  std::string x = env("DISPLAY"), wayland = env("WAYLAND_DISPLAY");
  if (!platform.empty()) {
    // A platform chosen by name; the two that need a display server are checked.
    if (platform.rfind("xcb", 0) == 0) {
      if (x.empty()) {
        why = "QT_QPA_PLATFORM is xcb but DISPLAY is unset";
        return false;
      }
      return x_reachable(x, why);
    }
    if (platform.rfind("wayland", 0) == 0) {
      if (wayland.empty()) {
        why = "QT_QPA_PLATFORM is wayland but WAYLAND_DISPLAY is unset";
        return false;
      }
      return wayland_reachable(wayland, why);
    }
    return true;
  }
  if (!x.empty()) return x_reachable(x, why);
  if (!wayland.empty()) {
    if (!wayland_reachable(wayland, why)) return false;
    ::setenv("QT_QPA_PLATFORM", "wayland", 0);  // Qt's own default here is X
    return true;
  }
  why = "no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset)";
  return false;
}

}  // namespace platform::ui::qt
