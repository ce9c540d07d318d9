/*
 * Tests for opening data files through a file dialog and for writing pivot-table rows. Each test
 * points drive C at a fresh temporary directory, runs the clock in simulated mode, and queues
 * answers to the dialog and the "Info" question. It then checks the returned stream, the append
 * flag, the file contents and the log of popups shown. Backup files are checked for the overwrite
 * case, and the pivot rows are checked against a fixed clock.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "clock.h"
#include "fixed_clock.h"
#include "genutil_datafile.h"
#include "ui_testing.h"
#include "userint.h"
#include "utility.h"
#include "test_files.h"

namespace fs = std::filesystem;

using test_support::slurp;

namespace {

// The title under which the file dialog's answer is queued and under which it appears in the popup
// log.
constexpr const char* kDialog = "Select Output File Name";

// Drive C is a temporary directory holding C:\Data and C:\my.dir.
class DataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock::restart(platform::clock::Mode::simulated);
    platform::ui::testing::reset();
    // The process id in the name keeps parallel test processes from sharing one directory, and
    // remove_all clears any leftovers from a previous run.
    c = fs::temp_directory_path() / ("datafile_test_" + std::to_string(::getpid()));
    fs::remove_all(c);
    fs::create_directories(c / "Data");
    fs::create_directories(c / "my.dir");
    setenv("RF_STATION_DRIVE_C", c.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("RF_STATION_DRIVE_C");
    fs::remove_all(c);
  }
  // Opens with the dialog answered by path and the "Info" question by button (if asked).
  std::FILE* open(const char* path, const char* button, int& append) {
    // The answers are queued before the call, because the code under test asks the questions
    // during the call.
    platform::ui::queue_answer(kDialog, path);
    if (button) platform::ui::queue_answer("Info", button);
    buffer[0] = '\0';
    return OpenDataFileAppendOption(buffer, &append);
  }
  // Each popup is flattened to "title: text -> answer" so that a whole entry can be compared in
  // one expectation.
  std::vector<std::string> popups() {
    std::vector<std::string> out;
    for (const auto& p : platform::ui::popup_log()) out.push_back(p.title + ": " + p.text + " -> " + p.answer);
    return out;
  }
  fs::path c;
  char buffer[MAX_PATHNAME_LEN] = "";
};

TEST_F(DataFile, NothingChosenGivesNullAndNoAppend) {
  int append = 7;
  // Nothing is queued for the dialog, so it counts as cancelled; append is still reset from 7 to
  // 0.
  EXPECT_EQ(OpenDataFileAppendOption(buffer, &append), nullptr);  // the dialog is cancelled
  EXPECT_EQ(append, 0);
  auto log = platform::ui::popup_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, "file");
  EXPECT_EQ(log[0].title, kDialog);
  // The popup log records the dialog's start directory and filter as one text.
  EXPECT_EQ(log[0].text, "C:\\DATA *.dat");  // an empty buffer starts in C:\DATA
  platform::ui::testing::reset();
  platform::copy_text(buffer, sizeof buffer, "C:\\my.dir");
  EXPECT_EQ(OpenDataFileAppendOption(buffer, &append), nullptr);
  EXPECT_EQ(platform::ui::popup_log().at(0).text, "C:\\my.dir *.dat");
  // A null buffer or a null append pointer returns NULL.
  EXPECT_EQ(OpenDataFileAppendOption(nullptr, &append), nullptr);
  EXPECT_EQ(OpenDataFileAppendOption(buffer, nullptr), nullptr);
}

TEST_F(DataFile, NewFileIsCreated) {
  int append = 7;
  std::FILE* f = open("C:\\Data\\new.dat", nullptr, append);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(append, 0);
  EXPECT_STREQ(buffer, "C:\\Data\\new.dat");
  std::fputs("row\n", f);
  EXPECT_EQ(CloseDataFile(f), nullptr);
  EXPECT_EQ(slurp(c / "Data" / "new.dat"), "row\n");
  // Only the file dialog appears, because the "Info" question is asked only for an existing file.
  EXPECT_EQ(platform::ui::popup_log().size(), 1u);  // no question for a new file
}

TEST_F(DataFile, AppendKeepsTheRows) {
  std::ofstream(c / "Data" / "run.dat") << "old row\n";
  int append = 0;
  std::FILE* f = open("C:\\Data\\run.dat", "Append", append);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(append, 1);
  std::fputs("new row\n", f);
  CloseDataFile(f);
  EXPECT_EQ(slurp(c / "Data" / "run.dat"), "old row\nnew row\n");
  // Appending makes no backup.
  EXPECT_FALSE(fs::exists(c / "Data" / "run.bkp"));
  // The question as asked: Append is the default.
  platform::ui::testing::reset();
  // No "Info" answer is queued here, so the logged answer is the question's default.
  platform::ui::queue_answer(kDialog, "C:\\Data\\run.dat");
  f = OpenDataFileAppendOption(buffer, &append);
  ASSERT_NE(f, nullptr);
  CloseDataFile(f);
  EXPECT_EQ(append, 1);
  auto log = platform::ui::popup_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].title, "Info");
  EXPECT_EQ(log[1].text, "Existing File Selected");
  EXPECT_EQ(log[1].answer, "Append");
}

TEST_F(DataFile, OverwriteKeepsABackupBesideTheFileFirst) {
  std::ofstream(c / "my.dir" / "run.dat") << "old rows\n";
  int append = 7;
  std::FILE* f = open("C:\\my.dir\\run.dat", "Overwrite", append);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(append, 0);
  // Overwriting copies the old contents to a .bkp beside the file before truncating it.
  EXPECT_EQ(slurp(c / "my.dir" / "run.bkp"), "old rows\n");
  EXPECT_EQ(slurp(c / "my.dir" / "run.dat"), "");  // truncated
  std::fputs("fresh\n", f);
  CloseDataFile(f);
  EXPECT_EQ(slurp(c / "my.dir" / "run.dat"), "fresh\n");

  // A name with more dots is cut at its first; a second overwrite replaces the backup.
  std::ofstream(c / "Data" / "run.1.dat") << "first\n";
  f = open("C:\\Data\\run.1.dat", "Overwrite", append);
  ASSERT_NE(f, nullptr);
  CloseDataFile(f);
  std::ofstream(c / "Data" / "run.1.dat") << "second\n";
  f = open("C:\\Data\\run.1.dat", "Overwrite", append);
  ASSERT_NE(f, nullptr);
  CloseDataFile(f);
  // The backup name is cut at the first dot, so "run.1.dat" backs up to "run.bkp", and the second
  // overwrite replaces that backup.
  EXPECT_EQ(slurp(c / "Data" / "run.bkp"), "second\n");
  EXPECT_FALSE(fs::exists(c / "Data" / "run.1.bkp"));
}

TEST_F(DataFile, FailedBackupLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    const char* path;
    fs::path file;
  } cases[] = {
      {"the backup name is a directory", "C:\\Data\\run.dat", c / "Data" / "run.dat"},
      {"the file is its own backup", "C:\\Data\\keep.bkp", c / "Data" / "keep.bkp"},
  };
  // A directory named run.bkp makes the first case's backup fail.
  fs::create_directory(c / "Data" / "run.bkp");
  for (const auto& k : cases) {
    platform::ui::testing::reset();
    std::ofstream(k.file) << "precious\n";
    int append = 7;
    EXPECT_EQ(open(k.path, "Overwrite", append), nullptr) << k.what;
    EXPECT_EQ(append, 0);
    EXPECT_EQ(slurp(k.file), "precious\n") << k.what;
    auto log = platform::ui::popup_log();
    // The three popups are the dialog, the question and the error.
    ASSERT_EQ(log.size(), 3u) << k.what;
    EXPECT_EQ(log[2].title, "Error");
    EXPECT_NE(log[2].text.find("the file is left as it was"), std::string::npos) << log[2].text;
  }
}

TEST_F(DataFile, CancelAndUnopenableFiles) {
  std::ofstream(c / "Data" / "run.dat") << "rows\n";
  int append = 7;
  EXPECT_EQ(open("C:\\Data\\run.dat", "Cancel", append), nullptr);
  EXPECT_EQ(append, 0);
  EXPECT_EQ(slurp(c / "Data" / "run.dat"), "rows\n");
  // The two popups are the dialog and the question; Cancel adds no error.
  EXPECT_EQ(platform::ui::popup_log().size(), 2u);  // no error for a cancel

  platform::ui::testing::reset();
  EXPECT_EQ(open("C:\\NoSuchDir\\run.dat", nullptr, append), nullptr);
  auto log = popups();
  ASSERT_EQ(log.size(), 2u);
  // The missing directory gives the error popup, which the user answers with ok.
  EXPECT_EQ(log[1], "Error: Error in RunProgram: Unable to open file 'C:\\NoSuchDir\\run.dat'\n -> ok");
  EXPECT_EQ(CloseDataFile(nullptr), nullptr);
}

TEST_F(DataFile, PivotTableRows) {
  // The fixed clock produces the "12/16/26\t14:03:05\t" stamp on every row.
  test_support::FixedClock clock(2026, 12, 16, 14, 3, 5);
  fs::path out = c / "pivot.txt";
  std::FILE* f = std::fopen(out.c_str(), "w");
  ASSERT_NE(f, nullptr);
  PrintPivotTableHeader(f, "Power\tGain\n");
  const std::string stamp = "12/16/26\t14:03:05\t";
  struct Row {
    float temperature;
    const char* text;
  } rows[] = {{25.04f, "25.0"}, {24.96f, "25.0"}, {-40.0f, "-40.0"}, {85.25f, "85.2"}, {0.0f, "0.0"}};
  std::string want = "Date\tTime\tPart No.\tLot No.\tSerial No.\tTemp\tComment\tPower\tGain\n";
  for (const auto& r : rows) {
    PrintPivotTableData(f, "R7650-100", "L0001", "SN42", r.temperature, "ok", "1.5\t20.1\n");
    want += stamp + "R7650-100\tL0001\tSN42\t" + r.text + "\tok\t1.5\t20.1\n";
  }
  PrintPivotTableData(f, nullptr, "", nullptr, 1.0f, nullptr, nullptr);  // empty fields
  // Null or empty fields are written as empty columns, and a null data text adds nothing, not even
  // a newline.
  want += stamp + "\t\t\t1.0\t\t";
  // A null stream writes nothing and does not fail.
  PrintPivotTableHeader(nullptr, "x");  // no file: nothing written
  PrintPivotTableData(nullptr, "a", "b", "c", 1.0f, "d", "e");
  std::fclose(f);
  EXPECT_EQ(slurp(out), want);
}

}  // namespace
