#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "options.h"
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

bool absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

// The user's home directory: HOME when it is an absolute path, else the password database's
// entry of the process's user; empty when neither gives one.
std::string home_dir() {
  std::string home = env("HOME");
  if (absolute(home)) return home;
  long room = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(room > 0 ? static_cast<std::size_t>(room) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int e = ::getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &found);
    if (e == ERANGE && scratch.size() < (std::size_t{1} << 20)) {
      scratch.resize(scratch.size() * 2);
      continue;
    }
    if (e != 0 || !found || !found->pw_dir || !absolute(found->pw_dir)) return {};
    return found->pw_dir;
  }
}

// A station path whose host folder cannot be found names no host file (an empty path, which
// every opener refuses); the first one says why on standard error.
std::string unmapped(std::string_view path) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    const std::string& program = options().program;
    std::fprintf(stderr, "%s: '%.*s' names no host file: %s\n", program.empty() ? "rf-station" : program.c_str(),
                 static_cast<int>(path.size()), path.data(), station_root_refusal().c_str());
  }
  return {};
}

}  // namespace

std::string station_root() {
  std::string r = env("RF_STATION_ROOT");
  if (!r.empty()) return r;
  // XDG: a relative XDG_DATA_HOME is no setting; the default is ~/.local/share.
  std::string xdg = env("XDG_DATA_HOME");
  if (!absolute(xdg)) {
    const std::string home = home_dir();
    if (home.empty()) return {};
    xdg = home + "/.local/share";
  }
  return xdg + "/rf-station";
}

std::string station_root_refusal() {
  if (!station_root().empty()) return {};
  const std::string home = env("HOME");
  return std::string("no host folder for the station's drives and share: HOME is ") +
         (home.empty() ? "not set" : "not an absolute path ('" + home + "')") +
         " and the password database has no home directory for user " + std::to_string(::geteuid()) +
         "; set HOME, or RF_STATION_ROOT";
}

std::string drive_root(char letter) {
  std::string_view l(&letter, 1);
  std::string r = env(("RF_STATION_DRIVE_" + text::upper(l)).c_str());
  if (!r.empty()) return r;
  const std::string root = station_root();
  return root.empty() ? root : root + "/drive_" + text::lower(l);
}

std::string unc_root() {
  std::string r = env("RF_STATION_UNC_ROOT");
  if (!r.empty()) return r;
  const std::string root = station_root();
  return root.empty() ? root : root + "/unc";
}

std::string host_path(std::string_view path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    const std::string base = drive_root(path[0]);
    return base.empty() ? unmapped(path) : resolve(base, components(path.substr(2)), true);
  }
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    const std::string base = unc_root();
    return base.empty() ? unmapped(path) : resolve(base, components(path.substr(2)), true, 2);
  }
  if (!path.empty() && path[0] == '/') return resolve("/", components(path), false);
  std::string out;
  for (char c : path) out += (c == '\\') ? '/' : c;
  return out;
}

}  // namespace platform
