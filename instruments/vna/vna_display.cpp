// Network-analyzer trace memory, trace math, the marker, single sweeps of a parameter and the
// PNA-X custom measurements.
#include <string>

#include "vna.h"
#include "vna_steps.h"
#include "vna_tables.h"

using vna::Family;

namespace {

// The legacy trace commands: a failed write is -999.
int trace_command(VnaInstrument* vna, vna::Steps Family::*which) {
  // The pointer-to-member picks which step list of the family table runs (trace_memory, trace_data
  // or trace_ddm); an unknown family or unknown steps give the CannotTalk result.
  const Family* f = vna::FamilyOf(vna);
  if (!f || !(f->*which).known) return vna::CannotTalk();
  vna::Values v;
  return vna::Run(vna, (f->*which).steps, v) == 0 ? 0 : -999;
}

// The PNA-X operations: false (after the popup, *result -1) for another family; true to go on.
bool pna_x(VnaInstrument* vna, const char* label, int* result) {
  SetFuncName(label);
  *result = 0;
  // With no bus or no analyzer the caller gets 0 and nothing is sent.
  if (!gGpib || vna->type == vna::kNoAnalyzer) return false;
  const Family* f = vna::FamilyOf(vna);
  if (f && f->pna_x) return true;
  *result = vna::VnaError(StrPrintfC("%s: This function is only applicable to PNA-X.\n", func_name));
  return false;
}

}  // namespace

// Begin failing or gGpib 0 returns 0 without talking to the analyzer.
int SaveTraceInMemory(VnaInstrument* vna) {
  if (!vna::Begin(vna, "SaveTraceInMemory:") || !gGpib) return 0;
  return trace_command(vna, &Family::trace_memory);
}

int TraceMath(VnaInstrument* vna, int mode) {
  if (!vna::Begin(vna, "TraceMath:") || !gGpib) return 0;
  const Family* f = vna::FamilyOf(vna);
  // Checked before the mode test, so a family without trace steps gets CannotTalk for any mode.
  if (!f || !f->trace_data.known) return vna::CannotTalk();
  if (mode == 0) return trace_command(vna, &Family::trace_data);
  if (mode == 1) return trace_command(vna, &Family::trace_ddm);
  return 0;
}

double SetAndReadMarker(VnaInstrument* vna, double mhz) {
  if (!vna::Begin(vna, "SetAndReadMarker:") || !gGpib) return 0.0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || !f->marker.set.known) {
    vna::CannotTalk();
    // Unknown families return -999.99 here; a failed run returns the family's own marker.failed
    // value instead.
    return -999.99;
  }
  vna::Values v;
  v.freq = mhz;
  if (vna::Run(vna, f->marker.set.steps, v) != 0) return f->marker.failed;
  // The reply may hold several comma-separated values; only the first is read, so "-3.2,0" gives
  // -3.2.
  return vna::ReplyNumber(v.reply.substr(0, v.reply.find(',')));
}

int TakeSweep(VnaInstrument* vna, int parameter, int format) {
  if (!vna::Begin(vna, "TakeSweep:") || !gGpib) return 0;
  if (parameter < 0 || parameter > 3)
    return vna::VnaError(StrPrintfC("%s Illegal sparameter index (%d)\n", func_name, parameter));
  if (format < 0 || format > 1) return vna::VnaError(StrPrintfC("%s Illegal format index (%d)\n", func_name, format));
  vna::Values v;
  // Both indexes were range-checked above, so these table lookups stay inside kParamNames and
  // kFormats.
  v.name = vna::kParamNames[parameter];
  v.format = vna::kFormats[format];
  return vna::RunSteps(vna, &Family::take_sweep, v);
}

int SetPnaXCustomMeasTrace(VnaInstrument* vna, int measurement_class, const char* name, int unused) {
  (void)unused;
  int result = 0;
  if (!pna_x(vna, "SetPnaXCustomMeasTrace:", &result)) return result;
  if (measurement_class < 0 || measurement_class > 4)
    return vna::VnaError(StrPrintfC("%s Illegal measurement class index (%d)\n", func_name, measurement_class));
  // A refused name gets the BadName popup before anything reaches the analyzer.
  if (!vna::NameOk(name, true)) return vna::BadName();
  vna::Values v;
  v.name = name;
  v.name2 = vna::kMeasurementClasses[measurement_class];
  if (vna::Run(vna, vna::kCustomDefine, v) != 0) return -1;
  // customTraces is raised only after the define succeeds, and before the feed, so the first trace
  // is fed with index 1.
  v.index = ++vna->customTraces;
  return vna::Run(vna, vna::kCustomFeed, v);
}

int GetPnaXCustomMeasTrace(VnaInstrument* vna, float* storage, const char* name, int points, int trigger) {
  int result = 0;
  if (!pna_x(vna, "GetPnaXCustomMeasTrace:", &result)) return result;
  vna::Values v;
  if (vna::Run(vna, vna::kCustomRead, v) != 0) return -1;
  if (trigger) {
    // A triggered sweep gets a 20000 timeout, set back to 10000 after the sweep returns 0.
    GpibTimeout(vna->handle, 20000);
    if (TrigSweepPna(vna) != 0) return -1;
    GpibTimeout(vna->handle, 10000);
  }
  return GetOneSparam(vna, name, storage, points) == 0 ? 0 : -1;
}

int SetPnaXCustomMeasurementClass(VnaInstrument* vna, int measurement_class, int averaging, int bandwidth,
                                  int gain) {
  int result = 0;
  if (!pna_x(vna, "SetUpPnaXMeasurementClass:", &result)) return result;
  // Only class 1, the noise-figure class, has a set-up; any other class returns 0 with nothing
  // sent.
  if (measurement_class != 1) return 0;
  vna::Values v;
  if (vna::Run(vna, vna::kNoiseClassStart, v) != 0) return -1;
  // Each trace goes through SetPnaXCustomMeasTrace, so each one raises customTraces and resets
  // func_name to that function's label.
  for (const char* trace : vna::kNoiseTraces)
    if (SetPnaXCustomMeasTrace(vna, 1, trace, 0) != 0) return -1;
  // Averaging turns on only for a factor above 1: 1 gives off with factor 1, 16 gives on with
  // factor 16.
  v.state = averaging > 1 ? 1 : 0;
  v.factor = averaging;
  v.bandwidth = bandwidth;
  v.gain = gain;
  return vna::Run(vna, vna::kNoiseClassEnd, v);
}
