// Noise-figure analyzer handles, identification, the ENR source, preset, clear and the error check.
#include <cstdlib>

#include "nfa_fixture.h"
#include "paths.h"
#include "userint.h"

namespace {

constexpr char kAt897[] =
    "AT897X did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
    "fmin,fmax of this instrument.\n";
constexpr char kE444[] =
    "HPE444X did not respond with an expected reply\nto the *IDN? query.  Unable to determine the\n"
    "Fmin and Fmax of this instrument.\n";
constexpr char kUpdate[] = "and must be updated to enable use in the test stand\n";

// ENR files on a simulated station share.
class NfaEnrSource : public NfaTest {
 protected:
  // Points RF_STATION_UNC_ROOT at a folder under the test directory and clears the share and
  // ENR-folder variables. The share path \\testserver\station\Tables\Enr used at 279 and 307 then
  // resolves to enr_dir, so the file written here is the one the dialog answer names.
  void SetUp() override {
    NfaTest::SetUp();
    setenv("RF_STATION_UNC_ROOT", (dir / "unc").c_str(), 1);
    unsetenv("RF_STATION_SHARE");
    unsetenv("RF_STATION_ENR_DIR");
    enr_dir = dir / "unc" / "testserver" / "station" / "Tables" / "Enr";
    std::filesystem::create_directories(enr_dir);
    // The rows are out of frequency order. The test at 314-315 expects enrFmin 10 and enrFmax
    // 18000, so the limits are the smallest and largest frequencies, not the first and last rows.
    std::ofstream(enr_dir / "346a.enr") << "# 346A noise source\nSerial = MY44420101\nModel = 346A\n"
                                           "10 15.61\n18000 14.98\n1000 15.32\n";
  }
  // Only the UNC root needs unsetting here, because SetUp already cleared the other two variables.
  // TheEnrFolderIsASetting unsets its own RF_STATION_ENR_DIR.
  void TearDown() override {
    unsetenv("RF_STATION_UNC_ROOT");
    NfaTest::TearDown();
  }
  std::filesystem::path enr_dir;
};

}  // namespace

// Every case starts from sentinel values (fmin 5, fmax 6, maxInput 7, identified 9, digit 'x'), so
// the expectations show which fields GetNFAInfo overwrites. A failing E444x model leaves fmin and
// fmax at 5 and 6. A failing 8976 sets them to 0 and 0. A handle typed for the other family keeps
// identified at 9, while an unknown model of the right family clears it to 0.
TEST_F(NfaTest, IdentifiesEachModelAndItsLimits) {
  struct Case {
    const char* target;
    int type;
    int result;
    double fmin, fmax, max_input;
    char digit;
    int identified;
    const char* popup;  // title, or nullptr
  };
  // Each row gives the bench target, the handle type, the return value, the expected limits, the
  // model digit, identified, and the popup title.
  const Case cases[] = {
      {"n8972a", 897, 0, 10.0, 1500.0, 15.0, '2', 1, nullptr},
      {"n8973a", 897, 0, 10.0, 3000.0, 15.0, '3', 1, nullptr},
      {"n8974a", 897, 0, 10.0, 6700.0, 15.0, '4', 1, nullptr},
      {"n8975a", 897, 0, 10.0, 26500.0, 15.0, '5', 1, nullptr},  // " N8975A": trimmed first
      {"n8976a", 897, -1, 0.0, 0.0, 7.0, '6', 0, "AT897X 'IDN?' Query Error"},
      {"nfa-e4440a", 444, 0, 3e-06, 26500.0, 30.0, 'x', 1, nullptr},
      {"nfa-e4443a", 444, 0, 3e-06, 6700.0, 30.0, 'x', 1, nullptr},
      {"nfa-e4445a", 444, 0, 3e-06, 13000.0, 30.0, 'x', 1, nullptr},  // the table's limit, not the analyzer's
      {"nfa-e4446a", 444, 0, 3e-06, 44000.0, 30.0, 'x', 1, nullptr},
      {"nfa-e4448a", 444, 0, 3e-06, 50000.0, 30.0, 'x', 1, nullptr},
      {"nfa-e4447a", 444, -1, 5.0, 6.0, 7.0, 'x', 0, "HPE444X '*IDN?' Query Error"},
      {"nfa-e4440a", 897, -1, 5.0, 6.0, 7.0, 'x', 9, "NFA 'IDN?' Query Error"},  // another family: identified kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " as " + std::to_string(c.type));
    // SetUp runs again per case, so the popup count of exactly one and the empty checks apply to
    // that case alone.
    SetUp();
    on_bench(c.target);
    NFAInstrument nfa = open(c.type);
    nfa.fmin = 5.0;
    nfa.fmax = 6.0;
    nfa.maxInput = 7.0;
    nfa.identified = 9;
    nfa.modelDigit = 'x';
    EXPECT_EQ(GetNFAInfo(&nfa, 0), c.result);
    EXPECT_DOUBLE_EQ(nfa.fmin, c.fmin);
    EXPECT_DOUBLE_EQ(nfa.fmax, c.fmax);
    EXPECT_DOUBLE_EQ(nfa.maxInput, c.max_input);
    // The model digit is checked only for 897 handles that identified. E444x rows carry 'x' and
    // are never compared.
    if (c.type == 897 && c.popup == nullptr) {
      EXPECT_EQ(nfa.modelDigit, c.digit);
    }
    EXPECT_EQ(nfa.identified, c.identified);
    // The reply as read: the analyzer's text, its line feed and the read's blanks.
    EXPECT_EQ(std::string(nfa.idn).substr(0, analyzer().model().idn.size() + 1),
              std::string(analyzer().model().idn) + "\n");
    if (c.popup) {
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popups()[0].title, c.popup);
      // The text depends on the handle type, not on the title. The type-mismatch row titled "NFA
      // 'IDN?' Query Error" still expects kAt897.
      EXPECT_EQ(popups()[0].text, c.type == 444 ? kE444 : kAt897);
    } else {
      EXPECT_TRUE(popups().empty()) << popup_text();
    }
  }
}

// An E444x outside noise-figure mode is asked :INST? and then switched with :INST:SEL NFIGURE,
// followed by a 2.5 s wait. One already in NFIGURE gets only the query. An 897 analyzer gets only
// *IDN?. Every row ends in NFIGURE.
TEST_F(NfaTest, ASpectrumAnalyzerIsSwitchedToItsNoiseFigureMode) {
  struct Case {
    const char* target;
    Commands sent;
    std::vector<double> waits;
  };
  const Case cases[] = {
      {"nfa-e4445a", {"*IDN?", ":INST?", ":INST:SEL NFIGURE"}, {2.5}},
      {"nfa-e4445a?mode=nfigure", {"*IDN?", ":INST?"}, {}},
      {"n8975a", {"*IDN?"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    on_bench(c.target);
    // Rows that expect more than one command are E444x targets. For example, {"*IDN?", ":INST?"}
    // has size 2, giving type 444.
    NFAInstrument nfa = open(c.sent.size() > 1 ? 444 : 897);
    EXPECT_EQ(GetNFAInfo(&nfa, 0), 0);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(platform::clock::waits(), c.waits);
    EXPECT_EQ(analyzer().mode(), "NFIGURE");
    EXPECT_TRUE(rejected().empty());
  }
}

TEST_F(NfaTest, OddIdentificationReplies) {
  // An E444x model field of two characters: -1 without a popup; replies the analyzer does not
  // give at all fail the family or model check.
  struct Case {
    int type;
    const char* reply;
    int identified;
    const char* popup;
  };
  const Case cases[] = {
      {444, "Agilent Technologies,E4,MY1,A.1", 9, nullptr},
      {444, "Agilent Technologies,E44XYA,MY1,A.1", 0, "HPE444X '*IDN?' Query Error"},
      {897, "Agilent Technologies,N89", 9, "NFA 'IDN?' Query Error"},
      {897, "", 9, "NFA 'IDN?' Query Error"},
      {897, ",N8975A,x", 9, "NFA 'IDN?' Query Error"},  // no maker before the model
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    scripted({{"*IDN?", c.reply}});
    NFAInstrument nfa = open(c.type);
    nfa.identified = 9;
    EXPECT_EQ(GetNFAInfo(&nfa, 0), -1);
    EXPECT_EQ(nfa.identified, c.identified);
    EXPECT_EQ(popup_titles(), c.popup ? std::vector<std::string>{c.popup} : std::vector<std::string>{});
  }
  // A silent analyzer: the failed query ends it without a popup.
  SetUp();
  scripted({});
  NFAInstrument nfa = open(897);
  // The second argument here is 1, unlike the 0 used above; the result is still -1 with no popup.
  EXPECT_EQ(GetNFAInfo(&nfa, 1), -1);
  EXPECT_TRUE(popups().empty());
}

// With gGpib at 0, GetNFAInfo returns 0 without touching the handle. The fmax of 1.0 set
// beforehand survives, and nothing reaches the bus.
TEST_F(NfaTest, WithTheBusOffIdentificationSendsNothing) {
  on_bench("n8975a");
  NFAInstrument nfa = open(897);
  nfa.fmax = 1.0;
  gGpib = 0;
  EXPECT_EQ(GetNFAInfo(&nfa, 1), 0);
  EXPECT_DOUBLE_EQ(nfa.fmax, 1.0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty());
}

// Only types 897 and 444 are accepted. 8975 and 4440 resemble model numbers but are refused like
// 0. Each of the five calls returns -1 with one popup titled Error, and forget() clears the log
// between types.
TEST_F(NfaTest, TypesOtherThan897And444AreRefused) {
  const std::string close = std::string("CloseNFAHandle: Software cannot talk to this model instrument\n") + kUpdate;
  on_bench("n8975a");
  for (int type : {0, 8975, 4440}) {
    SCOPED_TRACE(type);
    forget();
    NFAInstrument nfa{};
    nfa.type = type;
    nfa.address = 8;
    EXPECT_EQ(GetNFAHandle(&nfa), -1);
    EXPECT_EQ(CloseNFAHandle(&nfa), -1);
    EXPECT_EQ(PresetNFA(&nfa), -1);
    EXPECT_EQ(ClearErrorNFA(&nfa), -1);
    EXPECT_EQ(GetNFAInfo(&nfa, 0), -1);
    ASSERT_EQ(popups().size(), 5u);
    EXPECT_EQ(popups()[0].text, "GetNFAHandle:: Software cannot talk to the instrument at address '8'\n");
    // Popups 1 to 3 come from CloseNFAHandle, PresetNFA and ClearErrorNFA, which all report under
    // the CloseNFAHandle name. GetNFAInfo reports as GetNFASourceInfo.
    for (int k : {1, 2, 3}) EXPECT_EQ(popups()[static_cast<std::size_t>(k)].text, close);
    EXPECT_EQ(popups()[4].text,
              std::string("GetNFASourceInfo: Software cannot talk to this model instrument\n") + kUpdate);
    for (const auto& p : popups()) EXPECT_EQ(p.title, "Error");
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(NfaTest, PresetClearAndClose) {
  struct Case {
    const char* target;
    int type;
    Commands preset;
  };
  // The E444x preset adds ":POW:GAIN  OFF", with two blanks, which the check at 207 shows turns
  // the preamplifier off.
  const Case cases[] = {{"nfa-e4445a?mode=nfigure", 444, {"*RST", ":POW:GAIN  OFF"}}, {"n8975a", 897, {"*RST"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    NFAInstrument nfa = identified(c.target, c.type);
    EXPECT_EQ(PresetNFA(&nfa), 0);
    EXPECT_EQ(ClearErrorNFA(&nfa), 0);
    Commands expected = c.preset;
    expected.push_back("*CLS");
    // sent() holds only what followed identification: the preset commands, then *CLS from
    // ClearErrorNFA.
    EXPECT_EQ(sent(), expected);
    EXPECT_TRUE(rejected().empty());
    if (c.type == 444) {
      EXPECT_FALSE(analyzer().settings().preamp);
    }
    EXPECT_EQ(CloseNFAHandle(&nfa), 0);
    const ViSession closed = nfa.handle;
    EXPECT_EQ(CloseNFAHandle(&nfa), 0);  // twice: the close's own failure is not reported
    EXPECT_EQ(nfa.handle, closed);
    // After the close the handle value is unchanged but the session is gone. The write fails
    // inside GpibWrite, which raises its own popup rather than a PresetNFA message.
    EXPECT_EQ(PresetNFA(&nfa), -1);  // the closed session: the bus layer's popup
    EXPECT_EQ(popup_titles(), std::vector<std::string>{"Error in 'GpibWrite'"});
  }
}

TEST_F(NfaTest, CheckStatusReadsOneErrorOfTheQueue) {
  struct Case {
    const char* reply;
    int result;
    const char* popup;  // text, or nullptr
  };
  // The leading signed integer of the reply is the result, so "+0" and "0" give 0 and "+221" gives
  // 221. The popup text stops at the first colon: "-222,\"Data out of range;SENS:FREQ:FIX\"" is
  // shown only up to "SENS". A reply with no number, including an empty one, gives -1 and still
  // raises a popup.
  const Case cases[] = {
      {"+0,\"No error\"", 0, nullptr},
      {"0", 0, nullptr},
      {"-113,\"Undefined header\"", -113, "CheckStatusNFA: -113,\"Undefined header\"\n"},
      {"-222,\"Data out of range;SENS:FREQ:FIX\"", -222, "CheckStatusNFA: -222,\"Data out of range;SENS\n"},
      {"+221", 221, "CheckStatusNFA: +221\n"},
      {"No error", -1, "CheckStatusNFA: No error\n"},  // no error number: a failure of its own
      {"", -1, "CheckStatusNFA: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    scripted({{"SYST:ERR?", c.reply}});
    NFAInstrument nfa = open(897);
    EXPECT_EQ(CheckStatusNFA(&nfa), c.result);
    if (c.popup) {
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popups()[0].title, "Error");
      EXPECT_EQ(popups()[0].text, c.popup);
    } else {
      EXPECT_TRUE(popups().empty());
    }
  }
  // A failed query: -1, no popup. With the bus off: 0.
  SetUp();
  scripted({});
  NFAInstrument nfa = open(897);
  EXPECT_EQ(CheckStatusNFA(&nfa), -1);
  EXPECT_TRUE(popups().empty());
  gGpib = 0;
  // With the bus off, the status check reports 0 without a query.
  EXPECT_EQ(CheckStatusNFA(&nfa), 0);

  // The analyzer's queue: one entry a call, for each command it did not accept.
  SetUp();
  NFAInstrument real = identified("n8975a");
  // Both commands go in one write, separated by a semicolon. The analyzer rejects each one,
  // queuing -113 for the unknown header and then -222 for the out-of-range frequency. Three checks
  // drain the queue in order, and the third finds it empty.
  EXPECT_EQ(GpibWrite(real.handle, "test", "SENS:NOTHING 1;SENS:FREQ:FIX 99 GHZ"), 0);
  EXPECT_EQ(CheckStatusNFA(&real), -113);
  EXPECT_EQ(CheckStatusNFA(&real), -222);
  EXPECT_EQ(CheckStatusNFA(&real), 0);
  EXPECT_EQ(rejected(), (Commands{"SENS:NOTHING 1", "SENS:FREQ:FIX 99 GHZ"}));
}

// For a smart source, an 897 clears the table id, issues the SNS load, and reads the id back. A
// 0.2 s wait follows, and no file dialog opens because the id is a smart source's.
TEST_F(NfaEnrSource, ASmartNoiseSourceNeedsNoFile) {
  on_bench("n8975a?smart=N4000A");
  NFAInstrument nfa = open(897);
  EXPECT_EQ(GetNFAInfo(&nfa, 1), 0);
  EXPECT_EQ(sent(), (Commands{"*IDN?", "SENSe:CORRection:ENR:MEASurement:TABLe:ID:DATA \"\"",
                              "SENS:CORR:ENR:MEAS:TABL:SNS", "SENS:CORR:ENR:MEAS:TABLe:ID:DATA?"}));
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.2});
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(analyzer().settings().enr_id, "N4000A");
  EXPECT_TRUE(rejected().empty());
}

// Without a smart source, the driver opens a file dialog on the ENR folder. For an 897, the
// smart-source commands are tried first. An E444x already in noise-figure mode goes straight to
// the id query after *IDN? and :INST?. A picked file sets file_path, the ENR limits and the
// serial, and loads the table's three rows into the analyzer. A cancel returns -1.
TEST_F(NfaEnrSource, OtherwiseTheOperatorPicksAFileInTheEnrFolder) {
  const std::string picked = "\\\\testserver\\station\\Tables\\Enr\\346a.enr";
  struct Case {
    const char* target;
    int type;
    const char* answer;
    int result;
    Commands before;  // sent before the file's commands
  };
  const Case cases[] = {
      {"n8975a", 897, nullptr, 0,
       {"*IDN?", "SENSe:CORRection:ENR:MEASurement:TABLe:ID:DATA \"\"", "SENS:CORR:ENR:MEAS:TABL:SNS",
        "SENS:CORR:ENR:MEAS:TABLe:ID:DATA?"}},
      {"nfa-e4445a?mode=nfigure", 444, nullptr, 0, {"*IDN?", ":INST?", "SENS:CORR:ENR:MEAS:TABLe:ID:DATA?"}},
      {"n8975a", 897, "cancel", -1,
       {"*IDN?", "SENSe:CORRection:ENR:MEASurement:TABLe:ID:DATA \"\"", "SENS:CORR:ENR:MEAS:TABL:SNS",
        "SENS:CORR:ENR:MEAS:TABLe:ID:DATA?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.answer ? " cancelled" : ""));
    SetUp();
    on_bench(c.target);
    NFAInstrument nfa = open(c.type);
    // file_path starts as "before" so the cancel row can show it is left alone.
    platform::copy_text(file_path, sizeof file_path, "before");
    platform::ui::queue_answer("Select ENR Source File", c.answer ? c.answer : picked);
    EXPECT_EQ(GetNFAInfo(&nfa, 1), c.result);
    ASSERT_FALSE(popups().empty());
    EXPECT_EQ(popups()[0].kind, "file");
    EXPECT_EQ(popups()[0].title, "Select ENR Source File");
    EXPECT_EQ(popups()[0].text, platform::host_path("\\\\testserver\\station\\Tables\\Enr\\") + "/ *.*");
    Commands s = sent();
    ASSERT_GE(s.size(), c.before.size());
    // Only the commands before the file's are compared, because the load commands that follow vary
    // with the file.
    EXPECT_EQ(Commands(s.begin(), s.begin() + static_cast<long>(c.before.size())), c.before);
    if (c.result == 0) {
      // A successful pick shows no popup besides the dialog itself.
      EXPECT_EQ(popups().size(), 1u) << popup_text(1);
      EXPECT_STREQ(file_path, picked.c_str());
      EXPECT_DOUBLE_EQ(nfa.enrFmin, 10.0);
      EXPECT_DOUBLE_EQ(nfa.enrFmax, 18000.0);
      EXPECT_STREQ(nfa.enrSerial, "MY44420101");
      EXPECT_EQ(analyzer().settings().enr_serial, "MY44420101");
      EXPECT_EQ(analyzer().settings().enr.size(), 3u);
    } else {
      // Cancelled: nothing more sent, no message, file_path as it was.
      EXPECT_EQ(s.size(), c.before.size());
      EXPECT_EQ(popups().size(), 1u);
      EXPECT_STREQ(file_path, "before");
    }
  }
}

TEST_F(NfaEnrSource, TheEnrFolderIsASetting) {
  // RF_STATION_ENR_DIR replaces the station share as the dialog's folder. No answer is queued,
  // which counts as a cancel.
  setenv("RF_STATION_ENR_DIR", "D:\\noise\\enr", 1);
  scripted({{"*IDN?", "Agilent Technologies, N8975A,MY1,A.1"}, {"SENS:CORR:ENR:MEAS:TABLe:ID:DATA?", "\"346A\""}});
  NFAInstrument nfa = open(897);
  EXPECT_EQ(GetNFAInfo(&nfa, 1), -1);  // no answer: cancelled
  unsetenv("RF_STATION_ENR_DIR");
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popups()[0].text, platform::host_path("D:\\noise\\enr") + "/ *.*");

  // The ids of the smart noise sources ("N400...") open no dialog.
  for (const char* id : {"\"N4002A\"", "\"N4000A\""}) {
    SetUp();
    scripted({{"*IDN?", "Agilent Technologies, N8975A,MY1,A.1"}, {"SENS:CORR:ENR:MEAS:TABLe:ID:DATA?", id}});
    NFAInstrument n = open(897);
    EXPECT_EQ(GetNFAInfo(&n, 1), 0) << id;
    EXPECT_TRUE(popups().empty()) << id;
  }
}
