#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formatio.h"
#include "odd_files.h"

namespace fs = std::filesystem;

namespace {

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class FormatIo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("formatio_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
    return n;
  }
  fs::path dir;
};

}  // namespace

TEST_F(FormatIo, HeaderLinesAndBytesComeBackExactly) {
  // A state file: five header lines (blanks, an empty line, a carriage return) and then bytes
  // that hold NULs, line feeds and high bytes.
  const std::vector<std::string> header = {"first line", "", "C:\\Tables\\Enr\\346a.enr\r", "07-04-2024", "13:05:59"};
  std::string data = std::string("#5\0\n\xff", 5) + std::string(100, '\0') + "tail";
  const fs::path p = dir / "state.bin";
  {
    platform::BinaryFile f;
    ASSERT_EQ(f.create(p.string()), 0);
    for (const auto& line : header) ASSERT_EQ(f.write_line(line), 0);
    ASSERT_EQ(f.write(data), 0);
    ASSERT_EQ(f.close(), 0);
  }
  std::string expected;
  for (const auto& line : header) expected += line + "\n";
  EXPECT_EQ(file_bytes(p), expected + data);

  platform::BinaryFile f;
  ASSERT_EQ(f.open_read(p.string()), 0);
  std::string line;
  for (const auto& h : header) {
    ASSERT_EQ(f.read_line(line, 300), platform::BinaryFile::Line::ok);
    EXPECT_EQ(line, h);
  }
  // The file stands just after the fifth line feed: the skip and the counted read land on the
  // bytes that followed it.
  EXPECT_EQ(f.skip(2), 2);
  std::string rest;
  EXPECT_EQ(f.read(rest, 1000), static_cast<long>(data.size() - 2));
  EXPECT_EQ(rest, data.substr(2));
  EXPECT_EQ(f.read(rest, 10), 0);  // at the end
  EXPECT_EQ(f.skip(10), 0);
}

TEST_F(FormatIo, ReadLineStopsAtTheEndAndAtItsLimit) {
  const fs::path p = dir / "lines.txt";
  put_bytes(p, "abcdef\nlast without line feed");
  platform::BinaryFile f;
  ASSERT_EQ(f.open_read(p.string()), 0);
  std::string line;
  EXPECT_EQ(f.read_line(line, 3), platform::BinaryFile::Line::too_long);
  EXPECT_EQ(line, "abc");
  EXPECT_EQ(f.read_line(line, 3), platform::BinaryFile::Line::ok);  // the rest of that line
  EXPECT_EQ(line, "def");
  EXPECT_EQ(f.read_line(line, 100), platform::BinaryFile::Line::end_of_file);
  EXPECT_EQ(line, "last without line feed");
  EXPECT_EQ(f.read_line(line, 100), platform::BinaryFile::Line::end_of_file);
  EXPECT_EQ(line, "");
}

TEST_F(FormatIo, CreateEmptiesAnOldFileAndRefusesALineBreak) {
  const fs::path p = dir / "old.bin";
  put_bytes(p, std::string(5000, 'x'));
  platform::BinaryFile f;
  ASSERT_EQ(f.create(p.string()), 0);
  EXPECT_EQ(f.write_line("two\nlines"), FmtIOErrLineBreak);
  EXPECT_EQ(f.write_line("one"), 0);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(file_bytes(p), "one\n");
  EXPECT_EQ(f.close(), 0);  // twice
  EXPECT_EQ(f.write("x"), FmtIOErrNotOpen);
  std::string line;
  EXPECT_EQ(f.read_line(line, 1), platform::BinaryFile::Line::error);
}

TEST_F(FormatIo, OpeningFailuresAreNamed) {
  struct Case {
    std::string path;
    bool create;
    int result;
  } cases[] = {
      {(dir / "missing.bin").string(), false, UtilErrNotFound},
      {(dir / "no_dir" / "x.bin").string(), true, UtilErrNotFound},
      {dir.string(), false, UtilErrIsDirectory},
      {dir.string(), true, UtilErrIsDirectory},
      {"", false, UtilErrInvalidPath},
      {"", true, UtilErrInvalidPath},
  };
  for (const auto& c : cases) {
    platform::BinaryFile f;
    EXPECT_EQ(c.create ? f.create(c.path) : f.open_read(c.path), c.result) << c.path << " create " << c.create;
    EXPECT_FALSE(f.is_open());
  }
}

TEST_F(FormatIo, WindowsPathsAreMapped) {
  setenv("RF_STATION_DRIVE_C", dir.c_str(), 1);
  {
    platform::BinaryFile f;
    ASSERT_EQ(f.create("C:\\mapped.bin"), 0);
    EXPECT_EQ(f.write("abc"), 0);
  }
  unsetenv("RF_STATION_DRIVE_C");
  EXPECT_EQ(file_bytes(dir / "mapped.bin"), "abc");
}

TEST_F(FormatIo, AReplacementIsWholeOrNothing) {
  const fs::path p = dir / "state.bin";
  put_bytes(p, "previous");
  {
    platform::ReplacementFile r;
    ASSERT_EQ(r.create(p.string()), 0);
    EXPECT_EQ(r.file().write("half a st"), 0);
    EXPECT_EQ(file_bytes(p), "previous");  // not before the commit
  }  // dropped without a commit
  EXPECT_EQ(file_bytes(p), "previous");
  EXPECT_EQ(names(), std::vector<std::string>{"state.bin"});

  platform::ReplacementFile r;
  ASSERT_EQ(r.create(p.string()), 0);
  EXPECT_EQ(r.file().write_line("new"), 0);
  EXPECT_EQ(r.commit(), 0);
  EXPECT_EQ(file_bytes(p), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"state.bin"});
  EXPECT_EQ(r.commit(), FmtIOErrNotOpen);  // nothing left to commit

  // A new file: created by its commit only.
  platform::ReplacementFile fresh;
  ASSERT_EQ(fresh.create((dir / "fresh.bin").string()), 0);
  fresh.abandon();
  EXPECT_FALSE(fs::exists(dir / "fresh.bin"));
  EXPECT_EQ(fresh.create((dir / "none" / "x.bin").string()), UtilErrNotFound);
  EXPECT_EQ(fresh.create(dir.string()), UtilErrIsDirectory);
}

TEST_F(FormatIo, AReplacementRemovesWhatKilledWritersOfItsTargetLeft) {
  // pid_max is a number no process has: its writer has ended. Only new files of this target
  // whose writer is gone go; a live writer's, another target's and foreign names stay.
  long gone = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> gone;
  ASSERT_GT(gone, 0);
  const std::string dead = std::to_string(gone);
  const std::vector<std::string> left = {"state.bin.~new" + std::to_string(::getppid()) + "_3",  // live
                                         "other.bin.~new" + dead + "_0", "state.bin.~newx_0",
                                         "state.bin.~new" + dead, "state.bin.~new" + dead + "_1a"};
  for (const std::string& name : left) put_bytes(dir / name, "half");
  put_bytes(dir / ("state.bin.~new" + dead + "_0"), "half");
  platform::ReplacementFile r;
  ASSERT_EQ(r.create((dir / "state.bin").string()), 0);
  EXPECT_EQ(r.file().write("x"), 0);
  ASSERT_EQ(r.commit(), 0);
  std::vector<std::string> expected = left;
  expected.push_back("state.bin");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got = names();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

// A write past the process's file-size limit (ulimit -f) fails as one on a full disk does, and
// the program goes on: the run-time sets SIGXFSZ aside before main, in every program linking it.
// In a child process limited to 4 KiB, which SIGXFSZ would end.
TEST_F(FormatIo, AWritePastTheFileSizeLimitFailsAsOnAFullDisk) {
  put_bytes(dir / "state.bin", "old");
  const test_support::Guarded g = test_support::guarded([&] {
    const rlimit small{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("no limit set");
    const std::string big(10000, 'x');
    platform::BinaryFile f;
    const int created = f.create((dir / "big.bin").string());
    int e = f.write(big);
    const int closed = f.close();
    if (e == 0) e = closed;
    platform::ReplacementFile r;
    int replaced = r.create((dir / "state.bin").string());
    if (replaced == 0) replaced = r.file().write(big);
    if (replaced == 0) replaced = r.commit();
    return std::to_string(created) + " " + std::to_string(e) + " " + std::to_string(replaced) + " went on";
  });
  ASSERT_TRUE(g.returned) << g.result;
  EXPECT_EQ(g.result, "0 " + std::to_string(UtilErrDiskFull) + " " +
                          std::to_string(UtilErrDiskFull) + " went on");
  EXPECT_LE(fs::file_size(dir / "big.bin"), 4096u);
  EXPECT_EQ(file_bytes(dir / "state.bin"), "old");
  std::vector<std::string> n = names();
  std::sort(n.begin(), n.end());
  EXPECT_EQ(n, (std::vector<std::string>{"big.bin", "state.bin"}));
}
