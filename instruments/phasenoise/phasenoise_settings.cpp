// Phase-noise spurs, limit lines, trace files and the E5052's and E444x's settings.
#include <cmath>
#include <string>
#include <vector>

#include "phasenoise.h"
#include "phasenoise_steps.h"
#include "text.h"
#include "userint.h"
#include "utility.h"

using phasenoise::Family;
using phasenoise::Op;
using phasenoise::Values;

namespace {

// Size of the spur reply buffers. filled() refuses a reply that reaches 13999 characters, treating
// it as possibly cut short.
constexpr int kSpurReplySize = 14000;
// The segment text's own bound; the command around it goes whole however long it is.
constexpr std::size_t kMaxSegmentText = 299;

// The family's sequence of the operation with the values; 0 for a family without one.
int run_op(const PhaseNoiseInstrument* pn, Op op, const Values& v, phasenoise::Result* r = nullptr) {
  // A missing family or an empty sequence for the operation counts as success, with nothing sent.
  // The result, when given, goes straight to run.
  const Family* f = phasenoise::find_family(pn->type);
  if (!f || f->ops[op].empty()) return 0;
  return phasenoise::run(*pn, *f, op, v, r);
}

// Builds a Values with only the kind set; every other field keeps its default.
Values with_kind(int kind) {
  Values v;
  v.kind = kind;
  return v;
}

// Keeps the address of the keyword list, not a copy, so the list must stay alive until the Values
// has been run. index picks the word, and an index the list lacks is refused when the word is
// formatted.
Values with_word(const phasenoise::Keywords& words, int index) {
  Values v;
  v.words = &words;
  v.word = index;
  return v;
}

// Builds a Values with only the state set.
Values with_state(int state) {
  Values v;
  v.state = state;
  return v;
}

// Keeps the spurs at or above the threshold (offsets to kHz); -1 when more pass than the
// caller's arrays hold (nothing written then).
int keep_spurs(const std::vector<std::pair<double, double>>& spurs, double offset_per_khz, double threshold,
               double offsets[], double levels[], int* count) {
  // Keeps spurs in reply order whose level is at or above the threshold. Only the kept ones count
  // against PN_MAX_SPURS, so a long list with few passing spurs is accepted. With offset_per_khz
  // 1000, a spur at offset 10000 is stored as 10. On refusal *count is not touched.
  std::vector<std::pair<double, double>> kept;
  for (const auto& s : spurs)
    if (s.second >= threshold) kept.push_back(s);
  if (kept.size() > static_cast<std::size_t>(PN_MAX_SPURS)) {
    DebugPrintf("%s refused %zu spurs (at most %d)\n", func_name, kept.size(), PN_MAX_SPURS);
    return -1;
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    offsets[k] = kept[k].first / offset_per_khz;
    levels[k] = kept[k].second;
  }
  *count = static_cast<int>(kept.size());
  return 0;
}

// The sweep query's reply is read only to wait for it; its content is ignored. Then the list is
// read into a 14000-byte buffer. A reply that fills the buffer, or one that is not pairs of
// numbers, gives -1.
int spurs_e5052(const PhaseNoiseInstrument* pn, const phasenoise::SpurList& s, double threshold, double offsets[],
                double levels[], int* count) {
  char done[300];
  if (GpibQuery(pn->handle, func_name, s.sweep, done, sizeof done) != 0) return -1;
  std::vector<char> reply(kSpurReplySize);
  if (GpibQuery(pn->handle, func_name, s.list, reply.data(), kSpurReplySize) != 0) return -1;
  if (phasenoise::filled(reply)) return -1;
  auto spurs = phasenoise::spur_list(reply.data());
  if (!spurs) {
    DebugPrintf("%s the spur list is not pairs of numbers\n", func_name);
    return -1;
  }
  return keep_spurs(*spurs, s.offset_per_khz, threshold, offsets, levels, count);
}

// The main session's time-out back at its usual value on every way out.
struct TimeoutBack {
  ViSession session;
  int ms;
  ~TimeoutBack() { GpibTimeout(session, ms); }
};

// Uses both boxes: it clears the main box, sends the carrier to the second box and waits, then
// reads a band value back from the second box. That band becomes the offset command for the main
// box. It then starts the measurement with a longer time-out and reads the status register before
// fetching the spur block.
int spurs_nts(const PhaseNoiseInstrument* pn, const phasenoise::SpurBlock& s, double carrierMHz, double threshold,
              double offsets[], double levels[], int* count) {
  if (GpibWrite(pn->handle, func_name, s.clear) != 0) return -1;
  if (FormatCommand(StrPrintfC(s.carrier, carrierMHz)) != 0) return -1;
  GpibWrite(pn->handle2, func_name, cmd_string);
  Delay(s.carrier_wait_s);
  double band = 0.0;
  if (phasenoise::query_number(pn->handle2, s.band, &band) != 0) return -1;
  if (FormatCommand(StrPrintfC(s.offset, band)) != 0) return -1;
  if (GpibWrite(pn->handle, func_name, cmd_string) != 0) return -1;
  if (GpibWrite(pn->handle, func_name, s.measure) != 0) return -1;
  GpibTimeout(pn->handle, s.measure_timeout_ms);
  TimeoutBack back{pn->handle, s.normal_timeout_ms};
  double esr = 0.0;
  if (phasenoise::query_number(pn->handle, s.esr, &esr) != 0) return -1;
  // An error bit in the status register returns 0 with *count still 0 from the caller, so the
  // caller gets no spurs. A value outside int range skips this test and the spurs are read anyway.
  if (std::fabs(esr) < 2147483647.0 && (static_cast<int>(esr) & s.esr_error_bit)) return 0;
  std::vector<char> reply(kSpurReplySize);
  if (GpibQuery(pn->handle, func_name, s.spurs, reply.data(), kSpurReplySize) != 0) return -1;
  if (phasenoise::filled(reply)) return -1;
  auto spurs = phasenoise::spur_block(reply.data(), s.header_chars);
  if (!spurs) return -1;
  return keep_spurs(*spurs, s.offset_per_khz, threshold, offsets, levels, count);
}

}  // namespace

// Without a bus it reports success and sends nothing; the kHz values go into start and stop
// unconverted.
int SetUpPhaseNoiseSpurs(PhaseNoiseInstrument* pn, double startKHz, double stopKHz, int spurParam, int thresholdDb) {
  SetFuncName("SetUpPhaseNoiseSpurs:");
  if (!gGpib) return 0;
  Values v;
  v.start = startKHz;
  v.stop = stopKHz;
  v.param = spurParam;
  v.threshold = thresholdDb;
  return run_op(pn, phasenoise::op_spur_setup, v);
}

// *count is zeroed first, so every early return, including a family without a spur source, leaves
// no spurs. When a family has both sources, the E5052-style list is used.
int GetPhaseNoiseSpurs(PhaseNoiseInstrument* pn, double carrierMHz, double offsets[], double levels[], int* count,
                       double threshold) {
  SetFuncName("GetPhaseNoiseSpurs:");
  if (count) *count = 0;
  if (!gGpib) return 0;
  const Family* f = phasenoise::find_family(pn->type);
  if (!f || (!f->spur_list && !f->spur_block)) return 0;
  if (!offsets || !levels || !count) return ErrorPopup("Error", StrPrintfC("%s no arrays for the spurs\n", func_name));
  if (f->spur_list) return spurs_e5052(pn, *f->spur_list, threshold, offsets, levels, count);
  return spurs_nts(pn, *f->spur_block, carrierMHz, threshold, offsets, levels, count);
}

// The result is seeded with the caller's level, so the level stays unchanged when the sequence has
// no number step.
int GetPhaseNoisePoint(PhaseNoiseInstrument* pn, double offsetKHz, double* level) {
  SetFuncName("GetPhaseNoisePoint:");
  if (!gGpib) return 0;
  Values v;
  v.offset = offsetKHz;
  phasenoise::Result r;
  r.first = level ? *level : 0.0;
  if (run_op(pn, phasenoise::op_point, v, &r) != 0) return -1;
  if (level) *level = r.first;
  return 0;
}

// A zero count, or a family without a limit-line sequence, succeeds before the arguments are
// checked. Segments are joined as start Hz, start level, stop Hz, stop level, so 1000, -80, 10000,
// -100 becomes "1000,-80.0,10000,-100.0". The text is rechecked after each segment against 299
// characters, and anything longer is refused before any of it is sent.
int SetAnyPhaseNoiseLimitLine(PhaseNoiseInstrument* pn, int side, const double startHz[], const double stopHz[],
                              const double startLevel[], const double stopLevel[], int count, int kind) {
  SetFuncName("SetAnyPhaseNoiseLimitLine:");
  if (count == 0) return 0;
  const Family* f = phasenoise::find_family(pn->type);
  if (!f || f->ops[phasenoise::op_limit_line].empty()) return 0;
  if (count < 0 || !startHz || !stopHz || !startLevel || !stopLevel)
    return ErrorPopup("Error", StrPrintfC("%s no limit-line segments (count %d)\n", func_name, count));
  Values v = with_word(phasenoise::limit_sides(), side);
  v.kind = kind;
  v.count = count;
  for (int k = 0; k < count; ++k) {
    if (!std::isfinite(startHz[k]) || !std::isfinite(stopHz[k]) || !std::isfinite(startLevel[k]) ||
        !std::isfinite(stopLevel[k]))
      return ErrorPopup("Error", StrPrintfC("%s limit-line segment %d is not a number\n", func_name, k));
    if (k) v.data += ',';
    v.data += StrPrintfC("%.0f,%.1f,%.0f,%.1f", startHz[k], startLevel[k], stopHz[k], stopLevel[k]);
    if (v.data.size() > kMaxSegmentText)
      return ErrorPopup("Error", StrPrintfC("%s the limit-line segments are too long for the analyzer (more than %zu "
                                            "characters)\n",
                                            func_name, kMaxSegmentText));
  }
  return phasenoise::run(*pn, *f, phasenoise::op_limit_line, v);
}

// The title goes in as text, so run refuses it when it is null or holds a quote mark or control
// character.
int SetAnyPhaseNoiseDisplayTitle(PhaseNoiseInstrument* pn, const char* title, int state, int kind) {
  SetFuncName("SetPhaseNoiseDisplayTitle");
  Values v = with_kind(kind);
  v.state = state;
  v.text = title;
  return run_op(pn, phasenoise::op_title, v);
}

// which indexes the trace keyword list, and sweepFirst travels as state for the sequence's
// conditions to test.
int StorePhaseNoiseTrace(PhaseNoiseInstrument* pn, int which, const char* file, int sweepFirst) {
  SetFuncName("StorePhaseNoiseTrace");
  Values v = with_word(phasenoise::traces(), which);
  v.text = file;
  v.state = sweepFirst;
  return run_op(pn, phasenoise::op_store, v);
}

int LoadPhaseNoiseTrace(PhaseNoiseInstrument* pn, int which, const char* file) {
  SetFuncName("LoadPhaseNoiseTrace");
  Values v = with_word(phasenoise::traces(), which);
  v.text = file;
  return run_op(pn, phasenoise::op_load, v);
}

int UserFunctionPhaseNoiseTrace(PhaseNoiseInstrument* pn, const char* equation) {
  SetFuncName("LoadPhaseNoiseTrace");
  Values v;
  v.text = equation;
  return run_op(pn, phasenoise::op_user_function, v);
}

// The mode number is mapped to the family's word by linear search, where the first match wins. The
// word goes in as word_text, which takes precedence over any keyword index. A family without a
// mode table succeeds with nothing sent.
int SetPhaseNoiseMode(PhaseNoiseInstrument* pn, int mode) {
  SetFuncName("SetPhaseNoiseMode:");
  const Family* f = phasenoise::find_family(pn->type);
  if (!f || !f->modes) return 0;
  for (const phasenoise::ModeWord& m : *f->modes)
    if (m.mode == mode) {
      Values v;
      v.word_text = m.word;
      return phasenoise::run(*pn, *f, phasenoise::op_mode, v);
    }
  return ErrorPopup("Error", StrPrintfC("%s: Illegal Spectrum Analyzer Mode '%d'\n", func_name, mode));
}

int SetPhaseNoiseControlVoltage(PhaseNoiseInstrument* pn, double volts, int state) {
  SetFuncName("SetPhaseNoiseControlVoltage:");
  Values v = with_state(state);
  v.volts = volts;
  return run_op(pn, phasenoise::op_control_voltage, v);
}

int SetPhaseNoiseIfGain(PhaseNoiseInstrument* pn, int gain) {
  SetFuncName("SetPhaseNoiseIfGain:");
  Values v;
  v.gain = gain;
  return run_op(pn, phasenoise::op_if_gain, v);
}

// All values stay at their defaults; the sequence needs none.
int ContinuousSweepPhaseNoise(PhaseNoiseInstrument* pn) {
  SetFuncName("ContinuousSweepPhaseNoise:");
  return run_op(pn, phasenoise::op_continuous, Values{});
}

// Unlike the frequency read below, this runs even without a bus, with the result seeded with the
// caller's values (frequency in Hz, so 2.5 GHz becomes 2.5e9). Without a bus the outputs are left
// as they were.
int GetAnyPhaseNoiseCarrier(PhaseNoiseInstrument* pn, double* freqGHz, double* power, int kind) {
  SetFuncName("GetAnyPhaseNoiseCarrier:");
  const Family* f = phasenoise::find_family(pn->type);
  if (!f || f->ops[phasenoise::op_carrier].empty()) return 0;
  phasenoise::Result r;
  r.first = freqGHz ? *freqGHz * 1e9 : 0.0;
  r.second = power ? *power : 0.0;
  if (phasenoise::run(*pn, *f, phasenoise::op_carrier, with_kind(kind), &r) != 0) return -1;
  if (!gGpib) return 0;
  if (freqGHz) *freqGHz = r.first / 1e9;
  if (power) *power = r.second;
  return 0;
}

// Without a bus it returns before any lookup. The reading arrives in Hz and is returned in MHz:
// 1.2e9 Hz becomes 1200.
int GetAnyPhaseNoiseFrequency(PhaseNoiseInstrument* pn, double* freqMHz, int kind) {
  SetFuncName("GetAnyPhaseNoiseFrequency:");
  if (!gGpib) return 0;
  const Family* f = phasenoise::find_family(pn->type);
  if (!f || f->ops[phasenoise::op_frequency_read].empty()) return 0;
  phasenoise::Result r;
  if (phasenoise::run(*pn, *f, phasenoise::op_frequency_read, with_kind(kind), &r) != 0) return -1;
  if (freqMHz) *freqMHz = r.first / 1e6;
  return 0;
}

int SetAttenuationPhaseNoise(PhaseNoiseInstrument* pn, double dB) {
  SetFuncName("SetAttenuationPhaseNoise:");
  Values v;
  v.db = dB;
  return run_op(pn, phasenoise::op_attenuation, v);
}

int SetSoftkeyVisibilityPhaseNoise(PhaseNoiseInstrument* pn, int state) {
  SetFuncName("SetSoftkeyVisibilityPhaseNoise:");
  return run_op(pn, phasenoise::op_softkey, with_state(state));
}

int AutoScalePhaseNoise(PhaseNoiseInstrument* pn, int kind, int doIt) {
  SetFuncName("AutoScalePhaseNoise:");
  Values v = with_kind(kind);
  v.state = doIt;
  return run_op(pn, phasenoise::op_autoscale, v);
}

int SetPhaseNoiseSpurVisible(PhaseNoiseInstrument* pn, int visible) {
  SetFuncName("SetPhaseNoiseAveraging:");
  // The state sent is the opposite of visible: 0 sends 1 and any nonzero value sends 0.
  return run_op(pn, phasenoise::op_spur_visible, with_state(visible == 0 ? 1 : 0));
}

int SetPhaseNoiseSpurOmission(PhaseNoiseInstrument* pn, int omit, int kind) {
  SetFuncName("SetPhaseNoiseAveraging:");
  Values v = with_kind(kind);
  // Only a positive omit sends 1; zero or negative sends 0.
  v.state = omit > 0 ? 1 : 0;
  return run_op(pn, phasenoise::op_spur_omission, v);
}

int SetPhaseNoiseCaptureMode(PhaseNoiseInstrument* pn, int mode) {
  SetFuncName("SetPhaseNoiseAveraging:");
  // mode indexes the capture-range keyword list; an index outside it is refused with a popup when
  // the word is formatted.
  return run_op(pn, phasenoise::op_capture, with_word(phasenoise::capture_ranges(), mode));
}

int SetPhaseNoiseSecurityLevel(PhaseNoiseInstrument* pn, int level) {
  SetFuncName("SetPhaseNoiseSecurityLevel:");
  return run_op(pn, phasenoise::op_security, with_word(phasenoise::security_levels(), level));
}
