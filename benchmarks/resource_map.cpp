// Resource-map look-ups per second for a line of many wildcards against a long resource: a
// pattern of 20 stars that fails on its last character, and one that matches.
#include <chrono>
#include <cstdio>
#include <string>

#include "visa_map.h"

namespace {

double per_second(const platform::visa::ResourceMap& map, const std::string& resource, bool expected) {
  using clock = std::chrono::steady_clock;
  int n = 0;
  const auto start = clock::now();
  double elapsed = 0.0;
  while (elapsed < 0.5) {
    if (platform::visa::match(map, resource).has_value() != expected) return -1.0;
    ++n;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  }
  return n / elapsed;
}

}  // namespace

int main() {
  std::string pattern = "DAQ::";
  for (int k = 0; k < 20; ++k) pattern += "*a";
  pattern += "*b";
  std::string why;
  auto map = platform::visa::parse_map(pattern + " = x $1 $9\n", "(bench)", &why);
  if (!map) {
    std::fprintf(stderr, "resource_map: %s\n", why.c_str());
    return 1;
  }
  const std::string resource = "DAQ::" + std::string(800, 'a');
  const double miss = per_second(*map, resource, false);
  const double hit = per_second(*map, resource + "b", true);
  if (miss < 0 || hit < 0) {
    std::fprintf(stderr, "resource_map: a look-up gave the wrong answer\n");
    return 1;
  }
  std::printf("resource_map_20_stars_800_chars_miss_per_s: %.0f 1/s\n", miss);
  std::printf("resource_map_20_stars_800_chars_match_per_s: %.0f 1/s\n", hit);
  return 0;
}
