// Stimulus set-ups and the frequency lists of every family and sweep kind.
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

#include "faults.h"
#include "visa.h"
#include "vna_fixture.h"

namespace {

using sim::vna::Sweep;
using sim::vna::SweepKind;

// Every sweep it builds carries a CW frequency of 2.5e9 Hz, whatever its kind. This is why the CW
// and power cases below expect the one-entry list {2.5e9f}, and why the 8510's single-point read
// gives 2.5e9.
Sweep sweep_of(SweepKind kind, double start, double stop, int points) {
  Sweep s;
  s.kind = kind;
  s.start_hz = start;
  s.stop_hz = stop;
  s.points = points;
  s.cw_hz = 2.5e9;
  return s;
}

// Narrows each double to float, so a sweep's own double frequencies can be compared with the
// driver's float list.
std::vector<float> as_floats(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

// The list (freed) as a vector; count is read after the call that filled it.
std::vector<float> listed(float* list, const int& count) {
  // Takes ownership first, so the driver's buffer is freed with free() on every path. Count is
  // taken by reference so that in listed(GetfreqlistAna(&vna, &count), count) it is read inside
  // the body, after the call has filled it, whatever order the arguments were evaluated in. A null
  // list gives an empty vector and ignores count.
  Owned<float> owned(list);
  return list ? std::vector<float>(list, list + count) : std::vector<float>{};
}

// If the attribute query fails, on stays VI_FALSE, so a failure reads as terminator off.
bool terminator_on(ViSession h) {
  ViBoolean on = VI_FALSE;
  viGetAttribute(h, VI_ATTR_TERMCHAR_EN, &on);
  return on != VI_FALSE;
}

}  // namespace

// Each row runs on a freshly set-up bench and identified analyzer. Rows that succeed compare the
// exact command strings. Rows that fail hold the popup texts instead and must send nothing.
TEST_F(VnaTest, StimulusSetUpCommands) {
  using Op = std::function<int(VnaInstrument*)>;
  // Segment frequencies are in MHz: 1000.0 goes out as "STAR 1000.00 MHZ". The segments lambda
  // captures this array by reference, so it must outlive every call of cases.
  const double segs[] = {1000.0, 2000.0};
  const Op list = [](VnaInstrument* v) { return SetFreqList(v, 1000.0, 2000.0, 201); };
  const Op list2 = [](VnaInstrument* v) { return SetFreqList2(v, 1000.0, 2000.0, 201); };
  const Op start_stop = [](VnaInstrument* v) { return SetStartStopFreqList(v, 1000.0, 2000.0); };
  const Op segments = [&](VnaInstrument* v) { return SetFreqSegments(v, segs, 2); };
  const Op power = [](VnaInstrument* v) { return SetCwPowerSweepAna(v, 21, 2.0f, -10.0f, 0.0f); };
  const Op cont = [](VnaInstrument* v) { return ContinuousSweepVna(v); };
  // The PNA and the ZVK get the same SCPI set-up: stop before start, then the point count, then
  // the "*OPC?" sync.
  const Commands scpi_list = {"SENS:FREQ:STOP 2000000000.0;", "SENS:FREQ:START 1000000000.0;", "SENS:SWE:POIN 201;",
                              "*OPC?"};
  // Each segment is a single point whose start and stop are both the same value, so 2 segments
  // give 2 SADD…SDON groups.
  const Commands legacy_segments = {"EDITLIST;",         "SADD;",        "STAR 1000.00 MHZ;", "STOP 1000.00 MHZ;",
                                    "POIN 1;SDON;",      "SADD;",        "STAR 2000.00 MHZ;", "STOP 2000.00 MHZ;",
                                    "POIN 1;SDON;",      "EDITDONE;",    "LISFREQ;"};
  // The 8753 follows the same segment edit with an "OPC?;WAIT;" sync that the 8510 does not send.
  Commands hp_segments = legacy_segments;
  hp_segments.push_back("OPC?;WAIT;");
  const CommandCase cases[] = {
      {"list", "e8364b", 836, list, 0, scpi_list},
      {"list", "zvk", 100, list, 0, scpi_list},
      {"list", "8510c", 8510, list, 0, {"STAR1000.000000MHZ;STOP2000.000000MHZ;POIN201;"}},
      {"list", "8753es", 8753, list, 0,
       {"EDITLIST;CLEL;EDITDONE", "EDITLIST;SEDI1;STAR1000.000000MHZ;STOP2000.000000MHZ;POIN201;SDON;EDITDONE",
        "LISFREQ", "OPC?;WAIT;"}},
      {"list2", "8722es", 8722, list2, 0, {"STAR1000.000000MHZ;STOP2000.000000MHZ;POIN201;"}},
      {"list2", "zvk", 100, list2, 0, scpi_list},
      {"start/stop", "e8364b", 836, start_stop, 0,
       {"SENS:FREQ:STOP 2000000000.0;", "SENS:FREQ:START 1000000000.0;", "*OPC?"}},
      {"start/stop", "zvk", 100, start_stop, -1, {"SetStartStopFreqList:: Software cannot talk to this instrument\n"}},
      {"start/stop", "8510c", 8510, start_stop, 0, {"STAR1000.000000MHZ;STOP2000.000000MHZ;"}},
      {"start/stop", "8753es", 8753, start_stop, 0,
       {"EDITLIST;CLEL;EDITDONE", "EDITLIST;SEDI1;STAR1000.000000MHZ;STOP2000.000000MHZ;SDON;EDITDONE", "LISFREQ",
        "OPC?;WAIT;"}},
      {"segments", "8510c", 8510, segments, 0, legacy_segments},
      {"segments", "8753es", 8753, segments, 0, hp_segments},
      {"segments", "e8364b", 836, segments, -1, {"SetFreqSegments: Software cannot talk to this instrument\n"}},
      {"power", "e8364b", 836, power, 0,
       {"SENS:SWE:TYPE POW", "SENS:FREQ:CW 2000000000.0;", "SOUR:POW:STOP 0.0;", "SOUR:POW:STAR -10.0;",
        "SENS:SWE:POIN 21;", "INIT:CONT ON;", "*OPC?"}},
      {"power", "8753es", 8753, power, 0, {"POWS;POIN21;STAR-10.000000DB;STOP0.000000DB;CWFREQ2.000000GHZ", "OPC?;WAIT;"}},
      {"power", "8510c", 8510, power, 0, {"POWS;POIN21;STAR-10.000000DB;STOP0.000000DB;CWFREQ2.000000GHZ", "OPC?;WAIT;"}},
      {"power", "zvk", 100, power, -1, {"SetCwPowerSweepAna: Software cannot talk to this instrument\n"}},
      {"continuous", "e8364b", 836, cont, 0, {"INIT:CONT ON"}},
      {"continuous", "8753es", 8753, cont, 0, {"CONT;"}},
  };
  // Rows with result -1 check the refusal's popups through the same helper.
  check_command_cases(cases);
  // A zero-initialised record has type 0. Every operation on it returns 0, so a record with no
  // instrument is a silent no-op for each set-up.
  for (const CommandCase& c : cases) {
    VnaInstrument none{};
    EXPECT_EQ(c.op(&none), 0) << c.what;
  }
}

TEST_F(VnaTest, SetUpsReachTheAnalyzersSweep) {
  // What each set-up leaves the analyzer sweeping, as its list reads back.
  VnaInstrument hp = identified("8753es", 8753);
  auto& analyzer = *sim::vna::sim_vna_of(inst.get());
  const double segs[] = {1234.5, 2000.0, 3000.25};
  // Segments are given in MHz and read back in Hz: 1234.5 becomes 1234.5e6.
  ASSERT_EQ(SetFreqSegments(&hp, segs, 3), 0);
  EXPECT_EQ(analyzer.sweep().kind, SweepKind::segment);
  EXPECT_EQ(analyzer.sweep().frequencies(), (std::vector<double>{1234.5e6, 2000e6, 3000.25e6}));
  // The list set-up clears the list first.
  ASSERT_EQ(SetFreqList(&hp, 1000.0, 2000.0, 3), 0);
  EXPECT_EQ(analyzer.sweep().frequencies(), (std::vector<double>{1e9, 1.5e9, 2e9}));
  // The CW argument 2.0 is in GHz (2e9 Hz); the power limits are in dBm.
  ASSERT_EQ(SetCwPowerSweepAna(&hp, 21, 2.0f, -10.0f, 0.0f), 0);
  EXPECT_EQ(analyzer.sweep().kind, SweepKind::power);
  EXPECT_DOUBLE_EQ(analyzer.sweep().cw_hz, 2e9);
  EXPECT_DOUBLE_EQ(analyzer.sweep().power_start_dbm, -10.0);
  EXPECT_EQ(analyzer.sweep().points, 21);
  // A null segment array is refused with -1, and the popup names the count passed.
  EXPECT_EQ(SetFreqSegments(&hp, nullptr, 2), -1);
  EXPECT_EQ(popup_texts(), Commands{"SetFreqSegments: Illegal number of segments (2)\n"});

  // Identifying again puts the PNA on the bench, so inst now refers to it and its simulator is
  // fetched afresh.
  VnaInstrument pna = identified("e8364b", 836);
  auto& p = *sim::vna::sim_vna_of(inst.get());
  // 100 to 500 MHz in 5 points is a 100 MHz step.
  ASSERT_EQ(SetFreqList(&pna, 100.0, 500.0, 5), 0);
  EXPECT_EQ(p.sweep().frequencies(), (std::vector<double>{1e8, 2e8, 3e8, 4e8, 5e8}));
}

TEST_F(VnaTest, FrequencyListsOfEveryFamilyAndSweepKind) {
  Sweep segmented = sweep_of(SweepKind::segment, 0, 0, 0);
  // Two segments: one point at 1 GHz, then 3 points from 2 to 3 GHz (2, 2.5, 3 GHz).
  segmented.segments = {{1e9, 1e9, 1}, {2e9, 3e9, 3}};
  // The PNA reads a segment sweep as a linear one: 4 points in all (1+3) spread from 1e9 to 3e9,
  // i.e. three steps of 2e9/3.
  const float step = (3e9f - 1e9f) / 3.0f;
  const std::vector<float> segment_as_linear = {1e9f, 1e9f + step, 1e9f + 2.0f * step, 1e9f + 3.0f * step};
  struct Case {
    const char* target;
    int type;
    Sweep sweep;
    std::vector<float> expected;  // empty: no list
    Commands sent;                // empty: not compared
    // Used only by the ZVK CW row, which switches the analyzer to fixed frequency before reading.
    const char* mode = nullptr;   // a frequency mode set on the analyzer first
  };
  // 5 points from 1 to 2 GHz step by 0.25 GHz, giving lin_list.
  const Sweep lin = sweep_of(SweepKind::linear, 1e9, 2e9, 5);
  const std::vector<float> lin_list = {1e9f, 1.25e9f, 1.5e9f, 1.75e9f, 2e9f};
  const Sweep cw = sweep_of(SweepKind::cw, 1e9, 2e9, 7);
  const Sweep pow = sweep_of(SweepKind::power, 1e9, 2e9, 7);
  // Log sweep from 1e8 to 1e10 Hz. The ZVK yields no list for it, while the 8753 lists the
  // analyzer's own log frequencies.
  const Sweep log = sweep_of(SweepKind::log, 1e8, 1e10, 5);
  const Case cases[] = {
      {"e8364b", 836, lin, lin_list, {"SENS:SWE:TYPE?;", "SENS:SWE:POIN?;", "SENS:FREQ:STAR?;", "SENS:FREQ:STOP?;"}},
      {"e8364b", 836, cw, {2.5e9f}, {"SENS:SWE:TYPE?;", "SENS:FREQ:CW?;"}},
      {"e8364b", 836, pow, {2.5e9f}, {}},
      {"e8364b", 836, segmented, segment_as_linear, {}},  // the span, not the segments
      {"zvk", 100, lin, lin_list, {"SENS:FREQuency:MODE?;", "SENS:SWEEP:SPAC?;", "SENS:SWE:POIN?;", "SENS:FREQ:STAR?;",
                                   "SENS:FREQ:STOP?;"}},
      {"zvk", 100, segmented, {}, {"SENS:FREQuency:MODE?;"}},
      {"zvk", 100, cw, {2.5e9f}, {"SENS:FREQuency:MODE?;", "FREQuency:CENTer?"}, "SENS:FREQuency:MODE FIX"},
      {"zvk", 100, log, {}, {"SENS:FREQuency:MODE?;", "SENS:SWEEP:SPAC?;"}},
      {"8753es", 8753, lin, lin_list, {"LINFREQ?;", "STAR;OUTPACTI;", "STOP;OUTPACTI;", "POIN;OUTPACTI;"}},
      {"8753es", 8753, cw, {2.5e9f}, {"LINFREQ?;", "CWTIME?", "CWFREQ?;"}},
      {"8722es", 8722, pow, {2.5e9f}, {"LINFREQ?;", "CWTIME?", "POWS?", "CWFREQ?;"}},
      {"8753es", 8753, log, as_floats(log.frequencies()),
       {"LINFREQ?;", "CWTIME?", "POWS?", "LISFREQ?;", "LOGFREQ?;", "POIN; OUTPACTI;", "OUTPLIML;"}},
      {"8753es", 8753, segmented, {1e9f, 2e9f, 2.5e9f, 3e9f}, {}},  // the list sweep's own frequencies
      {"8510c", 8510, lin, lin_list, {"SWEM?;", "STAR;OUTPACTI;", "STOP;OUTPACTI;", "POIN;OUTPACTI;"}},
      {"8510c", 8510, segmented, {1e9f, 2e9f, 2.5e9f, 3e9f}, {"SWEM?;", "POIN; OUTPACTI;", "OUTPFREL;", "NUMS?;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " sweep kind " + std::to_string(static_cast<int>(c.sweep.kind)));
    // A fresh bench per row, so each row's sent() holds only its own reads.
    SetUp();
    VnaInstrument vna = identified(c.target, c.type);
    auto& analyzer = *sim::vna::sim_vna_of(inst.get());
    // The sweep is set after identification, so only the list reader's queries are recorded.
    analyzer.set_sweep(c.sweep);
    if (c.mode) {
      // Sent through the raw writer and then forgotten, so the mode command does not appear in the
      // compared traffic.
      ASSERT_EQ(Wrtana(vna.handle, c.mode), 0);
      forget();
    }
    // Starting at -1 catches a reader that leaves count untouched.
    int count = -1;
    const std::vector<float> got = listed(GetfreqlistAna(&vna, &count), count);
    EXPECT_EQ(count, static_cast<int>(c.expected.size()));
    // Asserted before the element loop so a short list cannot be indexed past its end.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_FLOAT_EQ(got[k], c.expected[k]) << k;
    if (!c.sent.empty()) {
      EXPECT_EQ(sent(), c.sent);
    }
    // The streamed popups()[0] is only evaluated when the check fails, i.e. when there is at least
    // one popup.
    EXPECT_TRUE(popups().empty()) << popups()[0].text;
  }
}

TEST_F(VnaTest, The8510SinglePointAndTheDoubleList) {
  VnaInstrument vna = identified("8510c", 8510);
  auto& analyzer = *sim::vna::sim_vna_of(inst.get());
  // A CW sweep: the 8510 reads its single point from CENT rather than from a list.
  Sweep single = sweep_of(SweepKind::cw, 1e9, 2e9, 3);
  analyzer.set_sweep(single);
  int count = 0;
  // The double variant returns a malloc'd buffer, freed here with free().
  Owned<double> d(GetfreqlistAnaDouble(&vna, &count));
  ASSERT_TRUE(d);
  EXPECT_EQ(count, 1);
  EXPECT_DOUBLE_EQ(d.get()[0], 2.5e9);
  EXPECT_EQ(sent(), (Commands{"SWEM?;", "CENT;OUTPACTI;"}));
  double ghz[1];
  float one = 2.5e9f;
  // Converts Hz to GHz: 2.5e9 becomes 2.5.
  EXPECT_EQ(GetArrayFromFreqList(&one, 1, ghz), 0);
  EXPECT_DOUBLE_EQ(ghz[0], 2.5);
  EXPECT_EQ(GetArrayFromFreqList(nullptr, 1, ghz), -1);
  // A mode the reader does not know.
  analyzer.set_sweep(sweep_of(SweepKind::power, 1e9, 2e9, 3));
  EXPECT_EQ(GetfreqlistAna(&vna, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(popup_texts(), Commands{"Sweep mode not processed properly"});
}

TEST_F(VnaTest, ListBuildersAtTheirEdges) {
  struct Case {
    const char* sweep_type;
    const char* points;
    const char* start;
    const char* stop;
    std::vector<float> expected;
    const char* popup;
  };
  // The points reply is parsed as a number: "+2.9" truncates to 2, and "NaN?" ends up as 0 and
  // gets the same out-of-range popup as "+0". Log sweeps starting at 0 or a negative frequency
  // have no list. An unknown type such as "FOO" gives no list and no popup.
  const Case cases[] = {
      {"LIN", "+1", "+1.5E+09", "+3.0E+09", {1.5e9f}, ""},  // one point: the start
      {"LOG", "+1", "+1.5E+09", "+3.0E+09", {1.5e9f}, ""},
      {"LOG", "+3", "+0", "+3.0E+09", {}, "Logarithmic sweep from 0 Hz to 3e+09 Hz has no list\n"},
      {"LOG", "+3", "-1E6", "+3.0E+09", {}, "Logarithmic sweep from -1e+06 Hz to 3e+09 Hz has no list\n"},
      {"LIN", "+0", "+1.5E+09", "+3.0E+09", {}, "Number of points 0 out of range\n"},
      {"LIN", "NaN?", "+1.5E+09", "+3.0E+09", {}, "Number of points 0 out of range\n"},
      {"SEGMENT", "+2.9", "+1E9", "+2E9", {1e9f, 2e9f}, ""},  // points truncated
      {"FOO", "+3", "+1E9", "+2E9", {}, ""},                   // no list, no popup
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sweep_type) + " " + c.points + " " + c.start);
    SetUp();
    // The four PNA list queries answered as scripted. The record is opened without identification,
    // so these are the only replies.
    scripted({{"SENS:SWE:TYPE?;", c.sweep_type},
              {"SENS:SWE:POIN?;", c.points},
              {"SENS:FREQ:STAR?;", c.start},
              {"SENS:FREQ:STOP?;", c.stop}});
    VnaInstrument vna = open(836);
    int count = -1;
    EXPECT_EQ(listed(GetfreqlistAna(&vna, &count), count), c.expected);
    EXPECT_EQ(count, static_cast<int>(c.expected.size()));
    if (*c.popup) {
      EXPECT_EQ(popup_texts(), Commands{c.popup});
      // Each refusal here is shown with the title "Fatal Error".
      EXPECT_EQ(popup_titles(), Commands{"Fatal Error"});
    } else {
      EXPECT_TRUE(popups().empty());
    }
  }
}

// 4 points from 1e7 to 1e10: three decades over three steps, so the ratio is 10.
TEST_F(VnaTest, LogListAccumulatesItsRounding) {
  scripted({{"SENS:SWE:TYPE?;", "LOG"},
            {"SENS:SWE:POIN?;", "+4"},
            {"SENS:FREQ:STAR?;", "+1.0E+07"},
            {"SENS:FREQ:STOP?;", "+1.0E+10"}});
  VnaInstrument vna = open(836);
  int count = 0;
  const std::vector<float> got = listed(GetfreqlistAna(&vna, &count), count);
  ASSERT_EQ(got.size(), 4u);
  // log10(1e3)/3 is 1, so q is 10, computed in double.
  const double q = std::pow(10.0, std::log10(1e3) / 3);
  // The expected list is built by multiplying the previous float by q and rounding to float at
  // each step. Exact equality below therefore requires the driver to produce these same
  // accumulated values.
  float expected = 1e7f;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(got[static_cast<std::size_t>(k)], expected);
    expected = static_cast<float>(expected * q);
  }
}

TEST_F(VnaTest, ReadersReportTheQueryThatFailed) {
  // Each row answers queries up to the one that fails. The reader must stop there, return null
  // with count 0, and name that query in one popup.
  struct Case {
    int type;
    std::map<std::string, std::string> replies;
    const char* popup;
  };
  // The ZVK row with MODE answered "SWE" goes on to the same SWE:TYPE query as the PNA. Note that
  // the 8753 row that fails at POWS? still names CWTIME?.
  const Case cases[] = {
      {836, {}, "Error reading response to SENS:SWE:TYPE?"},
      {100, {}, "Error reading response to SENS:SWE:TYPE?"},
      {100, {{"SENS:FREQuency:MODE?;", "SWE"}}, "Error reading response to SENS:SWE:TYPE?"},
      {8753, {}, "Error reading response to LINFREQ?"},
      {8753, {{"LINFREQ?;", "0"}}, "Error reading response to CWTIME?"},
      {8753, {{"LINFREQ?;", "0"}, {"CWTIME?", "0"}}, "Error reading response to CWTIME?"},  // the POWS? read
      {8753, {{"LINFREQ?;", "0"}, {"CWTIME?", "0"}, {"POWS?", "0"}}, "Error reading response to LISFREQ?"},
      {8753, {{"LINFREQ?;", "0"}, {"CWTIME?", "0"}, {"POWS?", "0"}, {"LISFREQ?;", "0"}},
       "Error reading response to LOGFREQ?"},
      {8510, {}, "Error reading response to SWEM?"},
      {836, {{"SENS:SWE:TYPE?;", "LIN"}}, "Error reading response to SENS:SWE:POIN?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.popup);
    SetUp();
    scripted(c.replies);
    VnaInstrument vna = open(c.type);
    int count = -1;
    EXPECT_EQ(GetfreqlistAna(&vna, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(popup_texts(), Commands{c.popup});
  }
  // The 8510's failed sub-reader.
  SetUp();
  // An 8510 sweep mode of "RAMP" sends the reader on to STAR;OUTPACTI. With no reply there, it
  // fails and then adds a "No Frequencies" popup.
  scripted({{"SWEM?;", "\"RAMP\""}});
  VnaInstrument hp = open(8510);
  int count = 0;
  EXPECT_EQ(GetfreqlistAna(&hp, &count), nullptr);
  EXPECT_EQ(popup_texts(), (Commands{"Error reading response to STAR;OUTPACTI", "No Frequencies"}));
}

TEST_F(VnaTest, ListsWithoutAnAnalyzer) {
  // With the bus switched off, even an unknown type gets a made-up list of 51 entries, from 1.0 to
  // 51.0.
  gGpib = 0;
  VnaInstrument any{};
  any.type = 4242;
  int count = 0;
  const std::vector<float> made_up = listed(GetfreqlistAna(&any, &count), count);
  ASSERT_EQ(made_up.size(), 51u);
  EXPECT_EQ(made_up.front(), 1.0f);
  EXPECT_EQ(made_up.back(), 51.0f);
  // With the bus on, the same unknown type is refused.
  gGpib = 1;
  EXPECT_EQ(GetfreqlistAna(&any, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(popup_texts(), Commands{"Getfreqlist: Software cannot talk to this instrument\n"});
  VnaInstrument none{};
  EXPECT_EQ(GetfreqlistAna(&none, &count), nullptr);
  // A negative size is refused with a null buffer and a popup titled with the allocator's name.
  EXPECT_EQ(Getfreqmem(-1), nullptr);
  EXPECT_EQ(popups().back().title, "Getfreqmem");
  EXPECT_EQ(popups().back().text, "Insufficient memory for frequency data");
}

TEST_F(VnaTest, The8753LineListLeavesBinaryReadsAsTheyWere) {
  VnaInstrument vna = identified("8753es", 8753);
  auto& analyzer = *sim::vna::sim_vna_of(inst.get());
  // 51 log points; the 8753 list is read line by line with the terminator turned on for the read.
  analyzer.set_sweep(sweep_of(SweepKind::log, 1e8, 6e9, 51));
  int count = 0;
  const std::vector<float> list = listed(GetfreqlistAna(&vna, &count), count);
  EXPECT_EQ(list, as_floats(analyzer.sweep().frequencies()));
  // After the read the terminator is off again, and exactly one 0.2 s wait was taken.
  EXPECT_FALSE(terminator_on(vna.handle));
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.2});
  // The blocks of this sweep hold line feeds; with the terminator left on they would be cut.
  Owned<float> sp(Getspmem(4, 51));
  EXPECT_EQ(MeasureAna(&vna, sp.get(), 4, 51), 0);
  EXPECT_TRUE(popups().empty());

  // A list that ends early: no list, and the terminator is off again all the same.
  SetUp();
  // The short_list=1 option makes the simulated 8753 stop sending before its last list line.
  VnaInstrument short_vna = identified("8753es?short_list=1", 8753);
  sim::vna::sim_vna_of(inst.get())->set_sweep(sweep_of(SweepKind::log, 1e8, 6e9, 5));
  EXPECT_EQ(GetfreqlistAna(&short_vna, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(terminator_on(short_vna.handle));
  EXPECT_EQ(popup_texts(), Commands{"Error reading line 5 of 5 of the frequency list\n"});
}

TEST_F(VnaTest, TheWiltronListIsTakenAsSent) {
  // A definite-length block: "#", then 2 length digits, then "12", i.e. 12 data bytes for 3 floats
  // of 4 bytes.
  std::string block = "#212";
  for (float f : {1e9f, 2e9f, 4e9f}) {
    std::uint32_t u = std::bit_cast<std::uint32_t>(f);
    for (int k = 0; k < 4; ++k) block += static_cast<char>((u >> (8 * k)) & 0xff);  // least significant first
  }
  // A raw replier answers the next message with this block plus a line feed, and then nothing.
  raw_replies({block + "\n"});
  VnaInstrument vna{};
  vna.type = 37;
  vna.address = address_;
  ASSERT_EQ(OpenInstrument(&vna), 0);  // the caller opens a 37xxx's session
  int count = 0;
  EXPECT_EQ(listed(GetfreqlistAna(&vna, &count), count), (std::vector<float>{1e9f, 2e9f, 4e9f}));
  // The 37xxx list query is the only command sent; the block is read as it comes.
  EXPECT_EQ(sent(), Commands{"FMC;LSB;OFV;"});

  // Ten bytes: the 4-byte header and only 6 of the 12 data bytes. Over a line-framed wire, the
  // line feed that stands for END adds one more, making 7.
  raw_replies({block.substr(0, 10)});
  ASSERT_EQ(OpenInstrument(&vna), 0);
  EXPECT_EQ(GetfreqlistAna(&vna, &count), nullptr);
  // On a line-framed stream the line feed standing for the cut's END is read as list data.
  EXPECT_EQ(popup_texts(), Commands{test_support::over_the_wire() ? "Read 7 bytes, Expected 12. \n" : "Read 6 bytes, Expected 12. \n"});
}

TEST_F(VnaTest, The8510ListStandsWhateverNumsAnswers) {
  Sweep segmented = sweep_of(SweepKind::segment, 0, 0, 0);
  segmented.segments = {{1e9, 1e9, 1}, {2e9, 3e9, 3}};
  // After "SWEM?;", "POIN; OUTPACTI;" and "OUTPFREL;" the analyzer gives no answer, or garbage.
  for (sim::Fault fault : {sim::Fault::silent, sim::Fault::garbage}) {
    SCOPED_TRACE(sim::fault_name(fault));
    SetUp();
    // The faulty wrapper sits around the bench's own 8510c, so identification and the sweep go
    // through to the real simulator.
    auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("8510c"));
    attach("faulty", faulty);
    VnaInstrument vna = open(8510);
    ASSERT_EQ(GetVnaInfo(&vna), 0);
    sim::vna::sim_vna_of(&faulty->inner())->set_sweep(segmented);
    // Forgets the identification traffic, so sent() holds only the list reader's four commands.
    forget();
    faulty->inject(fault, 3);
    int count = 0;
    EXPECT_EQ(listed(GetfreqlistAna(&vna, &count), count), (std::vector<float>{1e9f, 2e9f, 2.5e9f, 3e9f}));
    EXPECT_EQ(sent(), (Commands{"SWEM?;", "POIN; OUTPACTI;", "OUTPFREL;", "NUMS?;"}));
    EXPECT_TRUE(popups().empty()) << popups()[0].text;
  }
}

TEST_F(VnaTest, ReadersRefuseANegativeBlockLength) {
  // A header whose length field the readers report as -257.
  const std::string negative("#A\xff\xfe", 4);
  raw_replies({"", negative + std::string(16, 'x')});  // the select, then the data query
  VnaInstrument pna = open(836);
  Owned<float> sp(Getspmem(1, 10));
  EXPECT_EQ(GetOneSparam(&pna, "S21;", sp.get(), 10), -1);
  // The S-parameter reader names itself and refuses before reading any data.
  EXPECT_EQ(popup_texts(), Commands{"GetOneSparam: Block holds -257 bytes, Expected 80. \n"});

  SetUp();
  raw_replies({negative + std::string(16, 'x')});
  VnaInstrument vna{};
  vna.type = 37;
  vna.address = address_;
  ASSERT_EQ(OpenInstrument(&vna), 0);
  // Starting at 5 shows the refusal resets count to 0.
  int count = 5;
  EXPECT_EQ(GetfreqlistAna(&vna, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(popup_texts(), Commands{"Read 0 bytes, Expected -257. \n"});
}
