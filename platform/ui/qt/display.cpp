#include "display.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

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

// The names of the Qt platform plug-ins installed where Qt looks for them, in lower case (read
// from each plug-in's metadata, none loaded).
std::set<std::string> platform_plugins() {
  QStringList dirs;
  if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty()) dirs << own;
  for (const QString& d : QCoreApplication::libraryPaths()) dirs << d + "/platforms";
  std::set<std::string> names;
  for (const QString& d : dirs)
    for (const QString& f : QDir(d).entryList(QDir::Files)) {
      const QJsonObject meta = QPluginLoader(d + "/" + f).metaData().value("MetaData").toObject();
      for (const auto& key : meta.value("Keys").toArray()) names.insert(key.toString().toLower().toStdString());
    }
  return names;
}

// QT_QPA_PLATFORM names one platform or several to try in turn ("wayland;xcb"), each maybe with
// arguments ("vnc:size=800x600"): whether one of them can start, and why not.
bool named_platform_usable(const std::string& platform, const std::string& x, const std::string& wayland,
                           std::string& why) {
  const std::set<std::string> installed = platform_plugins();
  why.clear();
  for (const QString& entry : QString::fromStdString(platform).split(';', Qt::SkipEmptyParts)) {
    const QString given = entry.section(':', 0, 0).trimmed();
    const std::string name = given.toLower().toStdString();
    if (name.empty()) continue;
    std::string not_this;
    if (!installed.count(name)) {
      std::string list;
      for (const std::string& n : installed) list += (list.empty() ? "" : ", ") + n;
      not_this = "QT_QPA_PLATFORM names '" + given.toStdString() + "', a Qt platform plug-in that is not installed (installed: " +
                 (list.empty() ? "none" : list) + ")";
    } else if (name == "xcb") {
      if (x.empty()) not_this = "QT_QPA_PLATFORM is xcb but DISPLAY is unset";
      else if (x_reachable(x, not_this)) return true;
    } else if (name.rfind("wayland", 0) == 0) {
      if (wayland.empty()) not_this = "QT_QPA_PLATFORM is wayland but WAYLAND_DISPLAY is unset";
      else if (wayland_reachable(wayland, not_this)) return true;
    } else {
      return true;
    }
    if (why.empty()) why = not_this;  // the first one tried says it
  }
  if (why.empty()) why = "QT_QPA_PLATFORM '" + platform + "' names no Qt platform plug-in";
  return false;
}

}  // namespace

bool display_reachable(std::string& why) {
  std::string platform = env("QT_QPA_PLATFORM");
  std::string x = env("DISPLAY"), wayland = env("WAYLAND_DISPLAY");
  // A platform chosen by name must be installed; the two that need a display server are checked.
  if (!platform.empty()) return named_platform_usable(platform, x, wayland, why);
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
