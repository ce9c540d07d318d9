// Spectrum-analyzer frequency: centre (set only when it differs), span, start and stop, the
// YIG preselector centring and a marker read at a frequency.
#include <cstdio>
#include <string>

#include "spa.h"
#include "spa_steps.h"
#include "spa_tables.h"
#include "text.h"
#include "utility.h"

using spa::Family;

namespace {

// Seconds passed to Delay after a centre write; a centre that already matches skips the write and
// this wait.
constexpr double kCentreSettleS = 0.1;

// Steps 1 to 3 of the centre frequency: the query, and the set with its wait when the analyzer
// reports another centre.
int set_centre(const SPAInstrument* spa, const Family& f, const char* name, double mhz) {
  // The message goes into the shared buf and is printed only with debug; the query reply uses a
  // local buffer, so buf keeps this text.
  FormatInto(buf, StrPrintfC("%s: Setting SPA to %.6f MHzt\n", name, mhz));
  if (debug) std::fputs(buf, stdout);
  char reply[300];
  if (spa::query(spa, f.cmd[spa::op_centre_query], reply) != 0) return -1;
  // A reply with no number reads as 0 Hz: the centre is then set.
  const double hz = platform::text::leading_number(reply).value_or(0.0);
  // The reply in Hz is compared exactly with mhz scaled by kHzPerMHz, so only a bit-equal match
  // skips the write; any rounding difference in the reply costs one write and the wait.
  if (hz == mhz * spa::kHzPerMHz) return 0;
  // The set command is scaled by the family's centre_per_mhz rather than kHzPerMHz, so each family
  // takes the centre in its own unit.
  if (spa::write(spa, spa::command(f.cmd[spa::op_centre], mhz * f.centre_per_mhz)) != 0) return -1;
  Delay(kCentreSettleS);
  return 0;
}

}  // namespace

// Type kNone returns 0 without touching the bus; a family with no centre command is refused
// quietly (status -1, returns -1); otherwise it returns the global status that begin reset to 0.
int SetSPAfreq(SPAInstrument* spa, double mhz) {
  spa::begin("SetSPAfreq:");
  if (spa->type == spa::kNone) return 0;
  const Family* f = spa::family_of(spa);
  if (!f || !f->cmd[spa::op_centre]) return spa::refuse_quiet(spa::cannot_talk("SetSPAfreq"));
  if (set_centre(spa, *f, "SetSPAfreq", mhz) != 0) return -1;
  return status;
}

int SetSPAfreqYigCenter(SPAInstrument* spa, double mhz, int centre) {
  spa::begin("SetSPAfreqYigCenter:");
  if (spa->type == spa::kNone) return 0;
  const Family* f = spa::family_of(spa);
  if (!f || f->yig == spa::Yig::refused) return spa::refuse_quiet(spa::cannot_talk("SetSPAfreqYigCenter"));
  if (set_centre(spa, *f, "SetSPAfreqYigCenter", mhz) != 0) return -1;
  // The band is open at both ends and has no upper limit when yig_below_mhz is 0 or negative; e.g.
  // with example limits above 2000 and below 0, 2000 is out and 2000.1 is in.
  const bool in_band = mhz > f->yig_above_mhz && (f->yig_below_mhz <= 0.0 || mhz < f->yig_below_mhz);
  // The centre is set in every case; centring follows only for Yig::centre families with a
  // non-zero centre flag and an in-band frequency.
  if (f->yig == spa::Yig::centre && centre && in_band) {
    // TriggerSpa sets its own label, so func_name is restored before the centring writes label
    // their messages.
    if (TriggerSpa(spa) != 0) return -1;
    SetFuncName("SetSPAfreqYigCenter:");
    // Null entries in yig_commands are skipped, and the first failed write stops the list.
    for (const char* c : f->yig_commands)
      if (c && spa::write(spa, c) != 0) return -1;
    // With yig_wait, the "*OPC?" reply goes into the shared buf and holds the return until the
    // analyzer reports completion.
    if (f->yig_wait && spa::query(spa, "*OPC?", buf) != 0) return -1;
  }
  return status;
}

// The span goes out in Hz. Without a span command, a family whose span_refusal is fails returns -1
// with no message and no status change; every other case is refused quietly.
int SetSPASpan(SPAInstrument* spa, double spanMHz) {
  spa::begin("SetSPASpan:");
  if (spa->type == spa::kNone) return 0;
  const Family* f = spa::family_of(spa);
  if (f && f->cmd[spa::op_span]) {
    if (spa::write(spa, spa::command(f->cmd[spa::op_span], spanMHz * spa::kHzPerMHz)) != 0) return -1;
    return status;
  }
  if (f && f->span_refusal == spa::Refusal::fails) return -1;
  return spa::refuse_quiet(spa::cannot_talk("SetSPASpan"));
}

// One combined start/stop command is preferred; otherwise start and stop go as two writes, start
// first. Both values reach the command in MHz, unlike the span.
int SetSPAStartStopfreq(SPAInstrument* spa, double startMHz, double stopMHz) {
  spa::begin("SetSPAStartStopfreq:");
  if (spa->type == spa::kNone) return 0;
  const Family* f = spa::family_of(spa);
  if (f && f->cmd[spa::op_start_stop]) {
    if (spa::write(spa, spa::command(f->cmd[spa::op_start_stop], startMHz, stopMHz)) != 0) return -1;
    return status;
  }
  if (f && f->cmd[spa::op_start]) {
    if (spa::write(spa, spa::command(f->cmd[spa::op_start], startMHz)) != 0) return -1;
    if (spa::write(spa, spa::command(f->cmd[spa::op_stop], stopMHz)) != 0) return -1;
    return status;
  }
  if (f && f->span_refusal == spa::Refusal::fails) return -1;
  return spa::refuse_quiet(spa::cannot_talk("SetSPAfreq"));
}

// Each output is written as soon as its own query succeeds, so a failed stop query leaves
// *startMHz updated and *stopMHz as it was.
int GetSPAStartStopfreq(SPAInstrument* spa, double* startMHz, double* stopMHz) {
  spa::begin("GetSPAStartStopfreq:");
  if (spa->type == spa::kNone) return 0;
  const Family* f = spa::family_of(spa);
  if (f && f->cmd[spa::op_start_query]) {
    double start = 0.0, stop = 0.0;
    if (spa::query_value(spa, f->cmd[spa::op_start_query], &start) != 0) return -1;
    *startMHz = start / spa::kHzPerMHz;
    if (spa::query_value(spa, f->cmd[spa::op_stop_query], &stop) != 0) return -1;
    *stopMHz = stop / spa::kHzPerMHz;
    return status;
  }
  if (f && f->span_refusal == spa::Refusal::fails) return -1;
  return spa::refuse_quiet(spa::cannot_talk("GetSPAfreq"));
}

// A family with a trigger-wait command but no marker-place command still sweeps, then returns 0
// without a reading.
int SetSpaMarkerFreqandRead(SPAInstrument* spa, double mhz, double* markerMHz, double* dbm) {
  spa::begin("SetSpaMarkerFreqandRead:");
  if (spa->type == spa::kNone) return 0;
  // The outputs are written only with a reading: otherwise they stay as they were.
  const Family* f = spa::family_of(spa);
  const bool reads = f && f->cmd[spa::op_mark_place];
  // A family with neither a sweep nor a marker read does not know the operation.
  if (!f || (!reads && !f->cmd[spa::op_trigger_wait]))
    return spa::refuse_soft(StrPrintfC("%s Software cannot talk to this instrument\n", func_name));
  if (TriggerSpa(spa) != 0) return -1;
  SetFuncName("SetSpaMarkerFreqandRead:");
  // The sweep has already run here, so a family with no marker read returns success.
  if (!reads) return 0;
  if (f->cmd[spa::op_mark_on] && spa::write(spa, f->cmd[spa::op_mark_on]) != 0) return -1;
  if (spa::write(spa, spa::command(f->cmd[spa::op_mark_place], mhz)) != 0) return -1;
  double first = 0.0, second = 0.0;
  if (spa::query_value(spa, f->cmd[spa::op_mark_first_query], &first) != 0) return -1;
  if (spa::query_value(spa, f->cmd[spa::op_mark_second_query], &second) != 0) return -1;
  // mark_freq_first picks which reply holds the frequency: when it is set, the first reply is Hz
  // and the second dBm; otherwise the reverse.
  const double hz = f->mark_freq_first ? first : second;
  const double level = f->mark_freq_first ? second : first;
  *markerMHz = hz / spa::kHzPerMHz;
  *dbm = level;
  if (f->mark_debug) {
    DebugPrintf("freq = %f\n", *markerMHz);
    DebugPrintf("amp = %f\n", *dbm);
  }
  return 0;
}
