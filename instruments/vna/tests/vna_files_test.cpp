// Learn strings, calibrations and calibration kits through host files and the PNA's own disk.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "clock.h"
#include "faults.h"
#include "test_files.h"
#include "vna_fixture.h"

namespace fs = std::filesystem;

namespace {

class VnaFiles : public VnaTest {
 protected:
  void SetUp() override {
    VnaTest::SetUp();
    // The folder name carries the process id, so two test processes running at once each get their
    // own folder.
    dir = fs::temp_directory_path() / ("vna_files_" + std::to_string(::getpid()));
    // Tests call SetUp again inside one test to start a fresh case without TearDown, so the folder
    // is emptied here first. files_in_dir then counts only the current case's files.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The folder and every file the test left in it go before the base fixture is torn down.
    fs::remove_all(dir);
    VnaTest::TearDown();
  }
  // Only builds the full path inside the test folder; no file is created, which the missing-file
  // cases rely on.
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string write_file(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps NUL bytes and line feeds as given. The temporary stream is closed at the
    // end of this statement, so the bytes are on disk before the path is returned.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return path(name);
  }
  // The file's first `lines` lines and the bytes after them.
  static std::pair<std::vector<std::string>, std::string> split_file(const std::string& bytes, int lines) {
    // Head collects at most `lines` lines, each without its line feed.
    std::vector<std::string> head;
    std::size_t at = 0;
    for (int k = 0; k < lines; ++k) {
      const std::size_t nl = bytes.find('\n', at);
      // A last line with no line feed ends the split early, so head can come back shorter than
      // asked; callers assert its size. For example, "a\nb\nrest" with 2 gives {"a", "b"} and
      // "rest".
      if (nl == std::string::npos) break;
      head.push_back(bytes.substr(at, nl - at));
      at = nl + 1;
    }
    // The rest is returned byte for byte, so a binary block after the header lines can be compared
    // whole.
    return {head, bytes.substr(at)};
  }
  static bool looks_like(const std::string& s, const char* pattern) {
    // The lengths must match exactly, so "1-01-2024" does not match "99-99-9999".
    if (s.size() != std::strlen(pattern)) return false;
    // A '9' in the pattern stands for any digit and every other character must match itself. The
    // cast to unsigned char keeps bytes above 127 valid for std::isdigit.
    for (std::size_t k = 0; k < s.size(); ++k)
      if (pattern[k] == '9' ? !std::isdigit(static_cast<unsigned char>(s[k])) : s[k] != pattern[k]) return false;
    return true;
  }
  // Counts every entry in the test folder. A count of one after a failed save shows that no
  // partial or extra file was left beside the kept one.
  std::size_t files_in_dir() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  fs::path dir;
};

}  // namespace

TEST_F(VnaFiles, LearnStringsSaveAndRecallByteForByte) {
  struct Case {
    const char* target;
    int type;
    const char* description;
    bool lf;  // the analyzer sends a line feed after its blocks (else END on their last byte)
  };
  // The 8720d is opened with type 8722, and two cases ask the simulator for a line feed after each
  // block.
  const Case cases[] = {{"8753es", 8753, "amplifier, 1 to 2 GHz", false},
                        {"8720d", 8722, "", false},
                        {"8510c", 8510, "8510 set-up", false},
                        {"8753es?block_lf=1", 8753, "with a line feed", true},
                        {"8510c?block_lf=1", 8510, "8510 set-up", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // A fresh fixture and an empty folder for each case, so only this case's file is there for
    // files_in_dir.
    SetUp();
    VnaInstrument vna = identified(c.target, c.type);
    // A 1 to 2 GHz, 401-point sweep, so the learn string saved here differs from the 11-point
    // set-up made before the recall.
    auto& analyzer = *sim::vna::sim_vna_of(inst.get());
    sim::vna::Sweep s = analyzer.sweep();
    s.start_hz = 1e9;
    s.stop_hz = 2e9;
    s.points = 401;
    analyzer.set_sweep(s);
    const std::string file = path("state.lrn");
    // The save writes the description, a date line and a time line, then the block exactly as it
    // was received.
    ASSERT_EQ(SaveLearnStringToFile(&vna, file.c_str(), c.description), 0);
    const std::string learn = analyzer.learn_string();
    ASSERT_GT(learn.find('\0'), 0u);
    auto [head, rest] = split_file(test_support::slurp(file), 3);
    ASSERT_EQ(head.size(), 3u);
    EXPECT_EQ(head[0], c.description);
    // Only the shape of the date and the time is checked, not their value.
    EXPECT_TRUE(looks_like(head[1], "99-99-9999")) << head[1];
    EXPECT_TRUE(looks_like(head[2], "99:99:99")) << head[2];
    // When the analyzer sends a line feed after its block, the file keeps it as well.
    const std::string block = analyzer_block(learn) + (c.lf ? "\n" : "");
    EXPECT_EQ(rest, block) << "the block as the analyzer sent it";
    EXPECT_EQ(files_in_dir(), 1u);

    // Another set-up on the analyzer, then the recall puts the saved one back.
    s.points = 11;
    // Changing to 11 points before the recall lets the 401 points checked below prove that the
    // file was loaded.
    analyzer.set_sweep(s);
    // From here sent() is expected to hold only the recall's commands.
    forget();
    char description[VNA_DESCRIPTION_LEN];
    // The buffer is filled with 'x' so the string comparison shows the recall wrote a terminated
    // description rather than leaving old bytes.
    std::memset(description, 'x', sizeof description);
    ASSERT_EQ(RecallLearnStringFromFile(&vna, file.c_str(), description), 0);
    EXPECT_STREQ(description, c.description);
    EXPECT_EQ(analyzer.learn_string(), learn);
    EXPECT_EQ(analyzer.sweep().points, 401);
    // The 8510 gets the load command and the block as two messages, with no ";CONT" and no
    // completion query.
    if (c.type == 8510) {
      EXPECT_EQ(sent(), (Commands{"FORM1;INPULEAS", analyzer_block(learn)}));
    } else if (c.lf && test_support::over_the_wire()) {
      // One transfer, NUL bytes and all. On a line-framed stream the line feed after the block
      // ends the message there, and ";CONT" is one of its own.
      EXPECT_EQ(sent(), (Commands{"FORM1;", "INPULEAS" + analyzer_block(learn), ";CONT", "OPC?;WAIT;"}));
    } else {
      // The other analyzers get the block inside one "INPULEAS" message ending in ";CONT", then
      // "OPC?;WAIT;", whose reply is waited for.
      EXPECT_EQ(sent(), (Commands{"FORM1;", "INPULEAS" + block + ";CONT", "OPC?;WAIT;"}));
    }
    EXPECT_TRUE(popups().empty());
  }
}

TEST_F(VnaFiles, AFailedSaveKeepsThePreviousFile) {
  VnaInstrument vna = identified("8753es", 8753);
  const std::string file = path("keep.lrn");
  ASSERT_EQ(SaveLearnStringToFile(&vna, file.c_str(), "good"), 0);
  const std::string good = test_support::slurp(file);

  // A learn string longer than the 10000-byte buffer: refused, not cut.
  SetUp();
  // The simulator's learn string is 12000 bytes here.
  VnaInstrument big = identified("8753es?learn=12000", 8753);
  const std::string kept = write_file("keep.lrn", good);
  // The save is refused with -1, and the popup names the 8753/8722 family.
  EXPECT_EQ(SaveLearnStringToFile(&big, kept.c_str(), "too big"), -1);
  EXPECT_EQ(popup_texts(), Commands{"SaveLearnStringToFile: Error reading Learn String from 8753/8722\n"});
  EXPECT_EQ(test_support::slurp(kept), good);
  EXPECT_EQ(files_in_dir(), 1u) << "no partial file left beside it";

  // An analyzer that stops answering.
  SetUp();
  // The wrapper lets the test inject faults into the bench 8722es after it has been opened.
  auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("8722es"));
  attach("faulty", faulty);
  VnaInstrument quiet = open(8722);
  // The same path as `kept`, written again because SetUp emptied the folder.
  write_file("keep.lrn", good);
  // With the silent fault the analyzer stops answering, so the learn-string read fails and the old
  // file stays.
  faulty->inject(sim::Fault::silent);
  EXPECT_EQ(SaveLearnStringToFile(&quiet, kept.c_str(), "no answer"), -1);
  EXPECT_EQ(test_support::slurp(kept), good);
  EXPECT_EQ(files_in_dir(), 1u);
  // With fail_write every write fails, so the kit and calibration saves return -1 before replacing
  // the file.
  faulty->inject(sim::Fault::fail_write);
  EXPECT_EQ(SaveCalKitToFile(&quiet, kept.c_str()), -1);
  EXPECT_EQ(SaveBinaryCalToFile(&quiet, kept.c_str(), "x"), -1);
  EXPECT_EQ(test_support::slurp(kept), good);
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(VnaFiles, CalibrationsOfTwelveArraysAndOfOne) {
  struct Case {
    const char* cal;
    int index;
    int arrays;
  };
  // The index is the calibration type's position in the query order checked in the next test:
  // CALIRESP 0, CALIRAI 1, CALIS111 2, CALIS221 3, CALIFUL2 4, CALIONE2 5. Arrays is how many
  // blocks that type carries.
  const Case cases[] = {{"CALIFUL2", 4, 12}, {"CALIRESP", 0, 1}, {"CALIS221", 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cal);
    SetUp();
    VnaInstrument from = identified(std::string("8753es?points=201&cal=") + c.cal, 8753);
    const sim::vna::Calibration cal = sim::vna::sim_vna_of(inst.get())->calibration();
    ASSERT_EQ(static_cast<int>(cal.arrays.size()), c.arrays);
    const std::string file = path("two-port.cal");
    ASSERT_EQ(SaveBinaryCalToFile(&from, file.c_str(), "port 1 and 2"), 0);
    // The eight header lines are: an unchecked first line, the description, the calibration type,
    // the date, the time, the type index, the point count and the array count. The arrays follow
    // as blocks with nothing between them.
    auto [head, rest] = split_file(test_support::slurp(file), 8);
    ASSERT_EQ(head.size(), 8u);
    EXPECT_EQ(head[1], "port 1 and 2");
    EXPECT_EQ(head[2], c.cal);
    EXPECT_TRUE(looks_like(head[3], "99-99-9999"));
    EXPECT_EQ(head[5], std::to_string(c.index));
    EXPECT_EQ(head[6], "201");
    EXPECT_EQ(head[7], std::to_string(c.arrays));
    std::string arrays;
    for (const std::string& a : cal.arrays) arrays += analyzer_block(a);
    EXPECT_EQ(rest, arrays);

    // Onto an analyzer without a calibration.
    on_bench("8722es?points=11");
    // The target is an 11-point 8722es, so the "POIN201" sent on recall is what sets it to the
    // file's point count.
    auto& to = *sim::vna::sim_vna_of(inst.get());
    VnaInstrument vna = open(8722);
    forget();
    char description[VNA_DESCRIPTION_LEN];
    ASSERT_EQ(RecallBinaryCalFromFile(&vna, file.c_str(), description), 0);
    EXPECT_STREQ(description, "port 1 and 2");
    EXPECT_EQ(to.calibration().type, c.cal);
    EXPECT_EQ(to.calibration().arrays, cal.arrays);
    // "HOLD;FORM1;POIN201;" and the calibration type go in one message, before any array.
    Commands expected = {"FORM1", std::string("HOLD;FORM1;POIN201;") + c.cal};
    // Each array is sent as "INPUCALC" with a two-digit number counted from 1, so CALIS221 sends
    // INPUCALC01 to INPUCALC03.
    for (int k = 1; k <= c.arrays; ++k)
      expected.push_back(StrPrintfC("INPUCALC%02d", k) + analyzer_block(cal.arrays[static_cast<std::size_t>(k - 1)]));
    // "SAVC;CONT" then a completion query close the recall.
    expected.insert(expected.end(), {"SAVC;CONT", "OPC?;WAIT;"});
    EXPECT_EQ(sent(), expected);
    // Exactly one wait of 0.1 is recorded on the test clock during the recall.
    EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.1});
  }
}

TEST_F(VnaFiles, ASaveWithoutACalibrationWritesNoFile) {
  VnaInstrument vna = identified("8753es", 8753);
  EXPECT_EQ(SaveBinaryCalToFile(&vna, path("none.cal").c_str(), "x"), -1);
  EXPECT_EQ(popup_texts(), Commands{"SaveBinaryCalToFile:\nNo calibration present."});
  EXPECT_EQ(files_in_dir(), 0u);
  // Each of the six calibration types is asked about in turn. Only when none is on does the save
  // report no calibration and create no file.
  EXPECT_EQ(sent(), (Commands{"CALIRESP?", "CALIRAI?", "CALIS111?", "CALIS221?", "CALIFUL2?", "CALIONE2?"}));

  // Arrays that do not come whole (the sweep has more points than the calibration) keep the
  // previous file.
  SetUp();
  VnaInstrument cal = identified("8753es?points=11&cal=CALIS111", 8753);
  auto& analyzer = *sim::vna::sim_vna_of(inst.get());
  sim::vna::Sweep s = analyzer.sweep();
  // The calibration was taken at 11 points, and the sweep now has 21, so the first of CALIS111's
  // three arrays does not come whole.
  s.points = 21;
  analyzer.set_sweep(s);
  const std::string kept = write_file("old.cal", "previous calibration");
  EXPECT_EQ(SaveBinaryCalToFile(&cal, kept.c_str(), "x"), -1);
  EXPECT_EQ(popup_texts(), Commands{"SaveBinaryCalToFile: error reading calibration array 1 of 3 from the analyzer.\n"});
  EXPECT_EQ(test_support::slurp(kept), "previous calibration");
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(VnaFiles, CalibrationFilesWithBadHeadersAreRefused) {
  // These 70 zero bytes are as long as one 11-point array block (66 data bytes plus the 4-byte
  // "#A" header) but they are no block.
  const std::string arrays = std::string(6 * 11 + 4, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    const char* popup;
  };
  const char kHeader[] = "RecallBinaryCalFromFile: unable to read header info.\n";
  const char kArrays[] = "RecallBinaryCalFromFile: unable to read calibration arrays.\n";
  // The 30004 bytes match a 5000-point array in the same layout. "arrays not the type's" gives
  // index 4 (twelve arrays) with a count of 1. "the second array no block" pads text to a block's
  // length, so command text in a file is refused rather than sent.
  const Case cases[] = {
      {"points beyond the buffer", "t\nd\nx\n01-01-2024\n10:00:00\n0\n5000\n1\n" + std::string(30004, 'a'), kHeader},
      {"no points", "t\nd\nx\n01-01-2024\n10:00:00\n0\n0\n1\n", kHeader},
      {"type index 6", "t\nd\nx\n01-01-2024\n10:00:00\n6\n11\n12\n" + arrays, kHeader},
      {"arrays not the type's", "t\nd\nx\n01-01-2024\n10:00:00\n4\n11\n1\n" + arrays, kHeader},
      {"a number that is not", "t\nd\nx\n01-01-2024\n10:00:00\nfour\n11\n12\n", kHeader},
      {"header cut short", "t\nd\nx\n", kHeader},
      {"an array cut short", "t\nd\nx\n01-01-2024\n10:00:00\n0\n11\n1\n" + arrays.substr(1), kArrays},
      {"an array that is no block", "t\nd\nx\n01-01-2024\n10:00:00\n0\n11\n1\n" + arrays, kArrays},
      {"an array of another length", "t\nd\nx\n01-01-2024\n10:00:00\n0\n11\n1\n" +
                                        analyzer_block(std::string(60, '\0')) + std::string(6, '\0'),
       kArrays},
      {"the second array no block",
       "t\nd\nx\n01-01-2024\n10:00:00\n1\n11\n2\n" + analyzer_block(std::string(66, '\0')) +
           "X;POIN11;" + std::string(61, ' '),
       kArrays},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    VnaInstrument vna = identified("8753es", 8753);
    const std::string file = write_file("bad.cal", c.bytes);
    char description[VNA_DESCRIPTION_LEN] = "";
    EXPECT_EQ(RecallBinaryCalFromFile(&vna, file.c_str(), description), -1);
    EXPECT_EQ(popup_texts(), Commands{c.popup});
    // For every bad file only the format command reaches the analyzer; nothing from the file is
    // sent.
    EXPECT_EQ(sent(), Commands{"FORM1"}) << "no array sent";
  }
  // A file that is not there.
  SetUp();
  VnaInstrument vna = identified("8753es", 8753);
  // A null description pointer is passed where the open fails before any description could be
  // written.
  EXPECT_EQ(RecallBinaryCalFromFile(&vna, path("missing.cal").c_str(), nullptr), -1);
  EXPECT_EQ(popup_texts(), Commands{"RecallBinaryCalFromFile: unable to open file '" + path("missing.cal") + "'.\n"});
}

TEST_F(VnaFiles, LearnStringFilesWithBadContentsAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* popup;  // after the label
  };
  // "a block beyond 10000 bytes" holds 9997 data bytes plus its 4-byte header, 10001 in all. "a
  // negative length" has length bytes that read as -1 under the low-byte-first header rule.
  const Case cases[] = {
      {"two header lines", "desc\n01-01-2024\n", " error reading header data from file '"},
      {"no block", "desc\n01-01-2024\n10:00:00\n", " error reading learnstring data from file '"},
      {"a block beyond 10000 bytes", "d\n01-01-2024\n10:00:00\n" + analyzer_block(std::string(9997, 'z')),
       " error reading learnstring data from file '"},
      // Only the block a save wrote goes back: text after the header lines is not sent as commands.
      {"plain text", "d\n01-01-2024\n10:00:00\nX;POIN11;", " error reading learnstring data from file '"},
      {"a block shorter than it says", "d\n01-01-2024\n10:00:00\n" + analyzer_block("abcdef").substr(0, 8),
       " error reading learnstring data from file '"},
      {"bytes after the block", "d\n01-01-2024\n10:00:00\n" + analyzer_block("abc") + "X;POIN11;",
       " error reading learnstring data from file '"},
      {"a second line feed", "d\n01-01-2024\n10:00:00\n" + analyzer_block("abc") + "\n\n",
       " error reading learnstring data from file '"},
      {"a negative length", "d\n01-01-2024\n10:00:00\n" + std::string("#A\xff\xff", 4),
       " error reading learnstring data from file '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    VnaInstrument vna = identified("8753es", 8753);
    const std::string file = write_file("bad.lrn", c.bytes);
    char description[VNA_DESCRIPTION_LEN];
    EXPECT_EQ(RecallLearnStringFromFile(&vna, file.c_str(), description), -1);
    EXPECT_EQ(popup_texts(), Commands{"RecallLearnStringFromFile:" + std::string(c.popup) + file + "'.\n"});
    // Every bad file is refused before any command goes to the analyzer.
    EXPECT_TRUE(sent().empty());
  }
  // A description longer than the buffer is cut to fit.
  SetUp();
  VnaInstrument vna = identified("8753es", 8753);
  const std::string learn = sim::vna::sim_vna_of(inst.get())->learn_string();
  // A 400-character description line ahead of a valid learn-string block.
  const std::string file = write_file("long.lrn", std::string(400, 'd') + "\n01-01-2024\n10:00:00\n" +
                                                      analyzer_block(learn) + "\n");
  // One spare byte holding '!' shows that the recall writes at most VNA_DESCRIPTION_LEN bytes:
  // VNA_DESCRIPTION_LEN - 1 characters and the terminating NUL.
  char description[VNA_DESCRIPTION_LEN + 1];
  description[VNA_DESCRIPTION_LEN] = '!';
  EXPECT_EQ(RecallLearnStringFromFile(&vna, file.c_str(), description), 0);
  EXPECT_EQ(std::string(description), std::string(VNA_DESCRIPTION_LEN - 1, 'd'));
  EXPECT_EQ(description[VNA_DESCRIPTION_LEN], '!');
}

TEST_F(VnaFiles, CalibrationKitsSaveAndRecall) {
  // The analyzer sends its kit with END on the block's last byte, or with a line feed after it.
  for (const bool lf : {false, true}) {
    // Each pass saves from an 8753es and recalls into an 8722es.
    SCOPED_TRACE(lf ? "with a line feed" : "END only");
    SetUp();
    VnaInstrument from = identified(lf ? "8753es?block_lf=1" : "8753es", 8753);
    const std::string kit = sim::vna::sim_vna_of(inst.get())->cal_kit();
    const std::string file = path("kit.ck");
    ASSERT_EQ(SaveCalKitToFile(&from, file.c_str()), 0);
    // The kit file has five header lines; the second holds the file's own path, and the block
    // follows.
    auto [head, rest] = split_file(test_support::slurp(file), 5);
    ASSERT_EQ(head.size(), 5u);
    // The recall hands this path back as the description.
    EXPECT_EQ(head[1], file);
    EXPECT_EQ(rest, analyzer_block(kit) + (lf ? "\n" : ""));

    on_bench("8722es");
    auto& to = *sim::vna::sim_vna_of(inst.get());
    // A different kit is loaded first, so the comparison below shows the recall replaced it.
    to.set_cal_kit("other");
    VnaInstrument vna = open(8722);
    forget();
    char description[VNA_DESCRIPTION_LEN];
    ASSERT_EQ(RecallCalKitFromFile(&vna, file.c_str(), description), 0);
    EXPECT_EQ(std::string(description), file);
    EXPECT_EQ(to.cal_kit(), kit);
    // The "SAVEUSEK;KITD;" message stores the loaded kit as the user kit.
    EXPECT_TRUE(to.user_kit_saved());
    // With a line feed after the block, it stays inside the INPUCALK message, before ";CONT".
    Commands expected = {"FORM1;", "INPUCALK" + analyzer_block(kit) + (lf ? "\n;CONT" : ";CONT"), "OPC?;WAIT;",
                         "SAVEUSEK;KITD;"};
    // On a line-framed stream a line feed after the block ends the message there.
    if (lf && test_support::over_the_wire())
      expected = {"FORM1;", "INPUCALK" + analyzer_block(kit), ";CONT", "OPC?;WAIT;", "SAVEUSEK;KITD;"};
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(RecallCalKitFromFile(&vna, path("missing.ck").c_str(), description), -1);
    EXPECT_EQ(popup_texts(), Commands{"RecallCalKitFromFile(): unable to open file '" + path("missing.ck") + "'.\n"});
  }
}

TEST_F(VnaFiles, ThePnaKeepsItsStatesOnItsOwnDisk) {
  // For type 836, saves and recalls go to a state file on the analyzer's own disk, not to the
  // host.
  VnaInstrument vna = identified("e8364b", 836);
  auto& analyzer = *sim::vna::sim_vna_of(inst.get());
  const char state[] = "C:\\states\\amp 1.csa";
  ASSERT_EQ(SaveLearnStringToFile(&vna, state, "ignored"), 0);
  // The path is sent inside double quotes, and "*OPC?" waits for the store to finish. The
  // description is not stored.
  EXPECT_EQ(sent(), (Commands{"MMEM:STOR:CSAR \"C:\\states\\amp 1.csa\"", "*OPC?"}));
  EXPECT_EQ(analyzer.disk_files(), Commands{state});
  sim::vna::Sweep s = analyzer.sweep();
  const int points = s.points;
  s.points = 3;
  analyzer.set_sweep(s);
  forget();
  char description[VNA_DESCRIPTION_LEN] = "left over";
  ASSERT_EQ(RecallLearnStringFromFile(&vna, state, description), 0);
  EXPECT_EQ(sent(), (Commands{"MMEM:LOAD:CSAR \"C:\\states\\amp 1.csa\"", "*OPC?"}));
  EXPECT_EQ(analyzer.sweep().points, points);
  // The recall clears the description, since a state file on the analyzer's disk carries none.
  EXPECT_STREQ(description, "");
  forget();
  // A calibration recall on this analyzer loads the same whole state file.
  ASSERT_EQ(RecallBinaryCalFromFile(&vna, state, description), 0);
  EXPECT_EQ(sent(), (Commands{"MMEM:LOAD:CSAR \"C:\\states\\amp 1.csa\"", "*OPC?"}));
  EXPECT_EQ(files_in_dir(), 0u);
  // A semicolon or an apostrophe between the double quote marks is the path's own.
  forget();
  // The semicolon lies inside the quotes, so it stays part of the path and does not split the
  // command.
  const char odd[] = "C:\\states\\amp;2.csa";
  ASSERT_EQ(SaveLearnStringToFile(&vna, odd, ""), 0);
  ASSERT_EQ(RecallLearnStringFromFile(&vna, odd, description), 0);
  EXPECT_EQ(sent(), (Commands{"MMEM:STOR:CSAR \"C:\\states\\amp;2.csa\"", "*OPC?",
                              "MMEM:LOAD:CSAR \"C:\\states\\amp;2.csa\"", "*OPC?"}));
  forget();
  ASSERT_EQ(SaveLearnStringToFile(&vna, "a'.csa", ""), 0);
  EXPECT_EQ(sent(), (Commands{"MMEM:STOR:CSAR \"a'.csa\"", "*OPC?"}));
  EXPECT_EQ(analyzer.disk_files(), (Commands{state, odd, "a'.csa"}));
  EXPECT_TRUE(popups().empty()) << popup_texts().front();
  // Paths that would end the string or the message are refused before anything is sent.
  forget();
  // A double quote, a line feed or a tab anywhere in the path gets a popup each, and nothing is
  // sent for any of them.
  for (const char* bad : {"a\".csa\";*RST", "a\nb.csa", "tab\t.csa"})
    EXPECT_EQ(SaveLearnStringToFile(&vna, bad, ""), -1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(popup_texts(),
            Commands(3, "SaveLearnStringToFile: a path sent to the analyzer may not hold a quote or a control "
                        "character\n"));
  // The calibration save and the kits are not the PNA's.
  EXPECT_EQ(SaveBinaryCalToFile(&vna, path("x").c_str(), ""), 0);
  EXPECT_EQ(SaveCalKitToFile(&vna, path("x").c_str()), 0);
  EXPECT_EQ(RecallCalKitFromFile(&vna, path("x").c_str(), description), 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(VnaFiles, FamiliesWithoutStateFiles) {
  // Type 100 has no state files: all three calls return -1, each with the label followed by
  // "cannot talk".
  VnaInstrument zvk = identified("zvk", 100);
  char description[VNA_DESCRIPTION_LEN];
  EXPECT_EQ(SaveLearnStringToFile(&zvk, path("a").c_str(), ""), -1);
  EXPECT_EQ(RecallLearnStringFromFile(&zvk, path("a").c_str(), description), -1);
  EXPECT_EQ(RecallBinaryCalFromFile(&zvk, path("a").c_str(), description), -1);
  EXPECT_EQ(popup_texts(), (Commands{"SaveLearnStringToFile:: Software cannot talk to this instrument\n",
                                     "RecallLearnStringFromFile:: Software cannot talk to this instrument\n",
                                     "RecallBinaryCalFromFile:: Software cannot talk to this instrument\n"}));
  VnaInstrument hp = identified("8510c", 8510);
  // On the 8510 the calibration save returns 0, but it sends nothing and writes no file.
  EXPECT_EQ(SaveBinaryCalToFile(&hp, path("a").c_str(), ""), 0);
  // Its calibration recall returns -1, also without sending.
  EXPECT_EQ(RecallBinaryCalFromFile(&hp, path("a").c_str(), description), -1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(files_in_dir(), 0u);
  // With the global gGpib cleared, the zvk save that failed above returns 0.
  gGpib = 0;
  EXPECT_EQ(SaveLearnStringToFile(&zvk, path("a").c_str(), ""), 0);
}

TEST_F(VnaFiles, PopupsWithLongPathsStayWhole) {
  VnaInstrument vna = identified("8753es", 8753);
  // A path of more than 150 characters, so the popup text is longer than the shared message
  // buffer.
  const std::string missing = path(std::string(150, 'p') + ".lrn");
  EXPECT_EQ(RecallLearnStringFromFile(&vna, missing.c_str(), nullptr), -1);
  const std::string text = "RecallLearnStringFromFile: unable to open file '" + missing + "'.\n";
  EXPECT_EQ(popup_texts(), Commands{text});
  // msg_string2 keeps only its size minus one characters of the text, while the popup itself shows
  // the whole text.
  EXPECT_EQ(std::string(msg_string2), text.substr(0, sizeof msg_string2 - 1)) << "the shared buffer holds what fits";
}

TEST_F(VnaFiles, EveryFailureOfTheStateFilesShowsItsText) {
  const std::string learn_file = "d\n01-01-2024\n10:00:00\n" + analyzer_block("learn") + "\n";
  const std::string cal_file =
      "t\nd\nx\n01-01-2024\n10:00:00\n0\n11\n1\n" + analyzer_block(std::string(66, '\0'));
  const std::string kit_file = "t\np\nOUTPCALK\n01-01-2024\n10:00:00\n" + analyzer_block("kit") + "\n";
  using Op = std::function<int(VnaInstrument*, const char*)>;
  // Each operation gets the same shape: the instrument and the path, with the description fixed or
  // null.
  const Op save_learn = [](VnaInstrument* v, const char* p) { return SaveLearnStringToFile(v, p, "d"); };
  const Op recall_learn = [](VnaInstrument* v, const char* p) { return RecallLearnStringFromFile(v, p, nullptr); };
  const Op save_cal = [](VnaInstrument* v, const char* p) { return SaveBinaryCalToFile(v, p, "d"); };
  const Op recall_cal = [](VnaInstrument* v, const char* p) { return RecallBinaryCalFromFile(v, p, nullptr); };
  const Op save_kit = [](VnaInstrument* v, const char* p) { return SaveCalKitToFile(v, p); };
  const Op recall_kit = [](VnaInstrument* v, const char* p) { return RecallCalKitFromFile(v, p, nullptr); };
  struct Case {
    const char* what;
    const char* target;
    int type;
    Op op;
    std::string file;  // the file's bytes; "-": no file, "/": a folder that is not there
    sim::Fault fault;
    // For example, fail_write with 2 lets the format command and the first message through, then
    // fails the next write.
    int after_writes;  // the writes that pass before the fault
    // An empty text means the call returns -1 with no popup at all, as in the completion-query and
    // "no answer" cases.
    std::string popup;  // the last popup, "%p" the path; "": none
  };
  const Case cases[] = {
      {"save: no file", "8753es", 8753, save_learn, "/", sim::Fault::none, 0,
       "SaveLearnStringToFile: unable to open file '%p'.\n"},
      {"save: the query not sent", "8510c", 8510, save_learn, "-", sim::Fault::fail_write, 0,
       "SaveLearnStringToFile: Error writing command 'FORM1;OUTPLEAS;' to 8510\n"},
      {"save: the query not sent", "8753es", 8753, save_learn, "-", sim::Fault::fail_write, 0,
       "SaveLearnStringToFile: Error writing command 'FORM1;OUTPLEAS;' to 8753/8722\n"},
      {"save: no learn string", "8510c", 8510, save_learn, "-", sim::Fault::silent, 0,
       "SaveLearnStringToFile: Error reading Learn String from 8510\n"},
      {"save: no learn string", "8722es", 8722, save_learn, "-", sim::Fault::silent, 0,
       "SaveLearnStringToFile: Error reading Learn String from 8753/8722\n"},
      {"recall: no file", "8753es", 8753, recall_learn, "-", sim::Fault::none, 0,
       "RecallLearnStringFromFile: unable to open file '%p'.\n"},
      {"recall: the load command not sent", "8510c", 8510, recall_learn, learn_file, sim::Fault::fail_write, 0,
       "RecallLearnStringFromFile: Error writing command 'FORM1;INPULEAS' to 8510\n"},
      {"recall: the format not sent", "8753es", 8753, recall_learn, learn_file, sim::Fault::fail_write, 0,
       "RecallLearnStringFromFile: Error writing command 'FORM1' to 8753/8722\n"},
      {"recall: the block not sent", "8510c", 8510, recall_learn, learn_file, sim::Fault::fail_write, 1,
       "RecallLearnStringFromFile: Error writing binary learn string to 8510\n"},
      {"recall: the block not sent", "8753es", 8753, recall_learn, learn_file, sim::Fault::fail_write, 1,
       "RecallLearnStringFromFile: Error writing binary learn string to 8753/8722\n"},
      {"recall: no completion", "8753es", 8753, recall_learn, learn_file, sim::Fault::silent, 1, ""},
      {"calibration save: no file", "8753es?cal=CALIRESP", 8753, save_cal, "/", sim::Fault::none, 0,
       "SaveBinaryCalToFile: unable to open file '%p'.\n"},
      {"calibration save: no array", "8753es?cal=CALIRESP", 8753, save_cal, "-", sim::Fault::silent, 3,
       "SaveBinaryCalToFile: error reading calibration array 1 of 1 from the analyzer.\n"},
      {"calibration save: no answer", "8753es?cal=CALIRESP", 8753, save_cal, "-", sim::Fault::silent, 0, ""},
      {"calibration recall: no file", "8753es", 8753, recall_cal, "-", sim::Fault::none, 0,
       "RecallBinaryCalFromFile: unable to open file '%p'.\n"},
      {"calibration recall: an array not sent", "8753es", 8753, recall_cal, cal_file, sim::Fault::fail_write, 2,
       "RecallBinaryCalFromFile: error writing cal to ANA.\n"},
      {"kit save: no file", "8753es", 8753, save_kit, "/", sim::Fault::none, 0,
       "SaveCalKitToFile(): unable to open file '%p'.\n"},
      {"kit save: no kit", "8753es", 8753, save_kit, "-", sim::Fault::silent, 0,
       "SaveCalKitToFile(): error getting binary cal kit data.\n"},
      {"kit recall: no file", "8753es", 8753, recall_kit, "-", sim::Fault::none, 0,
       "RecallCalKitFromFile(): unable to open file '%p'.\n"},
      {"kit recall: four lines", "8753es", 8753, recall_kit, "t\np\nx\nd\n", sim::Fault::none, 0,
       "RecallCalKitFromFile(): error getting header data '%p'.\n"},
      {"kit recall: text, not a block", "8753es", 8753, recall_kit, "t\np\nx\nd\nt\nX;POIN11;", sim::Fault::none, 0,
       "RecallCalKitFromFile(): error getting binary cal kit data '%p'.\n"},
      {"kit recall: a block cut short", "8753es", 8753, recall_kit, kit_file.substr(0, kit_file.size() - 2),
       sim::Fault::none, 0, "RecallCalKitFromFile(): error getting binary cal kit data '%p'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " on " + c.target);
    SetUp();
    // The fault wrapper sits between the driver and each target on the bench.
    auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument(c.target));
    attach("faulty", faulty);
    VnaInstrument vna = open(c.type);
    // The identification runs before any fault is injected, so it always succeeds.
    ASSERT_EQ(GetVnaInfo(&vna), 0);
    std::string file = path("state.file");
    // A path inside a folder that does not exist, so opening the file for writing fails.
    if (c.file == "/") file = path("no/such/folder/state.file");
    else if (c.file != "-") write_file("state.file", c.file);
    // Clearing the records here keeps the open and identification traffic out of the popup checks.
    forget();
    // The fault is armed only now, after the given number of further writes.
    faulty->inject(c.fault, c.after_writes);
    EXPECT_EQ(c.op(&vna, file.c_str()), -1);
    std::string expected = c.popup;
    // The path is put in where "%p" stands, so the expected text matches the popup character for
    // character.
    if (auto at = expected.find("%p"); at != std::string::npos) expected.replace(at, 2, file);
    const std::vector<std::string> texts = popup_texts();
    if (expected.empty()) {
      EXPECT_TRUE(texts.empty()) << texts[0];
    } else {
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back(), expected);
      // A failed write has the bus layer's popup before the operation's own.
      EXPECT_EQ(texts.size(), c.fault == sim::Fault::fail_write ? 2u : 1u);
    }
  }
}
