// DC-supply handles, identification of every family and the close.
#include <algorithm>
#include <cstring>

#include "dc_fixture.h"

namespace {

// Builds the three-line text that a refused identification is expected to pop up. It names the
// family label and the query, and it names the limits that could not be found. The caller passes
// these verbatim, so the 24 and 26 families can expect different limit lists.
std::string idn_text(const std::string& name, const std::string& query, const std::string& what) {
  return name + " did not respond with an expected reply\nto the " + query + " query.  Unable to determine the\n" +
         what + " of this instrument.\n";
}

// The Keithley families expect a device clear, a reset and then the identification query. sent()
// is compared as a whole sequence, so the order of these three matters.
const Commands kKeithleyIdn = {"<device clear>", "*RST", "*IDN?"};
// These families expect only the identification query, with nothing sent before it.
const Commands kIdn = {"*IDN?"};

}  // namespace

// Each case opens a handle of one family type on one simulated instrument, sets its limits to -1,
// identifies it, and then checks the result, both limits, the channel left behind, the exact
// command sequence, the clock waits and the popups. Pairs that do not match, such as a 2602 opened
// as type 24 or a 6632b opened as type 665, check that the family refuses with its own popup and
// leaves the limits at -1.
TEST_F(DcTest, IdentifiesEveryFamilyAndRefusesWhatIsNotIt) {
  struct Case {
    const char* target;
    int type;
    int channel;  // before identification
    bool ok;
    double vmax, imax;
    // This is the channel that GetSingleChanDCInfo leaves behind. The 24, 26, 663, 603, 6633, 665,
    // 363 and 236 cases end at 0 whatever was passed, so k2400 opened at 7 ends at 0. The 364
    // successes move from 0 to 1, and the 6700 cases keep their slot.
    int channel_after;
    std::string title, text;  // the popup of a failure
    Commands sent;
    // These are the pauses recorded by platform::clock during identification. The cases expect 2.0
    // for types 24 and 663, 0.2 for type 26, and none for the rest.
    Waits waits;
  };
  // This is the popup text shared by every refusal in the 24 family whose family digits do not
  // match.
  const std::string kt24 = idn_text("KT24XX", "IDN?", "vd_max,id_max");
  const Case cases[] = {
      {"k2400", 24, 7, true, 200.0, 1.0, 0, "", "", kKeithleyIdn, {2.0}},
      {"k2410", 24, 0, true, 1100.0, 1.0, 0, "", "", kKeithleyIdn, {2.0}},
      {"k2420", 24, 0, true, 100.0, 3.0, 0, "", "", kKeithleyIdn, {2.0}},
      {"k2425", 24, 0, true, 100.0, 3.0, 0, "", "", kKeithleyIdn, {2.0}},
      {"k2430", 24, 0, true, 100.0, 3.15, 0, "", "", kKeithleyIdn, {2.0}},
      {"k2440", 24, 0, true, 40.0, 5.25, 0, "", "", kKeithleyIdn, {2.0}},
      // "2400" alone: characters 7 and 8 are not there.
      {"k2400-bare", 24, 7, false, -1, -1, 0, "Keithley24XX 'IDN?' Query Error", kt24, kKeithleyIdn, {2.0}},
      {"k2602", 24, 0, false, -1, -1, 0, "Keithley24XX 'IDN?' Query Error", kt24, kKeithleyIdn, {2.0}},
      {"k2601", 26, 0, true, 40.0, 3.0, 0, "", "", kKeithleyIdn, {0.2}},
      {"k2602", 26, 0, true, 40.0, 3.0, 0, "", "", kKeithleyIdn, {0.2}},
      {"k2611", 26, 0, true, 202.0, 1.51, 0, "", "", kKeithleyIdn, {0.2}},
      {"k2612", 26, 0, true, 202.0, 1.51, 0, "", "", kKeithleyIdn, {0.2}},
      {"k2636a", 26, 0, false, -1, -1, 0, "Keithley26XX 'IDN?' Query Error",
       idn_text("KT26XX", "IDN?", "fmin,fmax,pmin,pmax"), kKeithleyIdn, {0.2}},
      {"k2400", 26, 0, false, -1, -1, 0, "Keithley24XX 'IDN?' Query Error", kt24, kKeithleyIdn, {0.2}},
      {"6632a", 663, 3, true, 20.0, 5.0, 0, "", "", {"CLR", "ID?"}, {2.0}},
      {"6633a", 663, 0, true, 50.0, 2.0, 0, "", "", {"CLR", "ID?"}, {2.0}},
      {"6634a", 663, 0, true, 100.0, 1.0, 0, "", "", {"CLR", "ID?"}, {2.0}},
      {"6032a", 663, 0, false, -1, -1, 0, "HP663X 'ID?' Query Error", idn_text("HP663X", "ID?", "vmin,vmax,imin,imax"),
       {"CLR", "ID?"}, {2.0}},
      {"6032a", 603, 3, true, 60.0, 50.0, 0, "", "", {"ID?"}, {}},
      {"6033a", 603, 0, false, -1, -1, 0, "HP603X 'ID?' Query Error", idn_text("HP603X", "ID?", "vd_max and vd_min"),
       {"ID?"}, {}},
      {"66332a", 6633, 2, true, 20.0, 5.0, 0, "", "", kIdn, {}},
      {"6632b", 6633, 0, true, 20.0, 5.0, 0, "", "", kIdn, {}},
      {"6633b", 6633, 0, true, 50.0, 2.0, 0, "", "", kIdn, {}},
      {"6634b", 6633, 0, true, 100.0, 1.0, 0, "", "", kIdn, {}},
      {"66312a", 6633, 0, false, -1, -1, 0, "HP663X 'IDN?' Query Error",
       idn_text("HP663X", "ID?", "vd_max and vd_min"), kIdn, {}},
      {"e3632a", 6633, 0, false, -1, -1, 0, "HP6633X 'IDN?' Query Error",
       idn_text("HP6633X", "IDN?", "vmin,vmax,imin,imax"), kIdn, {}},
      {"6651a", 665, 4, true, 8.0, 50.0, 0, "", "", {"SYST:LANG TMSL", "*IDN?"}, {}},
      {"6652a", 665, 0, true, 20.0, 25.0, 0, "", "", {"SYST:LANG TMSL", "*IDN?"}, {}},
      {"6655a", 665, 0, true, 120.0, 4.0, 0, "", "", {"SYST:LANG TMSL", "*IDN?"}, {}},
      {"6632b", 665, 0, false, -1, -1, 0, "HP665X 'IDN?' Query Error",
       idn_text("HP665X", "IDN?", "vmin,vmax,imin,imax"), {"SYST:LANG TMSL", "*IDN?"}, {}},
      {"e3632a", 363, 2, true, 30.0, 7.0, 0, "", "", kIdn, {}},
      {"e3633a", 363, 0, true, 20.0, 20.0, 0, "", "", kIdn, {}},
      {"e3634a", 363, 0, true, 50.0, 7.0, 0, "", "", kIdn, {}},
      {"e3631a", 363, 0, false, -1, -1, 0, "Agilent 363X '*IDN?' Query Error",
       idn_text("Agilent 363X", "*IDN?", "vd_max and vd_min"), kIdn, {}},
      {"e3646a", 364, 0, true, 20.0, 3.0, 1, "", "", kIdn, {}},
      {"e3647a", 364, 0, true, 60.0, 0.8, 1, "", "", kIdn, {}},
      {"e3648a", 364, 0, true, 20.0, 5.0, 1, "", "", kIdn, {}},
      {"e3649a", 364, 0, true, 60.0, 1.4, 1, "", "", kIdn, {}},
      {"e3632a", 364, 2, false, -1, -1, 2, "Agilent 364X 'IDN?' Query Error",
       idn_text("Agilent 364X", "IDN?", "vmin,vmax,imin,imax"), kIdn, {}},
      {"n6700b", 6700, 1, true, 9.0, 0.8, 1, "", "", {"*IDN?", "*RDT?"}, {}},
      {"n6700b", 6700, 2, true, 20.0, 6.25, 2, "", "", {"*IDN?", "*RDT?"}, {}},
      {"n6700b", 6700, 3, true, 35.0, 3.0, 3, "", "", {"*IDN?", "*RDT?"}, {}},
      // Out-of-range channels fail before the module query.
      {"n6700b", 6700, 0, false, -1, -1, 0, "Agilent N67xx Error", "Unknown power supply channel number\n", kIdn, {}},
      {"n6700b", 6700, 5, false, -1, -1, 5, "Agilent N67xx Error", "Unknown power supply channel number\n", kIdn, {}},
      {"n6700b?modules=N6732B.N6731B.none.none", 6700, 2, false, -1, -1, 2, "Agilent N67xx '*IDN?' Query Error",
       idn_text("Agilent N67xx", "*IDN?", "vd_max and vd_min"), {"*IDN?", "*RDT?"}, {}},
      {"n6700b?modules=N6732B.N6731B.none.none", 6700, 4, false, -1, -1, 4, "Agilent N67xx '*IDN?' Query Error",
       idn_text("Agilent N67xx", "*IDN?", "vd_max and vd_min"), {"*IDN?", "*RDT?"}, {}},
      {"e3646a", 6700, 1, false, -1, -1, 1, "Agilent N67xx 'IDN?' Query Error",
       idn_text("Agilent N67xx", "IDN?", "vmin,vmax,imin,imax"), kIdn, {}},
      // The 236 is not asked.
      {"k236", 236, 3, true, 110.0, 0.1, 0, "", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " as type " + std::to_string(c.type));
    // SetUp is called again for every case so that each one starts from the fixture's fresh state.
    // Without it, waits or popups from earlier cases could remain and break the exact comparisons
    // below.
    SetUp();
    on_bench(c.target);
    SingleChanDCInstrument dc = open(c.type, c.channel);
    // Both limits are set to -1 so that a refused identification is seen to leave them untouched.
    // That is why every failing case expects -1 for vmax and imax.
    dc.vmax = dc.imax = -1.0;
    // This drops what open() exchanged, so that sent() and popups() hold only the identification's
    // traffic.
    forget();
    EXPECT_EQ(GetSingleChanDCInfo(&dc), c.ok ? 0 : -1);
    EXPECT_DOUBLE_EQ(dc.vmax, c.vmax);
    EXPECT_DOUBLE_EQ(dc.imax, c.imax);
    EXPECT_EQ(dc.channel, c.channel_after);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(platform::clock::waits(), c.waits);
    if (c.ok) {
      EXPECT_TRUE(popups().empty());
    } else {
      // A refusal raises exactly one popup, whose title and text are compared.
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popups()[0].title, c.title);
      EXPECT_EQ(popups()[0].text, c.text);
    }
    // Unknown commands are checked only on success, because a refused family may have sent queries
    // the simulated instrument does not know.
    if (c.ok) {
      EXPECT_TRUE(supply().unknown_commands().empty());
    }
  }
}

TEST_F(DcTest, N67xxKeepsItsIdentificationAndReadsTheModuleAtItsPlace) {
  on_bench("n6700b");
  SingleChanDCInstrument dc = open(6700, 4);
  // The bench n6700b answers *RDT? with a module list, and the channel picks the entry to read.
  ASSERT_EQ(GetSingleChanDCInfo(&dc), 0);
  // The reply as it came (before it is trimmed for the parse).
  EXPECT_EQ(std::string(dc.idn).rfind("Agilent Technologies,N6700B,MY49001234,D.01.08\n", 0), 0u) << dc.idn;
  // slot 4 holds an N6733B
  EXPECT_DOUBLE_EQ(dc.vmax, 20.0);  // slot 4 holds an N6733B

  // The module sits two characters after the channel's ':' ("CH1:N6744B"); fewer than four ':'
  // fail without a popup.
  struct Case {
    const char* rdt;
    int channel;
    int result;
    double vmax;
  };
  // Trace of the first two cases: channel 1 reads N6744B and gives vmax 35.0, and channel 2 reads
  // N6732B and gives 9.0. The third reply has four ':' but reads "67" for channel 4, so it fails
  // with a popup. The fourth reply has three ':' and the empty one has none, so both fail
  // silently.
  const Case cases[] = {
      {"CH1:N6744B;CH2:N6732B;CH3:N6733B;CH4:N6733B", 1, 0, 35.0},
      {"CH1:N6744B;CH2:N6732B;CH3:N6733B;CH4:N6733B", 2, 0, 9.0},
      {"1:x6733 2:x6744 3:x6732 4:x67", 4, -1, -1.0},  // "67" is no module of the table
      {"CH1:N6744B;CH2:N6732B;CH3:N6733B", 1, -1, -1.0},
      {"", 1, -1, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rdt);
    // Scripted replies take the place of the bench instrument. Only the two queries answer, and
    // here *IDN? has a shorter serial and firmware than the bench reply.
    scripted({{"*IDN?", "Agilent Technologies,N6700B,MY1,D.01"}, {"*RDT?", c.rdt}});
    SingleChanDCInstrument n = open(6700, c.channel);
    n.vmax = -1.0;
    EXPECT_EQ(GetSingleChanDCInfo(&n), c.result);
    EXPECT_DOUBLE_EQ(n.vmax, c.vmax);
    // A popup is expected only when identification fails even though the reply had at least four
    // ':'. For example, "1:x6733 2:x6744 3:x6732 4:x67" has four, so one popup is expected.
    const bool four = std::count(c.rdt, c.rdt + std::strlen(c.rdt), ':') >= 4;
    EXPECT_EQ(popups().size(), c.result == 0 || !four ? 0u : 1u);
    // This loop does not call SetUp, so forget() is what keeps each case's popups apart.
    forget();
  }
}

TEST_F(DcTest, AShortModelFieldReadsSubModelZero) {
  // A model field that stops before its sub-model's positions reads sub-model 0; one that stops
  // before the family's is not the family's.
  struct Case {
    const char* query;
    const char* reply;
    int type;
    int result;
    double vmax;
    std::string popup;
  };
  const std::string kt24 = idn_text("KT24XX", "IDN?", "vd_max,id_max");
  // This is the popup text used when the family digits "24" match but the sub-model is not in the
  // family's table, as with "MODEL 241" (sub-model 1).
  const std::string kt24_sub = idn_text("KT24XX", "IDN?", "fmin,fmax,pmin,pmax");
  const Case cases[] = {
      {"*IDN?", "KEITHLEY INSTRUMENTS INC.,MODEL 24,1", 24, 0, 200.0, ""},  // a 2400
      {"*IDN?", "KEITHLEY INSTRUMENTS INC.,MODEL 241,1", 24, -1, -1.0, kt24_sub},  // sub-model 1
      {"*IDN?", "KEITHLEY INSTRUMENTS INC.,MODEL 249", 24, -1, -1.0, kt24_sub},
      {"*IDN?", "KEITHLEY INSTRUMENTS INC.,MODEL,1", 24, -1, -1.0, kt24},
      {"*IDN?", "KEITHLEY INSTRUMENTS INC.,MODEL 2,1", 24, -1, -1.0, kt24},
      // "ID HP603" has no sub-model character: sub-model 0, which the 603x family does not have.
      {"ID?", "ID HP603", 603, -1, -1.0, idn_text("HP603X", "ID?", "vd_max and vd_min")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    scripted({{c.query, c.reply}});
    // The handle is opened with only a type, so the channel is the fixture's default.
    SingleChanDCInstrument dc = open(c.type);
    dc.vmax = -1.0;
    EXPECT_EQ(GetSingleChanDCInfo(&dc), c.result);
    EXPECT_DOUBLE_EQ(dc.vmax, c.vmax);
    if (c.popup.empty()) {
      EXPECT_TRUE(popups().empty());
    } else {
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popups()[0].text, c.popup);
    }
  }
}

// While gGpib is 0, identification returns 0 and changes nothing. A type-0 handle both initialises
// and closes with 0. None of these calls sends a command or raises a popup.
TEST_F(DcTest, BusOffAndTypeZeroKeepTheCallersValues) {
  on_bench("e3646a");
  SingleChanDCInstrument dc = open(364);
  dc.channel = 2;
  dc.vmax = 3.5;
  dc.imax = 0.25;
  // The bus is switched off only around the one call and restored at once, so the type-0 calls
  // below run with it on.
  gGpib = 0;
  EXPECT_EQ(GetSingleChanDCInfo(&dc), 0);
  gGpib = 1;
  // This handle has type 0 and has never been opened. Its channel of 3 is checked afterwards to
  // show that neither call rewrites it.
  SingleChanDCInstrument none{};
  none.channel = 3;
  EXPECT_EQ(InitSingleChanDC(&none), 0);
  EXPECT_EQ(CloseSingleChanDCHandle(&none), 0);
  EXPECT_EQ(dc.channel, 2);
  EXPECT_DOUBLE_EQ(dc.vmax, 3.5);
  EXPECT_DOUBLE_EQ(dc.imax, 0.25);
  EXPECT_EQ(none.channel, 3);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty());
}

// Type 2400 is no family code here, since the family uses 24, so every entry point refuses with a
// popup titled "Error". InitSingleChanDC raises two popups: the handle's own address text, then
// its InitHardware text. That is why five texts come from four calls.
TEST_F(DcTest, UnknownCodesAndFailedOpeningsArePoppedUp) {
  on_bench("e3631a");
  SingleChanDCInstrument dc{};
  dc.type = 2400;
  dc.address = 5;
  EXPECT_EQ(GetSingleChanDCHandle(&dc), -1);
  EXPECT_EQ(GetSingleChanDCInfo(&dc), -1);
  EXPECT_EQ(CloseSingleChanDCHandle(&dc), -1);
  EXPECT_EQ(InitSingleChanDC(&dc), -1);
  const std::vector<std::string> texts = {
      "GetSingleChanDCHandle:: Software cannot talk to the instrument at address '5'\n",
      "GetSingleChanDCInfo:: Software cannot talk to this instrument\n",
      "CloseSingleDCHandle: Software cannot talk to this instrument\n",
      "GetSingleChanDCHandle:: Software cannot talk to the instrument at address '5'\n",
      "InitHardware: Could not get handle to DC supply\n",
  };
  ASSERT_EQ(popups().size(), texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    EXPECT_EQ(popups()[k].title, "Error");
    EXPECT_EQ(popups()[k].text, texts[k]);
  }

  // Identification that fails names the address.
  forget();
  SingleChanDCInstrument e{};
  e.type = 363;
  e.address = 5;
  // Initialisation gets a GPIB handle to the e3631a. Identification as type 363 then refuses it,
  // so the family's popup comes first and the address-naming "Error" follows.
  EXPECT_EQ(InitSingleChanDC(&e), -1);
  EXPECT_EQ(e.ioType, IO_TYPE_GPIB);
  EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Agilent 363X '*IDN?' Query Error", "Error"}));
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popups()[1].text, "InitHardware: Error trying to identify DC supply at address 5\n");

  // A silent supply fails identification without a popup of its own.
  forget();
  // With an empty script no query is answered, and the test expects -1 with no popup.
  scripted({});
  SingleChanDCInstrument silent = open(6633);
  EXPECT_EQ(GetSingleChanDCInfo(&silent), -1);
  EXPECT_TRUE(popups().empty());
}

// With debug output on, identification prints the raw reply and then the series and the model
// character it parsed. In the cases below, 6632B is printed as series 6632 model '2' and 66332A as
// series 6633 model '3'. N6700 identification prints nothing.
TEST_F(DcTest, IdentificationTracesWithDebugOn) {
  struct Case {
    const char* target;
    int type;
    int channel;
    std::string trace;
  };
  const Case cases[] = {
      {"6632b", 6633, 0,
       "Raw IDN? string = 'Agilent Technologies,6632B,0,A.03.01'\nCW source series is 6632 model = '2'\n\n"},
      {"66332a", 6633, 0,
       "Raw IDN? string = 'HEWLETT-PACKARD,66332A,0,A.03.01'\nCW source series is 6633 model = '3'\n\n"},
      {"6633a", 663, 0, "Raw ID? string = 'HP6633A'\nCW source series is 663 model = '3'\n\n"},
      {"e3646a", 364, 0,
       "Raw IDN? string = 'Agilent Technologies,E3646A,0,1.4-5.0-1.0'\nCW source series is 364 model = '6'\n\n"},
      {"n6700b", 6700, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    on_bench(c.target);
    SingleChanDCInstrument dc = open(c.type, c.channel);
    // debug_output captures what the call printed, and the trace is compared whole, trailing blank
    // line included.
    EXPECT_EQ(debug_output([&] { EXPECT_EQ(GetSingleChanDCInfo(&dc), 0); }), c.trace);
  }
  // The Keithley traces give the family and sub-model texts of the trimmed model field.
  SetUp();
  on_bench("k2410");
  SingleChanDCInstrument k = open(24);
  std::string out = debug_output([&] { EXPECT_EQ(GetSingleChanDCInfo(&k), 0); });
  EXPECT_NE(out.find("Raw IDN? string = 'KEITHLEY INSTRUMENTS INC.,MODEL 2410,"), std::string::npos) << out;
  // For a 2410 the trimmed model field splits into family "24" and type "10". The global
  // model_string keeps the family text after the call.
  EXPECT_NE(out.find("CW source model is 24 type = '10'\n\n"), std::string::npos) << out;
  EXPECT_STREQ(model_string, "24");
}

// After the close, the struct still holds the old session value and status is 0. The next write on
// that session fails in the GPIB layer and raises the "Error in 'GpibWrite'" popup.
TEST_F(DcTest, CloseClosesWhatTheHandleOpened) {
  on_bench("e3632a");
  SingleChanDCInstrument dc{};
  dc.type = 363;
  dc.address = 5;
  ASSERT_EQ(InitSingleChanDC(&dc), 0);
  const ViSession session = dc.handle;
  EXPECT_EQ(CloseSingleChanDCHandle(&dc), 0);
  EXPECT_EQ(dc.handle, session);
  EXPECT_EQ(status, 0);
  // The session is gone: a write on it fails in the bus layer.
  EXPECT_EQ(SingleSupplyState(&dc, 1), -1);
  EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Error in 'GpibWrite'"}));
}
