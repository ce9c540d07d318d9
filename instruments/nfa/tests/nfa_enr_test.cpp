// ENR files and strings, fixed loss compensation and loss tables.
#include <cmath>

#include "nfa_fixture.h"

namespace {

// Prefix of the command that carries the frequency and ENR list, trailing space included, so
// whatever follows it is the list itself.
const std::string kEnrData = "SENS:CORR:ENR:MEAS:TABL:DATA ";

// The ENR list command of what was sent, or "" when none was.
std::string enr_list_sent(const Commands& s) {
  // A starts-with test. The model and serial commands ("...TABL:ID:DATA", "...TABL:SER:DATA")
  // don't match, because the prefix needs "DATA " right after "TABL:". The first match is
  // returned.
  for (const std::string& c : s)
    if (c.rfind(kEnrData, 0) == 0) return c.substr(kEnrData.size());
  // Empty when no list went out, so comparing it with an expected list then fails cleanly.
  return {};
}

}  // namespace

// Each case writes a file and loads it. It then checks either what reached the record and the
// simulated analyzer, or that the load was refused with exactly one popup and nothing sent.
TEST_F(NfaTest, EnrFiles) {
  // what names the trace and text is the file's bytes. fmin and fmax are the expected range in the
  // file's MHz, so a "10" row expects 10. serial and model are the record's expected fields.
  struct Case {
    const char* what;
    std::string text;
    const char* list;  // the list sent, or nullptr: refused with the popup
    double fmin, fmax;
    const char* serial;
    const char* model;
    std::string popup;  // after "LoadEnrFileNFA(): ENR file '<path>' "
  };
  // Fifty-two characters, one past the 51 a word may hold, so the refusal's preview shows its
  // first 20 then "...".
  const std::string long_word(52, '7');
  // A row is exactly two words, kept in file order. The frequency goes as Hz with six decimals
  // (2000 becomes 2000000000.000000) and the ENR goes as written. The range is the lowest and
  // highest row, 10 and 26500 for the first case, and 1500.5 expects a maximum of 1501. A third
  // word, even a "#" comment, makes a line no row. Serial and Model match only capitalised, take
  // "=" or ":", keep their first word and at most 49 characters. Popups show a control character
  // as '?'.
  const Case cases[] = {
      {"rows out of order", "2000 5.29\n10 5.61\n26500 4.86\n1000 5.32\n",
       "2000000000.000000,5.29,10000000.000000,5.61,26500000000.000000,4.86,1000000000.000000,5.32", 10, 26500,
       "old serial", "old model", ""},
      {"one row", "1000 5.32\n", "1000000000.000000,5.32", 1000, 1000, "old serial", "old model", ""},
      {"the ENR as written", "1000 5.320\n1500.5 +6.1e0\n", "1000000000.000000,5.320,1500500000.000000,+6.1e0", 1000,
       1501, "old serial", "old model", ""},
      {"three numbers: not a row", "1000 5.32 0.08\n2000 5.29\n", "2000000000.000000,5.29", 2000, 2000, "old serial",
       "old model", ""},
      {"serial and model", "serial = lower\nSerial = MY44420101\nModel : 346A extra words\nmodel = x\n1000 5.32\n",
       "1000000000.000000,5.32", 1000, 1000, "MY44420101", "346A", ""},
      {"a trailing comment", "1000 5.32 # checked\n2000 5.29\n", "2000000000.000000,5.29", 2000, 2000,
       "old serial", "old model", ""},
      {"26500 MHz exactly", "26500 4.86\n", "26500000000.000000,4.86", 26500, 26500, "old serial", "old model",
       ""},
      {"blanks, tabs, CRLF", "  100\t5.5 \r\n\r\n   \r\n200 5.4\r\n", "100000000.000000,5.5,200000000.000000,5.4",
       100, 200, "old serial", "old model", ""},
      {"a long comment is one line", "#" + std::string(298, 'x') + " 5000 1.23\n1000 5.32\n",
       "1000000000.000000,5.32", 1000, 1000, "old serial", "old model", ""},
      {"a long data line is one line", std::string(300, ' ') + "1000 5.32\n", "1000000000.000000,5.32", 1000, 1000,
       "old serial", "old model", ""},
      // A frequency is its word's leading number; none reads as 0.
      {"a frequency with its unit", "1000MHz 5.32\n2.5e3x 5.1\n", "1000000000.000000,5.32,2500000000.000000,5.1",
       1000, 2500, "old serial", "old model", ""},
      {"a frequency that is no number", "Freq 5.0\n1000 5.32\n", "0.000000,5.0,1000000000.000000,5.32", 0, 1000,
       "old serial", "old model", ""},
      // The ENR goes as written, its unit too; a comma stays the list's own.
      {"an ENR with its unit", "10 15.6dB\n18000 14.9\n", "10000000.000000,15.6dB,18000000000.000000,14.9", 10,
       18000, "old serial", "old model", ""},
      // Between its quote marks a model keeps its semicolons.
      {"a semicolon in a model", "Model = 346A;B\n1000 5.32\n", "1000000000.000000,5.32", 1000, 1000, "old serial",
       "346A;B", ""},
      {"a serial beyond its field keeps 49 characters",
       "Serial = " + std::string(49, 'S') + "T\nModel = " + std::string(51, 'M') + "\n1000 5.32\n",
       "1000000000.000000,5.32", 1000, 1000, "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS",
       "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", ""},
      // Refused: nothing reaches the analyzer.
      {"a frequency beyond double in Hz", "1000 5.32\n1e305 5.0\n", nullptr, 0, 0, nullptr, nullptr,
       "line 2: the frequency '1e305' is not a finite number\n"},
      {"a frequency beyond double", "-1e400 5.0\n", nullptr, 0, 0, nullptr, nullptr,
       "line 1: the frequency '-1e400' is not a finite number\n"},
      {"commands in an ENR value", "1000 5.32\n2000 5.3;*RST\n", nullptr, 0, 0, nullptr, nullptr,
       "line 2: the ENR '5.3;*RST' holds a quote mark, a comma, a semicolon or a control character\n"},
      // A station in a decimal-comma locale writes 15,3: two such rows would still make an even
      // list the analyzer takes, every later pair shifted.
      {"decimal commas in ENR values", "1000 5.32\n2000 15,3\n3000 14,9\n", nullptr, 0, 0, nullptr, nullptr,
       "line 2: the ENR '15,3' holds a quote mark, a comma, a semicolon or a control character\n"},
      {"a decimal comma in a frequency", "1000,5 15.3\n", nullptr, 0, 0, nullptr, nullptr,
       "line 1: the frequency '1000,5' holds a comma\n"},
      {"a quote in an ENR value", "1000 \"5.32\"\n", nullptr, 0, 0, nullptr, nullptr,
       "line 1: the ENR '\"5.32\"' holds a quote mark, a comma, a semicolon or a control character\n"},
      {"a control character in an ENR value", "1000 5.3\x7f\n", nullptr, 0, 0, nullptr, nullptr,
       "line 1: the ENR '5.3?' holds a quote mark, a comma, a semicolon or a control character\n"},
      {"a quote in a serial", "Serial = MY12\";*RST;\"\n1000 5.32\n", nullptr, 0, 0, nullptr, nullptr,
       "line 1: the serial 'MY12\";*RST;\"' holds a quote mark or a control character\n"},
      {"a control character", "Serial = MY\x01X\n1000 5.32\n", nullptr, 0, 0, nullptr, nullptr,
       "line 1: the serial 'MY?X' holds a quote mark or a control character\n"},
      {"a word beyond 51 characters", "1000 " + long_word + "\n", nullptr, 0, 0, nullptr, nullptr,
       "line 1: '77777777777777777777...' is longer than 51 characters\n"},
      {"no rows", "# only a comment\nSerial = MY1\n", nullptr, 0, 0, nullptr, nullptr,
       "holds no frequency and ENR rows\n"},
      {"empty", "", nullptr, 0, 0, nullptr, nullptr, "holds no frequency and ENR rows\n"},
  };
  // SetUp runs again per case, giving each a fresh bench, temporary directory and tap, so no file,
  // transcript or popup carries into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // identified forgets the identification's commands and popups, so sent() holds only what the
    // load sends.
    NFAInstrument nfa = identified("n8975a");
    // Seeded fields: a successful load without Serial or Model lines must leave them, and a
    // refused one must leave them all.
    platform::copy_text(nfa.enrSerial, sizeof nfa.enrSerial, "old serial");
    platform::copy_text(nfa.enrModel, sizeof nfa.enrModel, "old model");
    // -5.0 is a value the cases never expect, so it shows whether the range was rewritten.
    nfa.enrFmin = nfa.enrFmax = -5.0;
    // write_file writes in binary, so the CRLF case reaches the loader with its carriage returns
    // intact.
    const std::string path = write_file("source.enr", c.text);
    const int r = LoadEnrFileNFA(&nfa, path.c_str());
    // A non-null list marks a case that must load.
    if (c.list) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(enr_list_sent(sent()), c.list);
      EXPECT_DOUBLE_EQ(nfa.enrFmin, c.fmin);
      EXPECT_DOUBLE_EQ(nfa.enrFmax, c.fmax);
      EXPECT_STREQ(nfa.enrSerial, c.serial);
      EXPECT_STREQ(nfa.enrModel, c.model);
      EXPECT_TRUE(popups().empty()) << popup_text();
      EXPECT_TRUE(rejected().empty());
      // The serial must reach the simulated analyzer too, not only the record.
      EXPECT_EQ(analyzer().settings().enr_serial, c.serial);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_TRUE(sent().empty());
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popups()[0].title, "Error");
      // The popup starts with the function name and the quoted path; each case holds only the
      // rest.
      const std::string lead = "LoadEnrFileNFA(): ENR file '" + path + "' ";
      EXPECT_EQ(popups()[0].text, lead + c.popup);
      // Only the serial and the minimum are checked as untouched.
      EXPECT_STREQ(nfa.enrSerial, "old serial");
      EXPECT_DOUBLE_EQ(nfa.enrFmin, -5.0);
    }
  }
}

// Status is cleared first and the ENR is set to table mode with common state on. Model (the ID
// command) and serial then go as quoted strings, followed by the list, ending with one error
// query.
TEST_F(NfaTest, AnEnrFileGoesToTheAnalyzerInThisOrder) {
  NFAInstrument nfa = identified("n8975a");
  const std::string path = write_file("346a.enr", "Serial = MY44420101\nModel = 346A\n10 15.61\n");
  EXPECT_EQ(LoadEnrFileNFA(&nfa, path.c_str()), 0);
  EXPECT_EQ(sent(), (Commands{"*CLS", "SENS:CORR:ENR:MODE TABL", "SENS:CORR:ENR:COMM:STAT ON",
                              "SENS:CORR:ENR:MEAS:TABL:ID:DATA \"346A\"", "SENS:CORR:ENR:MEAS:TABL:SER:DATA \"MY44420101\"",
                              "SENS:CORR:ENR:MEAS:TABL:DATA 10000000.000000,15.61", "SYST:ERR?"}));
  // The simulator parsed the list: 10 MHz arrives as 10e6 Hz, and the ENR keeps its text "15.61".
  const sim::nfa::Settings s = analyzer().settings();
  EXPECT_EQ(s.enr_id, "346A");
  EXPECT_TRUE(s.enr_common);
  ASSERT_EQ(s.enr.size(), 1u);
  EXPECT_DOUBLE_EQ(s.enr[0].first, 10e6);
  EXPECT_EQ(s.enr[0].second, "15.61");
}

TEST_F(NfaTest, AHeadingLineIsARowAtZeroHertzAndTheAnalyzerJudgesItsWord) {
  // Every word of a row goes as written; the analyzer refuses the heading's "ENR" as a real one
  // does, and the load says so.
  NFAInstrument nfa = identified("n8975a");
  // A range that a load the analyzer refuses must leave as it is.
  nfa.enrFmin = 1.0;
  nfa.enrFmax = 2.0;
  const std::string path = write_file("346a.enr", "Freq ENR\n10 15.6dB\n");
  EXPECT_EQ(LoadEnrFileNFA(&nfa, path.c_str()), -1);
  // "Freq" reads as 0 Hz and "ENR" goes out as that row's ENR word.
  EXPECT_EQ(enr_list_sent(sent()), "0.000000,ENR,10000000.000000,15.6dB");
  ASSERT_EQ(popups().size(), 2u);
  // The status check reports the analyzer's error first, and the load's own message follows.
  EXPECT_EQ(popups()[0].text, "CheckStatusNFA: -104,\"Data type error\"\n");
  EXPECT_EQ(popups()[1].text, "LoadEnrFileNFA: Error trying to load ENR String");
  EXPECT_DOUBLE_EQ(nfa.enrFmin, 1.0);
  EXPECT_DOUBLE_EQ(nfa.enrFmax, 2.0);

  // Without the heading the same table loads, its ENR kept as the text it was.
  forget();
  const std::string table = write_file("346b.enr", "10 15.6dB\n");
  EXPECT_EQ(LoadEnrFileNFA(&nfa, table.c_str()), 0);
  // Neither file names a model or serial, so both quoted fields go out empty.
  EXPECT_EQ(sent(), (Commands{"*CLS", "SENS:CORR:ENR:MODE TABL", "SENS:CORR:ENR:COMM:STAT ON",
                              "SENS:CORR:ENR:MEAS:TABL:ID:DATA \"\"", "SENS:CORR:ENR:MEAS:TABL:SER:DATA \"\"",
                              "SENS:CORR:ENR:MEAS:TABL:DATA 10000000.000000,15.6dB", "SYST:ERR?"}));
  ASSERT_EQ(analyzer().settings().enr.size(), 1u);
  EXPECT_EQ(analyzer().settings().enr[0].second, "15.6dB");
  // A successful load replaces the 1.0 minimum with the file's 10 MHz.
  EXPECT_DOUBLE_EQ(nfa.enrFmin, 10.0);
}

TEST_F(NfaTest, AnEnrListThatWouldChangeItsCommandIsRefused) {
  struct Case {
    const char* list;
    const char* model;
    std::string popup;
  };
  // The list may hold commas, being one, so its refusal names only quote marks, semicolons and
  // control characters; the newline case shows '?'.
  const std::string list_lead = "LoadEnrStringNFA: the ENR list '";
  const std::string list_tail = "' holds a quote mark, a semicolon or a control character\n";
  const Case cases[] = {
      {"1000000000.0,5.3;*RST", "346A", list_lead + "1000000000.0,5.3;*RST" + list_tail},
      {"1000000000.0,\"5.3\"", "346A", list_lead + "1000000000.0,\"5.3\"" + list_tail},
      {"1000000000.0,5.3\n*RST", "346A", list_lead + "1000000000.0,5.3?*RST" + list_tail},
      {"1000000000.0,5.3", "346A\";*RST;\"",
       "LoadEnrStringNFA: the noise source's model or serial '346A\";*RST;\"' holds a quote mark or a control "
       "character\n"},
  };
  // One record serves every case; forget clears the transcript and popups before each.
  NFAInstrument nfa = identified("n8975a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.popup);
    forget();
    // The model is checked along with the list, before anything is sent.
    platform::copy_text(nfa.enrModel, sizeof nfa.enrModel, c.model);
    EXPECT_EQ(LoadEnrStringNFA(&nfa, c.list), -1);
    EXPECT_EQ(popup_text(), "Error / " + c.popup);
    EXPECT_TRUE(sent().empty());
  }
  // A model may hold a semicolon between its quote marks.
  forget();
  platform::copy_text(nfa.enrModel, sizeof nfa.enrModel, "346A;B");
  // The same list with a quoted model holding a semicolon is accepted and stored verbatim.
  EXPECT_EQ(LoadEnrStringNFA(&nfa, "1000000000.0,5.3"), 0);
  EXPECT_EQ(analyzer().settings().enr_id, "346A;B");
}

TEST_F(NfaTest, EnrFileFailures) {
  // A file that is not there: nothing sent.
  NFAInstrument nfa = identified("n8975a");
  // Never written, so opening it fails before any command.
  const std::string missing = (dir / "missing.enr").string();
  EXPECT_EQ(LoadEnrFileNFA(&nfa, missing.c_str()), -1);
  EXPECT_EQ(popup_text(), "Error / LoadEnrFileNFA(): unable to open file '" + missing + "'\n");
  EXPECT_TRUE(sent().empty());

  // A table the analyzer refuses (an E444x still in its spectrum-analyzer mode): its error, then
  // the load's message; the range stays, the source's serial and model are the file's.
  SetUp();
  on_bench("nfa-e4445a");
  // Opened without GetNFAInfo, unlike identified.
  NFAInstrument sa = open(444);
  sa.enrFmin = 1.0;
  sa.enrFmax = 2.0;
  const std::string path = write_file("346a.enr", "Serial = MY1\n10 15.61\n");
  EXPECT_EQ(LoadEnrFileNFA(&sa, path.c_str()), -1);
  ASSERT_EQ(popups().size(), 2u);
  // The analyzer does not know the ENR command, and the status check passes its error on.
  EXPECT_EQ(popups()[0].text, "CheckStatusNFA: -113,\"Undefined header\"\n");
  EXPECT_EQ(popups()[1].text, "LoadEnrFileNFA: Error trying to load ENR String");
  EXPECT_DOUBLE_EQ(sa.enrFmin, 1.0);
  EXPECT_DOUBLE_EQ(sa.enrFmax, 2.0);
  EXPECT_STREQ(sa.enrSerial, "MY1");
}

TEST_F(NfaTest, FixedLossCompensation) {
  struct Case {
    int state;
    float loss;
    int location;
    Commands sent;
  };
  // Location 0 is before the device and 1 after. On sends mode, state, a 296.5 K temperature and
  // the value, then an error query. Off sends only mode and state, with no error query.
  const Case cases[] = {
      {1, 1.5f, 0,
       {"SENS:CORR:LOSS:BEF:MODE FIX", "SENS:CORR:LOSS:BEF:STAT ON", "SENS:CORR:TEMP:BEF 296.500000K",
        "SENS:CORR:LOSS:BEF:VAL 1.500000", "SYST:ERR?"}},
      {1, 100.0f, 1,
       {"SENS:CORR:LOSS:AFT:MODE FIX", "SENS:CORR:LOSS:AFT:STAT ON", "SENS:CORR:TEMP:AFT 296.500000K",
        "SENS:CORR:LOSS:AFT:VAL 100.000000", "SYST:ERR?"}},
      {1, -100.0f, 0,
       {"SENS:CORR:LOSS:BEF:MODE FIX", "SENS:CORR:LOSS:BEF:STAT ON", "SENS:CORR:TEMP:BEF 296.500000K",
        "SENS:CORR:LOSS:BEF:VAL -100.000000", "SYST:ERR?"}},
      {0, 0.0f, 1, {"SENS:CORR:LOSS:AFT:MODE FIX", "SENS:CORR:LOSS:AFT:STAT OFF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent[1]);
    SetUp();
    NFAInstrument nfa = identified("n8975a");
    EXPECT_EQ(SetLossCompNFA(&nfa, c.state, c.loss, c.location), 0);
    EXPECT_EQ(sent(), c.sent);
    // Four waits of 0.1 when on (each command but the error query) and two when off (one per
    // command).
    EXPECT_EQ(platform::clock::waits(), std::vector<double>(c.state ? 4 : 2, 0.1));
    EXPECT_TRUE(rejected().empty());
    // Location 0 selects the simulator's before side, anything else the after side.
    const sim::nfa::LossSide side = c.location == 0 ? analyzer().settings().before : analyzer().settings().after;
    EXPECT_EQ(side.on, c.state == 1);
    if (c.state) {
      // The value is compared only when on; 1.5, 100 and -100 are exact in float, so the double
      // comparison holds.
      EXPECT_DOUBLE_EQ(side.value_db, c.loss);
    }
  }

  struct Bad {
    int state;
    float loss;
    int location;
    const char* text;
  };
  // State must be 0 or 1 and location 0 or 1. Values of ±100 load, while ±100.5 and NaN are out of
  // range.
  const Bad bad[] = {
      {2, 1.0f, 0, "Loss compensation mode unknown."},     {-1, 1.0f, 0, "Loss compensation mode unknown."},
      {1, 1.0f, 2, "Loss type unknown."},                  {1, 100.5f, 0, "Loss compensation value out of range."},
      {1, -100.5f, 1, "Loss compensation value out of range."},
      {1, NAN, 1, "Loss compensation value out of range."},
  };
  NFAInstrument nfa = identified("n8975a");
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    forget();
    EXPECT_EQ(SetLossCompNFA(&nfa, b.state, b.loss, b.location), -1);
    // The popup's title is "SetLossCompNFA():" and its text the reason, joined by popup_text's " /
    // ".
    EXPECT_EQ(popup_text(), std::string("SetLossCompNFA(): / ") + b.text);
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(NfaTest, LossTables) {
  NFAInstrument nfa = identified("n8975a");
  // Losses in dB and frequencies in MHz, paired by index.
  double loss[] = {1.5, 2.25, 0.0};
  double mhz[] = {1000.0, 2000.0, 26500.0};
  // Location 1 is the table before the device: the opposite sense of SetLossCompNFA.
  EXPECT_EQ(LoadLossCompensationTableNFA(&nfa, loss, mhz, 3, 1), 0);
  // Losses go negated with two decimals (1.5 becomes -1.50, 0.0 becomes -0.00) and frequencies go
  // in Hz. Temperature follows *CLS, and the data precedes mode and state.
  EXPECT_EQ(sent(), (Commands{"*CLS", "SENS:CORR:TEMP:BEFore 296.500000K",
                              ":SENSe:CORRection:LOSS:BEFore:TABLe:DATA "
                              "1000000000.000000,-1.50,2000000000.000000,-2.25,26500000000.000000,-0.00",
                              ":SENSe:CORRection:LOSS:BEFore:MODE TABLe", "SENSe:CORRection:LOSS:BEFore:STATe ON",
                              "SYST:ERR?"}));
  // Unlike SetLossCompNFA, the table load makes no waits.
  EXPECT_TRUE(platform::clock::waits().empty());
  EXPECT_TRUE(rejected().empty());
  const sim::nfa::LossSide before = analyzer().settings().before;
  EXPECT_TRUE(before.on);
  EXPECT_TRUE(before.table);
  ASSERT_EQ(before.points.size(), 3u);
  // The simulator stores the negated loss, so 2.25 dB reads back as -2.25.
  EXPECT_DOUBLE_EQ(before.points[1].second, -2.25);

  forget();
  // Count 1 sends only the first point; location 0 selects the after table.
  EXPECT_EQ(LoadLossCompensationTableNFA(&nfa, loss, mhz, 1, 0), 0);
  EXPECT_EQ(sent()[1], "SENS:CORR:TEMP:AFTer 296.500000K");
  EXPECT_EQ(sent()[2], ":SENSe:CORRection:LOSS:AFTer:TABLe:DATA 1000000000.000000,-1.50");

  // Only the two locations have a word, and a table needs a point: refused, nothing sent.
  struct Bad {
    int count;
    int location;
    const char* text;
  };
  // Location outside 0 and 1, or a zero count, is refused, with the offending value echoed in
  // quotes.
  const Bad bad[] = {
      {3, 2, "LoadEnrStringNFA: Unknown loss table location. '2'\n"},
      {3, -1, "LoadEnrStringNFA: Unknown loss table location. '-1'\n"},
      {0, 0, "LoadEnrStringNFA: A loss table needs at least one point. '0'\n"},
  };
  for (const Bad& b : bad) {
    forget();
    EXPECT_EQ(LoadLossCompensationTableNFA(&nfa, loss, mhz, b.count, b.location), -1);
    EXPECT_EQ(popup_text(), std::string("Error / ") + b.text);
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(NfaTest, LossCompensationCorrectsTheMeasurement) {
  // A 2 dB cable before the device: compensated, the noise figure and gain are the device's.
  on_bench("n8975a?loss_before=2&dut_nf=3&dut_gain=15&cal_s=1");
  NFAInstrument nfa = open(897);
  // Identification, the ENR table, a single frequency and a calibration must precede the corrected
  // reading.
  ASSERT_EQ(GetNFAInfo(&nfa, 0), 0);
  const std::string path = write_file("346a.enr", "10 15.6\n26500 14.9\n");
  ASSERT_EQ(LoadEnrFileNFA(&nfa, path.c_str()), 0);
  ASSERT_EQ(SetSingleFrequencyNFA(&nfa, 1000.0), 0);
  ASSERT_EQ(CalibrateNFA(&nfa, 1), 0);
  double gain = 0, nf = 0;
  ASSERT_EQ(GetCorrNoisGainNFA(&nfa, &gain, &nf, 1), 0);
  // Uncompensated, the loss adds to the noise figure and takes from the gain: 3+2 gives 5 dB and
  // 15-2 gives 13 dB.
  EXPECT_NEAR(nf, 5.0, 1e-6);
  EXPECT_NEAR(gain, 13.0, 1e-6);
  // State 1, 2 dB, location 0: the loss before the device.
  ASSERT_EQ(SetLossCompNFA(&nfa, 1, 2.0f, 0), 0);
  ASSERT_EQ(GetCorrNoisGainNFA(&nfa, &gain, &nf, 1), 0);
  // Compensated, the readings return to the device's own 3 dB and 15 dB, with no new calibration
  // in between.
  EXPECT_NEAR(nf, 3.0, 1e-6);
  EXPECT_NEAR(gain, 15.0, 1e-6);
}
