// Phase-noise handles, identification and close on the simulated analyzers.
#include <cstring>

#include "clock.h"
#include "pn_fixture.h"

// Each case checks one analyzer's identification: the limits set, the identified flag, the
// commands sent in order and the clock's waits, with no popup. In this table only the E444x sets
// identified; the E5052 and SR785 leave it 0.
TEST_F(PnTest, IdentifiesEachSystemAndSetsItsLimits) {
  struct Case {
    const char* target;
    int type;
    int downconverter;
    double fmin, fmax;
    int identified;
    Commands commands;
    std::vector<double> waits;
  };
  const Case cases[] = {
      // An E444x comes up in "SA": the phase-noise mode is selected and waited for.
      {"e4440a", 444, 0, 3e-06, 26500.0, 1, {"*IDN?", ":INST?", ":INST:SEL PNOISE"}, {1.5}},
      {"e4443a", 444, 0, 3e-06, 6700.0, 1, {"*IDN?", ":INST?", ":INST:SEL PNOISE"}, {1.5}},
      {"e4448a", 444, 0, 3e-06, 50000.0, 1, {"*IDN?", ":INST?", ":INST:SEL PNOISE"}, {1.5}},
      // The caller's down-converter setting survives the identification.
      {"e5052b", 505, 1, 3e-06, 7000.0, 0, {"*IDN?", "*RST"}, {}},
      {"e5052a", 505, 0, 3e-06, 7000.0, 0, {"*IDN?", "*RST"}, {}},
      {"sr785", 785, 0, 0.0, 99000.0, 0, {"*IDN?"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // SetUp runs again, so each case starts on a fresh bench with an empty transcript.
    SetUp();
    use(c.target);
    PhaseNoiseInstrument pn = open(c.type);
    // The down-converter value is set before identification to show it is left as given.
    pn.downconverter = c.downconverter;
    EXPECT_EQ(GetPhaseNoiseInfo(&pn), 0);
    EXPECT_EQ(pn.fmin, c.fmin);
    EXPECT_EQ(pn.fmax, c.fmax);
    EXPECT_EQ(pn.identified, c.identified);
    EXPECT_EQ(pn.downconverter, c.downconverter);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_EQ(platform::clock::waits(), c.waits);
    EXPECT_TRUE(popups().empty()) << popup_text();
  }
  // The E444x keeps its identification text (without the reply's padding).
  SetUp();
  // A fresh bench with the E4446A checks the identification text kept in the record.
  use("e4446a");
  PhaseNoiseInstrument pn = open(444);
  EXPECT_EQ(GetPhaseNoiseInfo(&pn), 0);
  EXPECT_STREQ(pn.idn, "Agilent Technologies,E4446A,MY44021234,A.11.01");
}

TEST_F(PnTest, TheE444xModeCheckComparesTheWholeReplyAsRead) {
  // The stand-in in its phase-noise mode answers "PNOISE\n": with its line end and the read's
  // blank padding that is not the bare name, so the mode is selected and waited for again.
  auto& sa = on_bench<sim::phasenoise::E444x>("e4440a");
  // on_bench fails the test when the target is not an E444x analyzer.
  PhaseNoiseInstrument pn = open(444);
  ASSERT_EQ(GetPhaseNoiseInfo(&pn), 0);
  EXPECT_EQ(sa.mode(), "PNOISE");
  // forget drops the transcript and popups so far, so sent() then shows only the second
  // identification.
  forget();
  ASSERT_EQ(GetPhaseNoiseInfo(&pn), 0);
  EXPECT_EQ(sent(), (Commands{"*IDN?", ":INST?", ":INST:SEL PNOISE"}));
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{1.5});
  // One select for each identification: the first left the analyzer in PNOISE, and the second
  // selects it anyway.
  EXPECT_EQ(sa.mode_selects(), 2);
  EXPECT_TRUE(sa.unknown_commands().empty());

  struct Case {
    const char* what;
    std::string reply;
    bool selects;
  };
  const Case cases[] = {
      {"more than the name", "PNOISE2", true},
      {"a blank before it", " PNOISE", true},
      {"another mode", "SA", true},
      // Only a reply that ends right after the name (a NUL before the line end) is the mode.
      {"the name and nothing more", std::string("PNOISE\0", 7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sequence instrument answers at the main address. Its identification text is the same in
    // every case, so only the mode reply changes.
    sequence({{"*IDN?", {"Agilent Technologies,E4440A,US1,A.1"}}, {":INST?", {c.reply}}});
    // Clock observations are cleared, so the waits compared are this case's alone.
    platform::clock::reset_observations();
    pn = open(444);
    ASSERT_EQ(GetPhaseNoiseInfo(&pn), 0);
    Commands want = {"*IDN?", ":INST?"};
    if (c.selects) want.push_back(":INST:SEL PNOISE");
    EXPECT_EQ(sent(), want);
    EXPECT_EQ(platform::clock::waits(), c.selects ? std::vector<double>{1.5} : std::vector<double>{});
  }
}

// Each box gets *RST then *IDN?, and each is followed by a 0.3 s wait. The limits 44 and 14020
// come from the two boxes together.
TEST_F(PnTest, TheTwoBoxSystemIsIdentifiedBoxByBox) {
  two_boxes("nts1000c", "dcr14000a");
  PhaseNoiseInstrument pn = open(1000);
  ASSERT_EQ(GetPhaseNoiseInfo(&pn), 0);
  EXPECT_EQ(pn.fmin, 44.0);
  EXPECT_EQ(pn.fmax, 14020.0);
  EXPECT_EQ(pn.identified, 1);
  EXPECT_EQ(inst->transcript().commands(), (Commands{"*RST", "*IDN?"}));
  EXPECT_EQ(box2->transcript().commands(), (Commands{"*RST", "*IDN?"}));
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{0.3, 0.3}));

  // Closing both sessions forgets the identification.
  EXPECT_EQ(ClosePhaseNoiseHandle(&pn), 0);
  EXPECT_EQ(pn.identified, 0);
}

// A wrong *IDN? reply returns -1 after the *IDN? query alone. Most unmatched models bring the
// family's popup; the cases with a null title (model "E4" or "E5") fail without one.
TEST_F(PnTest, AnUnexpectedIdentificationIsRefusedWithTheFamilysPopup) {
  const char* e444x_text =
      "HPE444X did not respond with an expected reply\nto the *IDN? query.  Unable to determine the\n"
      "Fmin and Fmax of this instrument.\n";
  struct Case {
    const char* idn;
    int type;
    const char* title;  // nullptr: no popup
    const char* text;
  };
  const Case cases[] = {
      {"Agilent Technologies,E4447A,US1,A.1", 444, "HPE444X '*IDN?' Query Error", e444x_text},
      {"Agilent Technologies,E4,US1,A.1", 444, nullptr, nullptr},
      {"Agilent Technologies,N9030A,US1,A.1", 505, "Agilent SSA 'IDN?' Query Error",
       "Agilent SSA did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
       "vd_max,id_max of this instrument.\n"},
      {"Agilent Technologies,E5053A,US1,A.1", 505, "Agilent SSA '*IDN?' Query Error",
       "Agilent SSA did not respond with an expected reply\nto the *IDN? query.  Unable to determine the\n"
       "Fmin and Fmax of this instrument.\n"},
      {"Agilent Technologies,E5,US1,A.1", 505, nullptr, nullptr},
      {"Stanford_Research_Systems,SR830,s/n1,ver1", 785, "SR785 'IDN?' Query Error",
       "SR785 did not respond with an expected reply\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idn);
    SetUp();
    sequence({{"*IDN?", {c.idn}}});
    PhaseNoiseInstrument pn = open(c.type);
    // identified is preset to 1, so the E444x cases show it is cleared on failure.
    pn.identified = 1;
    EXPECT_EQ(GetPhaseNoiseInfo(&pn), -1);
    if (c.type == 444) {
      EXPECT_EQ(pn.identified, 0);
    }
    EXPECT_EQ(sent(), Commands{"*IDN?"}) << "no reset, no mode selected";
    if (!c.title) {
      EXPECT_TRUE(popups().empty());
      continue;
    }
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, c.title);
    EXPECT_EQ(popups()[0].text, c.text);
  }

  // Either box of the two-box system: its own popup, the limits cleared.
  for (int wrong : {0, 1}) {
    // wrong 0 puts the wrong analyzer in the main box and wrong 1 in the second box. fmax and
    // identified are preset to show that both are cleared.
    SCOPED_TRACE(wrong);
    SetUp();
    two_boxes(wrong == 0 ? "dcr14000a" : "nts1000c", wrong == 0 ? "dcr14000a?box=2" : "nts1000c?box=2");
    PhaseNoiseInstrument pn = open(1000);
    pn.fmax = 1.0;
    pn.identified = 1;
    EXPECT_EQ(GetPhaseNoiseInfo(&pn), -1);
    EXPECT_EQ(pn.fmax, 0.0);
    EXPECT_EQ(pn.identified, 0);
    ASSERT_EQ(popups().size(), 1u);
    const char* box = wrong == 0 ? "NTS1000C" : "DCR14000A";
    EXPECT_EQ(popups()[0].title, std::string("Aeroflex ") + box + " 'IDN?' Query Error");
    EXPECT_EQ(popups()[0].text, std::string("Aeroflex ") + box +
                                    " did not respond with an expected reply\nto the IDN? query.  Unable to "
                                    "determine the\nv_max, and imax of this instrument.\n");
    // A wrong first box ends it before the second is reset.
    EXPECT_EQ(box2->transcript().commands().size(), wrong == 0 ? 0u : 2u);
  }
}

// Types 123 and 902 are refused by every entry point with an "Error" popup, and nothing is sent.
// InitPhaseNoise adds two popups, its handle failure and its own message, which makes five.
TEST_F(PnTest, UnknownTypesAreRefusedByTheHandleInformationAndCloseOperations) {
  use("e4440a");
  for (int type : {123, 902}) {
    SCOPED_TRACE(type);
    forget();
    PhaseNoiseInstrument pn{};
    pn.type = type;
    pn.address = 20;
    EXPECT_EQ(GetPhaseNoiseHandle(&pn), -1);
    EXPECT_EQ(GetPhaseNoiseInfo(&pn), -1);
    EXPECT_EQ(ClosePhaseNoiseHandle(&pn), -1);
    EXPECT_EQ(InitPhaseNoise(&pn), -1);
    EXPECT_EQ(popup_titles(), Commands(5, "Error"));
    std::vector<std::string> texts;
    for (const auto& p : popups()) texts.push_back(p.text);
    EXPECT_EQ(texts, (Commands{"GetPhaseNoiseHandle:: Software cannot talk to the instrument at address '20'\n",
                               "GetPhaseNoiseInfo:: Software cannot talk to this instrument\n",
                               "ClosePhaseNoiseHandle: Software cannot talk to this instrument\n",
                               "GetPhaseNoiseHandle:: Software cannot talk to the instrument at address '20'\n",
                               "InitPhaseNoisetype: Could not get handle to Phase Noise system.\n"}));
    EXPECT_TRUE(sent().empty());
  }

  // A handle that opens onto an analyzer that is not the type's.
  forget();
  // Type 785 opened on an E444x: identification fails with the SR785 popup, then InitPhaseNoise
  // adds its own.
  PhaseNoiseInstrument pn{};
  pn.type = 785;
  pn.address = 20;
  EXPECT_EQ(InitPhaseNoise(&pn), -1);
  EXPECT_EQ(popup_titles(), (Commands{"SR785 'IDN?' Query Error", "Error"}));
  EXPECT_EQ(popups().back().text, "InitPhaseNoisetype: Error trying to identify Phase Noise system.\n");
}

// A type-zero record is initialised and closed with 0. With gGpib 0, identification returns 0,
// sends nothing, and fmax keeps 12.0.
TEST_F(PnTest, TypeZeroAndTheBusSwitchLeaveTheRecordAlone) {
  use("e5052b");
  PhaseNoiseInstrument none{};
  EXPECT_EQ(InitPhaseNoise(&none), 0);
  EXPECT_EQ(ClosePhaseNoiseHandle(&none), 0);

  PhaseNoiseInstrument pn = open(505);
  pn.fmax = 12.0;
  gGpib = 0;
  EXPECT_EQ(GetPhaseNoiseInfo(&pn), 0);
  EXPECT_EQ(pn.fmax, 12.0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty());
}

// The first seven fields are ints in this order, starting at offset 0, each sizeof(int) after the
// one before; idn only has to come before ioType.
TEST_F(PnTest, TheRecordsHeadIsInItsOwnOrder) {
  PhaseNoiseInstrument pn{};
  const char* base = reinterpret_cast<const char*>(&pn);
  const std::ptrdiff_t word = sizeof(int);
  EXPECT_EQ(reinterpret_cast<const char*>(&pn.handle) - base, 0);
  EXPECT_EQ(reinterpret_cast<const char*>(&pn.handle2) - base, word);
  EXPECT_EQ(reinterpret_cast<const char*>(&pn.type) - base, 2 * word);
  EXPECT_EQ(reinterpret_cast<const char*>(&pn.identified) - base, 3 * word);
  EXPECT_EQ(reinterpret_cast<const char*>(&pn.address) - base, 4 * word);
  EXPECT_EQ(reinterpret_cast<const char*>(&pn.downconverter) - base, 5 * word);
  EXPECT_EQ(reinterpret_cast<const char*>(&pn.address2) - base, 6 * word);
  EXPECT_LT(reinterpret_cast<const char*>(&pn.idn), reinterpret_cast<const char*>(&pn.ioType));
}
