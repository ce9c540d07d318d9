// Spectrum-analyzer one-call set-ups: each family's command set over the set-up's values.
#include <cmath>
#include <string>

#include "phasenoise.h"
#include "spa.h"
#include "spa_steps.h"
#include "spa_tables.h"
#include "utility.h"

using spa::Family;

namespace {

// Attenuation is the reference level plus this offset; e.g. a reference of 0 dBm gives 10 dB.
constexpr double kAttenAboveRef = 10.0;  // dB
// Used when the ratio is 0; e.g. a span of 100 gives RBW and VBW of 1.1.
constexpr double kDefaultRatio = 0.011;

// Holds the set-up's inputs; fields a set-up does not pass stay 0, and value_of converts the MHz
// fields to Hz.
struct Values {
  double ref = 0.0, span = 0.0, rbw = 0.0, vbw = 0.0, sweep = 0.0;
  double time_span = 0.0, time_offset = 0.0, target = 0.0;
};

// Val::none and any value not listed give 0.
double value_of(spa::Val v, const Values& x) {
  switch (v) {
    case spa::Val::rbw_hz: return x.rbw * spa::kHzPerMHz;
    case spa::Val::vbw_hz: return x.vbw * spa::kHzPerMHz;
    case spa::Val::span_hz: return x.span * spa::kHzPerMHz;
    case spa::Val::atten_db: return x.ref + kAttenAboveRef;
    case spa::Val::ref_dbm: return x.ref;
    case spa::Val::sweep_s: return x.sweep;
    case spa::Val::time_span: return x.time_span;
    case spa::Val::time_offset: return x.time_offset;
    case spa::Val::target_hz: return x.target * spa::kHzPerMHz;
    case spa::Val::none: break;
  }
  return 0.0;
}

// The truncated attenuation as an int (a value beyond an int's range is sent as 0).
int truncated_db(double db) {
  double t = std::trunc(db);
  // The value is truncated toward zero, e.g. 12.7 gives 12 and -3.9 gives -3; a value of magnitude
  // 2147483647 or more gives 0.
  return std::fabs(t) < 2147483647.0 ? static_cast<int>(t) : 0;
}

// Runs a set-up of the record's family; a family without it: nothing, 0.
int run(SPAInstrument spa, spa::Setup which, const Values& x) {
  // The steps run in table order on a copy of the record; the first failed step returns -1, and
  // each step's wait follows only once it has succeeded.
  if (spa.type == spa::kNone) return 0;
  const Family* f = spa::family_of(&spa);
  if (!f) return 0;
  for (const spa::Step& s : f->setups[which]) {
    switch (s.kind) {
      case spa::StepKind::write: {
        std::string text = s.val == spa::Val::none ? spa::command(s.fmt) : spa::command(s.fmt, value_of(s.val, x));
        if (spa::write(&spa, text) != 0) return -1;
        break;
      }
      case spa::StepKind::auto_st:
        // This step calls SetUpSpaAutoST again, which sets the label to "SetUpSpa:" and resets
        // status before running its own steps.
        if (SetUpSpaAutoST(spa, x.ref, x.span, x.rbw, x.vbw) != 0) return -1;
        break;
      case spa::StepKind::atten_call:
        if (SetSpaAtten(&spa, truncated_db(x.ref + kAttenAboveRef)) != 0) return -1;
        break;
      case spa::StepKind::ref_call:
        if (SetSpaRefLevel(&spa, x.ref) != 0) return -1;
        break;
    }
    if (s.wait_s > 0.0) Delay(s.wait_s);
  }
  return 0;
}

}  // namespace

int SetUpSpa(SPAInstrument spa, double refLevel, double span, double rbw, double vbw, double sweepTime) {
  SetFuncName("SetUpSpa:");
  status = 0;
  return run(spa, spa::setup_full, {.ref = refLevel, .span = span, .rbw = rbw, .vbw = vbw, .sweep = sweepTime});
}

int SetUpSpaAutoST(SPAInstrument spa, double refLevel, double span, double rbw, double vbw) {
  SetFuncName("SetUpSpa:");
  status = 0;
  return run(spa, spa::setup_auto_st, {.ref = refLevel, .span = span, .rbw = rbw, .vbw = vbw});
}

int SetUpSpaAutoSTAutoBW(SPAInstrument spa, double refLevel, double span, double ratio) {
  // Only an exact 0 selects the default; a negative ratio gives negative bandwidths.
  if (ratio == 0.0) ratio = kDefaultRatio;  // no ratio: the default
  const double bw = span * ratio;
  return SetUpSpaAutoST(spa, refLevel, span, bw, bw);
}

int SetUpSpaBW(SPAInstrument spa, double span, double rbw, double vbw) {
  SetFuncName("SetUpSpa:");
  status = 0;
  return run(spa, spa::setup_bw, {.span = span, .rbw = rbw, .vbw = vbw});
}

int SetUpSpaTransient(SPAInstrument spa, double timeOffset, double timeSpan, double targetMHz) {
  SetFuncName("SetUpSpaTransient:");
  status = 0;
  return run(spa, spa::setup_transient, {.time_span = timeSpan, .time_offset = timeOffset, .target = targetMHz});
}

int SetUpSpaPhaseNoise(SPAInstrument spa, double startOffset, double stopOffset, double carrier, int averages) {
  SetFuncName("SetUpSpaPhaseNoise:");
  status = 0;
  if (spa.type == spa::kNone) return 0;
  const Family* f = spa::family_of(&spa);
  if (!f || !f->phase_noise_setup) return 0;
  // Only the handle and type are copied into a zero-initialised phase-noise record before the
  // hand-over.
  PhaseNoiseInstrument pn{};
  pn.handle = spa.handle;
  pn.type = spa.type;
  return SetUpPhaseNoise(&pn, startOffset, stopOffset, carrier, averages, 0);
}
