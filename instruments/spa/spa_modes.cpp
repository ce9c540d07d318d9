// Spectrum-analyzer phase-noise mode (log plot), I/Q waveform measurement and alignment.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "spa.h"
#include "spa_steps.h"
#include "spa_tables.h"
#include "text.h"
#include "userint.h"

using spa::Family;

namespace {

// Used only by wait_long, for the "*OPC?" wait that follows a carrier search or a log-plot sweep.
constexpr int kLongTimeoutMs = 300000;  // carrier search, log-plot sweep
// Restored by wait_long only after a successful wait.
constexpr int kNormalTimeoutMs = 10000;
// Placed in *level before any check, so every early return leaves this value instead of a reading.
constexpr double kNoLevel = 99999.99;
// Converts the atan2 result from radians to degrees.
constexpr double kDegPerRad = 57.29577951308232;

// The row of the record when `has` says it knows the operation; otherwise nullptr after the
// popup refusal "<label>: Software cannot talk to this instrument\n" (the label ends in a
// colon already).
template <class Has>
const Family* family_or_popup(const SPAInstrument* spa, Has has) {
  const Family* f = spa::family_of(spa);
  if (f && has(*f)) return f;
  // The popup's result is dropped; callers turn the nullptr into -1.
  spa::refuse_popup(StrPrintfC("%s: Software cannot talk to this instrument\n", func_name));
  return nullptr;
}

// Stops at the first failed write and leaves the earlier commands applied; an empty list returns
// 0.
int write_all(const SPAInstrument* spa, const std::vector<const char*>& commands) {
  for (const char* c : commands)
    if (spa::write(spa, c) != 0) return -1;
  return 0;
}

// Raises the time-out, waits with "*OPC?" into `reply`, and restores the normal time-out once
// the wait is over; a failed wait leaves the long time-out on the session.
int wait_long(const SPAInstrument* spa, char (&reply)[300]) {
  GpibTimeout(spa->handle, kLongTimeoutMs);
  if (spa::query(spa, "*OPC?", reply) != 0) return -1;
  GpibTimeout(spa->handle, kNormalTimeoutMs);
  return 0;
}

}  // namespace

int SetSPA_Mode(SPAInstrument* spa, int mode) {
  SetFuncName("SetSPA_Mode:");
  if (spa->type == spa::kNone) return 0;
  // The family check comes before the mode check, so an unsupported family gets its popup even
  // when the mode is also illegal.
  const Family* f = family_or_popup(spa, [](const Family& x) { return !x.pn.mode_sa.empty(); });
  if (!f) return -1;
  if (mode != SPA_MODE_SA && mode != SPA_MODE_PHASE_NOISE) {
    FormatInto(buf, StrPrintfC("%s: Illegal Spectrum Analyzer Mode '%d'\n", func_name, mode));
    return ErrorPopup("Error", buf);
  }
  // An empty mode_pn list writes nothing and returns 0.
  return write_all(spa, mode == SPA_MODE_SA ? f->pn.mode_sa : f->pn.mode_pn);
}

int SetSPA_PN_Carrier_Freq(SPAInstrument* spa, double mhz) {
  SetFuncName("SetSPA_PN_Carrier_Freq:");
  if (spa->type == spa::kNone) return 0;
  const Family* f = family_or_popup(spa, [](const Family& x) { return x.pn.carrier != nullptr; });
  if (!f) return -1;
  if (spa::write(spa, spa::command(f->pn.carrier, mhz)) != 0) return -1;
  // The carrier search can take long, so the "*OPC?" that follows runs under the long time-out,
  // with its reply in the shared buf.
  if (spa::write(spa, f->pn.carrier_search) != 0) return -1;
  return wait_long(spa, buf);
}

int SetSPA_PN_Offset_Start_Stop(SPAInstrument* spa, double startKHz, double stopKHz) {
  SetFuncName("SetSPA_PN_Offset_Start_Stop:");
  if (spa->type == spa::kNone) return 0;
  const Family* f = family_or_popup(spa, [](const Family& x) { return x.pn.offset_start != nullptr; });
  if (!f) return -1;
  if (spa::write(spa, spa::command(f->pn.offset_start, startKHz)) != 0) return -1;
  // Both offsets are sent in kHz; stop is written only after start succeeds, and its result is
  // returned as is.
  return spa::write(spa, spa::command(f->pn.offset_stop, stopKHz));
}

int SetSPA_PN_Ref_Lev(SPAInstrument* spa, double level) {
  SetFuncName("SetSPA_PN_Ref_Lev:");
  if (spa->type == spa::kNone) return 0;
  const Family* f = family_or_popup(spa, [](const Family& x) { return x.pn.ref_level != nullptr; });
  if (!f) return -1;
  return spa::write(spa, spa::command(f->pn.ref_level, level));
}

// *done is cleared before any check, so every early return, including a sweep_known family without
// sweep_restart, reports 0.
int Trig_SPA_PN_Sweep(SPAInstrument* spa, int* done) {
  SetFuncName("Trig_SPA_PN_Sweep:");
  *done = 0;
  if (spa->type == spa::kNone) return 0;
  const Family* f = family_or_popup(spa, [](const Family& x) { return x.pn.sweep_known; });
  if (!f) return -1;
  if (!f->pn.sweep_restart) return 0;
  if (spa::write(spa, f->pn.sweep_restart) != 0) return -1;
  char reply[300];
  if (wait_long(spa, reply) != 0) return -1;
  *done = spa::leading_int(reply);
  return 0;
}

int SetSPA_PN_Mark_and_Read(SPAInstrument* spa, double offsetKHz, double* level) {
  SetFuncName("SetSPA_PN_Mark_and_Read:");
  *level = kNoLevel;
  if (spa->type == spa::kNone) return 0;
  const Family* f = family_or_popup(spa, [](const Family& x) { return x.pn.marker_x != nullptr; });
  if (!f) return -1;
  // The marker mode command is optional and goes before the marker is placed.
  if (f->pn.marker_mode && spa::write(spa, f->pn.marker_mode) != 0) return -1;
  if (spa::write(spa, spa::command(f->pn.marker_x, offsetKHz)) != 0) return -1;
  double v = 0.0;
  if (spa::query_value(spa, f->pn.marker_y, &v) != 0) return -1;
  *level = v;
  return 0;
}

// An unknown family returns 0 without writing; the waveform commands carry a fixed label, not
// func_name.
int SetupSpaPhaseMeasurment(SPAInstrument* spa) {
  const Family* f = spa::family_of(spa);
  if (!f) return 0;
  for (const char* c : f->pn.waveform)
    if (GpibWrite(spa->handle, "SetupSpaPhaseMeasurment", c) != 0) return -1;
  return 0;
}

int GetSpaVector(SPAInstrument* spa, double* magnitude, double* phaseDeg) {
  const Family* f = spa::family_of(spa);
  if (!f || !f->pn.vector_query) return 0;
  char reply[300];
  if (GpibQuery(spa->handle, "GetSpaVector", f->pn.vector_query, reply, sizeof reply) != 0) return -1;
  // Without GPIB the reply is not parsed and both outputs keep their values, with 0 returned.
  if (!gGpib) return 0;
  // "I,Q": a reply without the pair has no level to give (the logarithm of nothing).
  std::size_t used = 0;
  // The reply must be "I,Q" with a comma right after I; e.g. "3,4" gives a hypot of 5, so a
  // magnitude of 20*log10(5)+10 ≈ 23.98 and a phase of atan2(4,3) ≈ 53.13 degrees.
  auto in_phase = platform::text::leading_number(reply, &used);
  if (!in_phase || reply[used] != ',') return -1;
  auto quadrature = platform::text::leading_number(reply + used + 1);
  if (!quadrature) return -1;
  const double mag = std::hypot(*in_phase, *quadrature);
  // Written as !(mag > 0) so that NaN is rejected as well as 0, where log10 would give minus
  // infinity.
  if (!(mag > 0.0)) return -1;
  *magnitude = 20.0 * std::log10(mag) + 10.0;
  *phaseDeg = std::atan2(*quadrature, *in_phase) * kDegPerRad;
  return 0;
}

int AlignSPA(SPAInstrument* spa) {
  // The global status receives the popup's answer, and a zero answer returns 0 with nothing sent.
  status = ConfirmPopup("Confirm",
                        "Would you like to cal (align) the spectrum analyzer?\nYou will need a Type Nm to BNCf adapter "
                        "and a short BNCm\nto BNCm cable ( HP part no. 8120-2682 or equiv)\nCal will take about 5-10 "
                        "minutes\n");
  if (!status) return 0;
  MessagePopup("Action",
               "Attach cable from reference port to input port\non spectrum analyzer front panel. Click 'OK' to "
               "continue.\n");
  SetFuncName("AlignSPA:");
  const Family* f = spa::family_of(spa);
  // Without a family, 0 is returned after both popups and no command is sent.
  if (!f) return 0;
  return write_all(spa, f->pn.align);
}
