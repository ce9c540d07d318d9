// Spectrum-analyzer handles, identification and close.
#include "spa_fixture.h"

namespace {

// One row of the identification table: the target put on the bench, the type code the record is
// opened with, and what GetSPAInfo must leave behind. That is either the model row's frequency
// range in MHz, or exactly one popup with the given title. A target paired with another family's
// code, such as e4440a opened as 902, expects that family's refusal.
struct IdentCase {
  const char* target;  // a stand-in, or "spa?idn=..." for any reply
  int type;
  double fmin, fmax;   // when identified
  const char* title;   // the popup title when refused (nullptr: identified)
};

}  // namespace

// Each row starts from a reset bench and an empty popup log, so popups from earlier rows are not
// counted. fmin and fmax are preset to -1, so a refusal is seen to leave them alone and an
// identification is seen to overwrite them.
TEST_F(SpaTest, IdentificationFindsTheModelRowOrTheFamilysPopup) {
  const IdentCase cases[] = {
      {"e4401b", 440, 0.009, 1500, nullptr},
      {"e4407b", 440, 0.009, 26500, nullptr},
      {"e4403b", 440, 0, 0, "HPE44XX '*IDN?' Query Error"},
      {"e4406a", 440, 0, 0, "HPE44XX '*IDN?' Query Error"},
      {"e4440a", 444, 0.000003, 26500, nullptr},
      {"e4448a", 444, 0.000003, 50900, nullptr},
      {"e4447a", 444, 0, 0, "HPE444X '*IDN?' Query Error"},
      {"e5052b", 505, 0.000003, 7000, nullptr},
      {"spa?idn=Agilent,N5052B,1,A&family=ssa", 505, 0, 0, "Agilent SSA 'IDN?' Query Error"},
      {"spa?idn=Agilent,E5053A,1,A&family=ssa", 505, 0, 0, "Agilent SSA '*IDN?' Query Error"},
      {"hp8560e", 856, 0.00003, 2900, nullptr},
      {"hp8561e", 856, 0.00003, 6500, nullptr},
      {"hp8562e", 856, 0, 0, "HP856X 'ID?' Query Error"},
      {"hp8565e", 856, 0.009, 50000, nullptr},
      {"hp8590l", 859, 0.009, 1800, nullptr},
      {"hp8593e", 859, 2750, 22000, nullptr},
      {"hp8596e", 859, 0.009, 12800, nullptr},
      // The MXA's own top frequency replaces the row's.
      {"n9020a", 902, 0.000002, 26500, nullptr},
      {"n9020a?top=8.4e9", 902, 0.000002, 8400, nullptr},
      {"n9010a", 902, 0.000009, 13600, nullptr},
      {"n9030a", 902, 0, 0, "MXA '*IDN?' Query Error"},
      {"e4440a", 902, 0, 0, "Spectrum ANA 'IDN?' Query Error"},
      {"n9320b", 932, 0.000009, 3000, nullptr},
      {"n9020a", 932, 0, 0, "Spectrum ANA 'IDN?' Query Error"},
      // No model field at all: the family's popup, whatever an earlier identification left.
      {"spa?idn=Agilent", 444, 0, 0, "HPE444X '*IDN?' Query Error"},
      {"spa?idn=Agilent", 902, 0, 0, "Spectrum ANA 'IDN?' Query Error"},
  };
  for (const IdentCase& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " as " + std::to_string(c.type));
    sim::bench().reset();
    on_bench(c.target);
    platform::ui::clear_popup_log();
    // An earlier identification of another class left a model text behind.
    std::snprintf(model_string, sizeof model_string, "E4407B");
    SPAInstrument spa = open(c.type);
    spa.fmin = -1.0;
    spa.fmax = -1.0;
    const int st = GetSPAInfo(&spa);
    if (c.title) {
      EXPECT_EQ(st, -1);
      // Comparing against a one-element vector checks that there is no second popup as well as the
      // title.
      EXPECT_EQ(popup_titles(), (std::vector<std::string>{c.title}));
      EXPECT_EQ(spa.fmin, -1.0);
    } else {
      EXPECT_EQ(st, 0);
      EXPECT_TRUE(popups().empty()) << popup_text();
      EXPECT_DOUBLE_EQ(spa.fmin, c.fmin);
      EXPECT_DOUBLE_EQ(spa.fmax, c.fmax);
      // Every identified model here gets a 30 dBm limit, so MeasureSPApeak warns of overload from
      // a peak of 29 dBm up (30 minus its 1 dB margin).
      EXPECT_EQ(spa.maxInput, 30.0);
    }
  }
}

// The refusal text is compared whole, line breaks included. The 856 text names the ID? query and
// Fmin and Fmax, while the 505 text names IDN? and vd_max,id_max.
TEST_F(SpaTest, RefusalTextsNameTheFamily) {
  on_bench("hp8562e");
  SPAInstrument spa = open(856);
  EXPECT_EQ(GetSPAInfo(&spa), -1);
  EXPECT_EQ(popup_text(), "HP856X 'ID?' Query Error / HP856X did not respond with an expected reply\nto the ID? "
                          "query.  Unable to determine the\nFmin and Fmax of this instrument.\n");
  sim::bench().reset();
  platform::ui::clear_popup_log();
  on_bench("spa?idn=Agilent,N5052B,1,A&family=ssa");
  spa = open(505);
  EXPECT_EQ(GetSPAInfo(&spa), -1);
  EXPECT_EQ(popup_text(), "Agilent SSA 'IDN?' Query Error / Agilent SSA did not respond with an expected reply\nto "
                          "the IDN? query.  Unable to determine the\nvd_max,id_max of this instrument.\n");
}

// A model field of one or two characters fails with -1 but shows no popup. Only *IDN? goes out,
// none of the 444 follow-ups (:INST?, *RST, CAL:AUTO OFF) that the sequence test expects.
TEST_F(SpaTest, AShortModelFieldFailsWithoutAPopup) {
  for (const char* idn : {"Agilent,E4,MY1,A.01", "Agilent,E,MY1,A.01"}) {
    SCOPED_TRACE(idn);
    scripted({{"*IDN?", idn}});
    platform::ui::clear_popup_log();
    SPAInstrument spa = open(444);
    EXPECT_EQ(GetSPAInfo(&spa), -1);
    EXPECT_TRUE(popups().empty()) << popup_text();
    EXPECT_EQ(sent(), (Commands{"*IDN?"}));
  }
}

// Commands are compared in order and in full, and an empty unknown_commands list shows the
// simulator understood every one of them. Only 902 sends FREQ:STOP?, whose reply the table above
// shows replacing the row's top frequency.
TEST_F(SpaTest, EachFamilySendsItsIdentificationSequence) {
  struct Case {
    const char* target;
    int type;
    Commands commands;
  };
  const Case cases[] = {
      {"e4407b", 440, {"*IDN?"}},
      {"e4440a", 444, {"*IDN?", ":INST?", "*RST", "CAL:AUTO OFF"}},
      {"e5052b", 505, {"*IDN?", "*RST"}},
      {"hp8560e", 856, {"ID?"}},
      {"hp8591e", 859, {"ID?"}},
      {"n9020a", 902, {"*IDN?", ":INST?", "FREQ:STOP 100GHz", "FREQ:STOP?", "*RST"}},
      {"n9320b", 932, {"*IDN?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    sim::bench().reset();
    auto& a = on_bench(c.target);
    SPAInstrument spa = open(c.type);
    EXPECT_EQ(GetSPAInfo(&spa), 0);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_TRUE(a.unknown_commands().empty());
  }
}

// Mode 14 first puts the analyzer into phase noise (:INST:SEL PNOISE). forget() then clears that
// traffic, so the selection of SA is the third command, after *IDN? and :INST?.
TEST_F(SpaTest, APsaOrMxaInAnotherModeIsSwitchedToTheSpectrumAnalyzer) {
  for (int type : {444, 902}) {
    SCOPED_TRACE(type);
    sim::bench().reset();
    auto& a = on_bench(type == 444 ? "e4440a" : "n9020a");
    SPAInstrument spa = open(type);
    EXPECT_EQ(SetSPA_Mode(&spa, 14), 0);
    forget();
    EXPECT_EQ(GetSPAInfo(&spa), 0);
    const std::vector<std::string> s = sent();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[2], ":INST:SEL SA");
    EXPECT_EQ(a.settings().mode, "SA");
    // The settling time after the switch.
    EXPECT_GE(platform::clock::now(), type == 444 ? 2.0 : 1.5);
  }
}

// The fault starts at the second write, so *IDN? is still answered normally.
TEST_F(SpaTest, APsaModeReplyThatWasNotReadSelectsTheSpectrumAnalyzer) {
  struct Case {
    const char* what;
    sim::Fault fault;  // from the ":INST?" write on
    int result;
    Commands heard;
    std::vector<std::string> popups;
  };
  const Case cases[] = {
      // Heard but never answered: the mode is unknown, so it is selected.
      {"no answer", sim::Fault::silent, 0, {"*IDN?", ":INST?", ":INST:SEL SA", "*RST", "CAL:AUTO OFF"}, {}},
      // Not even written: no reply to compare; the selection fails in its turn.
      {"a failed write", sim::Fault::fail_write, -1, {"*IDN?"}, {"Error in 'GpibWrite'", "Error in 'GpibWrite'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::bench().reset();
    // The faulty wrapper sits around the e4440a simulator under the name faulty. forget() after
    // open() leaves sent() holding only what GetSPAInfo sends.
    auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("spa-e4440a"));
    attach("faulty", faulty);
    SPAInstrument spa = open(444);
    forget();
    faulty->inject(c.fault, 1);
    EXPECT_EQ(GetSPAInfo(&spa), c.result);
    EXPECT_EQ(sent(), c.heard);
    EXPECT_EQ(popup_titles(), c.popups);
  }
}

// Only *IDN? and :INST? are scripted. The failed probe makes identification return -1, but fmax
// still holds the N9020A row's 26500 MHz.
TEST_F(SpaTest, AFailedMxaProbeKeepsTheRowsTopFrequency) {
  scripted({{"*IDN?", "Agilent Technologies,N9020A,MY1,A.01"}, {":INST?", "SA"}});
  SPAInstrument spa = open(902);
  EXPECT_EQ(GetSPAInfo(&spa), -1);  // "FREQ:STOP?" is not answered
  EXPECT_DOUBLE_EQ(spa.fmax, 26500.0);
}

// A zero-filled record gets 0 from handle, info and close without any bus traffic. Codes 446, 445
// and 7 are each refused by all three calls, with one popup per call in call order.
TEST_F(SpaTest, HandlesAndCloseOfKnownAndUnknownCodes) {
  auto& a = on_bench("e4440a");
  SPAInstrument none{};
  EXPECT_EQ(GetSPAHandle(&none), 0);
  EXPECT_EQ(GetSPAInfo(&none), 0);
  EXPECT_EQ(CloseSPAHandle(&none), 0);
  for (int type : {446, 445, 7}) {
    SCOPED_TRACE(type);
    platform::ui::clear_popup_log();
    SPAInstrument spa{};
    spa.type = type;
    spa.address = 18;
    EXPECT_EQ(GetSPAHandle(&spa), -1);
    EXPECT_EQ(GetSPAInfo(&spa), -1);
    EXPECT_EQ(CloseSPAHandle(&spa), -1);
    // The indices are 0 to 2 because the popup log is cleared on every pass of the loop.
    EXPECT_EQ(popup_text(0), "Error / GetSPAHandle: Software cannot talk to this instrument\n");
    EXPECT_EQ(popup_text(1), "Error / GetSPAInfo: Software cannot talk to this instrument\n");
    EXPECT_EQ(popup_text(2), "Error / CloseSPAHandle: Software cannot talk to this instrument\n");
  }
  EXPECT_TRUE(sent().empty());
  SPAInstrument spa = identified(444);
  EXPECT_EQ(CloseSPAHandle(&spa), 0);
  // Close turns automatic alignment back on, after identification of a 444 turned it off.
  EXPECT_EQ(sent(), (Commands{"CAL:AUTO ON"}));
  EXPECT_TRUE(a.settings().cal_auto);
}

// identified() forgets the identification traffic, so sent() holds only what the close sends. The
// 932 and 856 send nothing at close.
TEST_F(SpaTest, CloseSendsTheAlignmentSwitchOnlyWhereTheFamilyHasIt) {
  for (auto [target, type, cmds] : {std::tuple{"e4407b", 440, Commands{"CAL:AUTO ON"}},
                                    std::tuple{"e5052b", 505, Commands{"CAL:AUTO ON"}},
                                    std::tuple{"n9320b", 932, Commands{}}, std::tuple{"hp8560e", 856, Commands{}}}) {
    SCOPED_TRACE(target);
    sim::bench().reset();
    on_bench(target);
    SPAInstrument spa = identified(type);
    EXPECT_EQ(CloseSPAHandle(&spa), 0);
    EXPECT_EQ(sent(), cmds);
  }
}

// e4447a is refused as a 444, as in the table, so InitSPA shows the family popup followed by its
// own Error popup.
TEST_F(SpaTest, InitNamesWhatFailedAndTheBusSwitchSkipsEverything) {
  on_bench("e4447a");
  SPAInstrument spa{};
  spa.type = 444;
  spa.address = 18;
  EXPECT_EQ(InitSPA(&spa), -1);
  EXPECT_EQ(popup_titles(), (std::vector<std::string>{"HPE444X '*IDN?' Query Error", "Error"}));
  EXPECT_EQ(popups().back().text, "InitSPA: Error trying to identify Spectrum Analyzer.\n");
  forget();
  // With the bus switched off, InitSPA returns 0, sends nothing and leaves the preset range of 5
  // to 6 in place.
  gGpib = 0;
  spa.fmin = 5.0;
  spa.fmax = 6.0;
  EXPECT_EQ(InitSPA(&spa), 0);
  EXPECT_EQ(spa.fmin, 5.0);
  EXPECT_EQ(spa.fmax, 6.0);
  EXPECT_TRUE(sent().empty());
}

// Getting no reply at all fails without a popup, unlike a wrong reply, which gets the family's
// popup.
TEST_F(SpaTest, ASilentAnalyzerFailsIdentification) {
  on_bench("e4440a?fault=silent");
  SPAInstrument spa = open(444);
  EXPECT_EQ(GetSPAInfo(&spa), -1);
  EXPECT_TRUE(popups().empty());
}
