/*
 * Tests of FileExists on Windows paths mapped through RF_STATION_DRIVE_C, and of the seeded Random
 * generator.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "toolbox.h"

namespace fs = std::filesystem;

TEST(Toolbox, FileExistsMapsWindowsPaths) {
  fs::path c = fs::temp_directory_path() / ("toolbox_test_" + std::to_string(::getpid()));
  fs::create_directories(c / "Data");
  std::ofstream(c / "Data" / "x.dat") << "12345";
  setenv("RF_STATION_DRIVE_C", c.c_str(), 1);
  int size = 0;
  // The five bytes written give size 5. The path's case differs from the names on disk, a missing
  // file sets size to -1, and a directory counts as existing.
  EXPECT_EQ(FileExists("C:\\data\\X.DAT", &size), 1);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(FileExists("C:\\Data\\y.dat", &size), 0);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(FileExists("C:\\Data", nullptr), 1);
  EXPECT_EQ(FileExists("", &size), 0);
  EXPECT_EQ(FileExists(nullptr, nullptr), 0);
  unsetenv("RF_STATION_DRIVE_C");
  fs::remove_all(c);
}

TEST(Toolbox, RandomStaysInItsHalfOpenRangeAndRepeatsForASeed) {
  SetRandomSeed(42);
  std::vector<double> first;
  bool low = false, high = false;
  // 20000 draws in [0, 9999) must reach below 100 and above 9899. Seeding 42 again repeats the
  // first five draws. An empty or reversed range gives its minimum.
  for (int k = 0; k < 20000; ++k) {
    double v = Random(0.0, 9999.0);
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 9999.0);
    int n = static_cast<int>(v);
    low |= n < 100;
    high |= n > 9899;
    if (k < 5) first.push_back(v);
  }
  EXPECT_TRUE(low && high);
  SetRandomSeed(42);
  for (double v : first) EXPECT_EQ(Random(0.0, 9999.0), v);
  EXPECT_EQ(Random(3.0, 3.0), 3.0);
  EXPECT_EQ(Random(5.0, 1.0), 5.0);
  SetRandomSeed(0);  // from the clock
  double v = Random(-1.0, 1.0);
  EXPECT_GE(v, -1.0);
  EXPECT_LT(v, 1.0);
}
