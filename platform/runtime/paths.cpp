#include "paths.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
      return false;
  return true;
}

std::vector<std::string> split(std::string_view rest) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

// Appends the components to base, taking an existing entry that differs only in case.
std::string resolve(std::string base, const std::vector<std::string>& parts) {
  fs::path p(base);
  bool exists = true;
  for (const auto& part : parts) {
    if (part == "." ) continue;
    fs::path next = p / part;
    std::error_code ec;
    if (exists && part != ".." && !fs::exists(next, ec)) {
      bool found = false;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (iequal(name, part)) {
          next = p / name;
          found = true;
          break;
        }
      }
      if (!found) exists = false;
    }
    p = next;
  }
  return p.string();
}

}  // namespace

std::string station_root() {
  std::string r = env("RF_STATION_ROOT");
  if (!r.empty()) return r;
  std::string xdg = env("XDG_DATA_HOME");
  if (xdg.empty()) {
    std::string home = env("HOME");
    xdg = (home.empty() ? std::string("/tmp") : home) + "/.local/share";
  }
  return xdg + "/rf-station";
}

std::string drive_root(char letter) {
  char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  std::string name = std::string("RF_STATION_DRIVE_") + up;
  std::string r = env(name.c_str());
  if (!r.empty()) return r;
  return station_root() + "/drive_" + static_cast<char>(std::tolower(static_cast<unsigned char>(up)));
}

std::string unc_root() {
  std::string r = env("RF_STATION_UNC_ROOT");
  return r.empty() ? station_root() + "/unc" : r;
}

std::string host_path(std::string_view path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    return resolve(drive_root(path[0]), split(path.substr(2)));
  }
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    return resolve(unc_root(), split(path.substr(2)));
  }
  if (!path.empty() && path[0] == '/') return resolve("/", split(path));
  std::string out;
  for (char c : path) out += (c == '\\') ? '/' : c;
  return out;
}

}  // namespace platform
