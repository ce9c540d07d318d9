// Oscilloscope set-up: trigger, timebase, channels, acquisition, system mode and the vertical
// auto set-up.
#include <cmath>

#include "oscope_steps.h"
#include "scpi_opc.h"
#include "utility.h"

using oscope::cmd;
using oscope::Family;
using oscope::kUs;
using oscope::Operation;

namespace {

// The operations that write one command with values.
template <class... Args>
int one_command(OscopeInstrument* scope, Operation op, oscope::Cmd c, Args... args) {
  // With no values, the command is written exactly as the table holds it, without passing through
  // StrPrintfC.
  int result = 0;
  const Family* f = oscope::begin(scope, op, &result);
  if (!f) return result;
  if constexpr (sizeof...(Args) == 0)
    return oscope::write(scope, func_name, cmd(f, c));
  else
    return oscope::write(scope, func_name, StrPrintfC(cmd(f, c), args...));
}

// The operations that send a caller's text.
int text_command(OscopeInstrument* scope, Operation op, oscope::Cmd c, const char* text) {
  int result = 0;
  const Family* f = oscope::begin(scope, op, &result);
  if (!f) return result;
  // Checking the text before writing means a ';' cannot add a second command to the line.
  if (!oscope::text_ok(func_name, text)) return -1;
  return oscope::write(scope, func_name, StrPrintfC(cmd(f, c), text));
}

// The operations that send a name of a table.
int name_command(OscopeInstrument* scope, Operation op, oscope::Cmd c, const char* name, const char* what, int index) {
  int result = 0;
  const Family* f = oscope::begin(scope, op, &result);
  if (!f) return result;
  // A null name means the caller's index was outside its table; the popup shows that raw index.
  if (!name) return oscope::bad_index(func_name, what, index);
  return oscope::write(scope, func_name, StrPrintfC(cmd(f, c), name));
}

}  // namespace

int SetUpOscope(OscopeInstrument* scope, int channel, double trigLevel, int trigSource, int trigSlope,
                double chanScale, double timeScale, int reset) {
  SetFuncName(oscope::rule(oscope::o_setup).label);
  // Both indexes are checked before begin, so a bad slope or source raises its popup even when the
  // record is type 0 or unknown.
  const char* slope = oscope::trig_slope_name(trigSlope);
  if (!slope) return ErrorPopup("Error", StrPrintfC("SetOscopeTrig: Unknown trigger slope type - '%i'.\n", trigSlope));
  const char* source = oscope::trig_source_name(trigSource);
  if (!source)
    return ErrorPopup("Error", StrPrintfC("SetOscopeTrig: Unknown trigger source type - '%i'.\n", trigSource));
  int result = 0;
  // The label was set above, so begin leaves func_name alone.
  const Family* f = oscope::begin(scope, oscope::o_setup, &result, false);
  if (!f) return result;
  auto w = [&](const std::string& c) { return oscope::write(scope, func_name, c) == 0; };
  // The reset comes first so that it cannot wipe the settings written after it. The chain below
  // stops at the first failed write and returns -1.
  if (reset && !w(cmd(f, oscope::c_reset))) return -1;
  // Families flagged level_names_source take the trigger source name before the level, for example
  // "CHAN1, 0.500"; the others take only the level.
  const std::string level = f->level_names_source ? StrPrintfC(cmd(f, oscope::c_setup_level), source, trigLevel)
                                                  : StrPrintfC(cmd(f, oscope::c_setup_level), trigLevel);
  if (!w(level) || !w(StrPrintfC(cmd(f, oscope::c_setup_slope), slope)) ||
      !w(StrPrintfC(cmd(f, oscope::c_setup_source), source)) ||
      !w(StrPrintfC(cmd(f, oscope::c_setup_time_scale), timeScale)) ||
      !w(StrPrintfC(cmd(f, oscope::c_setup_chan_scale), channel, chanScale)) ||
      !w(StrPrintfC(cmd(f, oscope::c_setup_chan_display), channel)))
    return -1;
  return 0;
}

int OscopeClearDisplay(OscopeInstrument* scope) {
  return one_command(scope, oscope::o_clear_display, oscope::c_clear_display);
}

int OscopeTimebaseDelay(OscopeInstrument* scope, double seconds) {
  // Seconds become microseconds; for example 1e-3 s is sent as 1000.000000us.
  return one_command(scope, oscope::o_timebase_delay, oscope::c_timebase_delay, seconds * kUs);
}

int OscopeTimebaseReference(OscopeInstrument* scope, int reference) {
  return name_command(scope, oscope::o_timebase_reference, oscope::c_timebase_reference,
                      oscope::timebase_reference_name(reference), "timebase reference", reference);
}

int OscopeTrigSlope(OscopeInstrument* scope, int slope) {
  return name_command(scope, oscope::o_trig_slope, oscope::c_trig_slope, oscope::trig_slope_name(slope),
                      "trigger slope type", slope);
}

int OscopeTrigSource(OscopeInstrument* scope, const char* source) {
  return text_command(scope, oscope::o_trig_source, oscope::c_trig_source, source);
}

int OscopeTrigSweep(OscopeInstrument* scope, const char* sweep) {
  return text_command(scope, oscope::o_trig_sweep, oscope::c_trig_sweep, sweep);
}

int OscopeTrigCoupling(OscopeInstrument* scope, const char* coupling) {
  return text_command(scope, oscope::o_trig_coupling, oscope::c_trig_coupling, coupling);
}

int OscopeTimeScale(OscopeInstrument* scope, double secondsPerDivision) {
  return one_command(scope, oscope::o_time_scale, oscope::c_time_scale, secondsPerDivision * kUs);
}

int OscopeAveraging(OscopeInstrument* scope, int count) {
  int result = 0;
  const Family* f = oscope::begin(scope, oscope::o_averaging, &result);
  if (!f) return result;
  // Only families whose table has this command choose the average acquisition type first; for the
  // rest the command is null and the step is skipped.
  if (cmd(f, oscope::c_acq_type_average) && oscope::write(scope, func_name, cmd(f, oscope::c_acq_type_average)) != 0)
    return -1;
  // A count of 1 or more turns averaging on, while 0 or less turns it off. The count itself is
  // sent either way.
  if (oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_acq_average), count >= 1 ? "ON" : "OFF")) != 0)
    return -1;
  return oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_acq_count), count));
}

int OscopeAutoscale(OscopeInstrument* scope) {
  int result = 0;
  const Family* f = oscope::begin(scope, oscope::o_autoscale, &result);
  if (!f) return result;
  if (oscope::write(scope, func_name, cmd(f, oscope::c_autoscale)) != 0) return -1;
  // The fixed two-second pause comes before ScpiOpComplete, whose answer becomes this call's
  // result.
  Delay(2.0);
  return ScpiOpComplete(scope->handle);
}

int OscopeImpedance(OscopeInstrument* scope, int channel, int impedance) {
  int result = 0;
  const Family* f = oscope::begin(scope, oscope::o_impedance, &result);
  if (!f) return result;
  const char* name = oscope::impedance_name(impedance);
  if (!name) return oscope::bad_index(func_name, "impedance", impedance);
  return oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_impedance), channel, name));
}

int OscopeMode(OscopeInstrument* scope, int mode) {
  int result = 0;
  const Family* f = oscope::begin(scope, oscope::o_mode, &result);
  if (!f) return result;
  const char* name = oscope::mode_name(mode);
  if (!name) return oscope::bad_index(func_name, "system mode", mode);
  if (oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_mode), name)) != 0) return -1;
  // After the mode change, the instrument is always reset.
  return oscope::write(scope, func_name, cmd(f, oscope::c_reset));
}

int OscopeTraceToMemory(OscopeInstrument* scope, int channel, int memory) {
  int result = 0;
  const Family* f = oscope::begin(scope, oscope::o_trace_to_memory, &result);
  if (!f) return result;
  // The memory's display is turned on before the channel's trace is saved into it.
  if (oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_wmem_display), memory)) != 0) return -1;
  return oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_wmem_save), memory, channel));
}

int SetOscopeChanCouplImped(OscopeInstrument* scope, int ac, int fifty, int channel) {
  int result = 0;
  const Family* f = oscope::begin(scope, oscope::o_couple_imped, &result);
  if (!f) return result;
  if (oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_chan_show), channel)) != 0) return -1;
  // ac wins over fifty: ac nonzero gives AC, ac 0 with fifty nonzero gives DC50, and both 0 give
  // DC.
  const oscope::Cmd input = ac ? oscope::c_chan_ac : fifty ? oscope::c_chan_dc50 : oscope::c_chan_dc;
  return oscope::write(scope, func_name, StrPrintfC(cmd(f, input), channel));
}

int OscopeAmplitudeScale(OscopeInstrument* scope, int channel, double voltsPerDivision) {
  return one_command(scope, oscope::o_amp_scale, oscope::c_amp_scale, channel, voltsPerDivision);
}

int OscopeAmplitudeOffset(OscopeInstrument* scope, int channel, double volts) {
  return one_command(scope, oscope::o_amp_offset, oscope::c_amp_offset, channel, volts);
}

int OscopeAutoSetAmplitudeOffset(OscopeInstrument* scope, int channel) {
  int result = 0;
  if (!oscope::begin(scope, oscope::o_auto_offset, &result)) return result;
  // Each pass narrows the scale tenfold, through 2, 0.2, 0.02 and 0.002 V/div. The offset starts
  // at 2 V, and each measured channel average becomes the offset written on the next pass.
  double offset = 2.0;
  for (i = 0; i < 4; ++i) {
    const double scale = 2.0 / std::pow(10.0, i);
    if (OscopeAmplitudeScale(scope, channel, scale) != 0) return -1;
    if (OscopeAmplitudeOffset(scope, channel, offset) != 0) return -1;
    if (MeasOscopeChanVave(scope, channel, &offset) != 0) return -1;
  }
  // The last average is not applied: the channel keeps the offset measured at the pass before.
  return 0;
}
