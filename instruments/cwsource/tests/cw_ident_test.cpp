// CW-source handles, identification of every model and the close.
#include <cmath>

#include "cw_fixture.h"
#include "faults.h"

using Commands = std::vector<std::string>;

namespace {
// Every identification popup text is the family's check_text or sub_text followed by this tail.
const char kTail[] =
    " did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
    "fmin,fmax,pmin,pmax of this instrument.\n";
}

// Each model on the simulated bench must initialise with its table limits, raising no popup and
// receiving no command the simulator does not know.
TEST_F(CwTest, IdentifiesEveryModelWithItsLimits) {
  struct Case {
    const char* target;
    int type;
    double fmin, fmax, pmin, pmax;
  };
  // The 8665 cases show row order in find_range: A takes the 4200 MHz row, B the catch-all 6000
  // MHz row.
  const Case cases[] = {
      {"8647a", 8648, 0.009, 3200, -110, 20},  // read as an 8648C
      {"8648a", 8648, 0.1, 1000, -110, 20},
      {"8648b", 8648, 0.009, 2000, -1106, 20},  // "HP8648B": the digits from position 2
      {"8648c", 8648, 0.009, 3200, -110, 20},
      {"8648d", 8648, 0.009, 4000, -110, 20},
      {"8664a", 866, 0.1, 3000, -110, 18},
      {"8665a", 866, 0.1, 4200, -110, 18},
      {"8665b", 866, 0.1, 6000, -110, 18},
      {"83620b", 836, 10, 20000, -110, 18},
      {"83622b", 836, 2000, 20000, -110, 18},
      {"83623b", 836, 10, 20000, -110, 18},
      {"83630b", 836, 10, 26500, -110, 18},
      {"83640b", 836, 10, 40000, -110, 18},
      {"83650b", 836, 10, 50000, -110, 18},
      {"e4430b", 44, 0.25, 1000, -110, 20},
      {"e4431b", 44, 0.25, 2000, -110, 20},
      {"e4432b", 44, 0.25, 3000, -110, 20},
      {"e4433b", 44, 0.25, 4000, -110, 20},
      {"e4438c", 44, 0.25, 6000, -110, 20},
      {"esg-d4000b", 44, 0.25, 4000, -110, 20},  // "ESG..." read as E4433
      {"n5181a", 51, 0.25, 6000, -110, 17},
      {"n5182a", 51, 0.25, 6000, -110, 17},
      {"n5183a", 51, 0.1, 40000, -110, 20},
      {"e8241a", 82, 0.25, 20000, -110, 25},  // top frequency read from the source
      {"e8254a", 82, 0.25, 40000, -110, 25},
      {"e8257d", 82, 0.25, 20000, -110, 25},
      {"2400a", 24, 10, 20000, -110, 20},  // sub-model digits "00"
      {"2408a", 24, 10, 8000, -110, 20},
      {"2420a", 24, 10, 20000, -110, 20},
      {"2428a", 24, 2000, 8000, -110, 20},
      {"12000a", 12000, 10, 20000, -110, 20},
      {"12008a", 12000, 10, 8000, -110, 20},
      {"12020a", 12000, 10, 20000, -110, 20},
      {"r7650-cw", 7650, 10, 20000, -30, 25},  // "QRX-R7650" with more characters after it
      {"mg3692b", 36, 2000, 20000, -20, 30},   // pmax 30 whatever the source says
      {"68369b", 68, 10, 40000, -110, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Each case runs on a bench set up afresh.
    SetUp();
    auto& source = on_bench(c.target);
    CWSourceInstrument src{};
    src.type = c.type;
    src.address = 19;
    // InitCWSource opens the GPIB session and fills fmin, fmax, pmin and pmax.
    ASSERT_EQ(InitCWSource(&src), 0);
    EXPECT_EQ(src.ioType, IO_TYPE_GPIB);
    EXPECT_DOUBLE_EQ(src.fmin, c.fmin);
    EXPECT_DOUBLE_EQ(src.fmax, c.fmax);
    EXPECT_DOUBLE_EQ(src.pmin, c.pmin);
    EXPECT_DOUBLE_EQ(src.pmax, c.pmax);
    EXPECT_TRUE(popups().empty());
    EXPECT_TRUE(source.unknown_commands().empty());
  }
}

// The 82 code learns its top frequency by asking for 99000 MHz and reading back where the source
// settled, then restores the frequency it stood at.
TEST_F(CwTest, E82xxTopFrequencyIsReadFromTheSource) {
  auto& source = on_bench("e8257d");
  CWSourceInstrument src = open(82);
  // The source stands at 1234.5 MHz before the probe and again after it.
  source.write(sim::Port::gpib, "FREQ:CW 1234.5 MHZ", true);
  inst->transcript().clear();
  ASSERT_EQ(GetCWSourceInfo(&src), 0);
  // Read-backs are in Hz: 1.2345e9 is the 1234.5 MHz restored at the end, and 2e10 gives the 20000
  // MHz fmax.
  const std::vector<sim::Exchange> expected = {
      {"*IDN?", "Agilent Technologies,E8257D,MY45140103,C.04.86", true},
      {"FREQ:CW?", "+1.23450000000E+09", true},
      {"FREQ:CW 99000.000000 MHZ", "", false},
      {"FREQ:CW?", "+2.00000000000E+10", true},
      {"FREQ:CW 1234.500000 MHZ", "", false},
  };
  EXPECT_EQ(exchanges(), expected);
  EXPECT_DOUBLE_EQ(src.fmax, 20000.0);
  EXPECT_DOUBLE_EQ(source.freq_mhz(), 1234.5);
}

// A read-back with no number during that probe makes identification return -1.
TEST_F(CwTest, E82xxProbeFailureFailsIdentification) {
  scripted({{"*IDN?", "Agilent Technologies,E8257D,MY1,C.04"}, {"FREQ:CW?", "no number"}});
  CWSourceInstrument src = open(82);
  EXPECT_EQ(GetCWSourceInfo(&src), -1);
}

TEST_F(CwTest, NativeSourcesAreReadAtFixedColumns) {
  on_bench("mg3692b");
  CWSourceInstrument src = open(36);
  ASSERT_EQ(GetCWSourceInfo(&src), 0);
  // Type 36 is switched to its native language before OI, with the 1 s and 4 s waits of its
  // to_native commands.
  EXPECT_EQ(sent(), (Commands{"*RST", "SYST:LANG \"NATIVE\" ", "OI"}));
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{1.0, 4.0}));

  // Columns 4-8, 9-13, 14-19, 20-23; whatever follows is not read.
  scripted({{"OI", "6837 0.01 40.0 -99.5 12.5XYZ"}});
  // In the reply, ' 0.01' at column 4 and ' 40.0' at column 9 are scaled by 1000 into 10 and 40000
  // MHz; pmax comes from the family.
  CWSourceInstrument a = open(68);
  ASSERT_EQ(GetCWSourceInfo(&a), 0);
  EXPECT_DOUBLE_EQ(a.fmin, 10.0);
  EXPECT_DOUBLE_EQ(a.fmax, 40000.0);
  EXPECT_DOUBLE_EQ(a.pmin, -99.5);
  EXPECT_DOUBLE_EQ(a.pmax, 20.0);
  // Type 68 speaks native already, so only OI goes out.
  EXPECT_EQ(sent(), (Commands{"OI"}));

  // A reply without the fields is refused, and the limits stay as they were.
  scripted({{"OI", "6837"}});
  // A four-character reply holds no fields, so identification fails and the preset fmax of 123
  // stays.
  CWSourceInstrument b = open(68);
  b.fmax = 123.0;
  EXPECT_EQ(GetCWSourceInfo(&b), -1);
  EXPECT_DOUBLE_EQ(b.fmax, 123.0);
  ASSERT_FALSE(popups().empty());
  // The popup quotes the reply it could not read.
  EXPECT_EQ(popups().back().text, "GetCWSourceInfo: no source limits in the reply to the OI query '6837'\n");

  // The pmax field is the family's whatever it holds, a number or not, or nothing.
  for (const char* reply : {"6837 0.01 40.0 -99.5 ----", "6837 0.01 40.0 -99.5"}) {
    SCOPED_TRACE(reply);
    forget();
    scripted({{"OI", reply}});
    CWSourceInstrument c = open(68);
    ASSERT_EQ(GetCWSourceInfo(&c), 0);
    EXPECT_DOUBLE_EQ(c.fmax, 40000.0);
    EXPECT_DOUBLE_EQ(c.pmin, -99.5);
    EXPECT_DOUBLE_EQ(c.pmax, 20.0);
    EXPECT_TRUE(popups().empty());
  }
}

// Each reply the rule rejects returns -1 with exactly one popup and leaves the preset limits 1 and
// 2 untouched.
TEST_F(CwTest, ModelFieldsThatDoNotFitFailWithTheFamilysPopup) {
  struct Case {
    int type;
    const char* reply;
    const char* title;
    const char* text;  // followed by the common tail
  };
  // A field failing the family's check gives check_title and check_text; a field that passes but
  // has no range row, such as 8663A (sub-model 63) or N5184A (sub-model 4), gives sub_title and
  // sub_text.
  const Case cases[] = {
      {8648, "HP,8648,1,1", "HP864X 'IDN?' Query Error", "HP864X"},  // no letter after the digits
      {8648, "HP,HP864", "HP864X 'IDN?' Query Error", "HP864X"},
      {8648, "HP,8648E,1", "HP864X 'IDN?' Query Error", "HP864X"},
      {8648, "", "HP864X 'IDN?' Query Error", "HP864X"},
      {866, "HP", "HP 'IDN?' Query Error", "866XXX"},
      {866, "HP,86,1", "HP 'IDN?' Query Error", "866XXX"},
      {866, "HP,8663A,1", "HP866XX 'IDN?' Query Error", "HP866XX"},
      {836, "HP,83,1", "HP 'IDN?' Query Error", "836XXX"},
      {836, "HP,83660B,1", "HP836XX 'IDN?' Query Error", "HP836XX"},
      {44, "HP,E4,1", "HP 'IDN?' Query Error", "E443X"},
      {44, "HP,E4439C,1", "E443X 'IDN?' Query Error", "E443X"},
      {44, "HP,E44X,1", "E443X 'IDN?' Query Error", "E443X"},
      {51, "HP,N5184A,1", "N518X 'IDN?' Query Error", "N518X"},
      {51, "HP,N5", "HP 'IDN?' Query Error", "N518X"},
      {82, "HP,E8263B,1", "E82XXX 'IDN?' Query Error", "E82XXX"},
      {82, "HP,,1", "HP 'IDN?' Query Error", "E82XXX"},
      {24, "GT,24,1", "Gigatronics 'IDN?' Query Error", "24XXA"},
      {24, "GT,2410A,1", "Gigatronics 24XX 'IDN?' Query Error", "Gigatronics 12XXX"},
      {12000, "GT,12,1", "Gigatronics 'IDN?' Query Error", "12XXXA"},
      {12000, "GT,12040A,1", "Gigatronics 12XXX 'IDN?' Query Error", "Gigatronics 12XXX"},
      {7650, "Zorvane,QRX-R765,1", "R7650 'IDN?' Query Error", "R7650"},
      {7650, "Zorvane,R7650,1", "R7650 'IDN?' Query Error", "R7650"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " '" + c.reply + "'");
    SetUp();
    scripted({{"*IDN?", c.reply}});
    CWSourceInstrument src = open(c.type);
    src.fmin = 1.0;
    src.fmax = 2.0;
    EXPECT_EQ(GetCWSourceInfo(&src), -1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popup(0).title, c.title);
    EXPECT_EQ(popup(0).text, std::string(c.text) + kTail);
    EXPECT_DOUBLE_EQ(src.fmin, 1.0);
    EXPECT_DOUBLE_EQ(src.fmax, 2.0);
  }
}

TEST_F(CwTest, ModelFieldIsTrimmedBeforeItIsRead) {
  // Whitespace around the model field, tabs and carriage returns included, is trimmed, so the
  // prefix rule still matches QRX-R7650B.
  scripted({{"*IDN?", "Zorvane,\t QRX-R7650B \r,77,1.0"}});
  CWSourceInstrument src = open(7650);
  EXPECT_EQ(GetCWSourceInfo(&src), 0);
  EXPECT_DOUBLE_EQ(src.fmax, 20000.0);
}

// Type 8375 opens, but identification refuses it before sending anything, so InitCWSource shows
// two popups and returns -1; its close still succeeds.
TEST_F(CwTest, UnknownCodesAndTheOpenOnly8375) {
  on_bench("83751a");
  CWSourceInstrument src{};
  src.type = 8375;
  src.address = 19;
  EXPECT_EQ(InitCWSource(&src), -1);
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popup(0).text,
            "GetCWSourceInfo: Software cannot talk to this model instrument\nand must be updated to enable use in "
            "the test stand\n");
  EXPECT_EQ(popup(1).text, "InitCWSource: Error trying to identify RF Source.\n");
  EXPECT_TRUE(sent().empty()) << "identification asks nothing of an 8375";
  EXPECT_EQ(CloseCWSourceHandle(&src), 0);

  forget();
  CWSourceInstrument odd{};
  odd.type = 4242;
  // An unknown code 4242 fails already at the handle, and its close returns -1.
  EXPECT_EQ(InitCWSource(&odd), -1);
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popup(0).text,
            "GetCWSourceHandle: Software cannot talk to this model instrument\nand must be updated to enable use in "
            "the test stand\n");
  EXPECT_EQ(popup(1).text, "InitCWSource: Could not get handle to RF Source.\n");
  EXPECT_EQ(CloseCWSourceHandle(&odd), -1);

  // A zeroed record has type 0, no source: init and close do nothing and return 0.
  CWSourceInstrument none{};
  EXPECT_EQ(InitCWSource(&none), 0);
  EXPECT_EQ(CloseCWSourceHandle(&none), 0);
}

TEST_F(CwTest, BusOffLeavesTheLimitsAlone) {
  on_bench("8648c");
  CWSourceInstrument src = open(8648);
  src.fmin = 5.0;
  src.pmax = 7.0;
  gGpib = 0;
  // With the bus switched off identification returns 0 without sending, and the preset limits 5
  // and 7 stay.
  EXPECT_EQ(GetCWSourceInfo(&src), 0);
  EXPECT_DOUBLE_EQ(src.fmin, 5.0);
  EXPECT_DOUBLE_EQ(src.pmax, 7.0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(CwTest, TheR7650GoesBackToLocalAtClose) {
  auto& source = on_bench("r7650-cw");
  CWSourceInstrument src = open(7650);
  // Closing type 7650 writes the go-to-local command first, and the simulator shows the source
  // back in local.
  EXPECT_EQ(CloseCWSourceHandle(&src), 0);
  EXPECT_EQ(sent(), Commands{"SYST:COMM:GTL"});
  EXPECT_TRUE(source.local());

  // A failed write keeps the session open and fails the close.
  SetUp();
  auto faulty = std::make_shared<sim::FaultyInstrument>(std::make_shared<ScriptedSource>(
      std::map<std::string, std::string>{}));
  attach("faulty", faulty);
  CWSourceInstrument f = open(7650);
  // Injecting a write failure makes the go-to-local write fail, so the close returns -1.
  faulty->inject(sim::Fault::fail_write);
  EXPECT_EQ(CloseCWSourceHandle(&f), -1);
  faulty->heal();
  // After heal, switching the output on still works on the same handle.
  EXPECT_EQ(CWState(&f, 1), 0) << "the session is still open";
}

// With debug set, opening the handle traces the type and address, then the handle it got.
TEST_F(CwTest, HandleTraceLines) {
  on_bench("8648c");
  debug = 1;
  testing::internal::CaptureStdout();
  CWSourceInstrument src = open(8648);
  std::string out = testing::internal::GetCapturedStdout();
  debug = 0;
  EXPECT_NE(out.find("GetCWSourceHandle: instrument type = 8648 address = 19\n"), std::string::npos);
  EXPECT_NE(out.find(StrPrintfC("GetCWSourceHandle: inst type = 8648, address = 19, handle = %d\n",
                                static_cast<int>(src.handle))),
            std::string::npos);
}
