/*
 * Exercises the runtime's file layer, which takes Windows-style paths (drive letters, backslashes)
 * and maps each drive onto a host directory named by an environment variable such as
 * RF_STATION_DRIVE_C. The Files fixture points drive C at a fresh per-process temporary tree
 * before each test and removes it afterwards, so each test builds its files with std::filesystem
 * and then makes the calls under test through "C:\\..." paths. The pure text helpers (wildcard
 * matching, path splitting and joining, extension stripping) are checked from tables without the
 * fixture. The replacing writers and the openers are run against links, folders, FIFOs, devices
 * and sockets made by test_support::OddFile, with the calls that could block wrapped in
 * test_support::guarded.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "formatio.h"
#include "odd_files.h"

namespace fs = std::filesystem;

namespace {

// Matching ignores case, "?" takes exactly one character, "*" may take none, and a trailing ".*"
// also accepts a name with no dot at all; an empty pattern matches only an empty name.
TEST(Wildcard, WindowsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.hd*", "run1.hdp", true},
      {"*.hd*", "RUN1.HDC", true},
      {"*.hd*", "run1.mdb", false},
      {"*.hd*", "run1.hd", true},
      {"run1.*", "run1.hdp", true},
      {"run1.*", "Run1.dat", true},
      {"run1.*", "run1", true},          // ".*" also matches no extension
      {"run1.*", "run10.hdp", false},
      {"run1.*", "run1.a.b", true},
      {"*.*", "noext", true},
      {"*", "anything.at.all", true},
      {"r?n1.hdp", "run1.hdp", true},
      {"r?n1.hdp", "rn1.hdp", false},
      {"*1*2", "a1b1c2", true},           // backtracking past the first '1'
      {"*1*2", "a1b2c", false},
      {"run1.hdp", "run1.hdpx", false},
      {"", "", true},
      {"", "x", false},
  };
  // Each failure names the pattern and the name, so one bad row is easy to find among the others.
  for (const auto& c : cases)
    EXPECT_EQ(platform::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

// SplitPath keeps the drive with its colon and the directory with its trailing separator; a UNC
// path has no drive, and its server and share stay in the directory part.
TEST(PathTexts, SplitJoinAndExtension) {
  struct Split {
    const char* path;
    const char* drive;
    const char* dir;
    const char* file;
  } splits[] = {
      {"C:\\Data\\run1.hdp", "C:", "\\Data\\", "run1.hdp"},
      {"c:run1.hdp", "c:", "", "run1.hdp"},
      {"\\\\server\\share\\x\\y.txt", "", "\\\\server\\share\\x\\", "y.txt"},
      {"/tmp/a.b/c", "", "/tmp/a.b/", "c"},
      {"C:\\Data\\", "C:", "\\Data\\", ""},
      {"name", "", "", "name"},
      {"", "", "", ""},
  };
  for (const auto& s : splits) {
    // The buffers are sized by the library's own limits, which is what SplitPath may fill.
    char drive[MAX_DRIVENAME_LEN], dir[MAX_DIRNAME_LEN], file[MAX_FILENAME_LEN];
    SplitPath(s.path, drive, dir, file);
    EXPECT_STREQ(drive, s.drive) << s.path;
    EXPECT_STREQ(dir, s.dir) << s.path;
    EXPECT_STREQ(file, s.file) << s.path;
  }
  SplitPath("C:\\x\\y", nullptr, nullptr, nullptr);  // null buffers are skipped

  // MakePathname adds one separator only when the directory lacks one, and an empty directory
  // leaves the file name alone.
  struct Join {
    const char* dir;
    const char* file;
    const char* path;
  } joins[] = {
      {"C:\\Data", "x.dat", "C:\\Data\\x.dat"},
      {"C:\\Data\\", "x.dat", "C:\\Data\\x.dat"},
      {"/tmp/d", "x", "/tmp/d/x"},
      {"", "x", "x"},
  };
  for (const auto& j : joins) {
    char out[MAX_PATHNAME_LEN];
    EXPECT_EQ(MakePathname(j.dir, j.file, out), 0);
    EXPECT_STREQ(out, j.path);
  }
  // A path that would not fit is refused, not cut into another path.
  std::string longdir(MAX_PATHNAME_LEN - 3, 'd');
  // Prefilled with "old" so the test sees that a refusal empties the buffer. The directory has
  // MAX_PATHNAME_LEN - 3 characters; a separator and "abc" bring it to MAX_PATHNAME_LEN + 1, which
  // cannot fit with its terminator.
  char out[MAX_PATHNAME_LEN] = "old";
  EXPECT_EQ(MakePathname(longdir.c_str(), "abc", out), UtilErrInvalidPath);
  EXPECT_STREQ(out, "");

  // strip_ext cuts at the first dot of the last component, not the last dot: "run.1.dat" gives
  // "run", while dots in directory names such as "my.dir" or "a.b" are left alone.
  struct Ext {
    const char* path;
    const char* result;
  } exts[] = {
      {"C:\\my.dir\\run.dat", "C:\\my.dir\\run"},
      {"C:\\my.dir\\run", "C:\\my.dir\\run"},
      {"C:\\Data\\run.1.dat", "C:\\Data\\run"},
      {"/tmp/a.b/lot5.run1.hdp", "/tmp/a.b/lot5"},
      {"run.dat", "run"},
      {"C:run.x", "C:run"},
  };
  for (const auto& e : exts) EXPECT_EQ(platform::strip_ext(e.path), e.result) << e.path;
}

// Drive C of the Windows paths is a temporary directory.
class Files : public ::testing::Test {
 protected:
  // The process id in the name keeps concurrent test processes apart, and remove_all first clears
  // anything an earlier run with the same id left behind.
  void SetUp() override {
    root = fs::temp_directory_path() / ("files_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "c" / "Data");
    // Drive C now resolves to root/c, so "C:\\Data" is the directory made just above.
    setenv("RF_STATION_DRIVE_C", (root / "c").c_str(), 1);
  }
  // The error_code overloads keep a failed cleanup from throwing out of TearDown; every permission
  // bit is added back to root before it is removed.
  void TearDown() override {
    unsetenv("RF_STATION_DRIVE_C");
    std::error_code ec;
    fs::permissions(root, fs::perms::all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  // Binary mode keeps the bytes exactly as given, embedded NULs included.
  void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // normal, ro, hidden and dirs fill GetFirstFile's second, third, fifth and seventh attribute
  // arguments; the fourth and sixth are always 0 here. Listing stops at the first nonzero result,
  // so a search that finds nothing gives an empty list.
  std::vector<std::string> search(const char* pattern, int normal = 1, int ro = 0, int hidden = 0, int dirs = 0) {
    std::vector<std::string> names;
    char name[MAX_FILENAME_LEN];
    for (int r = GetFirstFile(pattern, normal, ro, 0, hidden, 0, dirs, name); r == 0; r = GetNextFile(name))
      names.push_back(name);
    return names;
  }
  fs::path root;
};

TEST_F(Files, MakeDirResults) {
  EXPECT_EQ(MakeDir("C:\\Data\\logs"), 0);
  EXPECT_TRUE(fs::is_directory(root / "c" / "Data" / "logs"));
  // Besides case, an existing file (not only a directory) of that name is reported as already
  // there.
  EXPECT_EQ(MakeDir("C:\\data\\LOGS"), UtilErrAlreadyExists);  // matched without regard to case
  write(root / "c" / "Data" / "file", "x");
  EXPECT_EQ(MakeDir("C:\\Data\\file"), UtilErrAlreadyExists);
  // A missing parent is not created along the way: only the last component is made.
  EXPECT_EQ(MakeDir("C:\\Data\\no\\such"), UtilErrNotFound);
  EXPECT_EQ(MakeDir(""), UtilErrInvalidPath);
  EXPECT_EQ(MakeDir(nullptr), UtilErrInvalidPath);
}

TEST_F(Files, DirectoryAndDrive) {
  char saved[MAX_PATHNAME_LEN], now[MAX_PATHNAME_LEN];
  ASSERT_EQ(GetDir(saved), 0);
  ASSERT_EQ(SetDir("C:\\Data"), 0);
  ASSERT_EQ(GetDir(now), 0);
  // canonical resolves any link in the temporary directory's path, so the comparison holds when
  // the temporary directory is reached through one.
  EXPECT_EQ(fs::path(now), fs::canonical(root / "c" / "Data"));
  EXPECT_EQ(SetDir("C:\\Nowhere"), UtilErrNotFound);
  EXPECT_EQ(SetDir(saved), 0);  // the host path it gave is taken back

  // Drives count from 0 for A, so C is 2; 'Q' - 'A' is 16, and 26 is one past Z.
  int drive = -1, count = 0;
  ASSERT_EQ(GetDrive(&drive, &count), 0);
  EXPECT_EQ(drive, 2);
  EXPECT_GE(count, 3);
  EXPECT_EQ(SetDrive(2), 0);
  EXPECT_EQ(SetDrive(26), -1);
  EXPECT_EQ(SetDrive(-1), -1);
  // A drive whose variable names a directory that does not exist is refused like an unmapped one.
  setenv("RF_STATION_DRIVE_Q", (root / "none").c_str(), 1);
  EXPECT_EQ(SetDrive('Q' - 'A'), -1);  // no host directory behind it
  unsetenv("RF_STATION_DRIVE_Q");
  // A null count is accepted, and the three refused SetDrive calls left drive C current.
  GetDrive(&drive, nullptr);
  EXPECT_EQ(drive, 2);
}

TEST_F(Files, SearchListsMatchesInOrderWithTheirAttributes) {
  fs::path d = root / "c" / "Data";
  // The names differ by extension case, by a missing extension, by a longer stem ("run10"), by
  // capitals and by a leading dot, so each filter has something to reject.
  for (const char* n : {"run1.hdp", "run1.HDC", "run1", "run10.hdp", "Run1.dat", ".run1.hidden"}) write(d / n, n);
  fs::create_directory(d / "run1.dir");
  write(d / "run1.ro", "ro");
  // With every write bit removed the file counts as read-only, and it is listed only when the
  // read-only flag is set.
  fs::permissions(d / "run1.ro", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  using V = std::vector<std::string>;
  // The order ignores case: "run1" sorts before "Run1.dat" as its prefix, though "R" comes before
  // "r" in bytes. The directory, the hidden file, the read-only file and "run10.hdp" are left out.
  EXPECT_EQ(search("C:\\Data\\run1.*"), (V{"run1", "Run1.dat", "run1.HDC", "run1.hdp"}));
  EXPECT_EQ(search("C:\\Data\\run1.*", 1, 1), (V{"run1", "Run1.dat", "run1.HDC", "run1.hdp", "run1.ro"}));
  // With normal files turned off and directories on, only the directory is left.
  EXPECT_EQ(search("C:\\Data\\run1.*", 0, 0, 0, 1), V{"run1.dir"});
  // A leading dot makes a file hidden, so it is listed only with the hidden flag.
  EXPECT_EQ(search("C:\\Data\\.run1*", 1, 0, 1), V{".run1.hidden"});
  EXPECT_EQ(search("C:\\Data\\*.hd*"), (V{"run1.HDC", "run1.hdp", "run10.hdp"}));
  EXPECT_TRUE(search("C:\\Data\\*.mdb").empty());
  EXPECT_TRUE(search("C:\\Nowhere\\*.*").empty());

  char name[MAX_FILENAME_LEN];
  // After a search that matched nothing GetNextFile still answers UtilErrNotFound; after a pattern
  // refused as invalid there is no search at all, hence UtilErrNoSearch.
  EXPECT_EQ(GetFirstFile("C:\\Data\\*.mdb", 1, 0, 0, 0, 0, 0, name), UtilErrNotFound);
  EXPECT_EQ(GetNextFile(name), UtilErrNotFound);
  EXPECT_EQ(GetFirstFile("", 1, 0, 0, 0, 0, 0, name), UtilErrInvalidPath);
  EXPECT_EQ(GetNextFile(name), UtilErrNoSearch);
}

TEST_F(Files, CopySizeAndDelete) {
  fs::path d = root / "c" / "Data";
  std::string big(200000, 'x');
  big[1234] = '\0';  // binary content survives
  write(d / "a.dat", big);
  // The copy is checked byte for byte, so the NUL at offset 1234 must come through.
  ASSERT_EQ(CopyFile("C:\\Data\\a.dat", "C:\\Data\\b.dat"), 0);
  EXPECT_EQ(read(d / "b.dat"), big);
  long size = 0;
  ASSERT_EQ(GetFileSize("C:\\Data\\b.dat", &size), 0);
  EXPECT_EQ(size, 200000);

  write(d / "c.dat", "short");
  ASSERT_EQ(CopyFile("C:\\Data\\c.dat", "C:\\Data\\b.dat"), 0);  // replaces the target
  EXPECT_EQ(read(d / "b.dat"), "short");

  // The target's case differs from the source's but names the same file, so it is refused as the
  // same file rather than copied onto itself.
  struct Fail {
    const char* src;
    const char* dst;
    int code;
  } fails[] = {
      {"C:\\Data\\missing.dat", "C:\\Data\\x.dat", UtilErrNotFound},
      {"C:\\Data\\a.dat", "C:\\Data\\no\\x.dat", UtilErrNotFound},
      {"C:\\Data\\a.dat", "C:\\DATA\\A.DAT", UtilErrSameFile},
      {"C:\\Data", "C:\\x.dat", UtilErrIsDirectory},
      {"C:\\Data\\a.dat", "C:\\Data", UtilErrIsDirectory},
      {"", "C:\\x", UtilErrInvalidPath},
  };
  for (const auto& f : fails) EXPECT_EQ(CopyFile(f.src, f.dst), f.code) << f.src << " -> " << f.dst;
  EXPECT_EQ(read(d / "a.dat"), big);  // a refused copy onto itself leaves the file whole
  // No half-written temporary file is left behind.
  for (const auto& e : fs::directory_iterator(d))
    EXPECT_EQ(e.path().filename().string().find(".~copy"), std::string::npos) << e.path();

  // GetFileSize, DeleteFile and CopyFile all refuse a directory with the same code rather than
  // acting on it.
  EXPECT_EQ(GetFileSize("C:\\Data\\missing.dat", &size), UtilErrNotFound);
  EXPECT_EQ(GetFileSize("C:\\Data", &size), UtilErrIsDirectory);
  EXPECT_EQ(DeleteFile("C:\\Data\\b.dat"), 0);
  EXPECT_FALSE(fs::exists(d / "b.dat"));
  EXPECT_EQ(DeleteFile("C:\\Data\\b.dat"), UtilErrNotFound);
  EXPECT_EQ(DeleteFile("C:\\Data"), UtilErrIsDirectory);
  EXPECT_TRUE(fs::is_directory(d));
}

TEST_F(Files, AReplacementReachesItsPathOnlyWhole) {
  fs::path d = root / "c" / "Data";
  write(d / "img.bmp", "old picture");
  // The explicit length keeps the NUL, line feed and high byte; built from the literal alone the
  // string would end at the NUL.
  const std::string bytes("BM\0\n#9\xff", 8);
  {
    platform::ReplacementFile f;
    ASSERT_EQ(f.create("C:\\Data\\img.bmp"), 0);
    // Written in two halves so the check in between sees a partly written replacement.
    EXPECT_EQ(f.file().write(bytes.data(), 4), 0);
    EXPECT_EQ(read(d / "img.bmp"), "old picture");  // nothing shows before the commit
    EXPECT_EQ(f.file().write(bytes.data() + 4, 4), 0);
    EXPECT_EQ(f.commit(), 0);
  }
  EXPECT_EQ(read(d / "img.bmp"), bytes);
  {
    platform::ReplacementFile f;
    ASSERT_EQ(f.create("C:\\Data\\img.bmp"), 0);
    f.file().write("half", 4);
  }  // dropped without a commit
  EXPECT_EQ(read(d / "img.bmp"), bytes);
  // When create fails because the directory is missing, write and commit on that object fail too
  // instead of acting on nothing.
  platform::ReplacementFile nowhere;
  EXPECT_NE(nowhere.create("C:\\Data\\no\\img.bmp"), 0);
  EXPECT_NE(nowhere.file().write("x", 1), 0);
  EXPECT_NE(nowhere.commit(), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
  // Only img.bmp remains: neither the dropped replacement nor the failed one left a temporary file
  // beside it.
  EXPECT_EQ(names, std::vector<std::string>{"img.bmp"});
}

// The two writers that replace a file (CopyFile's target, ReplacementFile) take what is in its
// place alike: through links the file they name is replaced and the links stay; what is no file
// is refused, with the openers' reason, and left as it was; nothing is left beside either.
TEST_F(Files, ReplacingWritersFollowLinksAndRefuseWhatIsNoFile) {
  using test_support::OddKind;
  const fs::path d = root / "c" / "Data";
  const fs::path place = d / "f.bin";  // C:\Data\f.bin
  const fs::path other = root / "other";
  std::unique_ptr<test_support::OddFile> odd;
  // Returns a callable so each odd file is made when its case runs, not when the table is built;
  // odd keeps it alive through both writers' calls. ASSERT_TRUE inside only returns from that
  // callable, though the failure still counts.
  auto make = [&](OddKind k) {
    return [&, k] {
      odd = std::make_unique<test_support::OddFile>(k, place);
      ASSERT_TRUE(odd->ok());
    };
  };
  struct Case {
    const char* name;
    std::function<void()> put;
    int result;
    const char* why;        // ReplacementFile::create's reason of a refusal
    fs::path written;       // the file that holds the new bytes after a write
  };
  const Case cases[] = {
      {"nothing", [] {}, 0, "", place},
      {"a regular file", [&] { write(place, "old"); }, 0, "", place},
      {"a chain of links, one relative, to a file in another folder",
       [&] {
         write(other / "f.bin", "old");
         // The relative target "f.bin" resolves against the link's own folder, so hop names
         // other/f.bin and place reaches it in two hops.
         fs::create_symlink("f.bin", other / "hop");
         fs::create_symlink(other / "hop", place);
       },
       0, "", other / "f.bin"},
      {"a link to a file not there yet", [&] { fs::create_symlink(other / "new.bin", place); }, 0, "",
       other / "new.bin"},
      {"a link into a folder that is not there", [&] { fs::create_symlink(other / "no" / "new.bin", place); },
       UtilErrNotFound, "No such file or directory", {}},
      {"a loop of links",
       [&] {
         fs::create_symlink(place, other / "hop");
         fs::create_symlink(other / "hop", place);
       },
       UtilErrIO, "Too many levels of symbolic links", {}},
      {"a link to a folder", [&] { fs::create_symlink(other, place); }, UtilErrIsDirectory, "Is a directory", {}},
      {"a folder", make(OddKind::directory), UtilErrIsDirectory, "Is a directory", {}},
      {"a FIFO", make(OddKind::fifo), UtilErrNotRegular, "Not a regular file (a FIFO)", {}},
      {"/dev/zero", make(OddKind::dev_zero), UtilErrNotRegular, "Not a regular file (a character device)", {}},
      {"a socket", make(OddKind::socket), UtilErrNotRegular, "Not a regular file (a socket)", {}},
  };
  write(d / "source.bin", std::string("new\0bytes", 9));
  for (const Case& c : cases) {
    // Every case runs once through CopyFile and once through ReplacementFile, each starting from
    // an empty place and a fresh other folder.
    for (const bool copy : {true, false}) {
      SCOPED_TRACE(std::string(copy ? "CopyFile" : "ReplacementFile") + " with " + c.name + " in its place");
      odd.reset();
      fs::remove_all(place);
      fs::remove_all(other);
      fs::create_directories(other);
      c.put();
      // symlink_status does not follow links, so a link is recorded as a link and can be checked
      // to still be one afterwards.
      const fs::file_type before = fs::symlink_status(place).type();
      // Guarded: a writer that opened the FIFO would wait for a reader.
      const test_support::Guarded g = test_support::guarded([&] {
        // CopyFile gives no reason text, so its result ends at "|" and the expected reason is
        // empty for the copy pass.
        if (copy) return std::to_string(CopyFile("C:\\Data\\source.bin", "C:\\Data\\f.bin")) + "|";
        platform::ReplacementFile r;
        std::string why;
        int e = r.create("C:\\Data\\f.bin", &why);
        // Each step runs only while the previous one returned 0, so the first failure is the one
        // reported.
        if (e == 0 && (e = r.file().write(std::string("new\0bytes", 9))) == 0) e = r.commit();
        return std::to_string(e) + "|" + why;
      });
      ASSERT_TRUE(g.returned) << g.result;
      EXPECT_EQ(g.result, std::to_string(c.result) + "|" + (copy ? "" : c.why));
      // What was there stays of its kind (a link stays a link), and no new file is left over.
      if (before != fs::file_type::not_found) {
        EXPECT_EQ(fs::symlink_status(place).type(), before);
      }
      if (!c.written.empty()) {
        EXPECT_EQ(read(c.written), std::string("new\0bytes", 9));
      }
      std::vector<std::string> left;
      for (const fs::path& folder : {d, other})
        for (const auto& e : fs::directory_iterator(folder))
          if (e.path().filename().string().find(".~") != std::string::npos) left.push_back(e.path().string());
      EXPECT_TRUE(left.empty()) << left[0];
    }
  }
}

// A replacement keeps the permissions of the file it replaces, and what is put in the file's
// place while the new one is written is judged again at the commit: a FIFO there is refused and
// stays, and the new file goes.
TEST_F(Files, AReplacementKeepsTheModeAndJudgesTheTargetAgainAtItsCommit) {
  const fs::path place = root / "c" / "Data" / "state.bin";
  write(place, "old");
  // Mode 0640 differs from what a new file would usually get, so keeping it shows the mode was
  // copied.
  fs::permissions(place, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    platform::ReplacementFile r;
    ASSERT_EQ(r.create("C:\\Data\\state.bin"), 0);
    ASSERT_EQ(r.file().write("new"), 0);
    ASSERT_EQ(r.commit(), 0);
  }
  EXPECT_EQ(read(place), "new");
  EXPECT_EQ(fs::status(place).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  platform::ReplacementFile r;
  ASSERT_EQ(r.create("C:\\Data\\state.bin"), 0);
  ASSERT_EQ(r.file().write("newer"), 0);
  // The FIFO is put in place after create and before commit, so only a check made at the commit
  // can see it.
  fs::remove(place);
  test_support::OddFile fifo(test_support::OddKind::fifo, place);
  ASSERT_TRUE(fifo.ok());
  EXPECT_EQ(r.commit(), UtilErrNotRegular);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(place)));
  // One entry left: the FIFO stays and the new file was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "c" / "Data"), fs::directory_iterator()), 1);
}

TEST_F(Files, CopyIntoAReadOnlyDirectoryFailsCleanly) {
  // Root is not refused by permission bits, so the expected refusals could not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  fs::path d = root / "c" / "Data";
  fs::create_directory(d / "locked");
  write(d / "a.dat", "data");
  // Read and search only: names inside can be opened, but nothing can be created there.
  fs::permissions(d / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(CopyFile("C:\\Data\\a.dat", "C:\\Data\\locked\\a.dat"), UtilErrAccessDenied);
  EXPECT_EQ(MakeDir("C:\\Data\\locked\\sub"), UtilErrAccessDenied);
}

TEST_F(Files, PathWithin) {
  fs::create_directories(root / "c" / "arch" / "PN1");
  fs::create_directories(root / "c" / "archive2");
  // The link sits inside arch but leads to Data, so a path through it ends outside the root.
  fs::create_symlink(root / "c" / "Data", root / "c" / "arch" / "link");
  fs::create_symlink(root / "c" / "Data" / "none.dat", root / "c" / "arch" / "dangling");
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {
      {"C:\\arch\\PN1\\1_x.dat", true},
      {"C:\\arch\\new\\x.dat", true},  // not there yet: judged by its parents
      {"C:\\arch", true},
      {"C:\\arch\\..\\Data\\x", false},
      {"C:\\..\\..\\..\\arch\\x", true},  // ".." stops at the drive's root
      {"C:\\archive2\\x", false},      // a sibling with the same beginning
      {"C:\\arch\\link\\x", false},    // a link out of the root
      {"C:\\arch\\dangling", false},   // one that names no file yet, out of the root
      {"", false},
  };
  // Each path is judged against the root "C:\\arch" after mapping; a sibling such as "archive2"
  // must not pass on its shared beginning.
  for (const auto& c : cases) EXPECT_EQ(platform::path_within(c.path, "C:\\arch"), c.inside) << c.path;
}

// What is in a file's place decides whether it is opened: a regular file (up to its bound) is,
// anything else is refused without waiting on it, with the reason. Each opening runs guarded: one
// that waits on the FIFO fails the case instead of hanging the test.
TEST_F(Files, OnlyRegularFilesAreOpened) {
  using test_support::OddKind;
  const fs::path place = root / "c" / "Data" / "f.txt";
  // Files bigger than 1024 bytes are refused by the bounded read, hence "1 KiB" in the expected
  // reason.
  constexpr std::size_t kBound = 1024;
  std::unique_ptr<test_support::OddFile> odd;
  auto make = [&](OddKind k) {
    return [&, k] {
      odd = std::make_unique<test_support::OddFile>(k, place, kBound);
      ASSERT_TRUE(odd->ok());
    };
  };
  struct Case {
    const char* name;
    std::function<void()> put;
    std::string read;  // read_regular_file with the bound: "result|reason|bytes read"
    int append;        // open_regular_stream "a", no bound
  };
  // A file of exactly kBound bytes is read whole, so the bound is inclusive.
  const Case cases[] = {
      {"a regular file at its bound", [&] { write(place, std::string(kBound, 'x')); }, "0||1024", 0},
      {"a link to a regular file",
       [&] {
         write(root / "c" / "target.txt", "x");
         fs::create_symlink(root / "c" / "target.txt", place);
       },
       "0||1", 0},
      {"nothing", [] {}, "-1|No such file or directory|0", 0},
      {"a FIFO", make(OddKind::fifo), "-11|Not a regular file (a FIFO)|0", UtilErrNotRegular},
      {"/dev/zero", make(OddKind::dev_zero), "-11|Not a regular file (a character device)|0", UtilErrNotRegular},
      {"a socket", make(OddKind::socket), "-11|Not a regular file (a socket)|0", UtilErrNotRegular},
      {"a directory", make(OddKind::directory), "-7|Is a directory|0", UtilErrIsDirectory},
      {"a file past the bound", make(OddKind::too_large),
       "-12|File too large (more than 1 KiB, the most such a file may hold)|0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    odd.reset();
    fs::remove_all(place);
    c.put();
    const test_support::Guarded read = test_support::guarded([&] {
      std::string text, why;
      const int e = platform::read_regular_file(place.string(), kBound, text, &why);
      return std::to_string(e) + "|" + why + "|" + std::to_string(text.size());
    });
    ASSERT_TRUE(read.returned) << read.result;
    EXPECT_EQ(read.result, c.read);
    const test_support::Guarded append = test_support::guarded([&] {
      int e = 0;
      // A bound of 0 means no bound; the result is reported through e, and any stream that was
      // opened is closed at once.
      std::FILE* f = platform::open_regular_stream(place.string(), "a", 0, &e);
      if (f) std::fclose(f);
      return std::to_string(e);
    });
    ASSERT_TRUE(append.returned) << append.result;
    EXPECT_EQ(append.result, std::to_string(c.append));
  }
}

// The other openers refuse a FIFO alike: the copy's source, a binary file for reading or writing;
// a descriptor that was opened is left blocking, as a plain open leaves it.
TEST_F(Files, CopiesAndBinaryFilesRefuseAFifo) {
  const fs::path fifo = root / "c" / "Data" / "run.hdp";
  test_support::OddFile odd(test_support::OddKind::fifo, fifo);
  ASSERT_TRUE(odd.ok());
  const test_support::Guarded r = test_support::guarded([&] {
    platform::BinaryFile in, out;
    std::string why;
    return std::to_string(CopyFile("C:\\Data\\run.hdp", "C:\\Data\\copy.hdp")) + " " +
           std::to_string(in.open_read("C:\\Data\\run.hdp", &why)) + " " + why + " " +
           std::to_string(out.create("C:\\Data\\run.hdp"));
  });
  ASSERT_TRUE(r.returned) << r.result;
  // The copy, the read opener and the create all refuse the FIFO, and only the read opener reports
  // a reason.
  EXPECT_EQ(r.result, "-11 -11 Not a regular file (a FIFO) -11");
  EXPECT_FALSE(fs::exists(root / "c" / "Data" / "copy.hdp"));
  // A caller with the type in hand words it as the openers do.
  EXPECT_EQ(platform::not_regular_text(fs::status(fifo).type()), "Not a regular file (a FIFO)");

  write(root / "c" / "Data" / "a.txt", "x");
  // A regular file is opened and its descriptor returned for the flag checks below.
  const int fd = platform::open_regular((root / "c" / "Data" / "a.txt").string(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  // The descriptor is close-on-exec, so a child started by exec does not inherit it.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

}  // namespace
