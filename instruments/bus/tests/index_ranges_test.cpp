// Every operation whose argument picks an element of a table (a channel of the meter record, a
// reading, a name table, a slot, a trace), called at both ends of the argument's range and one
// past each end on the bench's stand-ins: inside, the operation works; outside, it is refused with
// its popup and its refusal result, and nothing reaches any instrument.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "bench.h"
#include "libgpib_visa.h"
#include "pm_standin.h"
#include "sim_cw_source.h"
#include "sim_fgen.h"
#include "sim_nfa.h"
#include "sim_oscope.h"
#include "sim_phasenoise.h"
#include "sim_rf_switch.h"
#include "sim_spa.h"
#include "sim_switchmain.h"
#include "sim_vna.h"
#include "test_path.h"
#include "ui_testing.h"
#include "visa_map.h"

namespace {

// The loop checks for this value before comparing the inside result, so rows whose valid calls
// return varying values can opt out.
constexpr int kAnyResult = INT_MIN;  // an inside result the row does not look at

// The stand-ins of the bench by GPIB address.
const std::map<int, std::string> kStandIns = {
    {13, "nrp-b5?sensor1=NRP-Z21&sensor2=NRP-Z21&sensor3=NRP-Z21&sensor4=NRP-Z21"},
    {14, "e4419b"},
    {19, "8648c"},
    {8, "n8975a"},
    {7, "54831b"},
    {20, "e5052b"},
    {18, "spa-e4440a"},
    {16, "e8364b"},
    {9, "hp3488a"},
    {28, "11713c"},
    {10, "33220a"},
};

// lo and hi bound the valid index inclusively. The test calls each row at lo-1, lo, hi and hi+1
// through call, which gets the index under test.
struct IndexRow {
  const char* op;
  int lo, hi;
  std::function<int(int)> call;
  // The start of the refusal's "TITLE: TEXT" (nullptr: no popup), and the refusal's result.
  const char* refusal;
  // Most refusals return -1; a row overrides this where its refusal differs, as ConfDispModeNFA
  // does with 1.
  int outside = -1;
  // Valid calls are expected to return 0 unless the row says otherwise.
  int inside = 0;  // kAnyResult: not looked at
};

class IndexRanges : public ::testing::Test {
 protected:
  // Order matters: the simulated families are registered before the map is loaded and before
  // bench().instrument looks each target up, and every record is opened before any row runs.
  void SetUp() override {
    platform::ui::testing::reset();
    sim::bench().reset();
    platform::visa::reset_sessions();
    for (auto reg : {sim::powermeter::register_devices, sim::cwsource::register_devices, sim::nfa::register_devices,
                     sim::oscope::register_devices, sim::phasenoise::register_devices, sim::spa::register_devices,
                     sim::vna::register_devices, sim::switchmain::register_devices, sim::rfswitch::register_devices,
                     sim::fgen::register_devices})
      reg();
    rscr_handle = -1;
    // gGpib and debug are globals that TearDown sets back to these same values.
    gGpib = 1;
    debug = 0;
    std::string map;
    // Each address becomes one map line; address 19, for instance, gives "GPIB*::19::* =
    // sim:8648c".
    for (const auto& [address, target] : kStandIns)
      map += "GPIB*::" + std::to_string(address) + "::* = sim:" + target + "\n";
    ASSERT_TRUE(platform::visa::use_map_text(map, "ranges.map"));
    // Every bench instrument is kept, so forget can clear all transcripts and commands_sent can
    // count a command sent to any of them.
    for (const auto& [address, target] : kStandIns) {
      auto inst = sim::bench().instrument(target);
      ASSERT_TRUE(inst) << target;
      stand_ins.push_back(inst);
    }
    // Every meter channel sees the source through a path without loss.
    auto source = sim::cwsource::shared_cw_source(sim::bench().instrument(kStandIns.at(19)));
    // Channels 1 to 4 are wired as paths named "pm.ch1" to "pm.ch4" from the one shared source.
    for (int ch = 1; ch <= 4; ++ch) sim::cwsource::wire_path("pm.ch" + std::to_string(ch), source, {0.0, 0.0, 1000.0});

    // The NRP's info is read and four channels are asserted, since the meter rows take 1 to 4 as
    // their valid range.
    nrp.type = 1000;
    nrp.address = 13;
    ASSERT_EQ(GetPowerMeterHandle(&nrp), 0);
    ASSERT_EQ(GetPowerMeterInfo(&nrp), 0);
    ASSERT_EQ(nrp.channels, 4);
    // The EPM record is only opened; its rows use channels 1 to 2.
    epm.type = 4419;
    epm.address = 14;
    ASSERT_EQ(GetPowerMeterHandle(&epm), 0);
    src.type = 8648;
    src.address = 19;
    ASSERT_EQ(InitCWSource(&src), 0);
    nfa.type = 897;
    nfa.address = 8;
    ASSERT_EQ(GetNFAHandle(&nfa), 0);
    ASSERT_EQ(GetNFAInfo(&nfa, 0), 0);
    scope.type = OSCOPE_TYPE_548;
    scope.address = 7;
    ASSERT_EQ(GetOscopeHandle(&scope), 0);
    ASSERT_EQ(GetOscopeInfo(&scope), 0);
    pn.type = PN_TYPE_E5052;
    pn.address = 20;
    ASSERT_EQ(GetPhaseNoiseHandle(&pn), 0);
    ASSERT_EQ(GetPhaseNoiseInfo(&pn), 0);
    spa.type = SPA_TYPE_PSA;
    spa.address = 18;
    ASSERT_EQ(GetSPAHandle(&spa), 0);
    ASSERT_EQ(GetSPAInfo(&spa), 0);
    vna.type = 836;
    vna.address = 16;
    ASSERT_EQ(GetVnaHandle(&vna), 0);
    ASSERT_EQ(GetVnaInfo(&vna), 0);
    sw.type = SWITCH_TYPE_3488;
    sw.address = 9;
    ASSERT_EQ(GetSwitchControlHandle(&sw), 0);
    rf.type = 11713;
    rf.address = 28;
    ASSERT_EQ(GetRfSwitchHandle(&rf), 0);
    fg.type = FGEN_TYPE_33220;
    fg.address = 10;
    ASSERT_EQ(InitFgen(&fg), 0);

    // The directory name carries the process id, so parallel runs do not share the sensor file.
    dir = std::filesystem::temp_directory_path() / ("index_ranges_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    cal_file = (dir / "8481A.txt").string();
    // Sensor table read by the LoadSensorFileEPM row.
    std::ofstream(cal_file) << "Ref 0.05 100.0\n0.05 100.0\n1.0 99.4\n";
  }
  // Restores the shared VISA, bench and global state and deletes the temporary directory.
  void TearDown() override {
    platform::visa::reset_sessions();
    platform::visa::reload();
    sim::bench().reset();
    std::filesystem::remove_all(dir);
    rscr_handle = -1;
    gGpib = 1;
    debug = 0;
  }
  // Clears every transcript and the popup log, so each call is judged only by what it sends and
  // shows itself.
  void forget() {
    for (const auto& s : stand_ins) s->transcript().clear();
    platform::ui::clear_popup_log();
  }
  // Sums transcript sizes over all instruments; a refusal must leave this at 0.
  std::size_t commands_sent() const {
    std::size_t n = 0;
    for (const auto& s : stand_ins) n += s->transcript().size();
    return n;
  }

  std::vector<std::shared_ptr<sim::Instrument>> stand_ins;
  PowerMeterInstrument nrp{}, epm{};
  CWSourceInstrument src{};
  NFAInstrument nfa{};
  OscopeInstrument scope{};
  PhaseNoiseInstrument pn{};
  SPAInstrument spa{};
  VnaInstrument vna{};
  SwitchControlInstrument sw{};
  RfSwitchInstrument rf{};
  FgenInstrument fg{};
  std::filesystem::path dir;
  std::string cal_file;
};

}  // namespace

TEST_F(IndexRanges, EachEndAndOnePast) {
  double value = 0.0, level = 0.0;
  // Copied after GetPowerMeterInfo, so DecodeSensorType gets a sensor name the meter itself
  // reported.
  const std::string nrp_sensor = nrp.sensor[0];  // as the meter names its sensors
  float storage[2 * 4 * 12] = {};  // four traces of 11 points and their spare pair
  // The rows use value, level, storage and the records by reference, so each call writes its
  // outputs into this test's variables.
  const std::vector<IndexRow> rows = {
      // The level searches: the meter record's channels, 1 to 4 on an NRP.
      {"GetPMpowerPin", 1, 4,
       [&](int ch) { return GetPMpowerPin(&src, &nrp, 1000.0, -10.0, 0.25, 5, &level, ch, -10.0); },
       "Error: GetPMpower: Illegal channel value '"},
      {"GetPMpower", 1, 4, [&](int ch) { return GetPMpower(&src, &nrp, 1000.0, -10.0, 0.25, 5, &level, ch); },
       "Error: GetPMpower: Illegal channel value '"},
      {"GetPowerOffsetAmp", 1, 4,
       [&](int ch) { return GetPowerOffsetAmp(&src, &nrp, 1000.0, -10.0, -10.0, 0.25, 0.0, 10.0, 5, &level, ch); },
       "Error: GetPowerOffsetAmp: Illegal channel value '"},
      {"GetPowerOffsetAmp2", 1, 4,
       [&](int ch) {
         return GetPowerOffsetAmp2(&src, &nrp, 1000.0, -10.0, -10.0, 0.25, 0.0, 10.0, 5, &level, &value, ch);
       },
       "Error: GetPowerOffsetAmp2: Illegal channel value '"},
      {"GetPathOffset", 1, 4, [&](int ch) { return GetPathOffset(&src, &nrp, 1000.0, -10.0, &value, ch); },
       "Error: CalSetup: Illegal channel value '"},
      {"VerifyPM", 1, 4, [&](int ch) { return VerifyPM(&nrp, 10.0, -30.0, 1000.0, ch); }, nullptr},
      // The meter operations.
      {"SetPMFreq", 1, 4, [&](int ch) { return SetPMFreq(&nrp, 1000.0, ch); },
       "Error: SetPMFreq: Illegal channel value"},
      {"MeasurePM", 1, 4, [&](int ch) { return MeasurePM(&nrp, &value, ch); },
       "Error: MeasurePM: Illegal channel value"},
      {"SetUpPowerMeter", 1, 4, [&](int ch) { return SetUpPowerMeter(&nrp, static_cast<short>(ch), 2, 0, 1000.0); },
       "Error: SetUpPowerMeter: - Illegal channel value '"},
      {"SetUpPowerMeterHS", 1, 4,
       [&](int ch) { return SetUpPowerMeterHS(&nrp, static_cast<short>(ch), 2, 0, 1000.0); },
       "Error: SetUpPowerMeterHS: - Illegal channel value '"},
      {"MeasurePMHS", 1, 4, [&](int ch) { return MeasurePMHS(&nrp, &value, ch); },
       "Error: MeasurePMHS: Illegal channel value"},
      {"QueryPMFreq", 1, 4, [&](int ch) { return QueryPMFreq(&nrp, 1000.0, static_cast<short>(ch)); },
       "Error: QueryPMFreq: - Illegal channel value '"},
      {"SetUpPowerMeterChanBuff", 1, 4,
       [&](int ch) { return SetUpPowerMeterChanBuff(&nrp, static_cast<short>(ch), 1000.0, 10); },
       "Error: SetUpPowerMeterChanBuff: - Illegal channel value '"},
      {"GetPowerMeterBuffer", 1, 4,
       [&](int ch) { return GetPowerMeterBuffer(&nrp, static_cast<short>(ch), 0, nullptr); },
       "Error: GetPowerMeterBuffer: - Illegal channel value '", -1, kAnyResult},
      {"DecodeSensorType", 1, 4, [&](int ch) { return DecodeSensorType(&nrp, nrp_sensor.c_str(), ch); }, nullptr},
      {"CalPowerMeter", 1, 4, [&](int ch) { return CalPowerMeter(&nrp, ch); },
       "Error: CalPowerMeter: - Illegal channel value '", -1, kAnyResult},
      {"SelectSensTableEPM", 1, 2, [&](int ch) { return SelectSensTableEPM(&epm, "CUSTOM_0", ch, 0); },
       "Error: SelectSensTable: Illegal channel value '"},
      {"LoadSensorFileEPM", 1, 2, [&](int ch) { return LoadSensorFileEPM(&epm, cal_file.c_str(), "CUSTOM_0", ch); },
       "Error: LoadSensorFileEPM: Illegal channel value '"},
      // Name tables of the noise-figure analyzer.
      {"SetBandwidthNFA", 0, 5, [&](int k) { return SetBandwidthNFA(&nfa, k); },
       "Error: SetBandwidthNFA: Bandwidth out of range."},
      {"SetDutModeNFA", 0, 2, [&](int k) { return SetDutModeNFA(&nfa, k); }, "Error: SetDutModeNFA: Unknown DUT mode."},
      {"SetLoOffsetNFA sideband", 0, 2, [&](int k) { return SetLoOffsetNFA(&nfa, k, 0); },
       "Error: SetLoOffsetNFA: LO sideband index out of range."},
      {"SetLoOffsetNFA context", 0, 2, [&](int k) { return SetLoOffsetNFA(&nfa, 0, k); },
       "Error: SetLoOffsetNFA: Unknown LO mode."},
      {"LoFreqNFA", 0, 2, [&](int k) { return LoFreqNFA(&nfa, 5000, k); }, "Error: LoFreqNFA: Unknown LO mode."},
      {"IfFreqNFA", 0, 2, [&](int k) { return IfFreqNFA(&nfa, 100, k); }, "Error: IfFreqNFA: Unknown IF mode."},
      {"CorrectionNFA", 0, 1, [&](int k) { return CorrectionNFA(&nfa, k); },
       "Error: CorrectionNFA: Unknown LO correction state."},
      {"ConfigLoGpibNFA control", 0, 1, [&](int k) { return ConfigLoGpibNFA(&nfa, 19, 0, k); },
       "Error: ConfigLoGpibNFA: Unknown LO GPIB control mode."},
      {"ConfigLoGpibNFA language", 0, 1, [&](int k) { return ConfigLoGpibNFA(&nfa, 19, k, 0); },
       "Error: ConfigLoGpibNFA: Unknown LO GPIB language mode."},
      {"ConfLoSweepNFA mode", 0, 1, [&](int k) { return ConfLoSweepNFA(&nfa, k, 0, 0); },
       "Error: ConfLoSweepNFA: Unknown LO mode"},
      {"ConfLoSweepNFA sweep", 0, 1, [&](int k) { return ConfLoSweepNFA(&nfa, 0, k, 0); },
       "Error: ConfLoSweepNFA: Unknown LO sweep type"},
      {"SetLossCompNFA", 0, 1, [&](int k) { return SetLossCompNFA(&nfa, 0, 1.0f, k); },
       "SetLossCompNFA():: Loss type unknown."},
      {"LoadLossCompensationTableNFA", 0, 1,
       [&](int k) {
         // A one-point table, so a valid location sends a short load.
         double loss[] = {1.0}, mhz[] = {1000.0};
         return LoadLossCompensationTableNFA(&nfa, loss, mhz, 1, k);
       },
       "Error: LoadEnrStringNFA: Unknown loss table location."},
      {"SetAveragingNFA", 0, 1, [&](int k) { return SetAveragingNFA(&nfa, 4, k, 1); },
       "Error: SetAveragingNFA: Unknown averaging mode."},
      {"ConfDispModeNFA", 0, 2, [&](int k) { return ConfDispModeNFA(&nfa, k); },
       "Error: ConfDispModeNFA: Unknown display format.", 1},  // its refusal returns 1
      // Name tables of the oscilloscope.
      {"SetUpOscope source", 0, 7, [&](int k) { return SetUpOscope(&scope, 1, 0.0, k, 0, 0.1, 1e-6, 0); },
       "Error: SetOscopeTrig: Unknown trigger source type"},
      {"SetUpOscope slope", 0, 1, [&](int k) { return SetUpOscope(&scope, 1, 0.0, 4, k, 0.1, 1e-6, 0); },
       "Error: SetOscopeTrig: Unknown trigger slope type"},
      {"OscopeTimebaseReference", 0, 1, [&](int k) { return OscopeTimebaseReference(&scope, k); },
       "Error: OscopeTimebaseReference"},
      {"OscopeTrigSlope", 0, 1, [&](int k) { return OscopeTrigSlope(&scope, k); }, "Error: "},
      {"OscopeImpedance", 0, 1, [&](int k) { return OscopeImpedance(&scope, 1, k); }, "Error: "},
      {"OscopeMode", 0, 3, [&](int k) { return OscopeMode(&scope, k); }, "Error: "},
      // Name tables of the phase-noise analyzer: measurement kinds, capture ranges, security
      // levels, limit-line sides, traces.
      {"AutoScalePhaseNoise", 0, PN_KIND_COUNT - 1, [&](int k) { return AutoScalePhaseNoise(&pn, k, 1); },
       "Error: AutoScalePhaseNoise: Illegal measurement kind '"},
      {"GetAnyPhaseNoiseFrequency", 0, PN_KIND_COUNT - 1,
       [&](int k) { return GetAnyPhaseNoiseFrequency(&pn, &value, k); },
       "Error: GetAnyPhaseNoiseFrequency: Illegal measurement kind '"},
      {"SetPhaseNoiseCaptureMode", 0, 1, [&](int k) { return SetPhaseNoiseCaptureMode(&pn, k); },
       "Error: SetPhaseNoiseAveraging: Illegal capture range '"},
      {"SetPhaseNoiseSecurityLevel", 0, 2, [&](int k) { return SetPhaseNoiseSecurityLevel(&pn, k); },
       "Error: SetPhaseNoiseSecurityLevel: Illegal security level '"},
      {"StorePhaseNoiseTrace", 0, 1, [&](int k) { return StorePhaseNoiseTrace(&pn, k, "C:\\t.dat", 0); },
       "Error: StorePhaseNoiseTrace Illegal trace '"},
      {"LoadPhaseNoiseTrace", 0, 1, [&](int k) { return LoadPhaseNoiseTrace(&pn, k, "C:\\t.dat"); },
       "Error: LoadPhaseNoiseTrace Illegal trace '"},
      {"SetAnyPhaseNoiseLimitLine", 0, 1,
       [&](int k) {
         // A single limit segment, enough for a valid side to send a command.
         const double start[] = {1e3}, stop[] = {1e4}, from[] = {-80.0}, to[] = {-90.0};
         return SetAnyPhaseNoiseLimitLine(&pn, k, start, stop, from, to, 1, 0);
       },
       "Error: SetAnyPhaseNoiseLimitLine: Illegal limit line '"},
      {"SetAnyPhaseNoiseDisplayTitle", 0, PN_KIND_COUNT - 1,
       [&](int k) { return SetAnyPhaseNoiseDisplayTitle(&pn, "T", 1, k); },
       "Error: SetPhaseNoiseDisplayTitle Illegal measurement kind '"},
      {"SetPhaseNoiseSpurOmission", 0, PN_KIND_COUNT - 1, [&](int k) { return SetPhaseNoiseSpurOmission(&pn, 1, k); },
       "Error: SetPhaseNoiseAveraging: Illegal measurement kind '"},
      {"GetAnyPhaseNoiseCarrier", 0, PN_KIND_COUNT - 1,
       [&](int k) { return GetAnyPhaseNoiseCarrier(&pn, &value, &level, k); },
       "Error: GetAnyPhaseNoiseCarrier: Illegal measurement kind '"},
      {"SetAnyPhaseNoiseFrequency", 0, PN_KIND_COUNT - 1,
       [&](int k) { return SetAnyPhaseNoiseFrequency(&pn, 1e3, 1e6, 1e9, k); },
       "Error: SetAnyPhaseNoiseFrequency: Illegal measurement kind '"},
      // Oscilloscope edges.
      {"MeasOscopeDeltaTimeOptions edge 1", 0, 1,
       [&](int k) { return MeasOscopeDeltaTimeOptions(&scope, "CHAN1", "CHAN2", &value, k, 0); },
       "Error: MeasOscopeDeltaTimeOptions: Unknown edge"},
      {"MeasOscopeDeltaTimeOptions edge 2", 0, 1,
       [&](int k) { return MeasOscopeDeltaTimeOptions(&scope, "CHAN1", "CHAN2", &value, 0, k); },
       "Error: MeasOscopeDeltaTimeOptions: Unknown edge"},
      {"MeasOscopeDelayOptions", 0, 1,
       [&](int k) { return MeasOscopeDelayOptions(&scope, "CHAN1", "CHAN2", &value, k, 1); },
       "Error: MeasOscopeDelayOptions: Unknown edge"},
      // Function-generator functions and output states.
      {"SetFgenTrigBurstWaveform", 0, 6,
       [&](int k) { return SetFgenTrigBurstWaveform(&fg, 10.0, 0.0, 1.0, 3, k, 0); },
       "Error: SetFgenTrigBurstWaveform: Illegal function index '"},
      {"SetFgenOutput", 0, 1, [&](int k) { return SetFgenOutput(&fg, k); }, "Error: SetFgenOutput: Illegal output state '"},
      // Spectrum-analyzer traces and detector.
      {"ClearTrace", 1, 3, [&](int k) { return ClearTrace(&spa, k); }, "Error: ClearTrace: Illegal trace value"},
      {"EnableMaxHold", 1, 3, [&](int k) { return EnableMaxHold(&spa, k); },
       "Error: EnableMaxHold: Illegal trace value"},
      {"ChangeMarkerType", 0, 1, [&](int k) { return ChangeMarkerType(&spa, k); },
       "Error: ChangeMarkerType: Illegal marker type '"},
      {"SetSpaLogDetector", 0, 1, [&](int k) { return SetSpaLogDetector(&spa, k); },
       "Error: SetSpaLogDetector: Illegal detector value '"},
      // Network-analyzer parameters, formats, classes and counts.
      {"TakeSweep parameter", 0, 3, [&](int k) { return TakeSweep(&vna, k, 0); },
       "Error: TakeSweep: Illegal sparameter index"},
      {"TakeSweep format", 0, 1, [&](int k) { return TakeSweep(&vna, 1, k); }, "Error: TakeSweep: Illegal format index"},
      {"SetPnaXCustomMeasTrace", 0, 4, [&](int k) { return SetPnaXCustomMeasTrace(&vna, k, "CH1_S21", 0); },
       "Error: SetPnaXCustomMeasTrace: Illegal measurement class index"},
      {"GetKfactor", 0, 10, [&](int k) { return static_cast<int>(GetKfactor(storage, 11, k)); }, nullptr, 0,
       kAnyResult},
      {"MeasureAna", 1, 4, [&](int k) { return MeasureAna(&vna, storage, k, 11); },
       "Error: MeasureAna: Illegal number of parameters"},
      // Relay slots and switch paths.
      {"ResetCard", 1, 5, [&](int s) { return ResetCard(&sw, s); }, "Error: ResetCard:: Illegal slot number"},
      {"OpenSwitch", 1, 5, [&](int s) { return OpenSwitch(&sw, s, 1); }, "Error: OpenSwitch:: Illegal slot number"},
      {"CloseSwitch", 1, 5, [&](int s) { return CloseSwitch(&sw, s, 1); }, "Error: CloseSwitch:: Illegal slot number"},
      {"OpenSwitch44471", 1, 5, [&](int s) { return OpenSwitch44471(&sw, s, 1); },
       "Error: OpenSwitch44471:: Illegal slot number"},
      {"CloseSwitch44471", 1, 5, [&](int s) { return CloseSwitch44471(&sw, s, 1); },
       "Error: CloseSwitch44471:: Illegal slot number"},
      {"VerifyCardType", 1, 5, [&](int s) { return VerifyCardType(&sw, s, "44471"); },
       "Error: VerifyCardType:: Illegal slot number", -1, kAnyResult},
      {"inputswitch", 0, 7, [&](int p) { return inputswitch(&rf, p); }, nullptr},
      // The screen image's format names.
      {"SaveScreenImageAgilent", SCREEN_IMAGE_BMP, SCREEN_IMAGE_JPG,
       [&](int k) { return SaveScreenImageAgilent(spa.handle, k, (dir / "screen.bmp").string().c_str()); },
       "Error: SaveScreenImageAgilent: Unknown image format", -1, kAnyResult},
  };
  for (const IndexRow& r : rows) {
    // For lo=1, hi=4 the values are 0, 1, 4, 5; the middle two are inside and the ends one past
    // each side.
    for (int v : {r.lo - 1, r.lo, r.hi, r.hi + 1}) {
      const bool inside = v >= r.lo && v <= r.hi;
      // Labels any failure with the operation and the index, e.g. "ClearTrace 4".
      SCOPED_TRACE(StrPrintfC("%s %d", r.op, v));
      forget();
      testing::internal::CaptureStdout();  // the switch path's refusal is a printed line
      const int result = r.call(v);
      const std::string printed = testing::internal::GetCapturedStdout();
      std::vector<std::string> seen;
      // Each popup is flattened to "title: text" so the refusal prefix checks the title and the
      // start of the message together.
      for (const auto& p : platform::ui::popup_log()) seen.push_back(p.title + ": " + p.text);
      // Inside the range, the result is checked unless the row opts out. Other popups may appear,
      // but none may start with the refusal's prefix.
      if (inside) {
        if (r.inside != kAnyResult) {
          EXPECT_EQ(result, r.inside);
        }
        for (const std::string& p : seen) {
          EXPECT_FALSE(r.refusal && p.rfind(r.refusal, 0) == 0) << p;
        }
        continue;
      }
      // Outside the range, the result must be the row's refusal value. There must be exactly one
      // popup starting with the prefix, or none when the row has no prefix.
      EXPECT_EQ(result, r.outside);
      if (r.refusal) {
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].rfind(r.refusal, 0), 0u) << seen[0];
      } else {
        EXPECT_TRUE(seen.empty());
      }
      // Checked across all instruments, so a refusal that still talks to a different instrument is
      // also caught.
      EXPECT_EQ(commands_sent(), 0u) << "nothing reaches an instrument";
    }
  }
}

// A level search on each NRP channel reads that channel: each path has its own loss.
TEST_F(IndexRanges, EachNrpChannelLevelsOnItsOwnReading) {
  // Rewires each path with its first value set to -ch, so every channel needs a different source
  // level.
  auto source = sim::cwsource::shared_cw_source(sim::bench().instrument(kStandIns.at(19)));
  for (int ch = 1; ch <= 4; ++ch)
    sim::cwsource::wire_path("pm.ch" + std::to_string(ch), source, {-1.0 * ch, 0.0, 1000.0});
  for (int ch = 1; ch <= 4; ++ch) {
    SCOPED_TRACE(ch);
    double level = 0.0;
    // For channel 3 the level found is expected near -10 + 3 = -7. The 0.06 tolerance sits just
    // above the 0.05 step passed in.
    EXPECT_EQ(GetPMpowerPin(&src, &nrp, 1000.0, -10.0, 0.05, 10, &level, ch, -10.0), 0);
    EXPECT_NEAR(level, -10.0 + ch, 0.06);
  }
}
