#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "paths.h"

namespace fs = std::filesystem;

class PathMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("paths_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    setenv("RF_STATION_ROOT", root.c_str(), 1);
    unsetenv("RF_STATION_DRIVE_C");
    unsetenv("RF_STATION_DRIVE_D");
    unsetenv("RF_STATION_UNC_ROOT");
  }
  void TearDown() override {
    fs::remove_all(root);
    unsetenv("RF_STATION_ROOT");
  }
  fs::path root;
};

TEST_F(PathMapping, Table) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"C:\\data\\verbose.txt", root.string() + "/drive_c/data/verbose.txt"},
      {"c:/data/verbose.txt", root.string() + "/drive_c/data/verbose.txt"},
      {"D:\\x", root.string() + "/drive_d/x"},
      {"C:\\", root.string() + "/drive_c"},
      {"\\\\server\\share\\Kov_source_code\\include\\a.ini",
       root.string() + "/unc/server/share/Kov_source_code/include/a.ini"},
      {"/already/host", "/already/host"},
      {"rel\\dir\\f.txt", "rel/dir/f.txt"},
      {"C:\\a\\\\b", root.string() + "/drive_c/a/b"},
      // ".." steps back a component and stops at the drive's or the share's root.
      {"C:\\..\\..\\etc", root.string() + "/drive_c/etc"},
      {"C:..\\etc\\passwd", root.string() + "/drive_c/etc/passwd"},
      {"c:/data/../../../x", root.string() + "/drive_c/x"},
      {"C:\\data\\.\\sub\\..\\verbose.txt", root.string() + "/drive_c/data/verbose.txt"},
      {"C:\\..", root.string() + "/drive_c"},
      {"\\\\server\\share\\..\\..", root.string() + "/unc/server/share"},
      {"\\\\server\\share\\a\\..\\..\\..\\b", root.string() + "/unc/server/share/b"},
      {"\\\\..\\..\\etc", root.string() + "/unc/etc"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::host_path(c.in), c.out) << c.in;
}

TEST_F(PathMapping, DriveAndShareSettings) {
  setenv("RF_STATION_DRIVE_C", "/mnt/c", 1);
  setenv("RF_STATION_UNC_ROOT", "/mnt/unc", 1);
  EXPECT_EQ(platform::host_path("C:\\Data\\f"), "/mnt/c/Data/f");
  EXPECT_EQ(platform::host_path("\\\\srv\\s\\f"), "/mnt/unc/srv/s/f");
}

TEST_F(PathMapping, ExistingComponentsMatchWithoutCase) {
  fs::create_directories(root / "drive_c" / "Data" / "Sub");
  std::ofstream(root / "drive_c" / "Data" / "Sub" / "File.TXT") << "x";
  EXPECT_EQ(platform::host_path("C:\\data\\sub\\file.txt"),
            (root / "drive_c" / "Data" / "Sub" / "File.TXT").string());
  // A missing component keeps the case it was given, and so do those below it.
  EXPECT_EQ(platform::host_path("C:\\DATA\\new\\Sub"), (root / "drive_c" / "Data" / "new" / "Sub").string());
}
