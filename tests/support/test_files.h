#pragma once
// Files of the tests.
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

// The whole file, or "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The example station share kept in the tree: its "testserver/station" is \\testserver\station.
inline const std::filesystem::path kFixtureShare =
    std::filesystem::path(__FILE__).parent_path() / "../fixtures/station_share";

// The names in a folder, sorted (none when it is not there).
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The station's root, drive C: (dir/drive_c) and UNC root (dir/unc) in a folder of the test's,
// the share setting unset; set() puts them in place, unset() takes them away with the folder.
struct StationDirs {
  std::filesystem::path dir;
  void set(const std::filesystem::path& folder) {
    dir = folder;
    std::filesystem::remove_all(dir);
    setenv("RF_STATION_ROOT", dir.c_str(), 1);
    setenv("RF_STATION_DRIVE_C", (dir / "drive_c").c_str(), 1);
    setenv("RF_STATION_UNC_ROOT", (dir / "unc").c_str(), 1);
    unsetenv("RF_STATION_SHARE");
  }
  void unset() {
    std::filesystem::remove_all(dir);
    unsetenv("RF_STATION_ROOT");
    unsetenv("RF_STATION_DRIVE_C");
    unsetenv("RF_STATION_UNC_ROOT");
  }
};

}  // namespace test_support
