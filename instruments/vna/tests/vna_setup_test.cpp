// Trace memory, markers, single sweeps, PNA-X measurements, source power, averaging, presets
// and the response calibration with its wait box.
#include <cmath>
#include <functional>

#include "clock.h"
#include "faults.h"
#include "ui_testing.h"
#include "visa.h"
#include "vna_fixture.h"

namespace {

// What the wait box showed when each message reached the analyzer ("" when none stood).
class BoxWatcher : public sim::WrappedInstrument {
 public:
  using WrappedInstrument::WrappedInstrument;
  // Scans panel handles 1 to 255 and keeps item 1's text of the last visible one. It records that
  // text for this write, then passes the write on unchanged. Each entry therefore lines up with
  // one entry of sent().
  sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override {
    std::string shown;
    for (int h = 1; h < 256; ++h)
      if (platform::ui::testing::visible(h)) shown = platform::ui::testing::text_of(h, 1);
    boxes.push_back(shown);
    return inner_->write(port, bytes, end);
  }
  // One entry per write, in order. It is empty when no panel stood at that moment.
  std::vector<std::string> boxes;
};

// Returns the session's VISA time-out in milliseconds, as the call under test left it.
int timeout_of(ViSession h) {
  ViUInt32 ms = 0;
  viGetAttribute(h, VI_ATTR_TMO_VALUE, &ms);
  return static_cast<int>(ms);
}

}  // namespace

TEST_F(VnaTest, TraceMemoryAndMath) {
  struct Case {
    const char* target;
    int type;
    std::function<int(VnaInstrument*)> op;
    Commands sent;
    const char* display;
    bool memory;  // the data trace went into memory
  };
  // These lambdas bring SaveTraceInMemory and TraceMath under one signature. TraceMath's 0 shows
  // data, 1 data/memory, and 2 sends nothing yet still returns 0.
  auto memory = [](VnaInstrument* v) { return SaveTraceInMemory(v); };
  auto data = [](VnaInstrument* v) { return TraceMath(v, 0); };
  auto ddm = [](VnaInstrument* v) { return TraceMath(v, 1); };
  auto other = [](VnaInstrument* v) { return TraceMath(v, 2); };
  const Case cases[] = {
      {"8510c", 8510, memory, {"MENUDISP;DATI;"}, "data", true},
      {"8753es", 8753, memory, {"DATI;"}, "data", true},
      {"8510c", 8510, ddm, {"DISPMATH;DIVI;"}, "data/memory", false},
      {"8722es", 8722, ddm, {"DISPDDM;"}, "data/memory", false},
      {"8753es", 8753, data, {"DISPDATA;"}, "data", false},
      {"8753es", 8753, other, {}, "data", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    VnaInstrument vna = identified(c.target, c.type);
    EXPECT_EQ(c.op(&vna), 0);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(sim::vna::sim_vna_of(inst.get())->display(), c.display);
    EXPECT_EQ(sim::vna::sim_vna_of(inst.get())->memory_stored(), c.memory);
  }

  // A failed write is -999, after the bus layer's popup and the operation's.
  SetUp();
  auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("8753es"));
  attach("faulty", faulty);
  VnaInstrument vna = open(8753);
  faulty->inject(sim::Fault::fail_write);
  EXPECT_EQ(SaveTraceInMemory(&vna), -999);
  EXPECT_EQ(TraceMath(&vna, 1), -999);
  EXPECT_EQ(popup_titles(), (Commands{"Error in 'GpibWrite'", "Error", "Error in 'GpibWrite'", "Error"}));
  EXPECT_EQ(popups()[1].text, "SaveTraceInMemory: Error writing command 'DATI;' to 8753/8722\n");
  EXPECT_EQ(popups()[3].text, "TraceMath: Error writing command 'DISPDDM;' to 8753/8722\n");
  // The PNA has no such commands.
  VnaInstrument pna = identified("e8364b", 836);
  EXPECT_EQ(SaveTraceInMemory(&pna), -1);
  EXPECT_EQ(TraceMath(&pna, 0), -1);
  EXPECT_EQ(popup_texts(), (Commands{"SaveTraceInMemory:: Software cannot talk to this instrument\n",
                                     "TraceMath:: Software cannot talk to this instrument\n"}));
}

TEST_F(VnaTest, MarkerReadings) {
  // The marker frequency is in MHz. It is scaled by 1e6 for the DUT and sent with three decimals
  // and a "MHZ" suffix.
  const double f = 1234.5;
  VnaInstrument hp = identified("8753es", 8753);
  auto& analyzer = *sim::vna::sim_vna_of(inst.get());
  // The 8753 marker is expected to read S21 in dB; the PNA below reads S11 (s[0]).
  const double s21_db = 20.0 * std::log10(std::abs(analyzer.dut().at(f * 1e6).s[1]));
  EXPECT_NEAR(SetAndReadMarker(&hp, f), s21_db, 1e-5);
  EXPECT_EQ(sent(), (Commands{"MARK1 1234.500  MHZ;", "OUTPMARK;"}));
  EXPECT_DOUBLE_EQ(analyzer.marker_hz(), 1234.5e6);

  VnaInstrument pna = identified("e8364b", 836);
  const double s11_db = 20.0 * std::log10(std::abs(sim::vna::sim_vna_of(inst.get())->dut().at(f * 1e6).s[0]));
  EXPECT_NEAR(SetAndReadMarker(&pna, f), s11_db, 1e-6);
  EXPECT_EQ(sent(), (Commands{"CALC:MARK ON", "CALC:MARK:X 1234.500000MHZ", "CALC:MARK:Y?"}));

  // Failures: the reading's failure values.
  struct Case {
    const char* target;
    int type;
    sim::Fault fault;
    double result;
    Commands popups;
  };
  // The failure values differ by family: -999.99 for the 87xx and 8510 families, -1.0 for the PNA.
  // Only the write failure raises popups.
  const Case cases[] = {
      {"8753es", 8753, sim::Fault::silent, -999.99, {}},  // the reading never came
      {"8510c", 8510, sim::Fault::fail_write, -999.99,
       {"GpibWrite", "SetAndReadMarker: Error writing command 'MARK1 1234.500  MHZ;' to VNA\n"}},
      {"e8364b", 836, sim::Fault::silent, -1.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument(c.target));
    attach("faulty", faulty);
    VnaInstrument vna = open(c.type);
    faulty->inject(c.fault);
    EXPECT_DOUBLE_EQ(SetAndReadMarker(&vna, f), c.result);
    Commands shown;
    // The bus layer's popup is compared by its title and every other popup by its text, so one
    // list checks both.
    for (const auto& p : popups()) shown.push_back(p.title == "Error in 'GpibWrite'" ? "GpibWrite" : p.text);
    EXPECT_EQ(shown, c.popups);
  }
  VnaInstrument zvk = identified("zvk", 100);
  // The Rohde & Schwarz family has no marker reading here and returns -999.99 with a popup. With
  // gGpib at 0 it returns 0.0.
  EXPECT_DOUBLE_EQ(SetAndReadMarker(&zvk, f), -999.99);
  EXPECT_EQ(popup_texts(), Commands{"SetAndReadMarker:: Software cannot talk to this instrument\n"});
  gGpib = 0;
  EXPECT_DOUBLE_EQ(SetAndReadMarker(&zvk, f), 0.0);
}

TEST_F(VnaTest, SingleSweepsOfAParameter) {
  struct Case {
    const char* target;
    int type;
    int param, format;
    Commands sent;
  };
  // The cases show the mapping: parameter 0 to 3 is S11, S21, S12, S22, and format 0 is LOGM while
  // 1 is PHAS. An averaging PNA switches to group sweeps instead of a single immediate trigger.
  const Case cases[] = {
      {"8753es", 8753, 1, 1, {"PHAS; S21; OPC? ;NUMG 1;"}},
      {"8510c", 8510, 2, 0, {"LOGM; S12; NUMG 1;WAIT;"}},
      {"e8364b", 836, 0, 1, {"CALC:PAR:SEL 'S11;'", "INIT:CONT OFF", "SENS:AVER?;", "INIT:IMM"}},
      {"e8364b?avg=1&factor=8",
       836,
       3,
       0,
       {"CALC:PAR:SEL 'S22;'", "INIT:CONT OFF", "SENS:AVER?;", "INIT:CONT ON", "SENS:AVER:COUN?",
        "SENS:SWE:MODE GROUPS", "SENS:SWE:GRO:COUN 8;", "SENS:AVER:CLE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    VnaInstrument vna = identified(c.target, c.type);
    EXPECT_EQ(TakeSweep(&vna, c.param, c.format), 0);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(timeout_of(vna.handle), 10000);
  }
  // The 8753 returns once the sweep is done: its completion reply was read.
  SetUp();
  VnaInstrument hp = identified("8753es", 8753);
  TakeSweep(&hp, 0, 0);
  // The 8753's command ends in an OPC query. Its reply "1" was read, and the analyzer counts
  // exactly one sweep.
  EXPECT_EQ(exchanges(), (std::vector<sim::Exchange>{{"LOGM; S11; OPC? ;NUMG 1;", "1", true}}));
  EXPECT_EQ(sim::vna::sim_vna_of(inst.get())->sweeps_taken(), 1);
  forget();
  // Parameter 4 or -1 and format 2 are out of range. Each is refused with a popup before anything
  // is written.
  EXPECT_EQ(TakeSweep(&hp, 4, 0), -1);
  EXPECT_EQ(TakeSweep(&hp, 0, 2), -1);
  EXPECT_EQ(TakeSweep(&hp, -1, 0), -1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(popup_texts(), (Commands{"TakeSweep: Illegal sparameter index (4)\n", "TakeSweep: Illegal format index (2)\n",
                                     "TakeSweep: Illegal sparameter index (-1)\n"}));
}

TEST_F(VnaTest, PnaXNoiseFigureSetUpContinuesItsTraceNumbers) {
  VnaInstrument vna = identified("n5242a", 836);
  auto& analyzer = *sim::vna::sim_vna_of(inst.get());
  ASSERT_EQ(SetPnaXCustomMeasurementClass(&vna, 1, 10, 4, 30), 0);
  // The set-up sends a full preset, checks the display window and switches it on. It then defines
  // five custom measurements, each fed to the next trace number, followed by noise averaging,
  // bandwidth and gain.
  Commands expected = {"SYST:FPR", "DISP:WIND1:STATE?", "DISP:WIND1:STATE ON"};
  int trace = 1;
  for (const char* name : {"NF", "S11", "S21", "S12", "S22"}) {
    expected.push_back(StrPrintfC("CALC:CUST:DEF '%s', 'Noise Figure Cold Source','%s'", name, name));
    expected.push_back(StrPrintfC("DISP:WIND:TRAC%d:FEED '%s'", trace++, name));
  }
  expected.insert(expected.end(), {"SENS:NOIS:AVER:STAT 1", "SENS:NOIS:AVER 10", "SENS:NOIS:BWID 4", "SENS:NOIS:GAIN 30"});
  EXPECT_EQ(sent(), expected);
  // customTraces counts the traces fed so far, here 5.
  EXPECT_EQ(vna.customTraces, 5);
  EXPECT_TRUE(analyzer.unknown_commands().empty()) << analyzer.unknown_commands()[0];
  EXPECT_EQ(analyzer.noise().gain, 30);
  EXPECT_EQ(analyzer.measurements().at("NF").klass, "Noise Figure Cold Source");

  // A second set-up: the full preset does not reset the count.
  ASSERT_EQ(SetPnaXCustomMeasurementClass(&vna, 1, 1, 4, 30), 0);
  EXPECT_EQ(vna.customTraces, 10);
  EXPECT_EQ(analyzer.trace_feeds(),
            (std::map<int, std::string>{{6, "NF"}, {7, "S11"}, {8, "S21"}, {9, "S12"}, {10, "S22"}}));
  EXPECT_EQ(analyzer.noise().averaging_on, 0) << "averaging of 1";

  // The noise-figure trace, triggered.
  forget();
  // The analyzer's own sweep is used here, since eleven_points is not called.
  const int points = analyzer.sweep().total_points();
  Owned<float> sp(Getspmem(1, points));
  ASSERT_EQ(GetPnaXCustomMeasTrace(&vna, sp.get(), "NF", points, 1), 0);
  const double hz = analyzer.sweep().frequencies()[0];
  // The noise figure is a power ratio in dB, but it is read as a magnitude with 20*log10. The
  // stored value is therefore twice the DUT's figure.
  EXPECT_NEAR(sp.get()[0], 2.0 * analyzer.dut().noise_figure_db(hz), 1e-4) << "a power ratio read as a magnitude";
  EXPECT_EQ(sent().front(), "FORM REAL,32;");
  EXPECT_EQ(timeout_of(vna.handle), 10000);

  // Other classes do nothing; other families are refused.
  forget();
  // Class 0 returns 0 without sending anything.
  EXPECT_EQ(SetPnaXCustomMeasurementClass(&vna, 0, 1, 1, 1), 0);
  EXPECT_TRUE(sent().empty());
  // Trace index 5 and a name holding quotes are both refused before any write.
  EXPECT_EQ(SetPnaXCustomMeasTrace(&vna, 5, "X", 0), -1);
  EXPECT_EQ(SetPnaXCustomMeasTrace(&vna, 1, "X','Standard','S11'", 0), -1);
  EXPECT_TRUE(sent().empty());
  VnaInstrument hp = identified("8753es", 8753);
  // Families other than PNA-X are refused with a popup for both the set-up and the trace read.
  EXPECT_EQ(SetPnaXCustomMeasurementClass(&hp, 1, 1, 1, 1), -1);
  EXPECT_EQ(GetPnaXCustomMeasTrace(&hp, sp.get(), "NF", points, 0), -1);
  EXPECT_EQ(popup_texts(), (Commands{"SetUpPnaXMeasurementClass:: This function is only applicable to PNA-X.\n",
                                     "GetPnaXCustomMeasTrace:: This function is only applicable to PNA-X.\n"}));
}

TEST_F(VnaTest, SourcePowerAveragingStatusAndPreset) {
  using Op = std::function<int(VnaInstrument*)>;
  const Op on = [](VnaInstrument* v) { return SetRfPowerState(v, 1); };
  const Op level = [](VnaInstrument* v) { return SetRfPower(v, -10.5); };
  const Op avg_on = [](VnaInstrument* v) { return ConfigAveragingAna(v, 1, 16, 1000); };
  const Op avg_off = [](VnaInstrument* v) { return ConfigAveragingAna(v, 0, 16, 1000); };
  const Op clear = [](VnaInstrument* v) { return ClearStatusAna(v); };
  const Op preset = [](VnaInstrument* v) { return PresetAna(v); };
  // Of the PNA types, only the PNA-X preset adds the noise-tuner path element; the n5241a gets the
  // plain preset.
  const Commands pna_preset = {"SYST:FPR", "DISP:WIND ON", "CALC:PAR:DEF 'S11',S11", "DISP:WIND1:TRAC1:FEED 'S11'"};
  Commands pna_x_preset = pna_preset;
  pna_x_preset.push_back("SENS:PATH:CONF:ELEM:STAT \"Port1NoiseTuner\", \"Internal\"");
  // For the 8510, averaging returns 0 without sending anything, while switching the source on is
  // refused with a popup.
  const CommandCase cases[] = {
      {"on", "e8364b", 836, on, 0, {"OUTP:STAT ON;"}},
      {"on", "8753es", 8753, on, 0, {"SOUP ON;"}},
      {"on", "8510c", 8510, on, -1, {"SetRfPowerState:: Software cannot talk to this instrument\n"}},
      {"level", "e8364b", 836, level, 0, {"SOUR:POW  -10.50DBM;", "*OPC?"}},
      {"level", "zvk", 100, level, 0, {"SOUR:POW  -10.50DBM;", "*OPC?"}},
      {"level", "8510c", 8510, level, 0, {"POWE -10.500;"}},
      {"level", "8753es", 8753, level, 0, {"POWE -10.500;", "OPC?;WAIT;"}},
      {"averaging", "e8364b", 836, avg_on, 0,
       {"SENS:AVER ON;", "SENS:AVER:COUN 16", "SENS:BWID 1000", "SENS:SWE:MODE GROUPS", "SENS:SWE:GRO:COUN 16",
        "*OPC?"}},
      {"averaging off", "e8364b", 836, avg_off, 0, {"SENS:AVER OFF;"}},
      {"averaging", "8722es", 8722, avg_on, 0, {"AVEROON;AVERFACT16;IFBW1000", "OPC?;WAIT;"}},
      {"averaging off", "8753es", 8753, avg_off, 0, {"AVEROOFF;AVERFACT16;IFBW1000", "OPC?;WAIT;"}},
      {"averaging", "8510c", 8510, avg_on, 0, {}},
      {"clear", "zvk", 100, clear, 0, {"*CLS"}},
      {"clear", "8510c", 8510, clear, 0, {"CLES;"}},
      {"clear", "8753es", 8753, clear, 0, {"*CLS"}},
      {"preset", "e8364b", 836, preset, 0, pna_preset},
      {"preset", "n5241a", 836, preset, 0, pna_preset},
      {"preset", "n5242a", 836, preset, 0, pna_x_preset},
      {"preset", "zvk", 100, preset, 0, {"*RST;"}},
      {"preset", "8510c", 8510, preset, 0, {"FACTPRES;", "DEBUON;FORM2;DISPDATA;"}},
      {"preset", "8753es", 8753, preset, 0, {"*RST;"}},
  };
  check_command_cases(cases);
  // What the analyzer took from them.
  SetUp();
  VnaInstrument hp = identified("8753es", 8753);
  auto& analyzer = *sim::vna::sim_vna_of(inst.get());
  ASSERT_EQ(SetRfPower(&hp, -10.5), 0);
  ASSERT_EQ(ConfigAveragingAna(&hp, 1, 32, 300), 0);
  ASSERT_EQ(SetRfPowerState(&hp, 0), 0);
  EXPECT_DOUBLE_EQ(analyzer.power_dbm(), -10.5);
  EXPECT_TRUE(analyzer.averaging());
  EXPECT_EQ(analyzer.averaging_factor(), 32);
  EXPECT_EQ(analyzer.if_bandwidth(), 300);
  EXPECT_FALSE(analyzer.rf_on());
  // Power, averaging and source state together record a single 0.01 s pause.
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.01});
  forget();
  // State 2 and averaging 3 are refused with popups, and nothing is sent.
  EXPECT_EQ(SetRfPowerState(&hp, 2), -1);
  EXPECT_EQ(ConfigAveragingAna(&hp, 3, 1, 1), -1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(popup_texts(), (Commands{"SetRfPowerState: Illegal state (2)\n", "ConfigAveragingAna: Illegal averaging (3)\n"}));
  VnaInstrument none{};
  // A zero-initialised instrument returns 0 from both calls.
  EXPECT_EQ(SetRfPower(&none, 0.0), 0);
  EXPECT_EQ(PresetAna(&none), 0);
}

TEST_F(VnaTest, PresetAndResponseCalibrationBehindTheWaitBox) {
  struct Case {
    const char* target;
    int type;
    bool calibrate;
    // Each command is paired with the wait-box text standing when it was written. The 87xx
    // calibration writes its first command before the box is up and its last after the box is
    // down. The 8510 keeps its box through "DONE;CALS1;".
    std::vector<std::pair<std::string, std::string>> sent;  // command, the box standing then
    std::vector<double> waits;
  };
  const Case cases[] = {
      {"e8364b", 836, false,
       {{";*RST", "Preset PNA..."}, {"*OPC?", "Preset PNA..."}, {"SENS:SWE:GEN STEP", "Preset PNA..."},
        {"*OPC?", "Preset PNA..."}},
       {}},
      {"8510c", 8510, false, {{"FACTPRES;", "Preset 8510..."}, {"DEBUON;FORM2;DISPDATA;", "Preset 8510..."}}, {10.0}},
      {"8720d", 8722, false,
       {{"OPC?;PRES;", "Preset 8722..."}, {"STEPSWP ON", "Preset 8722..."}, {"DEBUON;DISPDATA;", "Preset 8722..."},
        {"CALKUSED;", "Preset 8722..."}, {"OPC?;WAIT;", "Preset 8722..."}},
       {}},
      {"8753es", 8753, false,
       {{"OPC?;PRES;", "Preset 8753..."}, {"DEBUON;DISPDATA;", "Preset 8753..."}, {"CALKUSED;", "Preset 8753..."},
        {"OPC?;WAIT;", "Preset 8753..."}},
       {}},
      {"8510c", 8510, true,
       {{"S21;CAL1;CALIRESP;", ""}, {"STANC;WAIT;", "Calibrating 8510..."}, {"DONE;CALS1;", "Calibrating 8510..."}},
       {}},
      {"8753es", 8753, true,
       {{"S21;CALK35MC;CALIRESP;", ""}, {"OPC?;STANC;", "Calibrating 8753..."}, {"OPC?;RESPDONE;", ""}},
       {}},
      {"8722es", 8722, true,
       {{"S21;CALK35MC;CALIRESP;", ""}, {"OPC?;STANC;", "Calibrating 8722..."}, {"OPC?;RESPDONE;", ""}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.calibrate ? " calibration" : " preset"));
    SetUp();
    auto watcher = std::make_shared<BoxWatcher>(sim::bench().instrument(c.target));
    attach("watched", watcher);
    VnaInstrument vna = open(c.type);
    forget();
    EXPECT_EQ(c.calibrate ? VnaResponseCal(&vna) : InitializeAna(&vna), 0);
    std::vector<std::pair<std::string, std::string>> seen;
    const Commands s = sent();
    // Pairing stops at the shorter of the two lists, so an extra write on either side shows up as
    // a mismatch against the case.
    for (std::size_t k = 0; k < s.size() && k < watcher->boxes.size(); ++k) seen.emplace_back(s[k], watcher->boxes[k]);
    EXPECT_EQ(seen, c.sent);
    EXPECT_EQ(platform::clock::waits(), c.waits);
    // A panel count of 0 shows the wait box was taken down before the call returned.
    EXPECT_EQ(platform::ui::testing::panel_count(), 0) << "the box is down";
    EXPECT_TRUE(popups().empty());
    if (c.calibrate) {
      EXPECT_EQ(sim::vna::sim_vna_of(inst.get())->calibration().type, "CALIRESP");
    }
  }
}

TEST_F(VnaTest, PresetAndCalibrationThatDoNotCompleteFail) {
  struct Case {
    const char* target;
    int type;
    bool calibrate;
    sim::Fault fault;
  };
  const Case cases[] = {
      {"8753es", 8753, false, sim::Fault::silent},      // "OPC?;PRES;" never answered
      {"8510c", 8510, false, sim::Fault::fail_write},
      {"8753es", 8753, true, sim::Fault::silent},
      {"8510c", 8510, true, sim::Fault::fail_write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument(c.target));
    attach("faulty", faulty);
    VnaInstrument vna = open(c.type);
    faulty->inject(c.fault);
    // A silent analyzer or a failed write makes the preset or calibration return -1, and the wait
    // box is still taken down.
    EXPECT_EQ(c.calibrate ? VnaResponseCal(&vna) : InitializeAna(&vna), -1);
    EXPECT_EQ(platform::ui::testing::panel_count(), 0) << "the box is down";
  }
  // The PNA's preset does not look at its "*OPC?" waits: an unanswered one does not stop it.
  SetUp();
  auto silent = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("e8364b"));
  attach("silent", silent);
  VnaInstrument quiet = open(836);
  silent->inject(sim::Fault::silent);
  forget();
  EXPECT_EQ(InitializeAna(&quiet), 0);
  // All four writes still go out even though none of the OPC queries is answered, and the preset
  // returns 0.
  EXPECT_EQ(sent(), (Commands{";*RST", "*OPC?", "SENS:SWE:GEN STEP", "*OPC?"}));
  EXPECT_EQ(platform::ui::testing::panel_count(), 0) << "the box is down";

  SetUp();
  VnaInstrument zvk = identified("zvk", 100);
  // The Rohde & Schwarz preset returns -1 without a popup. The PNA calibration returns -1 with the
  // one popup expected below.
  EXPECT_EQ(InitializeAna(&zvk), -1);
  VnaInstrument pna = identified("e8364b", 836);
  EXPECT_EQ(VnaResponseCal(&pna), -1);
  EXPECT_EQ(popup_texts(), Commands{"VnaResponseCal:: Software cannot talk to this instrument\n"});
  gGpib = 0;
  // With gGpib at 0 the Rohde & Schwarz preset returns 0.
  EXPECT_EQ(InitializeAna(&zvk), 0);
}
