#include "paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "text.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The components between '\\' and '/' separators, none empty.
std::vector<std::string> components(std::string_view rest) {
  std::string slashed(rest);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::vector<std::string> parts = text::split(slashed, '/');
  std::erase(parts, std::string());
  return parts;
}

// Appends the components to base, taking an existing entry that differs only in case. For a
// station path (`station`) ".." steps back over a component appended here and never above the
// first `floor` of them (a share's server and name), as Windows keeps "C:\.." at "C:\"; a host
// path keeps its ".." for the host to resolve.
std::string resolve(const std::string& base, const std::vector<std::string>& parts, bool station,
                    std::size_t floor = 0) {
  struct Step {
    fs::path path;
    bool exists;
  };
  std::vector<Step> steps{{fs::path(base), true}};
  for (const auto& part : parts) {
    if (part == ".") continue;
    if (station && part == "..") {
      if (steps.size() > floor + 1) steps.pop_back();
      continue;
    }
    const fs::path& p = steps.back().path;
    bool exists = steps.back().exists;
    fs::path next = p / part;
    std::error_code ec;
    if (exists && part != ".." && !fs::exists(next, ec)) {
      bool found = false;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (text::iequal(name, part)) {
          next = p / name;
          found = true;
          break;
        }
      }
      if (!found) exists = false;
    }
    steps.push_back({std::move(next), exists});
  }
  return steps.back().path.string();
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
  std::string_view l(&letter, 1);
  std::string r = env(("RF_STATION_DRIVE_" + text::upper(l)).c_str());
  if (!r.empty()) return r;
  return station_root() + "/drive_" + text::lower(l);
}

std::string unc_root() {
  std::string r = env("RF_STATION_UNC_ROOT");
  return r.empty() ? station_root() + "/unc" : r;
}

std::string host_path(std::string_view path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    return resolve(drive_root(path[0]), components(path.substr(2)), true);
  }
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    return resolve(unc_root(), components(path.substr(2)), true, 2);
  }
  if (!path.empty() && path[0] == '/') return resolve("/", components(path), false);
  std::string out;
  for (char c : path) out += (c == '\\') ? '/' : c;
  return out;
}

}  // namespace platform
