/*
 * Drives TransferDataFiles and TransferDataFilesNew end to end in a scratch copy of a station
 * share. The fixture points the UNC root and drive C at temporary directories through environment
 * variables, fixes the clock, and answers the file selection dialog from a queue. A run's outcome
 * is then read from the files left in the local data directory, the production and archive
 * directories, the day's log, the popups, the progress values and the clock waits. The tests cover
 * the success path and show how failures in headers, copies and set-up leave the source files
 * where they were.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clock.h"
#include "fixed_clock.h"
#include "genutil_transfer.h"
#include "odd_files.h"
#include "popups.h"
#include "toolbox.h"
#include "ui_testing.h"
#include "userint.h"
#include "utility.h"
#include "text_match.h"
#include "test_files.h"

namespace fs = std::filesystem;

using test_support::slurp;
using test_support::kFixtureShare;
using test_support::names_in;

namespace {


using Names = std::vector<std::string>;

// A copy of the example share (\\testserver\station) with its production and archive
// directories, and drive C holding the local data directory C:\data.
class Transfer : public ::testing::Test {
 protected:
  // This clears the UI test state so that popups and progress values start empty.
  void SetUp() override {
    platform::ui::testing::reset();
    // The process id in the name keeps concurrent test processes apart, and remove_all clears
    // anything a crashed earlier run left behind.
    root = fs::temp_directory_path() / ("transfer_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "unc");
    // The fixture share, including its station file under Kov_source_code\include, is copied so
    // that tests can edit it freely.
    fs::copy(kFixtureShare, root / "unc", fs::copy_options::recursive);
    share = root / "unc" / "testserver" / "station";
    production = share / "production";
    archive = share / "archive";
    data = root / "c" / "Data";
    fs::create_directories(production);
    fs::create_directories(archive);
    fs::create_directories(data);
    setenv("RF_STATION_UNC_ROOT", (root / "unc").c_str(), 1);
    setenv("RF_STATION_DRIVE_C", (root / "c").c_str(), 1);
    unsetenv("RF_STATION_SHARE");
  }
  void TearDown() override {
    unsetenv("RF_STATION_UNC_ROOT");
    unsetenv("RF_STATION_DRIVE_C");
    fs::remove_all(root);
  }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // Binary mode keeps the bytes as written, and the byte counts in the log depend on that.
    std::ofstream(p, std::ios::binary) << text;
  }
  // The prefix the next run draws for its first file: the clock seeds it.
  int next_prefix() {
    // Under the fixed clock this reseeding gives the same first draw as the next run, so call it
    // just before that run.
    SetRandomSeed(0);
    return static_cast<int>(Random(0.0, 9999.0));
  }
  // Runs with the selection dialog answered by reply.
  int run(const std::string& reply) {
    // The reply is the dialog's selection: full paths, or names relative to C:\Data, joined by |.
    platform::ui::queue_answer("select files", reply);
    return TransferDataFiles();
  }
  // The day's log, C:\Data\log\DATE\datalog.txt: the runs start on 12-16-2026 at 14:03:05.
  fs::path log_file() { return data / "log" / "12-16-2026" / "datalog.txt"; }
  std::string log() { return slurp(log_file()); }
  std::vector<std::string> popups() {
    std::vector<std::string> out;
    for (const auto& p : platform::ui::popup_log()) out.push_back(p.title + ": " + p.text);
    return out;
  }
  bool popped(const std::string& title, const std::string& start) {
    for (const auto& p : platform::ui::popup_log())
      if (p.title == title && p.text.rfind(start, 0) == 0) return true;
    return false;
  }

  // This date and time are why the log folder is 12-16-2026 and every run's banner shows 14:03:05.
  test_support::FixedClock clock{2026, 12, 16, 14, 3, 5};
  fs::path root, share, production, archive, data;
};

TEST_F(Transfer, FilesOfARunMoveTogetherUnderOnePrefix) {
  write(data / "run1.hdp", "PN123;batch;serial\n");
  write(data / "run1.hdc", "curve data");
  write(data / "run1.dat", "0123456789");
  // run10.hdp starts with run1 but its stem differs, so the pattern run1.* leaves it in place.
  write(data / "run10.hdp", "PN999;not selected");
  write(data / "other.txt", "stays");
  int p = next_prefix();
  std::string pre = std::to_string(p) + "_";
  ASSERT_EQ(run("C:\\data\\run1.hdp"), 0);

  // Besides the untouched files, the data directory now holds the log and logs directories made by
  // the run.
  EXPECT_EQ(names_in(data), (Names{"log", "logs", "other.txt", "run10.hdp"}));
  Names moved{pre + "run1.dat", pre + "run1.hdc", pre + "run1.hdp"};
  EXPECT_EQ(names_in(production), moved);
  // The archive directory takes its name from the header's first field, PN123, before the ';'.
  EXPECT_EQ(names_in(archive), Names{"PN123"});
  EXPECT_EQ(names_in(archive / "PN123"), moved);
  EXPECT_EQ(slurp(production / (pre + "run1.hdc")), "curve data");
  EXPECT_EQ(slurp(archive / "PN123" / (pre + "run1.dat")), "0123456789");

  std::string db = "\\\\testserver\\station\\production\\" + pre;
  std::string ar = "\\\\testserver\\station\\archive\\PN123\\" + pre;
  // The log lists the run's files in name order. Each is copied first to production with its size,
  // then to the archive. The sizes are 10, 10 and 19 bytes, the last including the header's line
  // feed.
  std::string want = std::string(60, '*') + "\n" + "Start DataLoad process - 12-16-2026 - 14:03:05\n" +
                     "File(s) selected to load:\n"
                     "C:\\data\\run1.hdp\n"
                     "'C:\\data\\run1.dat' copied to '" + db + "run1.dat' - 10 bytes\n"
                     "'C:\\data\\run1.dat' copied to '" + ar + "run1.dat'\n"
                     "'C:\\data\\run1.hdc' copied to '" + db + "run1.hdc' - 10 bytes\n"
                     "'C:\\data\\run1.hdc' copied to '" + ar + "run1.hdc'\n"
                     "'C:\\data\\run1.hdp' copied to '" + db + "run1.hdp' - 19 bytes\n"
                     "'C:\\data\\run1.hdp' copied to '" + ar + "run1.hdp'\n"
                     "End dataload routine\n";
  EXPECT_EQ(log(), want);
  // The dialog opens on C:\Data with the *.hd* filter, and a single Done popup ends the run.
  EXPECT_EQ(popups(), (std::vector<std::string>{"select files: C:\\Data *.hd*", "Done: End dataload routine"}));
  // One file gives one update of 100, and the run waits once for 1 s of virtual time.
  EXPECT_EQ(platform::ui::testing::progress_updates(), std::vector<int>{100});
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{1.0});
}

TEST_F(Transfer, ProgressStepsAndTheDaysLogCollectsEveryRun) {
  write(data / "a.hdp", "PNA;x");
  write(data / "b.hdp", "PNB;x");
  write(data / "c.hdp", "PNA;x");
  ASSERT_EQ(run("a.hdp|b.hdp|c.hdp"), 0);  // names in the dialog's directory, C:\Data
  // Each update is the file's place in the selection times 100 / count in integer arithmetic. Here
  // 100 / 3 = 33, so the updates are 33, 66 and 99, never 100.
  EXPECT_EQ(platform::ui::testing::progress_updates(), (std::vector<int>{33, 66, 99}));
  EXPECT_EQ(names_in(archive), (Names{"PNA", "PNB"}));
  // a.hdp and c.hdp share part number PNA, so both land in one archive directory.
  EXPECT_EQ(names_in(archive / "PNA").size(), 2u);

  platform::ui::testing::reset();
  // With no queued answer, this entry point's dialog, filtered on *.mdb, selects nothing, and the
  // run still returns 0.
  ASSERT_EQ(TransferDataFilesNew(), 0);  // nothing selected
  EXPECT_EQ(popups(), std::vector<std::string>{"select files: C:\\Data *.mdb"});
  std::string text = log();
  // The day's log is appended, not replaced: each of the two runs writes a 60-star banner, giving
  // 120.
  EXPECT_EQ(std::count(text.begin(), text.end(), '*'), 120);
  EXPECT_EQ(test_support::count(text, "Start DataLoad process - "), 2);
  EXPECT_NE(text.find("C:\\Data\\b.hdp\n"), std::string::npos);
  std::string last = "\nNo files selected to load, exiting...\n";
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  EXPECT_TRUE(platform::ui::testing::progress_updates().empty());
}

TEST_F(Transfer, ManyFilesLeaveTheDialogAtZero) {
  std::string reply;
  // Each name ends in |, so appending one more name later gives a list of 102.
  for (int k = 0; k < 101; ++k) reply += "C:\\data\\none" + std::to_string(k) + ".hdp|";
  ASSERT_EQ(run(reply), 0);
  EXPECT_TRUE(platform::ui::testing::progress_updates().empty());  // every header is missing
  write(data / "x.hdp", "PNX;");
  platform::ui::testing::reset();
  // x.hdp is 102nd, and 102 × (100 / 102) = 102 × 0, so its one update shows 0.
  ASSERT_EQ(run(reply + "C:\\data\\x.hdp"), 0);
  EXPECT_EQ(platform::ui::testing::progress_updates(), std::vector<int>{0});  // the step is 100 / 102
}

TEST_F(Transfer, AnExistingArchiveDirectoryIsUsed) {
  write(archive / "PN123" / "earlier.hdp", "from before");
  // The blanks around the part number are trimmed, so this header names the existing PN123
  // directory.
  write(data / "run1.hdp", "  PN123 ;batch");
  ASSERT_EQ(run("C:\\data\\run1.hdp"), 0);
  EXPECT_EQ(names_in(archive / "PN123").size(), 2u);
  // The earlier file is kept alongside the new one.
  EXPECT_EQ(slurp(archive / "PN123" / "earlier.hdp"), "from before");
  EXPECT_EQ(names_in(data), (Names{"log", "logs"}));
  EXPECT_EQ(popups().back(), "Done: End dataload routine");
}

TEST_F(Transfer, TheRunIsTheNameUpToItsFirstDot) {
  write(data / "my.dir" / "lot5.run1.hdp", "PN1;");
  write(data / "my.dir" / "lot5.hdc", "c");
  write(data / "my.dir" / "lot5.run2.dat", "d");
  write(data / "my.txt", "not of the run");
  write(data / "my.dir" / "lot6.hdp", "PN1;");
  write(data / "my.dir" / "lot50.hdp", "PN1;");
  // The run is lot5, the file name up to its first dot. So lot5.hdc and lot5.run2.dat go with the
  // header, while lot50 and lot6 stay.
  ASSERT_EQ(run("C:\\data\\my.dir\\lot5.run1.hdp"), 0);
  EXPECT_EQ(names_in(data / "my.dir"), (Names{"lot50.hdp", "lot6.hdp"}));
  EXPECT_TRUE(fs::exists(data / "my.txt")) << "a dot in a directory name does not cut the pattern";
  EXPECT_EQ(names_in(production).size(), 3u);
  // The absence of a "No matching files" line shows the search found the run's files.
  EXPECT_EQ(log().find("No matching files"), std::string::npos);
}

TEST_F(Transfer, PartNumbersThatNameADirectoryAreUsedAsTheyStand) {
  const char* cases[][2] = {
      {"PN1\n23;batch", "PN1 23"},  // the line feed becomes a blank
      {"  A+B #7 (rev 2) ;x", "A+B #7 (rev 2)"},
      {"x..y;", "x..y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[1]);
    platform::ui::testing::reset();
    // Each case starts from an empty data directory and archive, so names_in sees only that case's
    // directory.
    fs::remove_all(data);
    fs::remove_all(archive);
    fs::create_directories(archive);
    write(data / "run.hdp", c[0]);
    ASSERT_EQ(run("C:\\data\\run.hdp"), 0);
    // The archive holds exactly one directory, named after the cleaned part number with its
    // spaces, +, # and parentheses kept.
    EXPECT_EQ(names_in(archive), Names{c[1]});
    EXPECT_EQ(names_in(archive / c[1]).size(), 1u);
    EXPECT_FALSE(fs::exists(data / "run.hdp"));
    EXPECT_EQ(popups().back(), "Done: End dataload routine");
  }
}

TEST_F(Transfer, TheLogIsUnderCDataLogWhateverTheDirectories) {
  // The station file's local data entry is switched from C:\data to C:\station.
  // std::string::replace throws if find returns npos, so the file must hold that exact text.
  fs::path ini = share / "Kov_source_code" / "include" / "test_data_dir.ini";
  std::string text = slurp(ini);
  const std::string local = "\"C:\\\\data\"";
  text.replace(text.find(local), local.size(), "\"C:\\\\station\"");
  write(ini, text);
  fs::remove_all(data);  // no C:\Data: it is made with the log's directories
  write(root / "c" / "station" / "run.hdp", "PN1;");
  ASSERT_EQ(run("C:\\station\\run.hdp"), 0);
  EXPECT_NE(log().find("'C:\\station\\run.hdp' copied to '"), std::string::npos) << log();
  // The run reads from C:\station, yet its log still goes to C:\Data\log, which is all that is
  // made under C:\Data.
  EXPECT_EQ(names_in(data), Names{"log"});
  // The day's logs directory is made under the configured local data directory and stays empty.
  EXPECT_TRUE(fs::is_directory(root / "c" / "station" / "logs" / "12-16-2026"));
  EXPECT_TRUE(names_in(root / "c" / "station" / "logs" / "12-16-2026").empty());

  // A file where the log's directory belongs stops the run before anything moves.
  platform::ui::testing::reset();
  fs::remove_all(data);
  // A plain file named log takes the log directory's place, so the log can't be opened. The run
  // returns -1 and the source stays untouched.
  write(data / "log", "a file");
  write(root / "c" / "station" / "run2.hdp", "PN1;");
  EXPECT_EQ(run("C:\\station\\run2.hdp"), -1);
  EXPECT_EQ(popups(), std::vector<std::string>{
                          "Error: TransferDataFiles: Can't open log file: C:\\Data\\log\\12-16-2026\\datalog.txt\n"});
  EXPECT_TRUE(fs::exists(root / "c" / "station" / "run2.hdp"));
}

// Each row is a header that must be refused. The rows include parent references with either
// separator, . and .., a drive prefix, a control byte, a separator inside the name, an empty part
// number, a blank-only or empty header, and a 40-character part number.
TEST_F(Transfer, HeadersWithoutAUsablePartNumberLeaveTheRunInPlace) {
  struct Case {
    const char* header;
    const char* title;
    const char* log;
  } cases[] = {
      {"..\\..\\x;batch", "Warning", "Part number '..\\..\\x' in header file"},
      {"../../x;batch", "Warning", "Part number '../../x' in header file"},
      {"..;batch", "Warning", "Part number '..' in header file"},
      {".;batch", "Warning", "Part number '.' in header file"},
      {"C:x;batch", "Warning", "Part number 'C:x' in header file"},
      {"PN\x01x;batch", "Warning", "Part number 'PN\x01x' in header file"},
      {"a/b;batch", "Warning", "Part number 'a/b' in header file: C:\\data\\run.hdp cannot name a directory"},
      {";batch", "Warning", "Can't read part number from header file: C:\\data\\run.hdp, unable to archive data\n"},
      {" \t\r\n;batch", "Warning", "Can't read data from header file: C:\\data\\run.hdp, unable to archive data\n"},
      {"", "Warning", "Can't read data from header file: C:\\data\\run.hdp"},
      {"0123456789012345678901234567890123456789;b", "Warning", "Part number in header file: C:\\data\\run.hdp is longer"},
  };
  for (const auto& c : cases) {
    platform::ui::testing::reset();
    fs::remove_all(data);
    // Each case rebuilds the data directory with the header and a curve file of the same run.
    write(data / "run.hdp", c.header);
    write(data / "run.hdc", "curve");
    ASSERT_EQ(run("C:\\data\\run.hdp"), 0) << c.header;
    EXPECT_EQ(names_in(data), (Names{"log", "logs", "run.hdc", "run.hdp"})) << c.header;
    // The header is neither moved nor rewritten.
    EXPECT_EQ(slurp(data / "run.hdp"), c.header);
    EXPECT_TRUE(names_in(production).empty()) << c.header;
    EXPECT_TRUE(names_in(archive).empty()) << c.header;
    // The same message is found by substring in the log and by prefix in a popup.
    EXPECT_NE(log().find(std::string("TransferDataFiles: ") + c.log), std::string::npos) << log();
    EXPECT_TRUE(popped(c.title, std::string("TransferDataFiles: ") + c.log)) << c.header;
    EXPECT_TRUE(platform::ui::testing::progress_updates().empty());
  }
  // Nothing was made above the archive or the share.
  EXPECT_EQ(names_in(root / "unc"), (Names{"README.md", "testserver"}));
  EXPECT_EQ(names_in(root / "unc" / "testserver"), Names{"station"});
  EXPECT_FALSE(fs::exists(share / "x"));
}

TEST_F(Transfer, AMissingHeaderIsReportedAndTheOthersGoOn) {
  write(data / "good.hdp", "PN7;");
  ASSERT_EQ(run("C:\\data\\ghost.hdp|C:\\data\\good.hdp"), 0);
  // An unopenable header is reported as an Error, not a Warning, and the run goes on to the next
  // selected file.
  EXPECT_TRUE(popped("Error", "TransferDataFiles: Can't open header file: C:\\data\\ghost.hdp, unable to archive data\n"));
  EXPECT_EQ(names_in(archive / "PN7").size(), 1u);
  // good.hdp is second of two, so its update is 2 × (100 / 2) = 100.
  EXPECT_EQ(platform::ui::testing::progress_updates(), std::vector<int>{100});  // only the good one counts
}

// A FIFO or a device in a header's place is refused as the log is, with what is there.
TEST_F(Transfer, AHeaderThatIsNoRegularFileIsRefusedAndNamed) {
  write(data / "good.hdp", "PN7;");
  test_support::OddFile fifo(test_support::OddKind::fifo, data / "pipe.hdp");
  test_support::OddFile zero(test_support::OddKind::dev_zero, data / "zero.hdp");
  // ok() reports whether the FIFO and device node could be made; if the system refused either, the
  // test stops here.
  ASSERT_TRUE(fifo.ok() && zero.ok());
  ASSERT_EQ(run("C:\\data\\pipe.hdp|C:\\data\\zero.hdp|C:\\data\\good.hdp"), 0);
  const std::vector<std::string> shown = popups();
  // Each refusal names the file and the kind of node found there, and the good header is still
  // archived.
  for (const char* want :
       {"Error: TransferDataFiles: Can't open header file: C:\\data\\pipe.hdp: Not a regular file (a FIFO), unable "
        "to archive data\n",
        "Error: TransferDataFiles: Can't open header file: C:\\data\\zero.hdp: Not a regular file (a character "
        "device), unable to archive data\n"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want;
  EXPECT_EQ(names_in(archive / "PN7").size(), 1u);
}

TEST_F(Transfer, NoMatchingFilesIsLogged) {
  // The header is a directory's name: it opens as no file.
  fs::create_directories(data / "dir.hdp");
  write(data / "run.hdp", "PN1;");
  // Removing every write bit makes run.hdp read-only, so the search for run.* finds no file. The
  // log reports no match and run.hdp stays.
  fs::permissions(data / "run.hdp", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);  // read-only files are not searched for
  ASSERT_EQ(run("C:\\data\\run.hdp"), 0);
  EXPECT_NE(log().find("No matching files for - 'C:\\data\\run.*'\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(data / "run.hdp"));
  EXPECT_TRUE(names_in(archive / "PN1").empty());
}

TEST_F(Transfer, AnExistingTargetIsNeverReplaced) {
  write(data / "run1.hdp", "PN123;new");
  write(data / "run1.hdc", "new curve");
  int p = next_prefix();
  // The name the run will give run1.hdp is taken in the archive beforehand.
  std::string taken = std::to_string(p) + "_run1.hdp";
  write(archive / "PN123" / taken, "archived earlier");
  ASSERT_EQ(run("C:\\data\\run1.hdp"), 0);
  EXPECT_EQ(slurp(archive / "PN123" / taken), "archived earlier");
  EXPECT_EQ(slurp(data / "run1.hdp"), "PN123;new");  // left in place
  EXPECT_FALSE(fs::exists(production / taken));
  // The expectations show run1.hdc already gone when the clash on the header leaves run1.hdp in
  // place. This fits the name order used in the log.
  EXPECT_FALSE(fs::exists(data / "run1.hdc"));  // the run's other file went
  std::string why = "TransferDataFiles: '\\\\testserver\\station\\archive\\PN123\\" + taken +
                    "' already exists, 'C:\\data\\run1.hdp' is left in place\n";
  EXPECT_NE(log().find(why), std::string::npos) << log();
  // The clash is a Warning, and the run still returns 0.
  EXPECT_TRUE(popped("Warning", why));

  // The same for a copy already in the production directory.
  platform::ui::testing::reset();
  write(data / "run2.hdp", "PN123;");
  // The prefix is predicted again right before the second run, since a prediction holds only for
  // the run that follows it.
  p = next_prefix();
  write(production / (std::to_string(p) + "_run2.hdp"), "in the database");
  ASSERT_EQ(run("C:\\data\\run2.hdp"), 0);
  EXPECT_TRUE(fs::exists(data / "run2.hdp"));
  EXPECT_EQ(slurp(production / (std::to_string(p) + "_run2.hdp")), "in the database");
}

TEST_F(Transfer, ACopyWhoseSizeDiffersKeepsItsSource) {
  // A file whose reported size (0) is not what a copy gets.
  write(data / "run5.hdp", "PN5;");
  // The link's target reports a size of 0, but reading it yields bytes, so the copied size can't
  // match.
  fs::create_symlink("/proc/self/oom_score_adj", data / "run5.dat");
  // run5.dat sorts before run5.hdp, and the mismatch stops the whole run with -1 before the header
  // is handled.
  ASSERT_EQ(run("C:\\data\\run5.hdp"), -1);
  EXPECT_TRUE(fs::is_symlink(data / "run5.dat"));
  EXPECT_TRUE(fs::exists(data / "run5.hdp"));  // the run stops before its next file
  EXPECT_TRUE(names_in(archive / "PN5").empty());
  EXPECT_TRUE(popped("Error", "TransferDataFiles: File transfer to database incomplete"));
  const char* line("Incomplete transfer of 'C:\\\\data\\\\run5\\.dat' to database, only [1-9][0-9]* of 0 bytes "
                  "transferred\n");
  EXPECT_TRUE(test_support::contains(log(), line)) << log();
  // A stopped run writes no closing line.
  EXPECT_EQ(log().find("End dataload routine"), std::string::npos);
}

TEST_F(Transfer, ACopyThatFailsStopsTheRunWithItsSourceInPlace) {
  struct Case {
    const char* what;
    fs::path missing;
    const char* popup;
    const char* log;
  } cases[] = {
      {"database", production, "TransferDataFiles: Could not copy file to database",
       "Could not copy 'C:\\data\\a.dat' to '\\\\testserver\\station\\production\\"},
      {"archive part directory", archive, "TransferDataFiles: Could not create '\\\\testserver\\station\\archive\\PN1'",
       nullptr},
  };
  for (const auto& c : cases) {
    platform::ui::testing::reset();
    fs::remove_all(data);
    write(data / "a.hdp", "PN1;");
    write(data / "a.dat", "data");
    // Removing production makes the copy fail, and removing the archive makes creating the part
    // directory fail.
    fs::remove_all(c.missing);
    int r = run("C:\\data\\a.hdp");
    // log doubles as the expected outcome. With a log line, the failure is an Error and the run
    // returns -1. Without one, it is a Warning and the run returns 0.
    EXPECT_EQ(r, c.log ? -1 : 0) << c.what;
    // In both cases the run's files stay in data.
    EXPECT_EQ(names_in(data), (Names{"a.dat", "a.hdp", "log", "logs"})) << c.what;
    EXPECT_TRUE(popped(c.log ? "Error" : "Warning", c.popup)) << c.what;
    if (c.log) {
      EXPECT_NE(log().find(c.log), std::string::npos) << log();
    }
    // The directory is restored so the next case fails only on its own missing directory.
    fs::create_directories(c.missing);
  }
}

TEST_F(Transfer, SetUpFailuresStopBeforeAnythingMoves) {
  write(data / "a.hdp", "PN1;");
  // The log directory's name is taken by a file.
  write(data / "logs", "a file");
  EXPECT_EQ(run("C:\\data\\a.hdp"), -1);
  // This error is the only popup, so the selection dialog was never shown.
  EXPECT_EQ(popups(), std::vector<std::string>{"Error: TransferDataFiles: Cannot set dir to C:\\data\\logs"});
  fs::remove(data / "logs");

  // No drive C to make the local data directory on.
  platform::ui::testing::reset();
  // Drive C now maps to a directory that does not exist, so C:\data can't be made.
  setenv("RF_STATION_DRIVE_C", (root / "none").c_str(), 1);
  EXPECT_EQ(run("C:\\data\\a.hdp"), -1);
  EXPECT_EQ(popups(), std::vector<std::string>{"Error: TransferDataFiles: Could not create 'C:\\data'\n"});
  setenv("RF_STATION_DRIVE_C", (root / "c").c_str(), 1);

  // A directory that the station file does not name.
  platform::ui::testing::reset();
  fs::path ini = share / "Kov_source_code" / "include" / "test_data_dir.ini";
  std::string text = slurp(ini);
  // This renames every Remote_archive key, which is 14 characters long, so the lookup for that
  // entry fails.
  for (size_t at; (at = text.find("Remote_archive")) != std::string::npos;) text.replace(at, 14, "Other");
  write(ini, text);
  EXPECT_EQ(run("C:\\data\\a.hdp"), -1);
  ASSERT_FALSE(popups().empty());
  // The lookup's own error comes first; later popups are not checked.
  EXPECT_EQ(test_support::nth(popups(), 0), "Error: FindDataFileDirectory: Could not find tag/value pair\n");
  // Nothing is moved and no progress is shown.
  EXPECT_TRUE(fs::exists(data / "a.hdp"));
  EXPECT_TRUE(platform::ui::testing::progress_updates().empty());
}

}  // namespace
