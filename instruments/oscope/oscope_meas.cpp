// Oscilloscope measurements, statistics, markers and thresholds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "oscope_steps.h"
#include "text.h"
#include "utility.h"

using oscope::cmd;
using oscope::Family;
using oscope::kUs;
using oscope::Operation;

namespace {

// Every MeasOscope result is clamped to plus or minus this value.
constexpr double kMeasLimit = 999999.0; // MeasOscope's range
constexpr double kStatLimit = 999.0;    // the first five statistics
// The reply's length is checked against this before any parsing, and a shorter reply fails with
// -1.
constexpr std::size_t kMinResults = 48; // a shorter results reply holds no statistics
// The caller's name buffer must hold this many bytes; the copied name is cut to one less to leave
// room for the terminator.
constexpr std::size_t kNameRoom = 300;  // GetOscopeStatistics' name buffer

// A measurement that is one query (after a command that selects it, where there is one).
template <class... Args>
int measure(OscopeInstrument* scope, Operation op, oscope::Cmd select, oscope::Cmd query, double* value,
            Args... args) {
  // Without extra arguments, select is ignored and the query is sent as it stands; this is the
  // path MeasOscopeVpp takes. With arguments, c_count as select means the query alone is sent,
  // with the same arguments formatted into it.
  int result = 0;
  const Family* f = oscope::begin(scope, op, &result);
  if (!f) return result;
  if constexpr (sizeof...(Args) == 0) {
    return oscope::query_number(scope, func_name, cmd(f, query), value);
  } else {
    if (select != oscope::c_count && oscope::write(scope, func_name, StrPrintfC(cmd(f, select), args...)) != 0)
      return -1;
    return oscope::query_number(scope, func_name, StrPrintfC(cmd(f, query), args...), value);
  }
}

// The two-source measurements: the edge definition, then MeasOscope on "<source1>,<source2>".
int two_sources(OscopeInstrument* scope, Operation op, oscope::Cmd define, const char* edge1, const char* edge2,
                const char* source1, const char* source2, const char* measurement, double* value) {
  // The edges are defined first and MeasOscope then reads the measurement, so the definition
  // always comes first. A family without the define command gets the rule's refusal popup.
  // Example: "CHAN1" and "CHAN2" become "CHAN1,CHAN2"; commas pass text_ok.
  int result = 0;
  const Family* f = oscope::begin(scope, op, &result);
  if (!f) return result;
  if (!cmd(f, define)) return UnknownModel(UnknownModelForm::model_update, oscope::rule(op).refusal);
  if (!oscope::text_ok(func_name, source1) || !oscope::text_ok(func_name, source2)) return -1;
  if (oscope::write(scope, func_name, StrPrintfC(cmd(f, define), edge1, edge2)) != 0) return -1;
  const std::string sources = std::string(source1) + "," + source2;
  return MeasOscope(scope, sources.c_str(), measurement, value);
}

int edge_options(OscopeInstrument* scope, Operation op, const char* (*edge_name)(int), const char* measurement,
                 const char* source1, const char* source2, double* value, int edge1, int edge2) {
  // Begins here as well, so that a type 0 or unknown record ends before the edge indexes are
  // checked; two_sources then begins again with the same rule. Index 0 names the rising or "+"
  // edge, 1 the falling or "-" edge, and any other index gets the popup.
  int result = 0;
  if (!oscope::begin(scope, op, &result)) return result;
  const char* e1 = edge_name(edge1);
  const char* e2 = edge_name(edge2);
  if (!e1) return oscope::bad_index(func_name, "edge", edge1);
  if (!e2) return oscope::bad_index(func_name, "edge", edge2);
  return two_sources(scope, op, oscope::c_define_edges, e1, e2, source1, source2, measurement, value);
}

// n numbers separated by commas from the start of text; false when they are not all there.
bool numbers(const char* text, double* out, int n) {
  // Example: "1.5,2,3" with n 3 gives 1.5, 2 and 3. A missing comma between two numbers fails, but
  // text after the last number is ignored.
  std::string_view rest = text;
  for (int k = 0; k < n; ++k) {
    std::size_t used = 0;
    std::optional<double> v = platform::text::leading_number(rest, &used);
    if (!v) return false;
    out[k] = *v;
    rest.remove_prefix(used);
    if (k + 1 < n) {
      if (rest.empty() || rest.front() != ',') return false;
      rest.remove_prefix(1);
    }
  }
  return true;
}

}  // namespace

int MeasOscopeVpp(OscopeInstrument* scope, double* volts) {
  return measure(scope, oscope::o_vpp, oscope::c_count, oscope::c_vpp_q, volts);
}

int MeasOscopeChanVpp(OscopeInstrument* scope, int channel, double* volts) {
  return measure(scope, oscope::o_chan_vpp, oscope::c_chan_vpp, oscope::c_chan_vpp_q, volts, channel);
}

int MeasOscopeChanVave(OscopeInstrument* scope, int channel, double* volts) {
  return measure(scope, oscope::o_chan_vave, oscope::c_vav, oscope::c_vav_q, volts, channel);
}

int MeasOscopeDeltaPhase(OscopeInstrument* scope, int channel1, int channel2, double* degrees) {
  return measure(scope, oscope::o_delta_phase, oscope::c_phase, oscope::c_phase_q, degrees, channel1, channel2);
}

int MeasOscopeRise(OscopeInstrument* scope, int channel, double* seconds) {
  return measure(scope, oscope::o_rise, oscope::c_count, oscope::c_rise_q, seconds, channel);
}

int MeasOscopeFall(OscopeInstrument* scope, int channel, double* seconds) {
  return measure(scope, oscope::o_fall, oscope::c_count, oscope::c_fall_q, seconds, channel);
}

int MeasOscopeFreq(OscopeInstrument* scope, int channel, double* mhz) {
  // MeasOscopeFreq leaves *mhz untouched when begin ends the call early or the bus is off, because
  // hz then stays NAN. Example: 2500000 Hz is stored as 2.5.
  double hz = NAN;  // stays NAN unless a frequency was read
  int result = measure(scope, oscope::o_freq, oscope::c_count, oscope::c_freq_q, &hz, channel);
  if (result == 0 && !std::isnan(hz)) *mhz = hz / 1e6;
  return result;
}

int MeasOscope(OscopeInstrument* scope, const char* sources, const char* measurement, double* value) {
  // begin is told not to set func_name, so this label is passed only to the bus calls.
  const char* label = oscope::rule(oscope::o_meas).label;
  int result = 0;
  const Family* f = oscope::begin(scope, oscope::o_meas, &result, false);
  if (!f) return result;
  if (!oscope::text_ok(label, measurement) || !oscope::text_ok(label, sources)) return -1;
  if (oscope::write(scope, label, StrPrintfC(cmd(f, oscope::c_meas), measurement, sources)) != 0) return -1;
  // A short pause lies between selecting the measurement and querying it.
  Delay(0.05);
  double v = *value;  // with the bus off nothing is read: the caller's value, bounded
  if (oscope::query_number(scope, label, StrPrintfC(cmd(f, oscope::c_meas_q), measurement, sources), &v) != 0)
    return -1;
  *value = std::clamp(v, -kMeasLimit, kMeasLimit);
  return 0;
}

int MeasOscopeDeltaTime(OscopeInstrument* scope, const char* source1, const char* source2, double* seconds) {
  // Index 0 of the delta-edge table is the rising edge, used for both sources. Only families with
  // a c_define_rising command can take this path; any other gets the refusal popup.
  const char* rising = oscope::delta_edge_name(0);
  return two_sources(scope, oscope::o_delta_time, oscope::c_define_rising, rising, rising, source1, source2, "DELT",
                     seconds);
}

int MeasOscopeDeltaTimeOptions(OscopeInstrument* scope, const char* source1, const char* source2, double* seconds,
                               int edge1, int edge2) {
  return edge_options(scope, oscope::o_delta_time_options, oscope::delta_edge_name, "DELT", source1, source2, seconds,
                      edge1, edge2);
}

int MeasOscopeDelayOptions(OscopeInstrument* scope, const char* source1, const char* source2, double* seconds,
                           int edge1, int edge2) {
  return edge_options(scope, oscope::o_delay_options, oscope::delay_edge_name, "DEL", source1, source2, seconds,
                      edge1, edge2);
}

int GetOscopeStatistics(OscopeInstrument* scope, char* name, double* v1, double* v2, double* v3, double* v4,
                        double* v5, double* v6) {
  int result = 0;
  const Family* f = oscope::begin(scope, oscope::o_statistics, &result);
  if (!f) return result;
  // Pauses before the query, then reads the reply into the shared buf.
  Delay(0.05);
  if (GpibQuery(scope->handle, func_name, cmd(f, oscope::c_results_q), buf, sizeof buf) != 0) return -1;
  if (!gGpib) return 0;  // nothing read, nothing to clear: success, the outputs as they were
  if (std::strlen(buf) < kMinResults) return -1;
  // The text before the first comma is the name, and six numbers must follow it. Example:
  // "Vpp(1),..." puts the comma at offset 6, so the name is "Vpp(1)".
  const char* comma = std::strchr(buf, ',');
  double v[6];
  if (!comma || !numbers(comma + 1, v, 6)) {
    DebugPrintf("%s no statistics in the reply '%s'\n", func_name, platform::text::trim(buf).c_str());
    return -1;
  }
  const std::size_t n = std::min(static_cast<std::size_t>(comma - buf), kNameRoom - 1);
  std::memcpy(name, buf, n);
  name[n] = '\0';
  // Only the first five values are clamped to plus or minus 999; the sixth is passed through
  // unchanged.
  for (int k = 0; k < 5; ++k) v[k] = std::clamp(v[k], -kStatLimit, kStatLimit);
  double* out[6] = {v1, v2, v3, v4, v5, v6};
  for (int k = 0; k < 6; ++k) *out[k] = v[k];
  // The results are cleared only after a reply has parsed and every output has been written; a
  // failed parse leaves them on the instrument.
  if (oscope::write(scope, func_name, cmd(f, oscope::c_results_clear)) != 0) return -1;
  Delay(0.05);
  return 0;
}

int SetupOscopeMarker(OscopeInstrument* scope, int marker, int channel) {
  int result = 0;
  const Family* f = oscope::begin(scope, oscope::o_marker_setup, &result);
  if (!f) return result;
  // The marker number fills both the X and the Y slot of the state command, and then of the source
  // command.
  if (oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_marker_state), marker, marker)) != 0) return -1;
  return oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_marker_source), marker, marker, channel));
}

int SetOscopeXMarker(OscopeInstrument* scope, int marker, double seconds) {
  int result = 0;
  const Family* f = oscope::begin(scope, oscope::o_marker_x, &result);
  if (!f) return result;
  // Seconds become microseconds for the "%fus" command; for example 2e-6 s is sent as 2.000000us.
  return oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_marker_x), marker, seconds * kUs));
}

int GetOscopeYMarker(OscopeInstrument* scope, int marker, double* volts) {
  return measure(scope, oscope::o_marker_y, oscope::c_count, oscope::c_marker_y_q, volts, marker);
}

int SetOscopeThresholds(OscopeInstrument* scope, int channel, double upper, double middle, double lower) {
  int result = 0;
  const Family* f = oscope::begin(scope, oscope::o_thresholds, &result);
  if (!f) return result;
  // The channel is selected as the measurement source before the thresholds, so they apply to that
  // channel. Example: 90, 50, 10 are sent as "+90.0,+50.0,+10.0".
  if (oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_meas_source), channel)) != 0) return -1;
  return oscope::write(scope, func_name, StrPrintfC(cmd(f, oscope::c_thresholds), upper, middle, lower));
}
