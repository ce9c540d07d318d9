#pragma once
// Files of the tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace test_support
