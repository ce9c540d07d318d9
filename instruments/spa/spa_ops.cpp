// Spectrum-analyzer single settings and readings: preset, sweeps, averaging, detector, peak
// excursion, attenuation, reference level, markers, trace clear and max hold.
#include <string>

#include "spa.h"
#include "spa_steps.h"
#include "spa_tables.h"

using spa::Family;

namespace {

// The command of an operation for the record, or nullptr (type 0, unknown codes, a family
// without it: the caller is silent then).
const char* cmd_of(const SPAInstrument* spa, spa::Op op) {
  // A null result makes every caller in this file return 0 without contacting the analyzer.
  const Family* f = spa::family_of(spa);
  return f ? f->cmd[op] : nullptr;
}

// Writes the operation's command as it stands; silent without one.
int write_fixed(const SPAInstrument* spa, spa::Op op) {
  const char* c = cmd_of(spa, op);
  return c ? spa::write(spa, c) : 0;
}

// Queries a reading into *value; silent without a command.
int read_value(const SPAInstrument* spa, spa::Op op, double* value) {
  // *value is written only after a successful query; with no command or a failure it keeps its old
  // value.
  const char* c = cmd_of(spa, op);
  if (!c) return 0;
  double v = 0.0;
  if (spa::query_value(spa, c, &v) != 0) return -1;
  *value = v;
  return 0;
}

// The marker readings after a trigger and a search: level by `level_op`, frequency in MHz.
int read_marker(const SPAInstrument* spa, spa::Op level_op, double* dbm, double* mhz) {
  // Callers make sure the family and its marker-x query exist. The level is stored before the
  // frequency is queried, so a failed second query leaves *dbm set and *mhz at kNoReading.
  const Family* f = spa::family_of(spa);
  double level = 0.0, hz = 0.0;
  if (spa::query_value(spa, f->cmd[level_op], &level) != 0) return -1;
  *dbm = level;
  if (spa::query_value(spa, f->cmd[spa::op_marker_x_query], &hz) != 0) return -1;
  *mhz = hz / spa::kHzPerMHz;
  return 0;
}

// Both outputs start as kNoReading. The optional trigger runs before the label is set, because
// TriggerSpa sets its own.
int marker(SPAInstrument* spa, double* dbm, double* mhz, int trigger, bool peak) {
  *dbm = spa::kNoReading;
  *mhz = spa::kNoReading;
  if (trigger && TriggerSpa(spa) != 0) return -1;
  SetFuncName("GetSpaMarkerPeak:");
  const Family* f = spa::family_of(spa);
  if (!f || !f->cmd[spa::op_marker_x_query]) return 0;
  spa::Op level = spa::op_marker_y_query;
  if (peak) {
    if (f->cmd[spa::op_peak_search] && spa::write(spa, f->cmd[spa::op_peak_search]) != 0) return -1;
    // A family's dedicated peak-level query replaces the marker-y query for the level.
    if (f->cmd[spa::op_peak_level_query]) level = spa::op_peak_level_query;
  }
  return read_marker(spa, level, dbm, mhz);
}

// ClearTrace and EnableMaxHold.
int trace_command(const SPAInstrument* spa, const spa::TraceCmd Family::*which, int trace) {
  // Three cases: fixed per-trace commands, a formatted command range-checked against max, or a
  // soft refusal (status -1, returns 0).
  if (spa->type == spa::kNone) return 0;
  const Family* f = spa::family_of(spa);
  const spa::TraceCmd* t = f ? &(f->*which) : nullptr;
  // Trace 1 picks trace_a; every other value, 0 or 3 included, picks trace_b.
  if (t && t->trace_a) return spa::write(spa, trace == 1 ? t->trace_a : t->trace_b);
  if (!t || t->max == 0)
    return spa::refuse_soft(StrPrintfC("%s Modify 'libgpib_visa' to enable this command\n", func_name));
  // e.g. with max 3, traces 0 and 4 give an error popup and 1 to 3 are sent.
  if (trace < 1 || trace > t->max) {
    FormatInto(buf, StrPrintfC("%s Illegal trace value\n", func_name));
    return ErrorPopup("Error", buf);
  }
  // The formatted text goes straight to GpibWrite through buf, not through spa::write and
  // FormatCommand.
  FormatInto(buf, spa::command(t->fmt, trace));
  return GpibWrite(spa->handle, func_name, buf) != 0 ? -1 : 0;
}

}  // namespace

int PresetSpa(SPAInstrument* spa) {
  spa::begin("PresetSpa:");
  return write_fixed(spa, spa::op_preset);
}

int ContinuousSweepSpa(SPAInstrument* spa) {
  spa::begin("PresetSpa:");
  return write_fixed(spa, spa::op_continuous);
}

int SetSpaVidAverage(SPAInstrument* spa, int count) {
  spa::begin("SetSpaVidAverage:");
  // The count is written first and averaging turned on after it; a family without a count command
  // sends neither.
  const char* c = cmd_of(spa, spa::op_vid_avg_count);
  if (!c) return 0;
  if (spa::write(spa, spa::command(c, count)) != 0) return -1;
  return write_fixed(spa, spa::op_vid_avg_on);
}

int SetSpaVidAverageOff(SPAInstrument* spa) {
  spa::begin("SetSpaVidAverageOff:");
  return write_fixed(spa, spa::op_vid_avg_off);
}

int SetSpaLogDetector(SPAInstrument* spa, int detector) {
  spa::begin("SetSpaLogDetector:");
  const char* c = cmd_of(spa, spa::op_detector);
  if (!c) return 0;
  // An unrecognised detector value gives an error popup and nothing is written.
  const char* word = spa::detector_word(detector);
  if (!word) return ErrorPopup("Error", StrPrintfC("%s Illegal detector value '%d'\n", func_name, detector));
  return spa::write(spa, spa::command(c, word));
}

int SetSpaPeakExcThresh(SPAInstrument* spa, double excursionDb, double thresholdDbm) {
  spa::begin("SetSpaPeakExcursion:");
  const char* exc = cmd_of(spa, spa::op_peak_excursion);
  // The threshold goes out only after a successful excursion write, and is skipped when the family
  // has no threshold command.
  if (!exc) return 0;
  if (spa::write(spa, spa::command(exc, excursionDb)) != 0) return -1;
  const char* thr = cmd_of(spa, spa::op_peak_threshold);
  return thr ? spa::write(spa, spa::command(thr, thresholdDbm)) : 0;
}

int SetSpaAttAuto(SPAInstrument* spa, int on) {
  spa::begin("SetSpaAttAuto:");
  return write_fixed(spa, on ? spa::op_att_auto_on : spa::op_att_auto_off);
}

int SetSpaAtten(SPAInstrument* spa, int db) {
  spa::begin("SetSpaAtten:");
  const char* c = cmd_of(spa, spa::op_atten);
  return c ? spa::write(spa, spa::command(c, db)) : 0;
}

int GetSpaAtten(SPAInstrument* spa, double* db) {
  spa::begin("GetSpaAtten:");
  return read_value(spa, spa::op_atten_query, db);
}

int SetSpaRefLevel(SPAInstrument* spa, double dbm) {
  spa::begin("SetSpaRefLevel:");
  const char* c = cmd_of(spa, spa::op_ref_level);
  return c ? spa::write(spa, spa::command(c, dbm)) : 0;
}

int GetSpaRefLevel(SPAInstrument* spa, double* dbm) {
  spa::begin("GetSpaAtten:");
  return read_value(spa, spa::op_ref_level_query, dbm);
}

int GetSpaSweepTime(SPAInstrument* spa, double* seconds) {
  spa::begin("GetSpaSweepTime:");
  return read_value(spa, spa::op_sweep_time_query, seconds);
}

int TriggerSpa(SPAInstrument* spa) {
  spa::begin("TriggerSpa:");
  const Family* f = spa::family_of(spa);
  // The trigger-wait command marks a family as able to sweep; the trigger write is optional, and
  // the wait's reply lands in the shared buf.
  if (!f || !f->cmd[spa::op_trigger_wait]) return 0;
  if (f->cmd[spa::op_trigger] && spa::write(spa, f->cmd[spa::op_trigger]) != 0) return -1;
  return spa::query(spa, f->cmd[spa::op_trigger_wait], buf);
}

int MultipleTriggerSpa(SPAInstrument* spa, int n) {
  spa::begin("MultipleTriggerSpa:");
  const Family* f = spa::family_of(spa);
  if (!f || !f->cmd[spa::op_trigger_wait]) return 0;
  const char* trigger = f->cmd[spa::op_trigger];
  // The count n is formatted into buf and sent with GpibWrite, followed by one trigger and one
  // wait for the averaged sweep.
  if (const char* avg = f->cmd[spa::op_average_count]) {
    // The sweeps are averaged in one triggered sweep.
    FormatInto(buf, spa::command(avg, n));
    if (GpibWrite(spa->handle, func_name, buf) != 0) return -1;
    if (spa::write(spa, trigger) != 0) return -1;
    return spa::query(spa, f->cmd[spa::op_trigger_wait], buf);
  }
  // multi_wait is preferred over trigger_wait for each loop pass; n of 0 or less sends nothing and
  // returns 0.
  const char* wait = f->cmd[spa::op_multi_wait] ? f->cmd[spa::op_multi_wait] : f->cmd[spa::op_trigger_wait];
  for (int k = 0; k < n; ++k) {
    if (trigger && spa::write(spa, trigger) != 0) return -1;
    if (spa::query(spa, wait, buf) != 0) return -1;
  }
  return 0;
}

int SetSpaMarker(SPAInstrument* spa, double mhz) {
  spa::begin("SetSpaMarker:");
  const char* x = cmd_of(spa, spa::op_marker_x);
  if (!x) return 0;
  // The marker is switched on before it is placed; a family without a marker-on command skips that
  // step silently.
  if (write_fixed(spa, spa::op_marker_on) != 0) return -1;
  return spa::write(spa, spa::command(x, mhz));
}

int GetSpaMarker(SPAInstrument* spa, double* dbm, double* mhz, int trigger) {
  spa::begin("GetSpaMarkerPeak:");
  return marker(spa, dbm, mhz, trigger, false);
}

int GetSpaMarkerPeak(SPAInstrument* spa, double* dbm, double* mhz, int trigger) {
  spa::begin("GetSpaMarkerPeak:");
  return marker(spa, dbm, mhz, trigger, true);
}

int GetSpaMarkerNextPeak(SPAInstrument* spa, double* dbm, double* mhz) {
  spa::begin("GetSpaMarkerNextPeak:");
  *dbm = spa::kNoReading;
  *mhz = spa::kNoReading;
  const Family* f = spa::family_of(spa);
  // Either command marks the family as able to do this; without a next-level query, the plain
  // marker-y level is read.
  if (!f || !(f->cmd[spa::op_next_peak] || f->cmd[spa::op_next_level_query])) return 0;
  if (f->cmd[spa::op_next_peak] && spa::write(spa, f->cmd[spa::op_next_peak]) != 0) return -1;
  return read_marker(spa, f->cmd[spa::op_next_level_query] ? spa::op_next_level_query : spa::op_marker_y_query, dbm,
                     mhz);
}

int ChangeMarkerType(SPAInstrument* spa, int markerType) {
  spa::begin("ChangeMarkerType:");
  const Family* f = spa::family_of(spa);
  if (!f) return 0;
  // A warning family shows its popup and returns -1 before any command, whatever markerType is.
  if (f->marker_type_warning) {
    spa::warning(f->marker_type_warning);
    return -1;
  }
  if (!f->cmd[spa::op_marker_normal]) return 0;
  // markerType is checked only for families that have the marker-normal command.
  if (markerType != 0 && markerType != 1)
    return ErrorPopup("Error", StrPrintfC("%s Illegal marker type '%d'\n", func_name, markerType));
  return write_fixed(spa, markerType == 0 ? spa::op_marker_normal : spa::op_marker_noise);
}

int ClearTrace(SPAInstrument* spa, int trace) {
  spa::begin("ClearTrace:");
  return trace_command(spa, &Family::clear_trace, trace);
}

int EnableMaxHold(SPAInstrument* spa, int trace) {
  spa::begin("EnableMaxHold:");
  return trace_command(spa, &Family::max_hold, trace);
}
