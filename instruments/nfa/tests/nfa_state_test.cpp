// States on the analyzer's disk and in host state files, averaging, display and the automatic
// test set-up.
#include <climits>

#include "nfa_fixture.h"
#include "ui_testing.h"
#include "utility.h"

namespace {

// Reads the whole file into a string, so the assertions can compare a stored state byte for byte,
// NUL bytes included.
std::string file_bytes(const std::string& p) { return test_support::slurp(p); }

// The state file's five header lines as StoreStateToFileNFA writes them now.
std::string header_now(const std::string& h1, const std::string& h2) {
  // Each of the five lines ends in a line feed. The third line is whatever file_path holds when
  // this is called, so a test that changes file_path must build the expected header after the
  // change, as the bus-off case does after clearing it.
  return h1 + "\n" + h2 + "\n" + file_path + "\n" + DateStr() + "\n" + TimeStr() + "\n";
}

}  // namespace

// Stores a state on the analyzer's disk, presets, and loads the state back. The settings must then
// equal the ones stored.
TEST_F(NfaTest, StatesOnTheAnalyzersDisk) {
  NFAInstrument nfa = identified("n8975a");
  ASSERT_EQ(SetFrequencyNFA(&nfa, 1, 100, 2000, 21, 0, 0), 0);
  // Clears the recorded commands and popups, so sent() shows only the store's commands.
  forget();
  EXPECT_EQ(StoreStateNFA(&nfa, "C:\\cal_01-a.sta"), 0);
  // The delete of a file that is not there yet raises an error, which the clear takes away.
  EXPECT_EQ(sent(), (Commands{"*CLS", "MMEM:DEL \"C:\\cal_01-a.sta\"", "*CLS", "MMEM:STOR:STATE 1,\"C:\\cal_01-a.sta\"",
                              "SYST:ERR?"}));
  // The simulated disk keeps the name exactly as given, backslash and drive included.
  EXPECT_EQ(analyzer().disk(), std::vector<std::string>{"C:\\cal_01-a.sta"});
  EXPECT_TRUE(popups().empty()) << popup_text();

  const sim::nfa::Settings stored = analyzer().settings();
  // The preset changes the settings, so the equality check after the load proves that the load
  // restored them.
  ASSERT_EQ(PresetNFA(&nfa), 0);
  forget();
  EXPECT_EQ(LoadStateNFA(&nfa, "C:\\cal_01-a.sta"), 0);
  // Unlike the store, the load clears the status again after its error query.
  EXPECT_EQ(sent(), (Commands{"*CLS", "MMEM:LOAD:STAT 1,\"C:\\cal_01-a.sta\"", "SYST:ERR?", "*CLS"}));
  // The load waits once, for 3.0 s, after the load command.
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{3.0});
  EXPECT_EQ(analyzer().settings(), stored);
  // No panel is left open after a load that succeeds.
  EXPECT_EQ(platform::ui::testing::panel_count(), 0);

  // A state that is not there: the analyzer's error, and -1.
  forget();
  // The analyzer reports the missing name as error -256 through CheckStatusNFA, and the call
  // returns -1.
  EXPECT_EQ(LoadStateNFA(&nfa, "nothing.sta"), -1);
  EXPECT_EQ(popup_text(), "Error / CheckStatusNFA: -256,\"File name not found\"\n");
  EXPECT_EQ(platform::ui::testing::panel_count(), 0);
  // Storing again replaces the state.
  EXPECT_EQ(StoreStateNFA(&nfa, "C:\\cal_01-a.sta"), 0);
  // Storing the same name a second time leaves one file on the disk, not two.
  EXPECT_EQ(analyzer().disk().size(), 1u);
}

TEST_F(NfaTest, DiskNamesAreRefusedOnlyWhenTheyWouldBreakTheCommand) {
  NFAInstrument nfa = identified("n8975a");
  using Op = int (*)(NFAInstrument*, const char*);
  // Pairs each operation with its popup label and the command prefix that carries the name, so
  // every name is tried on both store and load.
  struct Side {
    const char* label;
    Op op;
    const char* command;  // the command that carries the name
  };
  const Side sides[] = {{"StoreStateNFA:", StoreStateNFA, "MMEM:STOR:STATE 1,"},
                        {"LoadStateNFA:", LoadStateNFA, "MMEM:LOAD:STAT 1,"}};
  // Folders, blanks and names without a drive are the analyzer's to judge.
  for (const char* name : {"C:\\CAL\\unit 7.sta", "dir\\cal.sta", "C:cal.sta", "..\\x", "cal 01-a.sta"}) {
    for (const Side& side : sides) {
      SCOPED_TRACE(std::string(side.label) + " " + name);
      forget();
      // These names are passed through unjudged: each returns 0 and is sent between double quotes,
      // e.g. MMEM:STOR:STATE 1,"dir\cal.sta".
      EXPECT_EQ(side.op(&nfa, name), 0);
      const Commands s = sent();
      // Looks for the exact command, prefix plus quoted name, anywhere among the commands sent.
      EXPECT_NE(std::find(s.begin(), s.end(), std::string(side.command) + "\"" + name + "\""), s.end());
      EXPECT_TRUE(popups().empty()) << popup_text();
    }
  }
  // Refused names: a double quote or ';' would end the quoted name or the command early. The
  // others are an empty name, a line feed, a tab and the DEL byte 0x7f.
  for (const char* name : {"x\";*RST;\"", "cal;*RST", "", "a\nb.sta", "tab\there", "del\x7f"}) {
    for (const Side& side : sides) {
      SCOPED_TRACE(std::string(side.label) + " " + name);
      forget();
      EXPECT_EQ(side.op(&nfa, name), -1);
      // A refused name is stopped before anything goes on the bus.
      EXPECT_TRUE(sent().empty());
      ASSERT_EQ(popups().size(), 1u);
      // rfind(x, 0) == 0 tests that the text starts with x: here the label followed by " '".
      EXPECT_EQ(popups()[0].text.rfind(std::string(side.label) + " '", 0), 0u) << popups()[0].text;
      EXPECT_EQ(platform::ui::testing::panel_count(), 0);
    }
  }
  // A null name is refused the same way, with -1 and nothing sent.
  EXPECT_EQ(StoreStateNFA(&nfa, nullptr), -1);
  EXPECT_EQ(LoadStateNFA(&nfa, nullptr), -1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(NfaTest, Averaging) {
  struct Case {
    const char* target;
    int count, mode, state;
    Commands sent;
  };
  // Two of the traced numbers are counts: 199 is accepted, while 200 and 0 are refused, as the bad
  // cases below show. With state 0 only the OFF command goes out, with no count and no error
  // query. On the n8972a no mode command is sent.
  const Case cases[] = {
      {"n8975a", 8, 1, 1, {"*CLS", "SENS:AVER:STAT ON", "SENS:AVER:COUN 8", "SENS:AVER:MODE SWE", "SYST:ERR?"}},
      {"n8975a", 199, 0, 1, {"*CLS", "SENS:AVER:STAT ON", "SENS:AVER:COUN 199", "SENS:AVER:MODE POIN", "SYST:ERR?"}},
      {"n8975a", 1, 0, 0, {"*CLS", "SENS:AVER:STAT OFF"}},
      {"n8972a", 8, 1, 1, {"*CLS", "SENS:AVER:STAT ON", "SENS:AVER:COUN 8", "SYST:ERR?"}},  // no modes
  };
  for (const Case& c : cases) {
    // c.sent[1] is the averaging STAT command, which labels each case in a failure report.
    SCOPED_TRACE(c.sent[1] + " on " + c.target);
    // A fresh fixture for each case, because the identified model differs between cases.
    SetUp();
    NFAInstrument nfa = identified(c.target);
    EXPECT_EQ(SetAveragingNFA(&nfa, c.count, c.mode, c.state), 0);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_TRUE(rejected().empty());
    // The simulated analyzer's averaging flag follows the state argument: on only for state 1.
    EXPECT_EQ(analyzer().settings().avg_on, c.state == 1);
  }
  struct Bad {
    int count, mode, state;
    const char* text;
  };
  // The order of the checks follows from the cases. {0,2,2} reports the mode though the count and
  // state are bad too, so the mode is checked first. {0,1,2} reports the count, so the count comes
  // before the state. {0,1,0} shows that the count is checked even when averaging is turned off.
  const Bad bad[] = {
      {0, 2, 2, "SetAveragingNFA: Unknown averaging mode.\n"},
      {0, 1, 2, "SetAveragingNFA: Averaging value out of range.\n"},
      {200, 1, 1, "SetAveragingNFA: Averaging value out of range.\n"},
      {0, 1, 0, "SetAveragingNFA: Averaging value out of range.\n"},  // checked though not sent
      {5, 1, 2, "SetAveragingNFA:  Unknown averaging state.\n"},
  };
  NFAInstrument nfa = identified("n8975a");
  for (const Bad& b : bad) {
    forget();
    // Every bad combination returns -1, shows one error popup and sends nothing.
    EXPECT_EQ(SetAveragingNFA(&nfa, b.count, b.mode, b.state), -1);
    EXPECT_EQ(popup_text(), std::string("Error / ") + b.text);
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(NfaTest, DisplayFormats) {
  NFAInstrument nfa = identified("n8975a");
  // Formats 0, 1 and 2 map to GRAPH, TABL and MET, in that order.
  for (int f : {0, 1, 2}) EXPECT_EQ(ConfDispModeNFA(&nfa, f), 0);
  EXPECT_EQ(sent(), (Commands{"DISP:FORM GRAPH", "DISP:FORM TABL", "DISP:FORM MET"}));
  EXPECT_EQ(analyzer().settings().display_format, "MET");
  EXPECT_TRUE(rejected().empty());
  forget();
  // An unknown format returns 1, not -1, and sends nothing.
  EXPECT_EQ(ConfDispModeNFA(&nfa, 3), 1);
  EXPECT_EQ(popup_text(), "Error / ConfDispModeNFA: Unknown display format. '3'\n");
  EXPECT_TRUE(sent().empty());

  SetUp();
  // Makes every write to the simulated analyzer fail, so the display command cannot be delivered.
  faulty("n8975a").inject(sim::Fault::fail_write);
  NFAInstrument broken = open(897);
  EXPECT_EQ(ConfDispModeNFA(&broken, 1), 1);
  // Two popups: the bus write's own error first, then ConfDispModeNFA's warning. The call returns
  // 1.
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popups()[0].title, "Error in 'GpibWrite'");
  EXPECT_EQ(popup_text(1), "Warning / ConfDispModeNFA: Error configuring display\n");
}

TEST_F(NfaTest, AStateFileRoundTrip) {
  // The query string makes the simulated analyzer answer "*LRN?" with 12000 bytes.
  NFAInstrument nfa = identified("n8975a?lrn_bytes=12000");
  ASSERT_EQ(SetFrequencyNFA(&nfa, 1, 100, 2000, 21, 0, 0), 0);
  ASSERT_EQ(ConfigCustLoGpibCommandNFA(&nfa, "POW:STAT ON;FREQ:MODE CW;", "POW:LEV ", "DBM;", "FREQ:CW ", "HZ;"), 0);
  ASSERT_EQ(SetAveragingNFA(&nfa, 4, 1, 1), 0);
  const sim::nfa::Settings before = analyzer().settings();
  // Sets the global that StoreStateToFileNFA writes as the third header line.
  platform::copy_text(file_path, sizeof file_path, "\\\\testserver\\station\\Tables\\Enr\\346a.enr");
  const std::string path = (dir / "state.nfa").string();
  forget();
  EXPECT_EQ(StoreStateToFileNFA(&nfa, path.c_str(), "Amplifier 7, station 3", ""), 0);
  // A save sends only the learn query and the error query.
  EXPECT_EQ(sent(), (Commands{"*LRN?", "SYST:ERR?"}));
  EXPECT_TRUE(popups().empty()) << popup_text();

  const std::string header = header_now("Amplifier 7, station 3", "");
  const std::string bytes = file_bytes(path);
  // The file is the header plus exactly the 12000 bytes of the learn reply.
  ASSERT_EQ(bytes.size(), header.size() + 12000);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  const std::string learn = bytes.substr(header.size());
  // "#5" says that five digits of length follow, here 11983. 16 framing bytes + 11983 data bytes +
  // a final line feed = 12000.
  EXPECT_EQ(learn.substr(0, 16), "SYST:SET #511983");
  // The learn data holds NUL bytes, so the file is read and written as binary and cannot be
  // treated as a C string.
  EXPECT_NE(learn.find('\0'), std::string::npos);
  EXPECT_EQ(learn.substr(16, 11983), analyzer().learn_data());
  EXPECT_EQ(learn.back(), '\n');

  // A learn string goes back as raw bytes after "SYST:SET ": over a line-framed stream its line
  // feeds would end the message (nfa_wire_test.cpp loads one that has none).
  if (test_support::over_the_wire()) return;

  // Back into an analyzer that has been preset.
  ASSERT_EQ(PresetNFA(&nfa), 0);
  // The preset must change the settings, or the final equality would prove nothing.
  ASSERT_NE(analyzer().settings(), before);
  forget();
  // Clears the write tap too, so writes() holds only the load's writes.
  tap->forget();
  char l1[NFA_STATE_LINE_ROOM], l2[NFA_STATE_LINE_ROOM], l3[NFA_STATE_LINE_ROOM], l4[NFA_STATE_LINE_ROOM],
      l5[NFA_STATE_LINE_ROOM];
  EXPECT_EQ(LoadStateFromFileNFA(&nfa, path.c_str(), l1, l2, l3, l4, l5), 0);
  EXPECT_STREQ(l1, "Amplifier 7, station 3");
  EXPECT_STREQ(l2, "");
  EXPECT_STREQ(l3, "\\\\testserver\\station\\Tables\\Enr\\346a.enr");
  // The fourth and fifth lines come back as stored, which are today's DateStr and TimeStr.
  EXPECT_STREQ(l4, DateStr());
  EXPECT_STREQ(l5, TimeStr());
  EXPECT_TRUE(popups().empty()) << popup_text();
  // One write: the bytes after the 16 skipped ones, framed, with END on its last byte.
  const std::vector<WriteTap::Write> w = tap->writes();
  // The restore makes exactly two writes: the learn string, then the error query.
  ASSERT_EQ(w.size(), 2u);
  // The 16 skipped bytes are "SYST:SET #511983". What follows (11983 data bytes and the trailing
  // line feed) is sent between "SYST:SET " and ";".
  EXPECT_EQ(w[0].bytes, "SYST:SET " + learn.substr(16) + ";");
  // END is asserted on the last byte of the single learn-string write.
  EXPECT_TRUE(w[0].end);
  EXPECT_EQ(w[1].bytes, "SYST:ERR?");
  EXPECT_EQ(analyzer().settings(), before);
  EXPECT_TRUE(rejected().empty());
}

TEST_F(NfaTest, AStateFileLoadsWhateverFramesItsLearnString) {
  if (test_support::over_the_wire()) GTEST_SKIP() << "raw learn-string bytes after SYST:SET cannot be line-framed";
  // Five header lines, then 16 bytes that are skipped whatever they hold, then the data.
  const std::string five = "one\ntwo\nthree\n01-01-2024\n12:00:00\n";
  struct Case {
    const char* what;
    std::string first16;
    std::string after;  // after the data
  };
  // The first 16 bytes are never parsed. A length that disagrees with the data, another framing,
  // or blanks all load the same, because the loader sends what follows them.
  const Case cases[] = {
      {"the analyzer's own framing", "SYST:SET #511983", "\n"},
      {"a header that states another length", "SYST:SET #500007", ""},
      {"another framing", "#6012345 LRN    ", ""},
      {"sixteen blanks", std::string(16, ' '), "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    NFAInstrument nfa = identified("n8975a");
    ASSERT_EQ(SetFrequencyNFA(&nfa, 1, 100, 2000, 21, 0, 0), 0);
    const sim::nfa::Settings stored = analyzer().settings();
    const std::string data = analyzer().learn_data();
    ASSERT_EQ(PresetNFA(&nfa), 0);
    ASSERT_EQ(c.first16.size(), 16u);
    // File layout: five header lines, 16 skipped bytes, the learn data, then the case's trailing
    // bytes.
    const std::string path = write_file("part.nfa", five + c.first16 + data + c.after);
    forget();
    tap->forget();
    char l[5][300];
    // The last argument gives the room of each line buffer, here 300.
    EXPECT_EQ(LoadStateFromFileNFA(&nfa, path.c_str(), l[0], l[1], l[2], l[3], l[4], 300), 0);
    EXPECT_TRUE(popups().empty()) << popup_text();
    const std::vector<WriteTap::Write> w = tap->writes();
    ASSERT_EQ(w.size(), 2u);
    // Trailing bytes after the data are sent as part of it: the loader does not trim the file.
    EXPECT_EQ(w[0].bytes, "SYST:SET " + data + c.after + ";");
    EXPECT_EQ(analyzer().settings(), stored);
    EXPECT_STREQ(l[4], "12:00:00");
  }

  // Data the analyzer does not take is sent all the same: its error is shown and -1.
  SetUp();
  NFAInstrument nfa = identified("n8975a");
  char l[5][40];
  // An empty rest, exactly 16 bytes, and 100 bytes are each still sent. The analyzer's -161 then
  // makes the load return -1.
  for (const std::string& rest : {std::string(""), std::string("0123456789abcdef"), std::string(100, 'z')}) {
    SCOPED_TRACE(rest.size());
    forget();
    const std::string path = write_file("odd.nfa", five + rest);
    EXPECT_EQ(LoadStateFromFileNFA(&nfa, path.c_str(), l[0], l[1], l[2], l[3], l[4], 40), -1);
    EXPECT_EQ(popup_text(), "Error / CheckStatusNFA: -161,\"Invalid block data\"\n");
    // Two commands: the SYST:SET write and the error query.
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].rfind("SYST:SET ", 0), 0u);
  }
  // The most data a restore sends: 30000 bytes between "SYST:SET " and ";".
  forget();
  // 16 skipped bytes and 30000 data bytes: the largest rest the loader still sends.
  const std::string path = write_file("most.nfa", five + std::string(16, 'h') + std::string(30000, 'x'));
  EXPECT_EQ(LoadStateFromFileNFA(&nfa, path.c_str(), l[0], l[1], l[2], l[3], l[4], 40), -1);  // the analyzer refuses it
  ASSERT_EQ(sent().size(), 2u);
  // 9 bytes of "SYST:SET " + 30000 data bytes + 1 ";" = 30010.
  EXPECT_EQ(sent()[0].size(), 30010u);
  // The header lines are filled in even when the load returns -1.
  EXPECT_STREQ(l[2], "three");
}

TEST_F(NfaTest, StateFilesThatCannotBeSentAreRefused) {
  NFAInstrument nfa = identified("n8975a");
  const std::string five = "one\ntwo\nthree\n01-01-2024\n12:00:00\n";
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;  // after the label, with the path
  };
  // Each case is refused on reading the file, before any command: fewer than five header lines, an
  // empty file, a header line too long for its buffer, or more than 30000 data bytes.
  const Case cases[] = {
      {"four header lines", "one\ntwo\nthree\n01-01-2024", "error getting header data"},
      {"an empty file", "", "error getting header data"},
      {"a header line longer than its buffer", "one\n" + std::string(300, 'x') + "\nthree\nd\nt\n" + std::string(40, 'l'),
       "error getting header data"},
      {"a longer line further on", "one\ntwo\nthree\nd\n" + std::string(400, 't') + "\n" + std::string(40, 'l'),
       "error getting header data"},
      {"data beyond the command", five + std::string(16, 'h') + std::string(30001, 'x'), "is longer than 30000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    const std::string path = write_file("refused.nfa", c.bytes);
    // The buffers are pre-filled so that a partial write into them would not go unnoticed.
    char l[5][NFA_STATE_LINE_ROOM] = {"a", "b", "c", "d", "e"};
    EXPECT_EQ(LoadStateFromFileNFA(&nfa, path.c_str(), l[0], l[1], l[2], l[3], l[4]), -1);
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(popups().size(), 1u);
    const std::string text = popups()[0].text;
    // The popup starts with the loader's label and names the file's path.
    EXPECT_EQ(text.rfind("LoadStateFromFileNFA(): ", 0), 0u) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_NE(text.find(path), std::string::npos) << text;
  }
  // The longest line the five buffers take: 299 characters.
  forget();
  // A second line of 299 characters fits its buffer. The rest after the skipped 16 bytes is 24 'l'
  // bytes, which the analyzer refuses.
  const std::string longest = write_file("longest.nfa", "one\n" + std::string(299, 'x') + "\nthree\nd\nt\n" +
                                                            std::string(40, 'l'));
  char room[5][NFA_STATE_LINE_ROOM];
  EXPECT_EQ(LoadStateFromFileNFA(&nfa, longest.c_str(), room[0], room[1], room[2], room[3], room[4]), -1);
  // The 299-character line comes back whole in the second buffer.
  EXPECT_EQ(room[1], std::string(299, 'x'));
  EXPECT_EQ(sent().size(), 2u) << "sent, and refused by the analyzer";

  // Not there; the bus off.
  char l[5][40];
  forget();
  const std::string missing = (dir / "missing.nfa").string();
  // A file that cannot be opened gives -1 and names its path.
  EXPECT_EQ(LoadStateFromFileNFA(&nfa, missing.c_str(), l[0], l[1], l[2], l[3], l[4], 40), -1);
  EXPECT_EQ(popup_text(), "Error / LoadStateFromFileNFA(): unable to open file '" + missing + "'.\n");
  forget();
  const std::string ok = write_file("ok.nfa", five + std::string(20, 'x'));
  // With the bus off a load cannot restore anything and returns -1, while a store with the bus off
  // succeeds.
  gGpib = 0;
  EXPECT_EQ(LoadStateFromFileNFA(&nfa, ok.c_str(), l[0], l[1], l[2], l[3], l[4], 40), -1);
  EXPECT_EQ(popup_text(), "Error / LoadStateFromFileNFA(): error restoring '" + ok + "' to NFA (Learn String).\n");
}

TEST_F(NfaTest, ASaveStoresTheLearnStringAsTheAnalyzerAnswered) {
  // The most a save keeps: 30000 bytes.
  NFAInstrument nfa = identified("n8975a?lrn_bytes=30000");
  const std::string path = (dir / "state.nfa").string();
  EXPECT_EQ(StoreStateToFileNFA(&nfa, path.c_str(), "h1", "h2"), 0);
  EXPECT_TRUE(popups().empty()) << popup_text();
  const std::string header = header_now("h1", "h2");
  EXPECT_EQ(file_bytes(path).size(), header.size() + 30000);

  // The learn string read whole is kept; the analyzer's error queue then decides the result.
  forget();
  // Queues an analyzer error before the save.
  ASSERT_EQ(GpibWrite(nfa.handle, "test", "NO:SUCH:COMMAND"), 0);
  // The file is written in full, but the queued -113 makes the save return -1.
  EXPECT_EQ(StoreStateToFileNFA(&nfa, path.c_str(), "h1", "queued"), -1);
  EXPECT_EQ(sent(), (Commands{"NO:SUCH:COMMAND", "*LRN?", "SYST:ERR?"}));
  EXPECT_EQ(popup_text(), "Error / CheckStatusNFA: -113,\"Undefined header\"\n");
  EXPECT_EQ(file_bytes(path).substr(0, header_now("h1", "queued").size()), header_now("h1", "queued"));
  EXPECT_EQ(file_bytes(path).size(), header_now("h1", "queued").size() + 30000);

  // An analyzer of another framing: its reply, byte for byte.
  SetUp();
  // A reply that is not a "#" block is saved as it came, followed by a line feed.
  scripted({{"*LRN?", "LEARN 12 bytes"}, {"SYST:ERR?", "+0,\"No error\""}});
  NFAInstrument other = open(897);
  EXPECT_EQ(StoreStateToFileNFA(&other, path.c_str(), "h1", "h2"), 0);
  EXPECT_TRUE(popups().empty()) << popup_text();
  EXPECT_EQ(file_bytes(path), header_now("h1", "h2") + "LEARN 12 bytes\n");
}

TEST_F(NfaTest, AFailedSaveKeepsThePreviousFile) {
  const std::string path = write_file("state.nfa", "the previous state");
  struct Case {
    const char* what;
    const char* target;
    sim::Fault fault;
    const char* popup;
  };
  // Learn strings over 30000 bytes, and a reply that never comes, fail with their own popups.
  const Case cases[] = {
      {"a learn string of 30001 bytes", "n8975a?lrn_bytes=30001", sim::Fault::none,
       "StoreStateToFileNFA: Learn String from NFA is longer than 30000 bytes\n"},
      {"a longer one", "n8975a?lrn_bytes=40000", sim::Fault::none,
       "StoreStateToFileNFA: Learn String from NFA is longer than 30000 bytes\n"},
      {"no learn string", "n8975a", sim::Fault::silent, "StoreStateToFileNFA: Error reading Learn String from NFA\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // Rewritten each case, so every case starts from the same previous file.
    std::ofstream(path, std::ios::binary) << "the previous state";
    faulty(c.target).inject(c.fault);
    NFAInstrument nfa = open(897);
    EXPECT_EQ(StoreStateToFileNFA(&nfa, path.c_str(), "h1", "h2"), -1);
    EXPECT_EQ(popup_text(), std::string("Error / ") + c.popup);
    EXPECT_EQ(file_bytes(path), "the previous state");
    std::size_t files = 0;
    // Counts the regular files in the directory: only state.nfa should remain, so no temporary
    // file is left beside it.
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no partial file beside it
  }
  // The rest of a learn string that did not fit is dropped, not left for the next query.
  SetUp();
  on_bench("n8975a?lrn_bytes=40000");
  NFAInstrument nfa = open(897);
  EXPECT_EQ(StoreStateToFileNFA(&nfa, path.c_str(), "h1", "h2"), -1);
  // After an oversized reply the save sends a device clear, so the rest is not read as the next
  // query's answer.
  EXPECT_EQ(sent(), (Commands{"*LRN?", "<device clear>"}));
  forget();
  // The error query that follows gets its own reply and returns 0.
  EXPECT_EQ(CheckStatusNFA(&nfa), 0);

  // A header line with a line feed would shift the data: refused before anything is sent.
  forget();
  // A line feed in a header line would add a sixth line and shift the data. It is refused before
  // sending, and the popup shows it as '?'.
  EXPECT_EQ(StoreStateToFileNFA(&nfa, path.c_str(), "two\nlines", "h2"), -1);
  EXPECT_EQ(popup_text(), "Error / StoreStateToFileNFA: the header line 'two?lines' holds a line feed\n");
  EXPECT_TRUE(sent().empty());
  // A folder that is not there.
  const std::string nowhere = (dir / "no" / "state.nfa").string();
  EXPECT_EQ(StoreStateToFileNFA(&nfa, nowhere.c_str(), "h1", "h2"), -1);
  // The open failure is the second popup shown.
  EXPECT_EQ(popup_text(1), "Error / StoreStateToFileNFA: unable to open file '" + nowhere + "'.\n");

  // The bus off: the header alone, and success.
  forget();
  gGpib = 0;
  // Empties the third header line; header_now below reads the emptied value.
  file_path[0] = '\0';
  EXPECT_EQ(StoreStateToFileNFA(&nfa, path.c_str(), "h1", "h2"), 0);
  // With the bus off, the file holds the header alone and the save returns 0.
  EXPECT_EQ(file_bytes(path), header_now("h1", "h2"));
}

TEST_F(NfaTest, TheAutomaticTestSetUp) {
  NFAInstrument nfa = identified("n8975a");
  double freqs[] = {1000.0, 2000.0, 3000.0};
  // Arguments: 3 frequencies in MHz, DUT mode 0 (AMPL), averaging count 2, id 0.
  EXPECT_EQ(SetUpAutoTest(&nfa, 3, freqs, 0, 2, 0), 0);
  // MHz are sent as Hz with six decimals: 1000.0 becomes 1000000000.000000.
  EXPECT_EQ(sent(), (Commands{"*RST", "SENS:CONF:MODE:DUT AMPL", ":SENS:FREQ:MODE LIST",
                              ":SENS:FREQ:LIST:DATA 1000000000.000000,2000000000.000000,3000000000.000000",
                              "DISP:FORM TABL", "*CLS", "SENS:AVER:STAT ON", "SENS:AVER:COUN 2", "SENS:AVER:MODE SWE",
                              "SYST:ERR?", "INIT:CONT OFF"}));
  // The set-up waits 4.0 s, then 0.1 s.
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{4.0, 0.1}));
  EXPECT_EQ(platform::ui::testing::panel_count(), 0);
  const sim::nfa::Settings s = analyzer().settings();
  EXPECT_FALSE(s.continuous);
  EXPECT_EQ(s.display_format, "TABL");
  EXPECT_EQ(s.avg_count, 2);
  EXPECT_TRUE(rejected().empty());

  // One frequency is a fixed frequency; other calibration modes set neither averaging nor a state.
  forget();
  // A single frequency is sent as a fixed frequency in MHz, with mode 1 giving DOWN. Averaging 0
  // sends no averaging commands.
  EXPECT_EQ(SetUpAutoTest(&nfa, 1, freqs, 1, 0, 0), 0);
  EXPECT_EQ(sent(), (Commands{"*RST", "SENS:CONF:MODE:DUT DOWN", "SENS:FREQ:MODE FIX", "SENS:FREQ:FIX 1000.000000 MHZ",
                              "DISP:FORM TABL", "INIT:CONT OFF"}));

  // A frequency out of range: the warning, and the set-up goes on with the others.
  forget();
  double some_out[] = {1000.0, 99999.0, 3000.0};
  // 99999 MHz is out of range: one warning, and the other two frequencies are still used.
  EXPECT_EQ(SetUpAutoTest(&nfa, 3, some_out, 0, 0, 0), 0);
  EXPECT_EQ(popup_titles(), std::vector<std::string>{"Warning"});
  // A list that is refused is shown, and the set-up goes on all the same.
  forget();
  double most_out[] = {1000.0, 99999.0, 0.5};
  EXPECT_EQ(SetUpAutoTest(&nfa, 3, most_out, 0, 2, 0), 0);
  // Two out-of-range frequencies give two warnings, then the refused list gives an error, and no
  // list data is sent. The call still returns 0.
  EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Warning", "Warning", "Error"}));
  EXPECT_EQ(sent(), (Commands{"*RST", "SENS:CONF:MODE:DUT AMPL", ":SENS:FREQ:MODE LIST", "DISP:FORM TABL", "*CLS",
                              "SENS:AVER:STAT ON", "SENS:AVER:COUN 2", "SENS:AVER:MODE SWE", "SYST:ERR?",
                              "INIT:CONT OFF"}));
  // A DUT mode without a word.
  forget();
  // DUT mode 3 has no word: -1, with the message as the second popup.
  EXPECT_EQ(SetUpAutoTest(&nfa, 3, freqs, 3, 0, 0), -1);
  EXPECT_EQ(popup_text(1), "Error / SetUpAutoTest: Error configuring dut mode on NFA \n");
}

TEST_F(NfaTest, TheAutomaticTestRecallsTheCalibrationOfItsId) {
  NFAInstrument nfa = identified("n8975a");
  ASSERT_EQ(StoreStateNFA(&nfa, "C:\\12345678.sta"), 0);
  ASSERT_EQ(StoreStateNFA(&nfa, "C:\\03456789.sta"), 0);
  ASSERT_EQ(StoreStateNFA(&nfa, "C:\\345.sta"), 0);
  double freqs[] = {1000.0, 2000.0};
  struct Case {
    int id;
    const char* file;
  };
  // In these cases the file name is the id without its sign and its first two digits: -1012345678
  // gives 12345678, 1203456789 gives 03456789, 12345 gives 345.
  const Case cases[] = {{-1012345678, "C:\\12345678.sta"}, {1203456789, "C:\\03456789.sta"}, {12345, "C:\\345.sta"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    forget();
    EXPECT_EQ(SetUpAutoTest(&nfa, 2, freqs, 0, 1, c.id), 0);
    const Commands s = sent();
    ASSERT_GE(s.size(), 4u);
    // The recall is the fourth command from the end; the set-up still ends with "INIT:CONT OFF".
    EXPECT_EQ(s[s.size() - 4], std::string("MMEM:LOAD:STAT 1,\"") + c.file + "\"");
    EXPECT_EQ(s.back(), "INIT:CONT OFF");
    EXPECT_TRUE(popups().empty()) << popup_text();
    EXPECT_EQ(platform::ui::testing::panel_count(), 0);
  }
  // No such state: the recall's error and the set-up's message.
  forget();
  // This id names a state not on the disk: the recall fails and the set-up returns -1.
  EXPECT_EQ(SetUpAutoTest(&nfa, 2, freqs, 0, 1, 999999999), -1);
  EXPECT_EQ(popup_text(1), "Error / SetUpAutoTest: Error recalling calibration on NFA()\n");
  // Ids that name no state: refused before the reset.
  for (int id : {12, -7, 0, INT_MIN}) {
    SCOPED_TRACE(id);
    forget();
    EXPECT_EQ(SetUpAutoTest(&nfa, 2, freqs, 0, 1, id), -1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(popups().size(), 1u);
  }
}
