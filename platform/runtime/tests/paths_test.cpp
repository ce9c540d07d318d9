/*
 * Tests platform::host_path, which turns station paths (drive letters, UNC shares, backslashes)
 * into host paths under a root folder, and platform::station_root, which picks that root from the
 * environment. The PathMapping fixture gives each test process its own empty root under the temp
 * directory. It points RF_STATION_ROOT at that root and clears the drive and share variables, so
 * the default layout of root/drive_c, root/drive_d and root/unc applies. The StationRoot tests
 * save and restore the variables they touch through Env. The last test runs its body through
 * test_support::guarded as a user with no password entry, then reads back what reached standard
 * error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "files.h"
#include "odd_files.h"
#include "paths.h"

namespace fs = std::filesystem;

class PathMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at once from sharing a root, and
    // remove_all clears anything left by an earlier run with the same id.
    root = fs::temp_directory_path() / ("paths_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // RF_STATION_ROOT overrides the computed root, so every expected path in the fixture's tests
    // starts with root.
    setenv("RF_STATION_ROOT", root.c_str(), 1);
    // A drive or share folder set in the caller's environment would replace root/drive_c and the
    // others, so these are cleared.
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

// Each case pairs a station path with its host path. Doubled separators collapse, as in
// "C:\\a\\\\b", and "C:..\\etc" is read from the drive's root. The last case has no server, so its
// ".." steps stop at root/unc.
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
  // Streaming c.in names the failing input in the test output.
  for (const auto& c : cases) EXPECT_EQ(platform::host_path(c.in), c.out) << c.in;
}

// With a drive's or the share's own folder set, that folder replaces root/drive_c or root/unc, and
// the server and share stay as path components.
TEST_F(PathMapping, DriveAndShareSettings) {
  setenv("RF_STATION_DRIVE_C", "/mnt/c", 1);
  setenv("RF_STATION_UNC_ROOT", "/mnt/unc", 1);
  EXPECT_EQ(platform::host_path("C:\\Data\\f"), "/mnt/c/Data/f");
  EXPECT_EQ(platform::host_path("\\\\srv\\s\\f"), "/mnt/unc/srv/s/f");
}

// Existing folders and files are matched whatever the case of the input, and the host path takes
// the case found on disk.
TEST_F(PathMapping, ExistingComponentsMatchWithoutCase) {
  fs::create_directories(root / "drive_c" / "Data" / "Sub");
  std::ofstream(root / "drive_c" / "Data" / "Sub" / "File.TXT") << "x";
  EXPECT_EQ(platform::host_path("C:\\data\\sub\\file.txt"),
            (root / "drive_c" / "Data" / "Sub" / "File.TXT").string());
  // A missing component keeps the case it was given, and so do those below it.
  EXPECT_EQ(platform::host_path("C:\\DATA\\new\\Sub"), (root / "drive_c" / "Data" / "new" / "Sub").string());
}

namespace {

// Sets or unsets environment variables for the scope, and puts back what was there.
class Env {
 public:
  // The earlier value is recorded before the change, with nullopt meaning unset.
  void set(const char* name, std::optional<std::string> value) {
    const char* was = std::getenv(name);
    // The value is copied because the text getenv points to may change on a later setenv.
    saved_.push_back({name, was ? std::optional<std::string>(was) : std::nullopt});
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~Env() {
    // The entries are undone in reverse, so a variable set twice ends with the value it had before
    // the first set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first, it->second->c_str(), 1);
      else unsetenv(it->first);
    }
  }

 private:
  // Only the name pointer is kept, so the name must outlive the Env; every caller here passes a
  // literal.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The home directory the password database gives this process's user.
std::string database_home() {
  // Uses the effective user id. Without a password entry, or without a home folder in it, the
  // result is empty.
  const passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

// The default root is XDG_DATA_HOME's rf-station, ~/.local/share/rf-station without one; a
// relative XDG_DATA_HOME is no setting, and HOME unset, empty or relative is the password
// database's home: never a folder every user may write to.
TEST(StationRoot, ComesFromXdgOrTheHomeDirectory) {
  // This is the expected home wherever HOME is unset, empty or relative.
  const std::string home = database_home();
  ASSERT_FALSE(home.empty()) << "this test needs the user in the password database";
  struct Case {
    std::optional<std::string> home, xdg;
    std::string root;
  } cases[] = {
      {"/home/op", std::nullopt, "/home/op/.local/share/rf-station"},
      {"/home/op", "/srv/xdg", "/srv/xdg/rf-station"},
      {"/home/op", "", "/home/op/.local/share/rf-station"},
      {"/home/op", "relative/xdg", "/home/op/.local/share/rf-station"},
      {std::nullopt, std::nullopt, home + "/.local/share/rf-station"},
      {"", std::nullopt, home + "/.local/share/rf-station"},
      {"op", std::nullopt, home + "/.local/share/rf-station"},
      {std::nullopt, "/srv/xdg", "/srv/xdg/rf-station"},
  };
  for (const Case& c : cases) {
    // Labels any failure in this iteration with the case's HOME and XDG_DATA_HOME.
    SCOPED_TRACE("HOME " + c.home.value_or("unset") + ", XDG_DATA_HOME " + c.xdg.value_or("unset"));
    // Declared inside the loop, so each case's variables are restored before the next case runs.
    Env env;
    // Clearing RF_STATION_ROOT makes station_root compute the root from the environment. Clearing
    // RF_STATION_DRIVE_C puts drive C under that root, which the host_path check below relies on.
    env.set("RF_STATION_ROOT", std::nullopt);
    env.set("RF_STATION_DRIVE_C", std::nullopt);
    env.set("HOME", c.home);
    env.set("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(platform::station_root(), c.root);
    EXPECT_EQ(platform::host_path("C:\\data\\verbose.txt"), c.root + "/drive_c/data/verbose.txt");
    // An empty refusal means a root was found.
    EXPECT_EQ(platform::station_root_refusal(), "");
  }
}

// A user the password database does not know, without HOME: no station path names a host file
// (every opener refuses it, saying why) and the first one says why on standard error; the drives
// and the share whose folders are set still map.
TEST(StationRoot, WithoutAnyHomeStationPathsNameNoFile) {
  // Only root can change to an arbitrary uid, so the test is skipped for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become a user the password database does not know";
  // Counts up from 54321 until it reaches a uid with no password entry.
  uid_t stranger = 54321;
  while (::getpwuid(stranger)) ++stranger;
  // Standard error is sent to this file so its text can be compared once the guarded call is over.
  const fs::path said = fs::temp_directory_path() / ("paths_test_stderr_" + std::to_string(::getpid()));
  const test_support::Guarded g = test_support::guarded([&] {
    // Each failed setup step returns its own text instead of the results, so the final comparison
    // fails and shows which step failed.
    const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) return std::string("no standard error");
    // The group is set first, because once the user id is dropped the process may no longer change
    // its group.
    if (::setgid(stranger) != 0 || ::setuid(stranger) != 0) return std::string("could not change the user");
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("RF_STATION_ROOT");
    unsetenv("RF_STATION_DRIVE_C");
    unsetenv("RF_STATION_UNC_ROOT");
    // Only drive D gets a folder of its own, so it alone should still map.
    setenv("RF_STATION_DRIVE_D", "/srv/d", 1);
    std::string why;
    const int opened = platform::open_regular(platform::host_path("C:\\data\\verbose.txt"), O_RDONLY, 0, &why);
    // Brackets make the empty host paths of drive C and the share visible in the result.
    return "[" + platform::host_path("C:\\data\\verbose.txt") + "][" + platform::host_path("\\\\srv\\s\\x") +
           "][" + platform::host_path("D:\\x") + "] " + std::to_string(opened) + " " + why + "\n" +
           platform::station_root_refusal();
  });
  ASSERT_TRUE(g.returned) << g.result;
  const std::string refusal = "no host folder for the station's drives and share: HOME is not set and the password "
                              "database has no home directory for user " +
                              std::to_string(stranger) + "; set HOME, or RF_STATION_ROOT";
  // Expected: C and the share map to empty text, D maps to /srv/d/x, open_regular gives
  // UtilErrInvalidPath with the refusal as its reason, and station_root_refusal repeats it.
  EXPECT_EQ(g.result, "[][][/srv/d/x] " + std::to_string(UtilErrInvalidPath) + " " + refusal + "\n" + refusal);
  std::ifstream in(said);
  const std::string told((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(said);
  // Only one line is expected, although host_path was asked about unmappable paths three times.
  // Only the first of them writes the reason to standard error.
  EXPECT_EQ(told, "rf-station: 'C:\\data\\verbose.txt' names no host file: " + refusal + "\n");
}
