/*
 * Tests station configuration look-ups against a temporary copy of a fixture share. The look-ups
 * cover directory and string values read from INI files under the share's include folder, and the
 * share and ENR folder settings taken from environment variables. Further tests cover host name
 * and test-system id resolution, the error popups shown on each failure, and saving the remote
 * yield file. The Station fixture copies the share under a per-process root, points
 * RF_STATION_UNC_ROOT at it and sets COMPUTERNAME, so paths such as \\testserver\station resolve
 * onto the copy. Look-ups return static text per operation, so tests read values straight away or
 * compare pointers on purpose.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clock.h"
#include "fixed_clock.h"
#include "genutil_station.h"
#include "paths.h"
#include "popups.h"
#include "toolbox.h"
#include "ui_testing.h"
#include "userint.h"
#include "test_files.h"

namespace fs = std::filesystem;

using test_support::slurp;
using test_support::kFixtureShare;

namespace {

// A null value unsets the variable, so cases can tell an absent variable from one set to the empty
// string.
void set_env(const char* name, const char* value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

// "title: text" of every popup shown since the last reset.
std::vector<std::string> popups() {
  std::vector<std::string> out;
  for (const auto& p : platform::ui::popup_log()) out.push_back(p.title + ": " + p.text);
  return out;
}

using Lines = std::vector<std::string>;

// A copy of the example share as \\testserver\station, the station computer RFSTATION01.
class Station : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock::restart(platform::clock::Mode::simulated);
    platform::ui::testing::reset();
    // The directory name carries the process id. Removing it first clears anything left by an
    // earlier run with the same id.
    unc = fs::temp_directory_path() / ("station_test_" + std::to_string(::getpid()));
    fs::remove_all(unc);
    fs::create_directories(unc);
    fs::copy(kFixtureShare, unc, fs::copy_options::recursive);
    share = unc / "testserver" / "station";
    include = share / "Kov_source_code" / "include";
    set_env("RF_STATION_UNC_ROOT", unc.c_str());
    // With RF_STATION_SHARE unset, the share defaults to \\testserver\station under the root,
    // matching the copied layout.
    set_env("RF_STATION_SHARE", nullptr);
    set_env("COMPUTERNAME", "RFSTATION01");
    set_env("HOST", nullptr);
  }
  void TearDown() override {
    fs::remove_all(unc);
    set_env("RF_STATION_UNC_ROOT", nullptr);
    set_env("COMPUTERNAME", nullptr);
  }
  // Binary mode writes the \r\n line ends exactly as given.
  void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  fs::path unc, share, include;
};

// The include folder in share form, as it appears in error popup texts.
const std::string kInclude = "\\\\testserver\\station\\Kov_source_code\\include\\";

// Each case is a look-up returning static text and the value expected from the unmodified fixture
// files. Data directories need not lie on the share ("C:\data", "logs").
TEST_F(Station, LookUpsReadTheExampleShare) {
  struct Case {
    const char* what;
    char* (*run)();
    std::string value;
  } cases[] = {
      {"limits", [] { return FindLimitFileDirectory(); }, "\\\\testserver\\station\\limits"},
      {"device, plain value", [] { return FindDeviceFileDirectory("R7650"); }, "\\\\testserver\\station\\devices\\R7650"},
      {"device, quoted", [] { return FindDeviceFileDirectory("qrx-r7600"); },
       "\\\\testserver\\station\\devices\\QRX-R7600"},
      {"setup", [] { return FindSetupFileDirectory("R7650"); }, "\\\\testserver\\station\\setups\\R7650"},
      {"data", [] { return FindDataFileDirectory("Local_source_dir"); }, "C:\\data"},
      {"data", [] { return FindDataFileDirectory("Local_log_dir"); }, "logs"},
      {"string", [] { return Get_String_From_Load_Data_Parm_File("Yield_Log", "Pathname"); },
       "\\\\testserver\\station\\yield\\remote_yield.ini"},
      {"string", [] { return Get_String_From_Load_Data_Parm_File("Sensor_path", "Pathname"); },
       "\\\\testserver\\station\\sensors"},
  };
  for (const auto& c : cases) {
    const char* v = c.run();
    ASSERT_NE(v, nullptr) << c.what;
    EXPECT_EQ(std::string(v), c.value) << c.what;
  }
  EXPECT_TRUE(popups().empty());
  // station_file_exists takes a path relative to the share root.
  EXPECT_TRUE(station_file_exists(kTestDataDirFile));
  EXPECT_FALSE(station_file_exists("\\Kov_source_code\\include\\nothing.ini"));
}

TEST_F(Station, ShareSetting) {
  EXPECT_EQ(station_share_dir(), "\\\\testserver\\station");
  // An empty RF_STATION_SHARE counts as unset, so the default share remains.
  set_env("RF_STATION_SHARE", "");
  EXPECT_EQ(station_share_dir(), "\\\\testserver\\station");
  EXPECT_EQ(station_file(kLimitsDirFile), kInclude + "ini_limits_dir.ini");

  // Another share: here, the same files under another server name.
  fs::create_directories(unc / "otherserver");
  // The copy's setups file is changed, so D:\other can only come from the share named in
  // RF_STATION_SHARE.
  fs::copy(share, unc / "otherserver" / "rf", fs::copy_options::recursive);
  write_file(unc / "otherserver" / "rf" / "Kov_source_code" / "include" / "ini_setups_dir.ini",
             "[R7650]\r\nDirectory = D:\\other\r\n");
  set_env("RF_STATION_SHARE", "\\\\otherserver\\rf");
  ASSERT_NE(FindSetupFileDirectory("R7650"), nullptr);
  EXPECT_STREQ(FindSetupFileDirectory("R7650"), "D:\\other");
  set_env("RF_STATION_SHARE", nullptr);
}

TEST_F(Station, EnrFolderSetting) {
  set_env("RF_STATION_ENR_DIR", nullptr);
  EXPECT_EQ(enr_folder_dir(), "\\\\testserver\\station\\Tables\\Enr\\");
  // On the host the folder lies in the share, found without regard to case.
  fs::create_directories(share / "tables" / "ENR");
  EXPECT_EQ(platform::host_path(enr_folder_dir()), (share / "tables" / "ENR").string());
  set_env("RF_STATION_SHARE", "\\\\otherserver\\rf");
  EXPECT_EQ(enr_folder_dir(), "\\\\otherserver\\rf\\Tables\\Enr\\");
  set_env("RF_STATION_SHARE", nullptr);
  // A trailing backslash is added when missing and not doubled when present.
  for (const char* v : {"D:\\noise\\enr", "D:\\noise\\enr\\"}) {
    set_env("RF_STATION_ENR_DIR", v);
    EXPECT_EQ(enr_folder_dir(), "D:\\noise\\enr\\") << v;
  }
  set_env("RF_STATION_ENR_DIR", "");
  EXPECT_EQ(enr_folder_dir(), "\\\\testserver\\station\\Tables\\Enr\\");
  set_env("RF_STATION_ENR_DIR", nullptr);
}

// Pairs each operation with the include file it reads and a call whose section or tag the file
// lacks. The label is the name its popups show. The device look-up reads ini_limits_dir.ini.
struct Op {
  const char* label;
  const char* file;
  char* (*run)();
};
const Op kOps[] = {
    {"FindLimitFileDirectory", "ini_limits_dir.ini", [] { return FindLimitFileDirectory(); }},
    {"FindDeviceFileDirectory", "ini_limits_dir.ini", [] { return FindDeviceFileDirectory("NoDevice"); }},
    {"FindSetupFileDirectory", "ini_setups_dir.ini", [] { return FindSetupFileDirectory("NoSetup"); }},
    {"FindDataFileDirectory", "test_data_dir.ini", [] { return FindDataFileDirectory("NoData"); }},
    {"GetINIString", "test_data_dir.ini", [] { return Get_String_From_Load_Data_Parm_File("Yield_Log", "NoTag"); }},
};

// Each file is moved aside, the call must return null with a "Could not read file" popup and a
// "File not found" popup, and the file is then put back for the next operation.
TEST_F(Station, UnreadableFileGivesTwoPopupsAndNull) {
  for (const auto& op : kOps) {
    fs::path p = include / op.file;
    fs::rename(p, p.string() + ".away");
    platform::ui::clear_popup_log();
    EXPECT_EQ(op.run(), nullptr) << op.label;
    EXPECT_EQ(popups(), (Lines{std::string("Error: ") + op.label + ": Could not read file '" + kInclude + op.file + "' \n",
                               std::string("Error: ") + op.label + ": Error string = 'File not found' \n"}));
    fs::rename(p.string() + ".away", p);
  }
  // A directory where the file should be.
  fs::rename(include / "ini_setups_dir.ini", include / "moved.ini");
  // A directory in the file's place gives a different second popup than a missing file.
  fs::create_directories(include / "ini_setups_dir.ini");
  platform::ui::clear_popup_log();
  EXPECT_EQ(FindSetupFileDirectory("R7650"), nullptr);
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(test_support::nth(popups(), 1),
            "Error: FindSetupFileDirectory: Error string = 'Could not open file for reading' \n");
}

TEST_F(Station, MissingSectionOrTagGivesTwoPopupsAndNull) {
  for (const auto& op : kOps) {
    if (op.run == kOps[0].run) continue;  // its section is fixed; below
    platform::ui::clear_popup_log();
    EXPECT_EQ(op.run(), nullptr) << op.label;
    EXPECT_EQ(popups(), (Lines{std::string("Error: ") + op.label + ": Could not find tag/value pair\n",
                               std::string("Error: ") + op.label + ": Error string = 'Section or tag not found' \n"}));
  }
  // The limit directory's own section missing.
  write_file(include / "ini_limits_dir.ini", "[R7650]\r\nDirectory = x\r\n");
  platform::ui::clear_popup_log();
  EXPECT_EQ(FindLimitFileDirectory(), nullptr);
  EXPECT_EQ(popups(), (Lines{"Error: FindLimitFileDirectory: Could not find tag/value pair\n",
                             "Error: FindLimitFileDirectory: Error string = 'Section or tag not found' \n"}));
  // A null section is a bad argument, not a crash.
  platform::ui::clear_popup_log();
  EXPECT_EQ(FindDataFileDirectory(nullptr), nullptr);
  EXPECT_EQ(popups(), (Lines{"Error: FindDataFileDirectory: Could not find tag/value pair\n",
                             "Error: FindDataFileDirectory: Error string = 'Invalid argument' \n"}));
}

// Values up to 255 characters come back whole. Longer values are cut to their first 255, whether
// quoted or not.
TEST_F(Station, LongValuesAreCutTo255) {
  std::string v255(255, 'a'), v300(300, 'b');
  v255[0] = 'C';
  write_file(include / "test_data_dir.ini", "[Exact]\r\nDirectory = \"" + v255 + "\"\r\n[Long]\r\nDirectory = " + v300 +
                                                 "\r\nPathname = \"" + v300 + "\"\r\n");
  const char* v = FindDataFileDirectory("Exact");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v), v255);
  v = FindDataFileDirectory("Long");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v), v300.substr(0, 255));
  v = Get_String_From_Load_Data_Parm_File("Long", "Pathname");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v), v300.substr(0, 255));
}

// Repeated calls to one operation return the same buffer and overwrite it. Different operations
// use separate buffers, so one operation's result survives calls to another.
TEST_F(Station, EachOperationOwnsOneStaticText) {
  char* local = FindDataFileDirectory("Local_source_dir");
  ASSERT_NE(local, nullptr);
  char* archive = FindDataFileDirectory("Remote_archive");
  EXPECT_EQ(archive, local);  // the same text, overwritten
  EXPECT_STREQ(local, "\\\\testserver\\station\\archive");

  char* device = FindDeviceFileDirectory("R7650");
  ASSERT_NE(device, nullptr);
  EXPECT_NE(device, archive);
  EXPECT_STREQ(archive, "\\\\testserver\\station\\archive");  // survives the other operation

  // The five pointers must all differ, including the two operations that read the same
  // Local_log_dir value.
  const char* texts[] = {FindLimitFileDirectory(), FindDeviceFileDirectory("R7650"), FindSetupFileDirectory("R7650"),
                         FindDataFileDirectory("Local_log_dir"),
                         Get_String_From_Load_Data_Parm_File("Local_log_dir", "Directory")};
  for (std::size_t a = 0; a < std::size(texts); ++a) {
    ASSERT_NE(texts[a], nullptr) << a;
    for (std::size_t b = 0; b < a; ++b) EXPECT_NE(texts[a], texts[b]) << a << " " << b;
  }
  EXPECT_STREQ(texts[3], "logs");
  EXPECT_STREQ(texts[4], "logs");
}

// Name order: COMPUTERNAME wins even when empty; otherwise HOST; otherwise the system host name.
// The result is cut to 12 characters, so RFSTATIONLAB015 becomes RFSTATIONLAB.
TEST_F(Station, HostName) {
  char system[256] = {};
  // The buffer is zero-filled and one byte is held back, so the name stays terminated even if
  // gethostname truncates it.
  ASSERT_EQ(gethostname(system, sizeof system - 1), 0);
  const std::string system_name = std::string(system).substr(0, 12);
  struct Case {
    const char* computername;
    const char* host;
    std::string name;
  } cases[] = {
      {"RFSTATION01", "ignored", "RFSTATION01"},
      {nullptr, "benchhost", "benchhost"},
      {nullptr, nullptr, system_name},  // neither set (a Linux station): the system's host name
      {"RFSTATIONLAB015", nullptr, "RFSTATIONLAB"},
      {"", "benchhost", ""},  // set, though empty
  };
  for (const auto& c : cases) {
    set_env("COMPUTERNAME", c.computername);
    set_env("HOST", c.host);
    char* name = gethostname();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), c.name) << (c.computername ? c.computername : "(unset)");
  }
  set_env("HOST", nullptr);
}

// The id is found in test_system_id_database.ini under the resolved name, and HOST is used when
// COMPUTERNAME is unset.
TEST_F(Station, TestSystemId) {
  struct Case {
    const char* computername;
    const char* host;
    std::string id;
  } cases[] = {
      {"RFSTATION01", nullptr, "TS-RF-0001"},
      {"rfstation02", nullptr, "TS-RF-0002"},        // plain value; names ignore case
      {"RFSTATIONLAB015", nullptr, "TSID-LAB-1"},    // 15-character name, 14-character id
      {nullptr, "RFSTATION02", "TS-RF-0002"},
  };
  for (const auto& c : cases) {
    set_env("COMPUTERNAME", c.computername);
    set_env("HOST", c.host);
    char* id = gettestsysid();
    ASSERT_NE(id, nullptr) << c.id;
    EXPECT_EQ(std::string(id), c.id);
  }
  set_env("HOST", nullptr);
  EXPECT_TRUE(popups().empty());
}

// An unknown name gives two popups: the database path, then the name searched and the empty
// result.
TEST_F(Station, TestSystemIdFailures) {
  const std::string db = kInclude + "test_system_id_database.ini";
  set_env("COMPUTERNAME", "UNKNOWNPC");
  EXPECT_EQ(gettestsysid(), nullptr);
  EXPECT_EQ(popups(), (Lines{"Error: gettestsysid: test controller is not registered in '" + db + "'\n",
                             "Error: gettestsysid: looking for UNKNOWNPC, database returned with ''"}));

  // Set but empty: no name.
  set_env("COMPUTERNAME", "");
  // An empty COMPUTERNAME stops before any database look-up, giving a single popup.
  platform::ui::clear_popup_log();
  EXPECT_EQ(gettestsysid(), nullptr);
  EXPECT_EQ(popups(), (Lines{"Error: gettestsysid: test controller does not have a system name\n"}));

  // Neither set: the system's host name is looked up.
  set_env("COMPUTERNAME", nullptr);
  platform::ui::clear_popup_log();
  EXPECT_EQ(gettestsysid(), nullptr);
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popups()[1], "Error: gettestsysid: looking for " + std::string(gethostname()) + ", database returned with ''");

  // Without the database file, a registered name fails with a single read popup.
  set_env("COMPUTERNAME", "RFSTATION01");
  fs::remove(include / "test_system_id_database.ini");
  platform::ui::clear_popup_log();
  EXPECT_EQ(gettestsysid(), nullptr);
  EXPECT_EQ(popups(), (Lines{"Error: gettestsysid: Could not read file '" + db + "' \n"}));
}

TEST_F(Station, SaveYieldReplacesTheFile) {
  test_support::FixedClock clock(2026, 3, 2, 9, 5, 7);  // a one-digit day: asctime pads it
  // The fixture file holds a [Previous Lot] section, which the save must remove.
  fs::path yield = share / "yield" / "remote_yield.ini";
  ASSERT_NE(slurp(yield).find("[Previous Lot]"), std::string::npos);
  SaveYield("R7650-200", "L0042", "jdoe", 25, 92, 96);
  EXPECT_TRUE(popups().empty());
  // The file is rewritten with a single [Remote Yield] section and its keys in alphabetical order.
  // The date is asctime's text, trailing newline included, stored as an escaped \n inside quotes.
  // The arguments map to PN, Lot, Tester, Tested, Total Yield and Rolling Yield in that order.
  EXPECT_EQ(slurp(yield),
            "[Remote Yield]\r\n"
            "Date/Time = \"Mon Mar  2 09:05:07 2026\\n\"\r\n"
            "Lot = \"L0042\"\r\n"
            "PN = \"R7650-200\"\r\n"
            "Rolling Yield = 96\r\n"
            "Tested = 25\r\n"
            "Tester = \"jdoe\"\r\n"
            "Total Yield = 92\r\n");
  // Exactly one regular file remains in the yield folder, so the save leaves no extra file beside
  // the yield file.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(share / "yield")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

TEST_F(Station, SaveYieldFailuresWriteNothing) {
  fs::path yield = share / "yield" / "remote_yield.ini";
  const std::string before = slurp(yield);

  // No yield path: the look-up's popups, nothing written.
  write_file(include / "test_data_dir.ini", "[Local_source_dir]\r\nDirectory = C:\\data\r\n");
  // A data file lacking the Yield_Log section makes the path look-up fail under its GetINIString
  // label, and nothing is saved. The fixture file is copied back afterwards.
  SaveYield("PN", "Lot", "tester", 1, 2, 3);
  EXPECT_EQ(popups(), (Lines{"Error: GetINIString: Could not find tag/value pair\n",
                             "Error: GetINIString: Error string = 'Section or tag not found' \n"}));
  fs::copy_file(kFixtureShare / "testserver/station/Kov_source_code/include/test_data_dir.ini",
                include / "test_data_dir.ini", fs::copy_options::overwrite_existing);

  // A put that fails (no part number).
  platform::ui::clear_popup_log();
  SaveYield(nullptr, "Lot", "tester", 1, 2, 3);
  EXPECT_EQ(popups(), (Lines{"Error: Error Saving Yield Ini File."}));
  // The failed save leaves the yield file exactly as it was before.
  EXPECT_EQ(slurp(yield), before);

  // A write that fails: the yield directory is gone.
  fs::remove_all(share / "yield");
  platform::ui::clear_popup_log();
  SaveYield("PN", "Lot", "tester", 1, 2, 3);
  EXPECT_EQ(popups(), (Lines{"Error: SaveRemoteYield: Error saving '\\\\testserver\\station\\yield\\remote_yield.ini', "
                             "error code = " + std::to_string(GenErrCannotOpenForWrite) + "\n"}));
  // A failed save reports the write error code and does not recreate the missing directory.
  EXPECT_FALSE(fs::exists(share / "yield"));
}

}  // namespace
