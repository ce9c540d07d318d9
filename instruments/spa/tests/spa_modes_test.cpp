// Spectrum-analyzer phase-noise mode, waveform measurement and alignment.
#include <functional>

#include "spa_fixture.h"

// Each row checks the result, the exact commands sent and the first popup. "(no popup 0)" is what
// popup_text returns when no popup was shown.
TEST_F(SpaTest, ModesOfEachFamily) {
  struct Case {
    const char* target;
    int type;
    int mode;
    Commands commands;
    int result;
    const char* popup;
  };
  const Case cases[] = {
      {"e4440a", 444, 14, {":INST:SEL PNOISE"}, 0, nullptr},
      {"n9020a", 902, 14, {":INST:SEL PNOISE", ":CONF:LPL"}, 0, nullptr},
      {"n9020a", 902, 1, {":INST:SEL SA"}, 0, nullptr},
      {"e4440a", 444, 2, {}, -1, "Error / SetSPA_Mode:: Illegal Spectrum Analyzer Mode '2'\n"},
      {"n9320b", 932, 1, {}, -1, "Error / SetSPA_Mode:: Software cannot talk to this instrument\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " mode " + std::to_string(c.mode));
    sim::bench().reset();
    auto& a = on_bench(c.target);
    SPAInstrument spa = identified(c.type);
    EXPECT_EQ(SetSPA_Mode(&spa, c.mode), c.result);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_EQ(popup_text(), c.popup ? c.popup : "(no popup 0)");
    EXPECT_TRUE(a.unknown_commands().empty());
  }
  // The families SetSPA_Mode treats as 902 (their stand-ins do not know the commands).
  for (int type : {440, 505, 856, 859}) {
    // An empty script answers nothing. SetSPA_Mode only writes, so these types need neither a
    // reply nor identification.
    scripted({});
    SPAInstrument spa = open(type);
    EXPECT_EQ(SetSPA_Mode(&spa, 14), 0);
    EXPECT_EQ(sent(), (Commands{":INST:SEL PNOISE", ":CONF:LPL"}));
  }
}

// A 1234 MHz tone is fed to the input while the carrier is set to 1200 MHz, and the carrier search
// then moves the carrier to 1234 MHz. Offsets are sent in kHz: 1 kHz is 1e3 Hz and 1000 kHz is 1e6
// Hz.
TEST_F(SpaTest, TheLogPlotOfThePsaAndTheMxa) {
  for (int type : {444, 902}) {
    SCOPED_TRACE(type);
    sim::bench().reset();
    auto& a = on_bench(type == 444 ? "e4440a" : "n9020a");
    sim::bench().connect("spa.in", std::make_shared<SteadyTone>(1234.0, -5.0));
    SPAInstrument spa = identified(type);
    ASSERT_EQ(SetSPA_Mode(&spa, 14), 0);
    forget();
    EXPECT_EQ(SetSPA_PN_Carrier_Freq(&spa, 1200.0), 0);
    EXPECT_EQ(SetSPA_PN_Offset_Start_Stop(&spa, 1.0, 1000.0), 0);
    EXPECT_EQ(SetSPA_PN_Ref_Lev(&spa, -20.0), 0);
    int done = -1;
    EXPECT_EQ(Trig_SPA_PN_Sweep(&spa, &done), 0);
    // The 444 sweep sends nothing and sets done to 0. The 902 sweep sends :INIT:REST and *OPC?,
    // then stores the reply's integer, here 1.
    EXPECT_EQ(done, type == 902 ? 1 : 0);
    double level = 0.0;
    EXPECT_EQ(SetSPA_PN_Mark_and_Read(&spa, 10.0, &level), 0);
    EXPECT_LT(level, -60.0);
    Commands want = {":SENS:FREQ:CARR 1200.000000 MHZ", "SENS:FREQ:CARR:SEAR", "*OPC?",
                     ":SENS:LPL:FREQ:OFFS:STAR 1.000000 KHZ", ":SENS:LPL:FREQ:OFFS:STOP 1000.000000 KHZ"};
    // The two families set the log-plot reference level with different commands. Only 902 switches
    // the marker to position mode before placing it.
    if (type == 444) {
      want.insert(want.end(), {":SENS:LPL:DIAG:GRAP:Y:REF -20.000000", ":CALC:LPL:MARK:X 10.000000 KHZ",
                               ":CALC:LPL:MARK:Y?"});
    } else {
      want.insert(want.end(), {":DISP:LPL:VIEW:WIND:TRAC:Y:SCAL:RLEV -20.000000", ":INIT:REST", "*OPC?",
                               ":CALC:LPL:MARK:MODE POS", ":CALC:LPL:MARK:X 10.000000 KHZ", ":CALC:LPL:MARK:Y?"});
    }
    EXPECT_EQ(sent(), want);
    EXPECT_TRUE(a.unknown_commands().empty());
    const auto s = a.settings();
    EXPECT_EQ(s.carrier_hz, 1234e6);  // the search found the signal
    EXPECT_EQ(s.offset_start_hz, 1e3);
    EXPECT_EQ(s.offset_stop_hz, 1e6);
    EXPECT_EQ(s.lpl_ref, -20.0);
    // The waits are over: the session is back at 10 s (an unanswered query gives up then).
    const double t0 = platform::clock::now();
    char reply[300];
    // An unanswered query gives up after about 10 s, which shows the 300 s wait did not stay in
    // force.
    EXPECT_NE(GpibQuery(spa.handle, "test", "NO:SUCH:QUERY?", reply, sizeof reply), 0);
    EXPECT_NEAR(platform::clock::now() - t0, 10.0, 1.0);
  }
}

TEST_F(SpaTest, AFailedLongWaitLeavesTheLongTimeOut) {
  // A search or sweep that never finishes: "*OPC?" times out after 300 s, and the session keeps
  // its 300 s (a query then gives up after 300 s). The next query first waits those 300 s for the
  // reply "*OPC?" still owes, then is answered at once.
  for (int type : {444, 902}) {
    SCOPED_TRACE(type);
    sim::bench().reset();
    on_bench(type == 444 ? "e4440a?sweep=never" : "n9020a?sweep=never");
    SPAInstrument spa = identified(type);
    ASSERT_EQ(SetSPA_Mode(&spa, 14), 0);
    double t0 = platform::clock::now();
    // On 444 the never-ending wait is the carrier search's *OPC?, and on 902 it is the sweep's
    // *OPC?. On failure, done is set to 0 over its earlier 5.
    if (type == 444) {
      EXPECT_EQ(SetSPA_PN_Carrier_Freq(&spa, 1000.0), -1);
    } else {
      int done = 5;
      EXPECT_EQ(Trig_SPA_PN_Sweep(&spa, &done), -1);
      EXPECT_EQ(done, 0);
    }
    EXPECT_NEAR(platform::clock::now() - t0, 300.0, 1.0);
    t0 = platform::clock::now();
    double dbm = 0;
    // GetSpaAtten still returns 0, but only after the owed *OPC? reply arrives.
    EXPECT_EQ(GetSpaAtten(&spa, &dbm), 0);
    EXPECT_NEAR(platform::clock::now() - t0, 300.0, 1.0);
    t0 = platform::clock::now();
    char reply[300];
    // With nothing owed any more, an unanswered *OPC? fails only after the full 300 s, so the long
    // time-out is still set.
    EXPECT_NE(GpibQuery(spa.handle, "test", "*OPC?", reply, sizeof reply), 0);
    EXPECT_NEAR(platform::clock::now() - t0, 300.0, 1.0);
  }
}

// On a 505, each phase-noise operation returns -1 and nothing reaches the bus. Mark-and-read sets
// the level to 99999.99, and only its popup is checked here.
TEST_F(SpaTest, PhaseNoiseOperationsRefuseOtherFamilies) {
  on_bench("e5052b");
  SPAInstrument spa = identified(505);
  double level = 0.0;
  EXPECT_EQ(SetSPA_PN_Mark_and_Read(&spa, 10.0, &level), -1);
  EXPECT_EQ(level, 99999.99);
  EXPECT_EQ(popup_text(), "Error / SetSPA_PN_Mark_and_Read:: Software cannot talk to this instrument\n");
  int done = 3;
  EXPECT_EQ(Trig_SPA_PN_Sweep(&spa, &done), -1);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(SetSPA_PN_Carrier_Freq(&spa, 1.0), -1);
  EXPECT_EQ(SetSPA_PN_Offset_Start_Stop(&spa, 1.0, 2.0), -1);
  EXPECT_EQ(SetSPA_PN_Ref_Lev(&spa, 1.0), -1);
  EXPECT_TRUE(sent().empty());
  // The PSA's sweep does nothing.
  sim::bench().reset();
  forget();
  on_bench("e4440a");
  spa = identified(444);
  done = 3;
  EXPECT_EQ(Trig_SPA_PN_Sweep(&spa, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(sent().empty());
  SPAInstrument none{};
  // A record with no type returns 0 even for mode 2, which is refused on a 444, so the type is
  // checked before the mode.
  EXPECT_EQ(SetSPA_Mode(&none, 2), 0);
}

// Setup sends 11 commands on the 444 and 8 on the 902, starting from different instrument modes.
// Both then read the -17 dBm tone with a phase of 30 degrees.
TEST_F(SpaTest, TheWaveformSetUpAndAnIqSample) {
  for (int type : {444, 902}) {
    SCOPED_TRACE(type);
    sim::bench().reset();
    auto& a = on_bench(type == 444 ? "e4440a" : "n9020a");
    sim::bench().connect("spa.in", std::make_shared<SteadyTone>(1000.0, -17.0));
    SPAInstrument spa = identified(type);
    EXPECT_EQ(SetupSpaPhaseMeasurment(&spa), 0);
    EXPECT_EQ(sent().size(), type == 444 ? 11u : 8u);
    EXPECT_EQ(sent()[0], type == 444 ? ":INST DMODULATION;" : ":INST BASIC;");
    EXPECT_EQ(a.settings().waveform_setups, 1);
    double mag = 0, phase = 0;
    EXPECT_EQ(GetSpaVector(&spa, &mag, &phase), 0);
    EXPECT_NEAR(mag, -17.0, 1e-6);
    EXPECT_NEAR(phase, 30.0, 1e-6);
    EXPECT_TRUE(a.unknown_commands().empty());
  }
  struct Case {
    const char* reply;
    int result;
    double mag, phase;
  };
  const Case cases[] = {{"0.0,1.0", 0, 10.0, 90.0},
                        {"-1.0,0.0", 0, 10.0, 180.0},
                        {"0.1,0.0", 0, -10.0, 0.0},
                        {"0.0,0.0", -1, 5.0, 5.0},
                        {"", -1, 5.0, 5.0},
                        {"1.0", -1, 5.0, 5.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    scripted({{":READ:WAV0?;", c.reply}});
    SPAInstrument spa = open(902);
    double mag = 5.0, phase = 5.0;
    EXPECT_EQ(GetSpaVector(&spa, &mag, &phase), c.result);
    EXPECT_NEAR(mag, c.mag, 1e-9);
    EXPECT_NEAR(phase, c.phase, 1e-9);
  }
  scripted({});
  // On the 932, setup and vector reading both return 0 without sending anything.
  SPAInstrument spa = open(932);
  EXPECT_EQ(SetupSpaPhaseMeasurment(&spa), 0);
  double mag = 0, phase = 0;
  EXPECT_EQ(GetSpaVector(&spa, &mag, &phase), 0);
  EXPECT_TRUE(sent().empty());
}

// AlignSPA asks in a Confirm popup. Yes sends the family's alignment commands and then shows an
// Action popup, while no sends nothing. The 444 answered yes also shows Action, but sends nothing
// and runs no alignment.
TEST_F(SpaTest, AlignmentAsksFirst) {
  for (auto [target, type, answer, cmds] :
       {std::tuple{"hp8591e", 859, 1, Commands{"CAL ALL;", "CAL STORE;"}},
        std::tuple{"e4407b", 440, 1, Commands{"CAL:ALL"}}, std::tuple{"e4407b", 440, 0, Commands{}},
        std::tuple{"e4440a", 444, 1, Commands{}}}) {
    SCOPED_TRACE(target);
    sim::bench().reset();
    auto& a = on_bench(target);
    SPAInstrument spa = identified(type);
    platform::ui::queue_answer("Confirm", answer ? "yes" : "no");
    EXPECT_EQ(AlignSPA(&spa), 0);
    EXPECT_EQ(sent(), cmds);
    const std::vector<std::string> titles = answer ? std::vector<std::string>{"Confirm", "Action"}
                                                   : std::vector<std::string>{"Confirm"};
    EXPECT_EQ(popup_titles(), titles);
    EXPECT_EQ(a.settings().alignments, cmds.empty() ? 0 : 1);
  }
}

TEST_F(SpaTest, CompletionRepliesAreReadAsTheirLeadingInteger) {
  // The MXA's log-plot sweep stores the "*OPC?" reply's integer as its done flag; a legacy
  // trace goes on only when its sweep reply's integer is 1.
  struct Case {
    const char* reply;
    int value;
  };
  // Leading spaces and a sign are accepted, and reading stops at '.', 'e' or a letter. A reply
  // with no digits gives 0. Values beyond int saturate at INT_MAX or INT_MIN.
  const Case cases[] = {
      {"1", 1},           {"+1", 1},        {"  1", 1},       {"1.9", 1},          {"1e3", 1},
      {"01", 1},          {"42abc", 42},    {"-3", -3},       {"junk", 0},         {"", 0},
      {"99999999999999999999", 2147483647}, {"-99999999999999999999", -2147483647 - 1},
      {"4294967297", 2147483647},  // no wrap-around to 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.reply + "'");
    scripted({{"*OPC?", c.reply}});
    SPAInstrument mxa = open(902);
    int done = -5;
    EXPECT_EQ(Trig_SPA_PN_Sweep(&mxa, &done), 0);
    EXPECT_EQ(done, c.value);

    // 601 words of 300 make 1202 bytes, twice the trace's points, which the display-word read
    // requires before it decodes anything.
    std::vector<int> words(601, 300);
    // Start 1 GHz, stop 2 GHz, reference 0, scale 10. Only the sweep-done reply varies, and the
    // trace read goes on only when its integer is 1; any other value gives -1 and one Warning
    // popup.
    scripted({{"FA?;", "1e9"},
              {"FB?;", "2e9"},
              {"RL?;", "0"},
              {"LG?;", "10"},
              {"CLRW TRA;TS;DONE?", c.reply},
              {"TDF B;TRA?;", int16_be(words)}});
    SPAInstrument hp = open(856);
    platform::ui::clear_popup_log();
    // Both arrays are sized to the driver's capacity, since MeasureSPATrace copies up to that many
    // points into them.
    std::vector<double> levels(SPA_MAX_TRACE_POINTS), freqs(SPA_MAX_TRACE_POINTS);
    int points = 0;
    EXPECT_EQ(MeasureSPATrace(&hp, levels.data(), freqs.data(), &points), c.value == 1 ? 0 : -1);
    EXPECT_EQ(popup_titles(), c.value == 1 ? std::vector<std::string>{} : std::vector<std::string>{"Warning"});
  }
}
