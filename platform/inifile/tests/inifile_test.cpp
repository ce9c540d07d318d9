/*
 * Tests of the ini file interface and the general error texts, run with GoogleTest. Each fixture
 * test gets a directory named after the process id under the system temporary directory; SetUp
 * clears and creates it, and TearDown removes it. Objects are held in a unique_ptr whose deleter
 * calls Ini_Dispose, so an early return from a failed ASSERT still frees them. Files are written
 * byte for byte with spit and read back with slurp. Values are read through get, which turns a
 * missing item or an error code into a marker string that an EXPECT_EQ can compare.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "inifile.h"
#include "test_files.h"

namespace fs = std::filesystem;

using test_support::slurp;

namespace {

// Lets std::unique_ptr free the object with Ini_Dispose when it leaves scope.
struct IniDeleter {
  void operator()(IniObject* p) const { Ini_Dispose(p); }
};
using Ini = std::unique_ptr<IniObject, IniDeleter>;

// The default of 1 gives sorted output; make(0) keeps the order items were added in.
Ini make(int sorted = 1) { return Ini(Ini_New(sorted)); }

// Binary mode, so CR LF and any other bytes reach the file unchanged. The stream is a temporary,
// so the file is flushed and closed at the end of the statement.
void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The value of section/tag, or "<missing>" / "<error N>".
std::string get(IniObject* ini, const char* section, const char* tag, std::size_t size = 4096) {
  // Filled with 'x' rather than NULs, so the text returned depends on the terminator the call
  // writes.
  std::string buf(size, 'x');
  int r = Ini_GetStringIntoBuffer(ini, section, tag, buf.data(), size);
  if (r == 0) return "<missing>";
  // For example, GenErrInvalidArgument comes back as "<error -1>".
  if (r < 0) return "<error " + std::to_string(r) + ">";
  // c_str() stops at the first NUL, so only the value is returned, not the rest of the 4096-byte
  // buffer.
  return buf.c_str();
}

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart. remove_all clears whatever an earlier
    // run with the same id left behind.
    dir = fs::temp_directory_path() / ("inifile_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Entries of the directory other than the given file (temporary files left behind).
  int leftovers(const fs::path& keep) {
    // Counts every entry except keep, so a temporary file left by a write shows up, and so does
    // anything else the test created in the directory.
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path() != keep) ++n;
    return n;
  }
  fs::path dir;
};

// A station file as the share holds them: written by hand and by the old driver, CR LF.
const char* const kStationFile =
    "\xEF\xBB\xBF; station directories\r\n"
    "stray = before any section\r\n"
    "[Inifiledirectory]\r\n"
    "Directory = \\\\testserver\\station\\limits\\new\r\n"
    "\r\n"
    "  [ Local_source_dir ]  \r\n"
    "Directory=\"C:\\\\data\\\\local\"\r\n"
    "# another comment\r\n"
    "[Yield_Log]\r\n"
    "Pathname = \"\\\\\\\\testserver\\\\yield\\\\yield.ini\"   \r\n"
    "Quoted = \"say \\\"hi\\\"\" trailing words\r\n"
    "Escapes = \"a\\tb\\nc\\x41\\101\\q\"\r\n"
    "Open = \"no closing quote\r\n"
    "Empty =\r\n"
    "Equals = a=b;c\r\n"
    "a line without an equals sign\r\n"
    "Dup = first\r\n"
    "DUP = second\r\n"
    "[Unix lines]\n"
    "Directory = /srv/data\n"
    "[no closing bracket\n"
    "Last = no line end";

// Reads the hand-written station file and looks up every item. The results show several rules. An
// unquoted value keeps its backslashes, while a quoted one has them decoded. Text after a closing
// quote is dropped, and a missing closing quote keeps the rest of the line. The first of Dup/DUP
// wins. The stray item before any section is found nowhere. "[no closing bracket" is no header, so
// Last stays in "Unix lines".
TEST_F(IniFile, ReadsStationFilesAsTheyStand) {
  spit(dir / "station.ini", kStationFile);
  Ini ini = make();
  ASSERT_EQ(Ini_ReadFromFile(ini.get(), (dir / "station.ini").c_str()), 0);
  struct Case {
    const char* section;
    const char* tag;
    std::string value;
  } cases[] = {
      {"Inifiledirectory", "Directory", "\\\\testserver\\station\\limits\\new"},  // unquoted: literal
      {"INIFILEDIRECTORY", "directory", "\\\\testserver\\station\\limits\\new"},  // names ignore case
      {"Local_source_dir", "Directory", "C:\\data\\local"},
      {"Yield_Log", "Pathname", "\\\\testserver\\yield\\yield.ini"},
      {"Yield_Log", "Quoted", "say \"hi\""},
      {"Yield_Log", "Escapes", "a\tb\nc" "AA\\q"},
      {"Yield_Log", "Open", "no closing quote"},
      {"Yield_Log", "Empty", ""},
      {"Yield_Log", "Equals", "a=b;c"},
      {"Yield_Log", "Dup", "first"},
      {"Unix lines", "Directory", "/srv/data"},
      {"Unix lines", "Last", "no line end"},  // the bracketless line is no header
      {"Yield_Log", "stray", "<missing>"},
      {"Yield_Log", "Nothing", "<missing>"},
      {"No such section", "Directory", "<missing>"},
  };
  // The failure message names the section and tag, so a failing case can be told apart in the
  // loop.
  for (const auto& c : cases) EXPECT_EQ(get(ini.get(), c.section, c.tag), c.value) << c.section << "/" << c.tag;
}

// A 300-character value in a 256-byte buffer gives 255 characters and a NUL. A 1-byte buffer gets
// only the NUL and still returns 1. A missing tag, and even a null object, first empty the "stale"
// buffer. A size of 0 is refused, since not even a terminator would fit.
TEST_F(IniFile, GetCutsToBufferAndEmptiesItFirst) {
  Ini ini = make();
  std::string v300(300, 'v');
  ASSERT_EQ(Ini_PutString(ini.get(), "S", "Long", v300.c_str()), 0);
  char buf[256];
  EXPECT_EQ(Ini_GetStringIntoBuffer(ini.get(), "S", "Long", buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), std::string(255, 'v'));
  char one[1] = {'x'};
  EXPECT_EQ(Ini_GetStringIntoBuffer(ini.get(), "S", "Long", one, 1), 1);
  EXPECT_EQ(one[0], '\0');
  std::strcpy(buf, "stale");
  EXPECT_EQ(Ini_GetStringIntoBuffer(ini.get(), "S", "Missing", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");

  std::strcpy(buf, "stale");
  EXPECT_EQ(Ini_GetStringIntoBuffer(nullptr, "S", "Long", buf, sizeof buf), GenErrInvalidArgument);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(Ini_GetStringIntoBuffer(ini.get(), nullptr, "Long", buf, sizeof buf), GenErrInvalidArgument);
  EXPECT_EQ(Ini_GetStringIntoBuffer(ini.get(), "S", nullptr, buf, sizeof buf), GenErrInvalidArgument);
  EXPECT_EQ(Ini_GetStringIntoBuffer(ini.get(), "S", "Long", nullptr, 10), GenErrInvalidArgument);
  EXPECT_EQ(Ini_GetStringIntoBuffer(ini.get(), "S", "Long", buf, 0), GenErrInvalidArgument);
}

// Round trip through Ini_WriteToFile and Ini_ReadFromFile of values the file form must escape.
// They include the empty string, backslashes, a trailing newline, quotes, outer blanks, a leading
// quote, control characters, '=', ';' and '#', non-ASCII bytes and a 100000-character value. The
// values are read back with a 200000-byte buffer so the long one is not cut.
TEST_F(IniFile, ValuesSurviveWriteAndRead) {
  const std::string values[] = {
      "plain",
      "",
      "C:\\data\\new\\table.txt",
      "\\\\server\\share",
      "Mon Jan  1 00:00:00 2024\n",
      "say \"hi\"",
      "  leading and trailing  ",
      "\"starts with a quote",
      "tab\tcr\rlf\nbell\a\x01\x1f\x7f end",
      "x=y ; not a comment # nor this",
      "caf\xC3\xA9 \xB5",
      std::string(100000, 'L'),
  };
  Ini out = make(0);
  for (std::size_t k = 0; k < std::size(values); ++k)
    ASSERT_EQ(Ini_PutString(out.get(), "Values", ("v" + std::to_string(k)).c_str(), values[k].c_str()), 0);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int. The smallest
  // int must come back as its full decimal text.
  ASSERT_EQ(Ini_PutInt(out.get(), "Values", "int", -2147483647 - 1), 0);
  ASSERT_EQ(Ini_WriteToFile(out.get(), (dir / "v.ini").c_str()), 0);

  Ini in = make();
  ASSERT_EQ(Ini_ReadFromFile(in.get(), (dir / "v.ini").c_str()), 0);
  for (std::size_t k = 0; k < std::size(values); ++k)
    EXPECT_EQ(get(in.get(), "Values", ("v" + std::to_string(k)).c_str(), 200000), values[k]) << k;
  EXPECT_EQ(get(in.get(), "Values", "int"), "-2147483648");

  // Read values that were plain are written back as they stood.
  spit(dir / "plain.ini", "[S]\r\nDirectory = C:\\limits\\new\r\n");
  Ini p = make();
  ASSERT_EQ(Ini_ReadFromFile(p.get(), (dir / "plain.ini").c_str()), 0);
  ASSERT_EQ(Ini_WriteToFile(p.get(), (dir / "plain2.ini").c_str()), 0);
  EXPECT_EQ(slurp(dir / "plain2.ini"), "[S]\r\nDirectory = C:\\limits\\new\r\n");
}

TEST_F(IniFile, WritesSortedOrInOrder) {
  // The same items go into a sorted and an unsorted object. "Another" and "another" name one
  // section, which keeps its first spelling. Sorted, A comes before b and "Date/Time" before "Lot"
  // before "PN" before "Tested", without regard to case. Unsorted, items keep the order they were
  // added in. Strings are quoted with \n escaped and integers are plain. A blank line separates
  // sections, and none follows the last.
  for (int sorted : {1, 0}) {
    Ini ini = make(sorted);
    ASSERT_EQ(Ini_PutString(ini.get(), "Remote Yield", "PN", "123-456"), 0);
    ASSERT_EQ(Ini_PutString(ini.get(), "Remote Yield", "Lot", "L7"), 0);
    ASSERT_EQ(Ini_PutString(ini.get(), "Remote Yield", "Date/Time", "Mon Jan  1 00:00:00 2024\n"), 0);
    ASSERT_EQ(Ini_PutInt(ini.get(), "Remote Yield", "Tested", 12), 0);
    ASSERT_EQ(Ini_PutInt(ini.get(), "Another", "b", 1), 0);
    ASSERT_EQ(Ini_PutInt(ini.get(), "another", "A", 2), 0);  // same section, other case
    ASSERT_EQ(Ini_WriteToFile(ini.get(), (dir / "y.ini").c_str()), 0);
    std::string expected =
        sorted ? "[Another]\r\nA = 2\r\nb = 1\r\n\r\n"
                 "[Remote Yield]\r\nDate/Time = \"Mon Jan  1 00:00:00 2024\\n\"\r\nLot = \"L7\"\r\n"
                 "PN = \"123-456\"\r\nTested = 12\r\n"
               : "[Remote Yield]\r\nPN = \"123-456\"\r\nLot = \"L7\"\r\n"
                 "Date/Time = \"Mon Jan  1 00:00:00 2024\\n\"\r\nTested = 12\r\n\r\n"
                 "[Another]\r\nb = 1\r\nA = 2\r\n";
    EXPECT_EQ(slurp(dir / "y.ini"), expected) << "sorted " << sorted;
  }
}

TEST_F(IniFile, PutReplacesAndRefusesNamesTheFileCannotHold) {
  Ini ini = make();
  ASSERT_EQ(Ini_PutString(ini.get(), "S", "Tag", "one"), 0);
  ASSERT_EQ(Ini_PutString(ini.get(), "s", "TAG", "two"), 0);
  EXPECT_EQ(get(ini.get(), "S", "Tag"), "two");
  // Ini_PutInt replaces a string item of the same name; it reads back as "3".
  ASSERT_EQ(Ini_PutInt(ini.get(), "S", "tag", 3), 0);
  EXPECT_EQ(get(ini.get(), "S", "Tag"), "3");

  struct Case {
    const char* section;
    const char* tag;
  } bad[] = {
      {nullptr, "t"}, {"S", nullptr}, {"a\nb", "t"}, {" S", "t"}, {"S ", "t"}, {"S", ""},
      {"S", "a=b"},   {"S", "t\r"},   {"S", " t"},   {"S", "[t"}, {"S", ";t"}, {"S", "#t"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(Ini_PutString(ini.get(), c.section, c.tag, "v"), GenErrInvalidArgument) << c.tag;
    EXPECT_EQ(Ini_PutInt(ini.get(), c.section, c.tag, 1), GenErrInvalidArgument) << c.tag;
  }
  EXPECT_EQ(Ini_PutString(ini.get(), "S", "Tag", nullptr), GenErrInvalidArgument);
  EXPECT_EQ(Ini_PutString(nullptr, "S", "Tag", "v"), GenErrInvalidArgument);
  EXPECT_EQ(get(ini.get(), "S", "Tag"), "3");
  ASSERT_EQ(Ini_WriteToFile(ini.get(), (dir / "s.ini").c_str()), 0);
  EXPECT_EQ(slurp(dir / "s.ini"), "[S]\r\nTag = 3\r\n");
}

TEST_F(IniFile, ReadErrorsLeaveTheObjectAsItWas) {
  spit(dir / "a.ini", "[S]\r\nKeep = kept\r\nOver = old\r\n");
  // The second file uses other case ("[s]", "over") and an empty section T; it is merged after the
  // failed reads below.
  spit(dir / "b.ini", "[s]\r\nover = new\r\n[T]\r\n");
  fs::create_directories(dir / "sub.ini");
  Ini ini = make();
  ASSERT_EQ(Ini_ReadFromFile(ini.get(), (dir / "a.ini").c_str()), 0);

  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {(dir / "missing.ini").string(), GenErrFileNotFound},
      {(dir / "a.ini" / "x").string(), GenErrFileNotFound},
      {(dir / "sub.ini").string(), GenErrCannotOpenForRead},
      {"", GenErrInvalidArgument},
  };
  for (const auto& c : cases) EXPECT_EQ(Ini_ReadFromFile(ini.get(), c.path.c_str()), c.code) << c.path;
  EXPECT_EQ(Ini_ReadFromFile(ini.get(), nullptr), GenErrInvalidArgument);
  EXPECT_EQ(Ini_ReadFromFile(nullptr, (dir / "a.ini").c_str()), GenErrInvalidArgument);
  // After every failed read the item from a.ini is still there.
  EXPECT_EQ(get(ini.get(), "S", "Keep"), "kept");

  // A second file merges in: its items replace equal ones.
  ASSERT_EQ(Ini_ReadFromFile(ini.get(), (dir / "b.ini").c_str()), 0);
  EXPECT_EQ(get(ini.get(), "S", "Keep"), "kept");
  EXPECT_EQ(get(ini.get(), "S", "Over"), "new");
}

TEST_F(IniFile, WriteReplacesTheWholeFileAndKeepsItsMode) {
  fs::path p = dir / "yield.ini";
  spit(p, "[Other]\r\nx = 1\r\n[Remote Yield]\r\nOld = 1\r\n");
  ::chmod(p.c_str(), 0640);
  Ini ini = make();
  ASSERT_EQ(Ini_PutInt(ini.get(), "Remote Yield", "Tested", 5), 0);
  ASSERT_EQ(Ini_WriteToFile(ini.get(), p.c_str()), 0);
  EXPECT_EQ(slurp(p), "[Remote Yield]\r\nTested = 5\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // Only the permission bits are compared. 0640 must survive the rename of the temporary file over
  // the target.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(leftovers(p), 0);
}

TEST_F(IniFile, FailedWritesLeaveTheOldFileAndNoTemporary) {
  Ini ini = make();
  ASSERT_EQ(Ini_PutString(ini.get(), "S", "Big", std::string(100000, 'b').c_str()), 0);
  EXPECT_EQ(Ini_WriteToFile(ini.get(), (dir / "nodir" / "x.ini").c_str()), GenErrCannotOpenForWrite);
  EXPECT_FALSE(fs::exists(dir / "nodir"));

  fs::create_directories(dir / "isdir.ini" / "inner");
  EXPECT_EQ(Ini_WriteToFile(ini.get(), (dir / "isdir.ini").c_str()), GenErrCannotReplace);
  EXPECT_TRUE(fs::is_directory(dir / "isdir.ini" / "inner"));
  EXPECT_EQ(leftovers(dir / "isdir.ini"), 0);
  EXPECT_EQ(Ini_WriteToFile(ini.get(), ""), GenErrInvalidArgument);
  EXPECT_EQ(Ini_WriteToFile(nullptr, (dir / "x.ini").c_str()), GenErrInvalidArgument);

  // The disk fills up half way through the write.
  fs::path p = dir / "full.ini";
  spit(p, "[Old]\r\nx = 1\r\n");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, going past the size limit makes the write fail instead of ending the
  // process.
  auto prev = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 1000 bytes is far below the 100000-byte value, so the write fails part way through.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal handler are restored right after the call, before any EXPECT can
  // report.
  int r = Ini_WriteToFile(ini.get(), p.c_str());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, prev);
  EXPECT_EQ(r, GenErrWriteFailed);
  EXPECT_EQ(slurp(p), "[Old]\r\nx = 1\r\n");
  // The isdir.ini directory from above is the only other entry, so the failed write left no
  // temporary file.
  EXPECT_EQ(leftovers(p), 1);  // isdir.ini only
}

// Through a link the file it names is replaced and the link stays; what is no file is refused
// with its own code and left as it was. (The FIFO is never opened, so the write cannot wait on it.)
TEST_F(IniFile, WriteFollowsLinksAndRefusesWhatIsNoFile) {
  const fs::path place = dir / "yield.ini";
  const fs::path other = dir / "other";
  struct Case {
    const char* name;
    std::function<void()> put;
    int result;
    fs::path written;  // the file holding the object after a write
  };
  // Each case builds what lies at place, names the expected result and, for writes that succeed,
  // the file that should then hold the object. The loop of links sends place to other/hop and
  // back, so opening it fails.
  const Case cases[] = {
      {"a link to a file in another folder",
       [&] {
         spit(other / "real.ini", "[Old]\r\n");
         fs::create_symlink(other / "real.ini", place);
       },
       0, other / "real.ini"},
      {"a link to a file not there yet", [&] { fs::create_symlink(other / "new.ini", place); }, 0, other / "new.ini"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }, GenErrNotRegularFile, {}},
      {"a link to a device", [&] { fs::create_symlink("/dev/null", place); }, GenErrNotRegularFile, {}},
      {"a link to a folder", [&] { fs::create_symlink(other, place); }, GenErrCannotReplace, {}},
      {"a loop of links",
       [&] {
         fs::create_symlink(place, other / "hop");
         fs::create_symlink(other / "hop", place);
       },
       GenErrCannotOpenForWrite, {}},
  };
  Ini ini = make();
  ASSERT_EQ(Ini_PutInt(ini.get(), "Remote Yield", "Tested", 5), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both paths are cleared before each case so one case's links and files cannot affect the
    // next.
    fs::remove_all(place);
    fs::remove_all(other);
    fs::create_directories(other);
    c.put();
    // symlink_status does not follow links. Comparing before and after shows that a link stays a
    // link and the FIFO stays a FIFO.
    const fs::file_type before = fs::symlink_status(place).type();
    EXPECT_EQ(Ini_WriteToFile(ini.get(), place.c_str()), c.result);
    EXPECT_EQ(fs::symlink_status(place).type(), before);
    if (!c.written.empty()) {
      EXPECT_EQ(slurp(c.written), "[Remote Yield]\r\nTested = 5\r\n");
    }
    EXPECT_EQ(leftovers(place), 1);  // the other folder
    // The other folder holds the written file for the two link-to-file cases, including new.ini
    // created through the dangling link. It holds the hop link in the loop case and nothing in the
    // others. So no temporary file is left where the link points either.
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()),
              c.written.empty() ? (c.result == GenErrCannotOpenForWrite ? 1 : 0) : 1);
  }
}

TEST_F(IniFile, WindowsPathsAreMapped) {
  // RF_STATION_DRIVE_C places drive C at dir/c. The write to C:\data lands in the existing "Data"
  // directory, and the read with a different case finds the same file, so mapping ignores case.
  setenv("RF_STATION_DRIVE_C", (dir / "c").c_str(), 1);
  fs::create_directories(dir / "c" / "Data");
  Ini ini = make();
  ASSERT_EQ(Ini_PutString(ini.get(), "S", "T", "v"), 0);
  EXPECT_EQ(Ini_WriteToFile(ini.get(), "C:\\data\\mapped.ini"), 0);
  EXPECT_TRUE(fs::exists(dir / "c" / "Data" / "mapped.ini"));
  Ini back = make();
  EXPECT_EQ(Ini_ReadFromFile(back.get(), "c:\\DATA\\MAPPED.INI"), 0);
  EXPECT_EQ(get(back.get(), "s", "t"), "v");
  unsetenv("RF_STATION_DRIVE_C");
}

TEST(GeneralErrorString, EveryCodeHasItsOwnText) {
  std::set<std::string> texts;
  // Walks the codes -9 to -1: each must have its own text, so the set ends with nine entries. An
  // unknown code such as -500 gets the fallback text.
  for (int code = GenErrCannotReplace; code <= GenErrInvalidArgument; ++code) {
    std::string t = GetGeneralErrorString(code);
    EXPECT_NE(t, "Unknown error") << code;
    texts.insert(t);
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(GenErrInvalidArgument - GenErrCannotReplace + 1));
  EXPECT_STREQ(GetGeneralErrorString(-500), "Unknown error");
}

}  // namespace
