// Phase-noise frequency, set-up, averaging and marker.
#include "phasenoise.h"
#include "phasenoise_steps.h"

using phasenoise::AnyKind;
using phasenoise::Family;
using phasenoise::Values;

namespace {

// Gathers the frequency inputs and the downconverter flag. For families with a band table, the
// band word is chosen from the carrier and whether a downconverter is set. For other families band
// keeps its default.
Values frequency_values(const PhaseNoiseInstrument* pn, const Family& f, double startHz, double stopHz,
                        double carrierHz, int kind) {
  Values v;
  v.start = startHz;
  v.stop = stopHz;
  v.carrier = carrierHz;
  v.kind = kind;
  v.downconverter = pn->downconverter;
  if (f.bands) v.band = phasenoise::band_word(*f.bands, carrierHz, pn->downconverter != 0);
  return v;
}

// The E444x's note that it measures phase noise only.
void kind_note(const Family& f, int kind) {
  if (kind != 0 && f.kind_note) ErrorPopup("Error", f.kind_note);
}

}  // namespace

// The kind is always phase noise here; a missing family succeeds with nothing sent.
int SetPhaseNoiseFrequency(PhaseNoiseInstrument* pn, double startHz, double stopHz, double carrierHz) {
  SetFuncName("SetPhaseNoiseFrequency:");
  const Family* f = phasenoise::find_family(pn->type);
  if (!f) return 0;
  return phasenoise::run(*pn, *f, phasenoise::op_frequency,
                         frequency_values(pn, *f, startHz, stopHz, carrierHz, PN_KIND_PHASE_NOISE));
}

int SetAnyPhaseNoiseFrequency(PhaseNoiseInstrument* pn, double startHz, double stopHz, double carrierHz, int kind) {
  SetFuncName("SetAnyPhaseNoiseFrequency:");
  const Family* f = phasenoise::find_family(pn->type);
  if (!f) return 0;
  // The family decides how a kind is handled. none sends nothing. note_then_standard shows the
  // note and then does the ordinary phase-noise set-up, dropping the kind. words runs the same
  // frequency sequence with the caller's kind.
  switch (f->any_kind) {
    case AnyKind::none: return 0;
    case AnyKind::note_then_standard:
      kind_note(*f, kind);
      // Any nonzero result from the standard path is turned into -1.
      return SetPhaseNoiseFrequency(pn, startHz, stopHz, carrierHz) != 0 ? -1 : 0;
    case AnyKind::words:
      return phasenoise::run(*pn, *f, phasenoise::op_frequency,
                             frequency_values(pn, *f, startHz, stopHz, carrierHz, kind));
  }
  return 0;
}

int SetUpPhaseNoise(PhaseNoiseInstrument* pn, double startHz, double stopHz, double carrierHz, int averages,
                    int correlations) {
  SetFuncName("SetUpSpaPhaseNoise:");
  status = 0;
  const Family* f = phasenoise::find_family(pn->type);
  if (!f) return 0;
  Values v = frequency_values(pn, *f, startHz, stopHz, carrierHz, PN_KIND_PHASE_NOISE);
  v.averages = averages;
  v.correlations = correlations;
  return phasenoise::run(*pn, *f, phasenoise::op_setup, v);
}

int SetUpAnyPhaseNoise(PhaseNoiseInstrument* pn, double startHz, double stopHz, double carrierHz, int averages,
                       int correlations, int kind) {
  SetFuncName("SetUpAmNoise:");
  const Family* f = phasenoise::find_family(pn->type);
  if (!f) return 0;
  switch (f->any_kind) {
    case AnyKind::none: return 0;
    case AnyKind::note_then_standard:
      kind_note(*f, kind);
      // Unlike the frequency path, this passes the standard set-up's result through unchanged.
      return SetUpPhaseNoise(pn, startHz, stopHz, carrierHz, averages, correlations);
    case AnyKind::words: {
      Values v = frequency_values(pn, *f, startHz, stopHz, carrierHz, kind);
      v.averages = averages;
      v.correlations = correlations;
      // Uses the family's separate any-kind set-up sequence rather than the ordinary set-up
      // sequence.
      return phasenoise::run(*pn, *f, phasenoise::op_setup_any, v);
    }
  }
  return 0;
}

int SetPhaseNoiseAveraging(PhaseNoiseInstrument* pn, int averages) {
  SetFuncName("SetPhaseNoiseAveraging:");
  const Family* f = phasenoise::find_family(pn->type);
  if (!f) return 0;
  Values v;
  v.averages = averages;
  return phasenoise::run(*pn, *f, phasenoise::op_averaging, v);
}

// The result is seeded with the caller's level, so the level stays unchanged when no number is
// read. A family without a marker sequence succeeds with nothing done.
int GetPhaseNoiseMarker(PhaseNoiseInstrument* pn, int marker, double offsetHz, double* level) {
  SetFuncName("GetPhaseNoiseMarker:");
  status = 0;
  const Family* f = phasenoise::find_family(pn->type);
  if (!f || f->ops[phasenoise::op_marker].empty()) return 0;
  Values v;
  v.marker = marker;
  v.offset = offsetHz;
  phasenoise::Result r;
  r.first = level ? *level : 0.0;
  if (phasenoise::run(*pn, *f, phasenoise::op_marker, v, &r) != 0) return -1;
  if (level) *level = r.first;
  return 0;
}
