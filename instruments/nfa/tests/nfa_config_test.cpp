// Noise-figure configuration: single settings, the LO, and the four combined set-ups.
#include <functional>

#include "nfa_fixture.h"

namespace {

using Op = std::function<int(NFAInstrument*)>;

}  // namespace

// Each case gets a fresh fixture and a fresh identified analyzer, so the sent commands, recorded
// waits and popups belong to that case alone.
TEST_F(NfaTest, SettingsSpeakTheAnalyzersCommands) {
  struct Case {
    const char* what;
    Op op;
    Commands sent;
    std::vector<double> waits;
  };
  const Case cases[] = {
      {"bandwidth", [](NFAInstrument* n) { return SetBandwidthNFA(n, 3); }, {":SENS:BWID:RES 1MHZ"}, {}},
      {"bandwidth 0", [](NFAInstrument* n) { return SetBandwidthNFA(n, 0); }, {":SENS:BWID:RES 100KHZ"}, {}},
      {"DUT mode", [](NFAInstrument* n) { return SetDutModeNFA(n, 1); }, {"SENS:CONF:MODE:DUT DOWN"}, {}},
      {"LO limits at their ends", [](NFAInstrument* n) { return ConfigLoMinMaxNFA(n, 0.25, 99999.0); },
       {"SYST:CONF:LOSC:PAR:MIN:FREQ 0.250000 MHZ", "SYST:CONF:LOSC:PAR:MAX:FREQ 99999.000000 MHZ", "SYST:ERR?"},
       {}},
      {"LO power", [](NFAInstrument* n) { return LoPowerLevelNFA(n, -10.0); },
       {"SYST:CONF:LOSC:PAR:POW:LEV -10.000000", "SYST:ERR?"}, {}},
      {"LO offset", [](NFAInstrument* n) { return SetLoOffsetNFA(n, 2, 1); },
       {"SENS:CONF:MODE:UPC:LOSC:OFFS LSB", "SYST:ERR?"}, {}},
      {"LO frequency, low end", [](NFAInstrument* n) { return LoFreqNFA(n, 10, 2); },
       {"SENS:CONF:MODE:DOWN:LOSC:FREQ 10MHZ", "SYST:ERR?"}, {}},
      {"LO frequency, high end", [](NFAInstrument* n) { return LoFreqNFA(n, 999999, 0); },
       {"SENS:CONF:MODE:SYST:LOSC:FREQ 999999MHZ", "SYST:ERR?"}, {}},
      {"IF frequency 0", [](NFAInstrument* n) { return IfFreqNFA(n, 0, 0); },
       {"SENS:CONF:MODE:SYST:IF:FREQ 0MHZ", "SYST:ERR?"}, {}},
      {"correction", [](NFAInstrument* n) { return CorrectionNFA(n, 1); }, {"DISP:DATA:CORR:STAT ON"}, {}},
      {"LO GPIB", [](NFAInstrument* n) { return ConfigLoGpibNFA(n, 19, 1, 1); },
       {"SYST:CONF:LOSC:CONT:STAT ON", "SYST:COMM:GPIB:LOSC:ADDR 19", "SYST:CONF:LOSC:TYPE CUST", "SYST:ERR?"}, {}},
      {"custom LO commands",
       [](NFAInstrument* n) { return ConfigCustLoGpibCommandNFA(n, "A;B", " L1 ", "DM CLO", "", nullptr); },
       {"SYST:CONF:LOSC:COMM:AUX \"A;B\"", "SYST:CONF:LOSC:COMM:POW:PREF \" L1 \"",
        "SYST:CONF:LOSC:COMM:POW:SUFF \"DM CLO\"", "SYST:CONF:LOSC:COMM:FREQ:PREF \"\"",
        "SYST:CONF:LOSC:COMM:FREQ:SUFF \"\"", "SYST:ERR?"},
       {}},
      {"LO sweep, system, down-converting", [](NFAInstrument* n) { return ConfLoSweepNFA(n, 0, 1, 1); },
       {"SENS:CONF:MODE:SYST:DOWN:STAT ON", "*CLS", "SENS:CONF:MODE:SYST:LOSC VAR", "SYST:ERR?"}, {0.2}},
      {"LO sweep, system, no down-conversion", [](NFAInstrument* n) { return ConfLoSweepNFA(n, 0, 0, 0); },
       {"SENS:CONF:MODE:SYST:DOWN:STAT OFF", "*CLS"}, {}},
      {"LO sweep, DUT, no down-conversion", [](NFAInstrument* n) { return ConfLoSweepNFA(n, 1, 0, 0); }, {"*CLS"}, {}},
      {"LO sweep, DUT", [](NFAInstrument* n) { return ConfLoSweepNFA(n, 1, 0, 1); },
       {"*CLS", "SENS:CONF:MODE:DUT:LOSC FIX", "SYST:ERR?"}, {0.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reinitialises the fixture so the previous case's commands and waits do not carry over.
    SetUp();
    NFAInstrument nfa = identified("n8975a");
    EXPECT_EQ(c.op(&nfa), 0);
    EXPECT_EQ(sent(), c.sent);
    // Waits are the delays the simulated clock recorded, in seconds.
    EXPECT_EQ(platform::clock::waits(), c.waits);
    // rejected() lists commands the simulated analyzer did not accept, so an empty list means
    // every sent text was valid.
    EXPECT_TRUE(rejected().empty());
    EXPECT_TRUE(popups().empty()) << popup_text();
  }
  // What the analyzer holds after some of them.
  SetUp();
  // Checks the simulated analyzer's state rather than the command text.
  NFAInstrument nfa = identified("n8975a");
  ASSERT_EQ(SetLoOffsetNFA(&nfa, 1, 2), 0);
  // Language 0 with control 1 leaves control on and sets the SCPI language.
  ASSERT_EQ(ConfigLoGpibNFA(&nfa, 7, 0, 1), 0);
  ASSERT_EQ(IfFreqNFA(&nfa, 99999, 1), 0);
  const sim::nfa::Settings s = analyzer().settings();
  EXPECT_EQ(s.lo_offset.at("DOWN"), "USB");
  EXPECT_EQ(s.lo_address, 7);
  EXPECT_TRUE(s.lo_control);
  EXPECT_EQ(s.lo_type, "SCPI");
  // 99999 MHz is the top IF that IfFreqNFA accepts; context 1 is UPC.
  EXPECT_DOUBLE_EQ(s.if_freq_hz.at("UPC"), 99999e6);
}

// Every refusal shows an "Error" popup and returns -1 before anything is sent.
TEST_F(NfaTest, SettingsRefuseWhatHasNoCommand) {
  struct Case {
    Op op;
    const char* popup;
  };
  // The bad values sit just outside the accepted ends: 0.2 against 0.25, 99999.5 against 99999, 9
  // and 1000000 against 10..999999, and address 31 against the limit 30.
  const Case cases[] = {
      {[](NFAInstrument* n) { return SetBandwidthNFA(n, 6); }, "SetBandwidthNFA: Bandwidth out of range."},
      {[](NFAInstrument* n) { return SetBandwidthNFA(n, -1); }, "SetBandwidthNFA: Bandwidth out of range."},
      {[](NFAInstrument* n) { return SetDutModeNFA(n, 3); }, "SetDutModeNFA: Unknown DUT mode. '3'\n"},
      {[](NFAInstrument* n) { return SetDutModeNFA(n, -1); }, "SetDutModeNFA: Unknown DUT mode. '-1'\n"},
      {[](NFAInstrument* n) { return ConfigLoMinMaxNFA(n, 0.2, 100.0); },
       "ConfigLoMinMaxNFA: LO min frequency out of range.\n"},
      {[](NFAInstrument* n) { return ConfigLoMinMaxNFA(n, 1.0, 99999.5); },
       "ConfigLoMinMaxNFA: LO max frequency out of range.\n"},
      {[](NFAInstrument* n) { return LoPowerLevelNFA(n, 99.5); }, "LoPowerLevelNFA: LO power level out of range.\n"},
      {[](NFAInstrument* n) { return SetLoOffsetNFA(n, 3, 0); },
       "SetLoOffsetNFA: LO sideband index out of range. '3'\n"},
      {[](NFAInstrument* n) { return SetLoOffsetNFA(n, 0, 3); }, "SetLoOffsetNFA: Unknown LO mode. '3'\n"},
      {[](NFAInstrument* n) { return LoFreqNFA(n, 9, 0); }, "LoFreqNFA: LO freq out of range.\n"},
      {[](NFAInstrument* n) { return LoFreqNFA(n, 1000000, 0); }, "LoFreqNFA: LO freq out of range.\n"},
      {[](NFAInstrument* n) { return LoFreqNFA(n, 100, 3); }, "LoFreqNFA: Unknown LO mode. '3'\n"},
      {[](NFAInstrument* n) { return IfFreqNFA(n, 100000, 0); }, "IfFreqNFA: IF freq out of range.\n"},
      {[](NFAInstrument* n) { return IfFreqNFA(n, -1, 0); }, "IfFreqNFA: IF freq out of range.\n"},
      {[](NFAInstrument* n) { return IfFreqNFA(n, 10, 3); }, "IfFreqNFA: Unknown IF mode.\n"},
      {[](NFAInstrument* n) { return CorrectionNFA(n, 2); }, "CorrectionNFA: Unknown LO correction state. '2'\n"},
      {[](NFAInstrument* n) { return ConfigLoGpibNFA(n, 19, 0, 2); }, "ConfigLoGpibNFA: Unknown LO GPIB control mode.\n"},
      {[](NFAInstrument* n) { return ConfigLoGpibNFA(n, 19, 2, 0); },
       "ConfigLoGpibNFA: Unknown LO GPIB language mode.\n"},
      {[](NFAInstrument* n) { return ConfigLoGpibNFA(n, 31, 0, 0); }, "ConfigLoGpibNFA: Illegal address value = '31'.\n"},
      {[](NFAInstrument* n) { return ConfigLoGpibNFA(n, -1, 0, 0); }, "ConfigLoGpibNFA: Illegal address value = '-1'.\n"},
      {[](NFAInstrument* n) { return ConfLoSweepNFA(n, 2, 0, 0); }, "ConfLoSweepNFA: Unknown LO mode = '2'.\n"},
      {[](NFAInstrument* n) { return ConfLoSweepNFA(n, 0, 2, 0); }, "ConfLoSweepNFA: Unknown LO sweep type = '2'.\n"},
      {[](NFAInstrument* n) { return ConfLoSweepNFA(n, 0, 0, 2); },
       "ConfLoSweepNFA: Illegal system Downconversion enable code = '2'.\n"},
      // A custom LO string ends inside its quote marks: none of its own, no line end.
      {[](NFAInstrument* n) { return ConfigCustLoGpibCommandNFA(n, "POW:STAT ON;\";*RST;\"", "", "", "", ""); },
       "ConfigCustLoGpibCommandNFA: the custom LO string 'POW:STAT ON;\";*RST;\"' holds a quote mark or a control "
       "character\n"},
      {[](NFAInstrument* n) { return ConfigCustLoGpibCommandNFA(n, "", "", "", "FREQ:CW ", "HZ\n*RST"); },
       "ConfigCustLoGpibCommandNFA: the custom LO string 'HZ?*RST' holds a quote mark or a control character\n"},
      {[](NFAInstrument* n) { return ConfigCustLoGpibCommandNFA(n, "", "POW\r", "", "", ""); },
       "ConfigCustLoGpibCommandNFA: the custom LO string 'POW?' holds a quote mark or a control character\n"},
  };
  // One identified analyzer serves every case; forget() clears the sent commands and popups
  // between them.
  NFAInstrument nfa = identified("n8975a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.popup);
    forget();
    EXPECT_EQ(c.op(&nfa), -1);
    EXPECT_EQ(popup_text(), std::string("Error / ") + c.popup);
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(NfaTest, WhatAModelDoesNotHaveIsNotSent) {
  // The N8972A has no resolution bandwidths: any index passes, nothing is sent.
  NFAInstrument basic = identified("n8972a");
  // The basic model (model digit '2') takes no bandwidth command at all, so even index 9, out of
  // range elsewhere, returns 0.
  for (int index : {0, 9}) EXPECT_EQ(SetBandwidthNFA(&basic, index), 0);
  EXPECT_TRUE(sent().empty());
  // A spectrum analyzer drives no LO over its own GPIB port.
  SetUp();
  // Type 444 is the family whose lo_gpib is false, so ConfigLoGpibNFA returns 0 before it checks
  // anything.
  NFAInstrument sa = identified("nfa-e4445a?mode=nfigure", 444);
  EXPECT_EQ(ConfigLoGpibNFA(&sa, 19, 1, 1), 0);
  // Address 99 and modes 7 pass without a popup because no check runs for this family.
  EXPECT_EQ(ConfigLoGpibNFA(&sa, 99, 7, 7), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty());
}

TEST_F(NfaTest, TheLoLanguageComesFromTheLoSource) {
  struct Case {
    int lo_type;
    const char* aux;
    const char* pow_prefix;
    const char* pow_suffix;
    const char* freq_prefix;
    const char* freq_suffix;
  };
  // The expected strings are the kLoStrings rows, read back from the simulated analyzer.
  const Case cases[] = {
      {68, " RF1 ", " L1 ", "DM CLO", " CF1 ", "HZ CLO"},
      {836, "POW:STAT ON;FREQ:MODE CW;", "POW:LEV ", "DBM;", "FREQ:CW ", "HZ;"},
      {82, "POW:STAT ON;", "POW:LEV ", "DBM;", "FREQ:CW ", "HZ;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo_type);
    SetUp();
    NFAInstrument nfa = identified("n8975a");
    CWSourceInstrument lo{};
    lo.type = c.lo_type;
    lo.address = 21;
    EXPECT_EQ(LoLangConfigNFA(&nfa, &lo, 1), 0);
    EXPECT_TRUE(rejected().empty());
    const sim::nfa::Settings s = analyzer().settings();
    EXPECT_EQ(s.lo_aux, c.aux);
    EXPECT_EQ(s.lo_pow_prefix, c.pow_prefix);
    EXPECT_EQ(s.lo_pow_suffix, c.pow_suffix);
    EXPECT_EQ(s.lo_freq_prefix, c.freq_prefix);
    EXPECT_EQ(s.lo_freq_suffix, c.freq_suffix);
    EXPECT_EQ(s.lo_address, 21);
    EXPECT_EQ(s.lo_type, "CUST");
    EXPECT_TRUE(s.lo_control);
    const Commands sent_now = sent();
    // Index 4 is the first custom command, AUX, and the last command is the status query.
    ASSERT_EQ(sent_now.size(), 11u);
    EXPECT_EQ(sent_now[4], std::string("SYST:CONF:LOSC:COMM:AUX \"") + c.aux + "\"");
    EXPECT_EQ(sent_now.back(), "SYST:ERR?");
  }
  NFAInstrument nfa = identified("n8975a");
  // A zero-initialised source (type 0) returns 0 and sends nothing.
  CWSourceInstrument none{};
  EXPECT_EQ(LoLangConfigNFA(&nfa, &none, 1), 0);
  CWSourceInstrument other{};
  other.type = 8648;
  // 8648 has no LoStrings row, so the operation fails with an "Error" popup before any command.
  EXPECT_EQ(LoLangConfigNFA(&nfa, &other, 1), -1);
  EXPECT_EQ(popup_text(), "Error / LoLangConfigNFA:: libgpib cannot talk to this model instrument\n"
                          "and must be updated to enable use in the test stand\n");
  EXPECT_TRUE(sent().empty());
}

// Arguments are start MHz, stop MHz and points. The set-up sets DUT AMPL, turns off LO control
// (address 1, SCPI), turns off system down-conversion, then sets the sweep. Its one wait is 0.2 s.
TEST_F(NfaTest, AmplifierSetUps) {
  NFAInstrument nfa = identified("n8975a");
  EXPECT_EQ(ConfigAmpNoCnvNFA(&nfa, 10, 3000, 11), 0);
  EXPECT_EQ(sent(), (Commands{"SENS:CONF:MODE:DUT AMPL", "SYST:CONF:LOSC:CONT:STAT OFF", "SYST:COMM:GPIB:LOSC:ADDR 1",
                              "SYST:CONF:LOSC:TYPE SCPI", "SYST:ERR?", "SENS:CONF:MODE:SYST:DOWN:STAT OFF", "*CLS",
                              "SENS:FREQ:MODE SWE", "SENS:FREQ:STAR 10 MHZ", "SENS:FREQ:STOP 3000 MHZ",
                              "SENS:SWE:POIN 11", "SYST:ERR?"}));
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.2});
  sim::nfa::Settings s = analyzer().settings();
  EXPECT_EQ(s.freq_mode, "SWE");
  EXPECT_DOUBLE_EQ(s.stop_hz, 3e9);
  EXPECT_EQ(s.points, 11);

  forget();
  double freqs[] = {100.0, 200.0, 300.0};
  EXPECT_EQ(ConfigAmpNoCnvNFAList(&nfa, freqs, 3), 0);
  // The list is given in MHz and sent in Hz with %f, so 100 MHz goes out as 100000000.000000, and
  // no comma follows the last item.
  EXPECT_EQ(sent().back(), ":SENS:FREQ:LIST:DATA 100000000.000000,200000000.000000,300000000.000000");
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(analyzer().settings().list_hz.size(), 3u);

  // A step the analyzer refuses ends the set-up: stop below start.
  forget();
  // The simulated analyzer reports -222 for a stop below the start. The status check shows that
  // first, then the frequency step adds its own message.
  EXPECT_EQ(ConfigAmpNoCnvNFA(&nfa, 3000, 10, 11), -1);
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popups()[0].text, "CheckStatusNFA: -222,\"Data out of range\"\n");
  EXPECT_EQ(popups()[1].text, "SetFrequencyNFA: Error setting frequency on NFA\n");
  // The failing frequency step ends the set-up before any wait.
  EXPECT_TRUE(platform::clock::waits().empty());
}

TEST_F(NfaTest, ConverterSetUps) {
  struct Case {
    int sweep_type;
    int fixed;
    int result;
    const char* fixing;  // the LO or IF command
    const char* popup;
  };
  // Sweep type 0 fixes the LO frequency and 1 fixes the IF, so the fixed value goes to LoFreqNFA
  // or IfFreqNFA.
  const Case cases[] = {
      {0, 1000, 0, "SENS:CONF:MODE:SYST:LOSC:FREQ 1000MHZ", nullptr},
      {1, 70, 0, "SENS:CONF:MODE:SYST:IF:FREQ 70MHZ", nullptr},
      // A refused LO or IF frequency shows its own message; the status check still decides.
      {1, 100000, 0, nullptr, "IfFreqNFA: IF freq out of range.\n"},
      {0, 5, 0, nullptr, "LoFreqNFA: LO freq out of range.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sweep_type) + " at " + std::to_string(c.fixed));
    SetUp();
    NFAInstrument nfa = identified("n8975a");
    // Arguments are sweep type, fixed MHz, start, stop and points.
    EXPECT_EQ(ConfigAmpCnvNFA(&nfa, c.sweep_type, c.fixed, 10, 3000, 11), c.result);
    Commands expected = {"SENS:CONF:MODE:DUT AMPL",
                         "SENS:CONF:MODE:SYST:DOWN:STAT ON",
                         "*CLS",
                         std::string("SENS:CONF:MODE:SYST:LOSC ") + (c.sweep_type ? "VAR" : "FIX"),
                         "SYST:ERR?",
                         "SENS:FREQ:MODE SWE",
                         "SENS:FREQ:STAR 10 MHZ",
                         "SENS:FREQ:STOP 3000 MHZ",
                         "SENS:SWE:POIN 11",
                         "SYST:ERR?",
                         "*CLS"};
    // A refused LO or IF frequency sends nothing of its own, yet the final status query still
    // follows.
    if (c.fixing) {
      expected.push_back(c.fixing);
      expected.push_back("SYST:ERR?");
    }
    expected.push_back("SYST:ERR?");
    EXPECT_EQ(sent(), expected);
    // Both waits come whether or not the fixing step was refused.
    EXPECT_EQ(platform::clock::waits(), std::vector<double>(2, 0.2));
    if (c.popup) {
      EXPECT_EQ(popup_text(), std::string("Error / ") + c.popup);
    } else {
      EXPECT_TRUE(popups().empty()) << popup_text();
    }
    EXPECT_TRUE(rejected().empty());
  }
}

TEST_F(NfaTest, TheConverterListMayGoAboveTheAnalyzersRange) {
  NFAInstrument nfa = identified("n8975a");
  // 110000 MHz is kListFmaxMHz and is accepted, even though it is far above the analyzer's own
  // range.
  double freqs[] = {30000.0, 40000.0, 110000.0, 110001.0};
  EXPECT_EQ(ConfigAmpCnvNFAList(&nfa, 0, 2000, freqs, 4), 0);
  // 110001 MHz is beyond even the converter's range: one warning.
  EXPECT_EQ(popup_titles(), std::vector<std::string>{"Warning"});
  // The value above the limit is dropped with a warning; the other three values are sent in Hz.
  EXPECT_EQ(analyzer().settings().list_hz, (std::vector<double>{30e9, 40e9, 110e9}));
  EXPECT_TRUE(rejected().empty());
  // The record's fmax is raised to the converter limit and stays there.
  EXPECT_DOUBLE_EQ(nfa.fmax, 110000.0);  // the record keeps the converter's limit

  // An IF the analyzer cannot take: its message, and the status check decides.
  forget();
  // IF 100000 is refused with a popup, but the final status query finds no error, so the call
  // still returns 0.
  EXPECT_EQ(ConfigAmpCnvNFAList(&nfa, 1, 100000, freqs, 3), 0);
  EXPECT_EQ(popup_text(), "Error / IfFreqNFA: IF freq out of range.\n");
  EXPECT_EQ(sent().back(), "SYST:ERR?");
  EXPECT_EQ(platform::clock::waits().back(), 0.2);

  // Also when the list is refused; the next identification gives the analyzer's own again.
  nfa.fmax = 26500.0;
  forget();
  // A count of 0 is refused with -1, but fmax is already 110000 by then.
  EXPECT_EQ(ConfigAmpCnvNFAList(&nfa, 0, 2000, freqs, 0), -1);
  EXPECT_DOUBLE_EQ(nfa.fmax, 110000.0);
  // A new identification reads the model again and puts the table's fmax back.
  ASSERT_EQ(GetNFAInfo(&nfa, 0), 0);
  EXPECT_DOUBLE_EQ(nfa.fmax, 26500.0);
}

TEST_F(NfaTest, AnLoSettingTheAnalyzerRejectsShowsItsError) {
  // An analyzer that takes every command and then reports an error.
  const std::string error = "CheckStatusNFA: -221,\"Settings conflict\"\n";
  struct Case {
    const char* what;
    Op op;
    const char* own;  // the operation's message after the analyzer's, or nullptr
  };
  const Case cases[] = {
      {"LO limits", [](NFAInstrument* n) { return ConfigLoMinMaxNFA(n, 1.0, 2.0); }, nullptr},
      {"LO power", [](NFAInstrument* n) { return LoPowerLevelNFA(n, 0.0); }, nullptr},
      {"LO offset", [](NFAInstrument* n) { return SetLoOffsetNFA(n, 1, 0); }, nullptr},
      {"LO frequency", [](NFAInstrument* n) { return LoFreqNFA(n, 100, 0); }, nullptr},
      {"IF frequency", [](NFAInstrument* n) { return IfFreqNFA(n, 70, 0); }, nullptr},
      {"LO GPIB", [](NFAInstrument* n) { return ConfigLoGpibNFA(n, 19, 1, 1); }, "ConfigLoGpibNFA: Error setting LO state\n"},
      {"custom LO commands",
       [](NFAInstrument* n) { return ConfigCustLoGpibCommandNFA(n, "A", "B", "C", "D", "E"); }, nullptr},
      {"LO language of a source",
       [](NFAInstrument* n) {
         CWSourceInstrument lo{};
         lo.type = 836;
         lo.address = 19;
         return LoLangConfigNFA(n, &lo, 1);
       },
       "ConfigLoGpibNFA: Error setting LO state\n"},
      {"LO sweep", [](NFAInstrument* n) { return ConfLoSweepNFA(n, 0, 1, 1); },
       "ConfLoSweepNFA: Error setting LO conversion type on NFA\n"},
      {"converter set-up", [](NFAInstrument* n) { return ConfigAmpCnvNFA(n, 1, 70, 10, 3000, 11); },
       "ConfLoSweepNFA: Error setting LO conversion type on NFA\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    scripted({{"SYST:ERR?", "-221,\"Settings conflict\""}});
    // The analyzer is opened with type code 897 before the scripted error is used. forget() then
    // drops the opening's records, so only the operation's popups and commands remain.
    NFAInstrument nfa = open(897);
    forget();
    EXPECT_EQ(c.op(&nfa), -1);
    std::vector<std::string> expected = {error};
    // Operations that check the status from inside another step add that step's message after the
    // analyzer's error.
    if (c.own) expected.push_back(c.own);
    std::vector<std::string> texts;
    for (const auto& p : popups()) texts.push_back(p.text);
    EXPECT_EQ(texts, expected);
    // Each operation stops at the status query that reported the error, so nothing is sent after
    // it.
    EXPECT_EQ(sent().back(), "SYST:ERR?");
  }
}
