// Phase-noise trace reads: one sweep as offsets and levels, and a trace joined from spans.
#include <cmath>
#include <string>
#include <vector>

#include "phasenoise.h"
#include "phasenoise_steps.h"
#include "text.h"
#include "userint.h"
#include "utility.h"

using phasenoise::Family;

namespace {

// Size of every trace reply buffer: query_values allocates a new buffer of this size for each
// query and passes the same size to GpibQuery as the read limit.
constexpr int kTraceReplySize = 51264;

// One trace as a reader leaves it. deliver copies as many offsets as there are levels, so each
// reader fills both for the same point count; units is empty when the family gives no fixed text.
struct Trace {
  std::vector<double> offsets;
  std::vector<double> levels;
  std::string units;
};

// Refuses an instrument's point count outside 1..max (nothing is written then).
bool count_ok(double reported, int lo, int hi, int* count) {
  // Accepts lo <= reported <= hi. Callers truncate first, so with hi 100 a reported 100.0 passes
  // and 101.0 fails. NaN fails every comparison and is refused by the negated test. On refusal
  // *count keeps its old value.
  if (!(reported >= lo && reported < hi + 1.0)) {
    DebugPrintf("%s refused the analyzer's point count %g (%d to %d)\n", func_name, reported, lo, hi);
    return false;
  }
  *count = static_cast<int>(reported);
  return true;
}

// Queries a trace reply and takes its first `count` values.
int query_values(ViSession session, const std::string& command, int count, std::vector<double>* out) {
  std::vector<char> reply(kTraceReplySize);
  // A failed query ends here with -1 before the reply is looked at.
  if (GpibQuery(session, func_name, command.c_str(), reply.data(), kTraceReplySize) != 0) return -1;
  // The reply is refused when phasenoise::filled holds for it or reply_values cannot take count
  // values from its text; either way the debug line names the command and the count.
  if (phasenoise::filled(reply) || !phasenoise::reply_values(reply.data(), count, out)) {
    DebugPrintf("%s the reply to '%s' does not hold %d values\n", func_name, command.c_str(), count);
    return -1;
  }
  return 0;
}

int write(ViSession session, const std::string& command) { return GpibWrite(session, func_name, command.c_str()); }

// Sends a query whose reply only has to arrive; the text is read into a local buffer and dropped.
// The readers use it for the operation-complete and status queries, so the data query after it
// waits for the analyzer's answer.
int query_ignored(ViSession session, const char* command) {
  char reply[300];
  return GpibQuery(session, func_name, command, reply, sizeof reply);
}

// E5052: one sweep of the kind.
int sweep_trace(const PhaseNoiseInstrument* pn, const Family& f, const phasenoise::SweepTrace& t, int kind,
                Trace* out) {
  // The kind index picks the word formatted into every command of this sweep. An index outside
  // phasenoise::kinds() returns what refuse_index returns, and nothing is sent.
  const char* word = phasenoise::word_of(phasenoise::kinds(), kind);
  if (!word) return phasenoise::refuse_index(phasenoise::kinds(), kind);
  // Continuous sweeping is turned off before the single sweep starts; the start is not written
  // when the first write fails.
  if (write(pn->handle, StrPrintfC(t.cont_off, word)) != 0 || write(pn->handle, StrPrintfC(t.start, word)) != 0)
    return -1;
  if (t.start_wait_s > 0.0) Delay(t.start_wait_s);
  if (f.wait && phasenoise::await_sweep(*pn, *f.wait) != 0) return -1;
  double reported = 0.0;
  int count = 0;
  // The point count is asked for after the sweep. count_ok bounds it to 1..PN_MAX_TRACE_POINTS,
  // the size of each span buffer in GetPhaseNoiseTraceFull.
  if (phasenoise::query_number(pn->handle, StrPrintfC(t.points, word), &reported) != 0) return -1;
  if (!count_ok(std::trunc(reported), 1, PN_MAX_TRACE_POINTS, &count)) return -1;
  Delay(t.settle_s);
  if (query_ignored(pn->handle, t.opc) != 0) return -1;
  // Levels are read before offsets, and each read takes exactly count values from its own reply.
  if (query_values(pn->handle, StrPrintfC(t.levels, word), count, &out->levels) != 0) return -1;
  if (query_values(pn->handle, StrPrintfC(t.offsets, word), count, &out->offsets) != 0) return -1;
  out->units = f.fixed_units ? f.fixed_units : "";
  return 0;
}

// SR785: the display after the analyzer has settled.
int display_trace(const PhaseNoiseInstrument* pn, const phasenoise::DisplayTrace& t, Trace* out) {
  char units[300];
  int received = 0;
  if (GpibQueryCount(pn->handle, func_name, t.units, units, sizeof units, &received) != 0) return -1;
  // The unit text is the reply less its terminator: a reply without any byte has none.
  if (received < 1 || received > PN_UNITS_SIZE) {
    DebugPrintf("%s refused a units reply of %d bytes\n", func_name, received);
    return -1;
  }
  // A reply "dBc/Hz\n" gives received 7 and keeps the 6 characters before the line end.
  out->units.assign(units, static_cast<std::size_t>(received - 1));
  if (write(pn->handle, t.start) != 0) return -1;
  Delay(t.start_wait_s);
  double bin0 = 0.0, bin1 = 0.0, reported = 0.0;
  if (phasenoise::query_number(pn->handle, t.bin0, &bin0) != 0) return -1;
  if (phasenoise::query_number(pn->handle, t.bin1, &bin1) != 0) return -1;
  // First bin and spacing are kept in float, so offsets carry float precision: bins 0 and 12.5
  // give first 0 and step 12.5.
  const float first = static_cast<float>(bin0);
  const float step = static_cast<float>(bin1) - first;
  if (phasenoise::query_number(pn->handle, t.points, &reported) != 0) return -1;
  int count = 0;
  // This family's point bounds come from its own table, not from PN_MAX_TRACE_POINTS.
  if (!count_ok(std::trunc(reported), t.min_points, t.max_points, &count)) return -1;
  if (query_ignored(pn->handle, t.status) != 0) return -1;
  // Settled once a cycle of status queries sees only zeros; a non-zero reply starts a new one.
  const double since = Timer();
  // since is taken once, so the deadline covers all cycles together. With quiet_replies 3, replies
  // 0, 0, 1 end a cycle at 2 zeros, and unless the deadline has passed a new cycle starts from
  // zero; replies 0, 0, 0 leave the loop. A quiet_replies of 0 leaves at once.
  for (;;) {
    int zeros = 0;
    while (zeros < t.quiet_replies) {
      Delay(t.status_wait_s);
      // Pending user-interface events run between polls, and each poll first waits status_wait_s.
      ProcessSystemEvents();
      double s = 0.0;
      if (phasenoise::query_number(pn->handle, t.status, &s) != 0) return -1;
      if (s != 0.0) break;
      ++zeros;
    }
    if (zeros == t.quiet_replies) break;
    if (phasenoise::past_deadline(since, "settle its display")) return -1;
  }
  if (query_values(pn->handle, t.data, count, &out->levels) != 0) return -1;
  out->offsets.resize(static_cast<std::size_t>(count));
  // Offsets are rebuilt as a straight line: first 0 and step 12.5 give 0, 12.5, 25, and so on for
  // count points.
  for (int k = 0; k < count; ++k) out->offsets[static_cast<std::size_t>(k)] = first + k * static_cast<double>(step);
  return 0;
}

// E444x log plot: the trace, then each point's level and position from marker 1.
int log_trace(PhaseNoiseInstrument* pn, const Family& f, const phasenoise::LogTrace& t, Trace* out) {
  if (write(pn->handle, t.restart) != 0) return -1;
  Delay(t.restart_wait_s);
  if (f.wait && phasenoise::await_sweep(*pn, *f.wait) != 0) return -1;
  double start = 0.0, stop = 0.0;
  if (phasenoise::query_number(pn->handle, t.start_query, &start) != 0) return -1;
  if (phasenoise::query_number(pn->handle, t.stop_query, &stop) != 0) return -1;
  // The offsets are log-spaced from the start: a start or stop of 0 or below has no log.
  if (!(start > 0.0) || !(stop > 0.0)) {
    DebugPrintf("%s refused the offset range %g to %g Hz\n", func_name, start, stop);
    return -1;
  }
  Delay(t.settle_s);
  if (query_ignored(pn->handle, t.opc) != 0) return -1;
  // The log reader takes its point count from its table, not from the analyzer.
  if (query_values(pn->handle, t.data, t.points, &out->levels) != 0) return -1;
  out->offsets.resize(static_cast<std::size_t>(t.points));
  // ratio is (stop/start)^(1/(points-1)). Start 10 Hz, stop 1e6 Hz and 6 points give log10(1e5)/5
  // = 1 and ratio 10, so the offsets are 10, 100, 1e3, 1e4, 1e5, 1e6.
  const double ratio = std::pow(10.0, std::log10(stop / start) / (t.points - 1));
  out->offsets[0] = start;
  // Each offset is the previous one times ratio, so the last one meets stop only within rounding.
  for (std::size_t k = 1; k < out->offsets.size(); ++k) out->offsets[k] = out->offsets[k - 1] * ratio;
  // With marker_moves, marker t.marker is placed at each computed offset to read that point's
  // level. The analyzer's marker position then replaces the computed offset.
  if (t.marker_moves) {
    // GetPhaseNoiseMarker may set its own function name. The name copied before the loop is
    // restored after each call, so later messages here still carry this reader's name.
    const std::string label = func_name;
    for (std::size_t k = 0; k < out->offsets.size(); ++k) {
      if (GetPhaseNoiseMarker(pn, t.marker, out->offsets[k], &out->levels[k]) != 0) return -1;
      SetFuncName(label.c_str());
      if (phasenoise::query_number(pn->handle, t.marker_x, &out->offsets[k]) != 0) return -1;
    }
  }
  out->units = f.fixed_units ? f.fixed_units : "";
  return 0;
}

// Copies levels.size() points into the caller's arrays, which must have room for them. Units are
// copied only when a buffer is given, and *points is set last; the result is always 0.
int deliver(const Trace& t, double offsets[], double levels[], char* units, int* points) {
  for (std::size_t k = 0; k < t.levels.size(); ++k) {
    offsets[k] = t.offsets[k];
    levels[k] = t.levels[k];
  }
  if (units) platform::copy_text(units, PN_UNITS_SIZE, t.units);
  *points = static_cast<int>(t.levels.size());
  return 0;
}

// A null array or a null count pointer gives an error popup and false, and the callers then return
// -1.
bool arrays_given(const double* offsets, const double* levels, const int* points) {
  if (offsets && levels && points) return true;
  ErrorPopup("Error", StrPrintfC("%s no arrays for the trace\n", func_name));
  return false;
}

// The first reader present runs, checked in the order sweep, display, log. A table with none gives
// 1, which callers treat as a failure, the same as -1.
int read_trace(PhaseNoiseInstrument* pn, const Family& f, const phasenoise::TraceRead& r, int kind, Trace* t) {
  if (r.sweep) return sweep_trace(pn, f, *r.sweep, kind, t);
  if (r.display) return display_trace(pn, *r.display, t);
  if (r.log) return log_trace(pn, f, *r.log, t);
  return 1;  // not served
}

}  // namespace

int GetPhaseNoiseTrace(PhaseNoiseInstrument* pn, double offsets[], double levels[], char* units, int* points) {
  SetFuncName("GetPhaseNoiseTrace:");
  // *points is zeroed first, so every early return reports no points. With no bus (gGpib zero), an
  // unknown type or a family without a reader, the function returns 0 and sends nothing. With
  // as_any, GetAnyPhaseNoiseTrace does the read for the phase-noise kind, and its non-zero result
  // becomes -1.
  if (points) *points = 0;
  if (!gGpib) return 0;
  const Family* f = phasenoise::find_family(pn->type);
  if (!f) return 0;
  if (f->trace.as_any)
    return GetAnyPhaseNoiseTrace(pn, offsets, levels, units, points, PN_KIND_PHASE_NOISE) != 0 ? -1 : 0;
  if (!f->trace.sweep && !f->trace.display && !f->trace.log) return 0;
  if (!arrays_given(offsets, levels, points)) return -1;
  Trace t;
  if (read_trace(pn, *f, f->trace, PN_KIND_PHASE_NOISE, &t) != 0) return -1;
  return deliver(t, offsets, levels, units, points);
}

// Same contract as GetPhaseNoiseTrace for any measurement kind, but it reads only when the
// family's any_trace table has a sweep or log reader; otherwise it returns 0 with *points 0.
int GetAnyPhaseNoiseTrace(PhaseNoiseInstrument* pn, double offsets[], double levels[], char* units, int* points,
                          int kind) {
  SetFuncName("GetAnyPhaseNoiseTrace:");
  if (points) *points = 0;
  if (!gGpib) return 0;
  const Family* f = phasenoise::find_family(pn->type);
  if (!f || (!f->any_trace.sweep && !f->any_trace.log)) return 0;
  if (!arrays_given(offsets, levels, points)) return -1;
  Trace t;
  if (read_trace(pn, *f, f->any_trace, kind, &t) != 0) return -1;
  return deliver(t, offsets, levels, units, points);
}

// Reads the spans in turn and appends each one's points at *total, so offsets and levels must have
// room for all spans together. When spans > 0, starts and stops are needed; averages only with
// averaging, and lines only with a lines format. A failing span returns -1, with *total counting
// the spans already joined.
int GetPhaseNoiseTraceFull(PhaseNoiseInstrument* pn, double carrierHz, const double starts[], const double stops[],
                           const int averages[], const int lines[], int spans, double offsets[], double levels[],
                           char* units, int* total) {
  SetFuncName("GetPhaseNoiseTraceFull:");
  if (total) *total = 0;
  if (!gGpib) return 0;
  const Family* f = phasenoise::find_family(pn->type);
  if (!f || !f->span.served) return 0;
  const phasenoise::SpanRead& s = f->span;
  if (!arrays_given(offsets, levels, total)) return -1;
  if (spans > 0 && (!starts || !stops || (s.averaging && !averages) || (s.lines_fmt && !lines)))
    return ErrorPopup("Error", StrPrintfC("%s no span arrays\n", func_name));
  if (f->fixed_units && units) platform::copy_text(units, PN_UNITS_SIZE, f->fixed_units);
  // One pair of span buffers sized for the largest trace is reused for every span.
  std::vector<double> span_offsets(PN_MAX_TRACE_POINTS), span_levels(PN_MAX_TRACE_POINTS);
  for (int k = 0; k < spans; ++k) {
    // The caller's carrier goes to SetPhaseNoiseFrequency only for families that take it; the
    // others get 0.
    if (SetPhaseNoiseFrequency(pn, starts[k], stops[k], s.caller_carrier ? carrierHz : 0.0) != 0) return -1;
    if (s.averaging && SetPhaseNoiseAveraging(pn, averages[k]) != 0) return -1;
    // The code comes from the first entry, the last excluded, whose below is greater than
    // lines[k]; the last entry takes the rest. With entries (below 500, A), (below 1000, B) and a
    // last C, 400 gives A, 800 gives B and 1000 gives C.
    if (s.lines_fmt && !s.lines.empty()) {
      int code = s.lines.back().code;
      for (std::size_t r = 0; r + 1 < s.lines.size(); ++r)
        if (lines[k] < s.lines[r].below) {
          code = s.lines[r].code;
          break;
        }
      if (write(pn->handle, StrPrintfC(s.lines_fmt, code)) != 0) return -1;
    }
    int n = 0;
    // Each span goes through GetPhaseNoiseTrace with its family checks, so a family without a
    // reader leaves n at 0 and appends nothing.
    if (GetPhaseNoiseTrace(pn, span_offsets.data(), span_levels.data(), units, &n) != 0) return -1;
    for (int j = 0; j < n; ++j) {
      offsets[*total + j] = span_offsets[static_cast<std::size_t>(j)];
      levels[*total + j] = span_levels[static_cast<std::size_t>(j)];
    }
    *total += n;
  }
  return 0;
}
