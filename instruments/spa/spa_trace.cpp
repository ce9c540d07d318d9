// Spectrum-analyzer trace reads and the measurements over them: peak with the overload
// warning, peak and minimum, the verified peak, the peak of a CW source, the phase-noise trace.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cwsource.h"
#include "phasenoise.h"
#include "spa.h"
#include "spa_block_steps.h"
#include "spa_steps.h"
#include "instrument_steps.h"
#include "spa_tables.h"
#include "text.h"
#include "userint.h"
#include "utility.h"

using spa::Family;
using spa::Trace;

namespace {

constexpr int kPointsWithoutBus = 601;
constexpr double kOverloadMarginDb = 1.0;
constexpr double kSourceSettleS = 0.3;
constexpr double kMarkerSettleS = 0.1;
constexpr double kNoPeak = 9999.0;

// One trace as read, before it goes to the caller's arrays.
struct Points {
  std::vector<double> levels;  // dBm
  std::vector<double> freqs;   // MHz
  int n = -1;                  // the point count, once the read knows it
};

// The family's refusal of a trace reply: its popup, -1.
int refuse_reply(const Trace& t, const std::string& why) {
  const char* title = t.format == spa::TraceFormat::real64_blocks ? "Fatal Error" : "Error";
  std::string text = StrPrintfC("%s Error reading trace data from %s: %s\n", func_name, t.family, why.c_str());
  FormatInto(msg_string2, text);
  return ErrorPopup(title, text);
}

// Frequencies of n points evenly from start to stop (Hz), in MHz.
void spread(double start, double stop, int n, std::vector<double>* f) {
  f->resize(static_cast<std::size_t>(n));
  const double step = n > 1 ? (stop - start) / (n - 1) : 0.0;
  for (int k = 0; k < n; ++k) (*f)[static_cast<std::size_t>(k)] = (start + k * step) / spa::kHzPerMHz;
}

// The reply buffers of the trace reads, kept from one read to the next (the driver's
// operations are not reentrant).
std::vector<char>& block_buffer(int size) {
  static std::vector<char> b;
  if (b.size() < static_cast<std::size_t>(size)) b.resize(static_cast<std::size_t>(size));
  return b;
}

void keep_header(const spa::BlockHeader& h) {
  platform::copy_text(cBufferInfo, sizeof cBufferInfo, h.digits);
  lNumberBytes = static_cast<long>(h.length);
  iSize = static_cast<int>(h.length + h.digits.size() + 3);
}

// The SCPI block traces (444 and 902: the sweep's points; 440: 401 into the library's
// buffers) and the 932 text trace.
int scpi_trace(const SPAInstrument* spa, const Trace& t, Points* out) {
  int n = t.points;
  if (t.points_query) {
    double reported = 0.0;
    char reply[300];
    if (spa::query(spa, t.points_query, reply) != 0) return -1;
    reported = platform::text::leading_number(reply).value_or(0.0);
    if (!(reported >= t.min_points && reported <= t.max_points)) {
      DebugPrintf("%s refused %g sweep points (%d to %d)\n", func_name, reported, t.min_points, t.max_points);
      return -1;
    }
    n = static_cast<int>(reported);
  }
  out->n = n;
  double start = 0.0, stop = 0.0;
  // The start and stop must read as numbers (each refusal has its popup).
  if (spa::query_value(spa, t.start_query, &start) != 0 || spa::query_value(spa, t.stop_query, &stop) != 0)
    return -1;
  spa::write(spa, t.sweep);  // its result is not looked at
  if (spa::query(spa, t.sweep_wait, buf) != 0) return -1;
  if (spa::write(spa, t.data) != 0) return -1;
  DebugPrintf("%s reading trace data 1", func_name);

  const bool fixed = t.format == spa::TraceFormat::int32_block_fixed;
  char* into = fixed ? cResult : block_buffer(t.read_size).data();
  int got = 0;
  if (GpibReadBinChar(spa->handle, func_name, into, t.read_size, &got) != 0) return -1;
  const std::string_view bytes(into, static_cast<std::size_t>(std::clamp(got, 0, t.read_size)));

  if (t.format == spa::TraceFormat::text) {
    // A reply that fills the read without its line end goes on past it: its last value would be
    // read from its first characters.
    // The rest of it goes at the next write, as every reply not read to its end does.
    if (got >= t.read_size && bytes.back() != '\n') {
      return refuse_reply(t, StrPrintfC("the trace fills the %d bytes read without its end", t.read_size));
    }
    std::string why;
    auto v = spa::text_values(bytes, n, &why);
    if (!v) return refuse_reply(t, why);
    out->levels = std::move(*v);
  } else {
    std::string why;
    spa::BlockHeader h;
    auto data = spa::block_data(bytes, n, 4, static_cast<std::size_t>(t.capacity_bytes), &h, &why);
    if (!data) return refuse_reply(t, why);
    keep_header(h);
    spa::int32_le(*data, &out->levels);
    for (std::size_t k = 0; k < out->levels.size(); ++k) {
      if (fixed) dTraceArray[k] = static_cast<int>(out->levels[k]);
      out->levels[k] /= 1000.0;
    }
  }
  spread(start, stop, n, &out->freqs);
  return 0;
}

// One block of the 505, read in pieces: the '#', the digit count, the length digits, the data.
int ssa_block(const SPAInstrument* spa, const Trace& t, const char* query, int n, std::vector<double>* values) {
  char first[1] = {0};
  if (GpibQuery(spa->handle, func_name, query, first, 1) != 0) return -1;
  if (first[0] != '#') {
    std::string text = StrPrintfC("Header string began with %c, expected #\n", first[0]);
    FormatInto(msg_string, text);
    return ErrorPopup("Fatal Error", text);
  }
  std::string why;
  char d = 0;
  int got = 0;
  if (GpibReadBinChar(spa->handle, func_name, &d, 1, &got) != 0) return -1;
  auto digits = spa::digit_count(got == 1 ? d : '\0', &why);
  if (!digits) return refuse_reply(t, why);
  char length_text[9];
  if (GpibReadBinChar(spa->handle, func_name, length_text, *digits, &got) != 0) return -1;
  if (got != *digits) return refuse_reply(t, "the header is cut short");
  auto length = spa::length_of(std::string_view(length_text, static_cast<std::size_t>(got)), &why);
  if (!length) return refuse_reply(t, why);
  std::vector<char>& data = block_buffer(t.read_size);
  if (GpibReadBinChar(spa->handle, func_name, data.data(), t.read_size, &got) != 0) return -1;
  const std::size_t received = static_cast<std::size_t>(std::clamp(got, 0, t.read_size));
  if (!spa::block_fits(*length, received, n, 8, static_cast<std::size_t>(t.capacity_bytes), &why))
    return refuse_reply(t, why);
  spa::BlockHeader h;
  h.digits.assign(length_text, static_cast<std::size_t>(*digits));
  h.length = *length;
  keep_header(h);
  spa::float64_le(std::string_view(data.data(), *length), values);
  // Not-a-number or an infinity (IEEE's or SCPI's 9.91E37) would pass as a peak or be passed over.
  for (std::size_t k = 0; k < values->size(); ++k)
    if (bus::no_measurement((*values)[k]))
      return refuse_reply(t, StrPrintfC("value %zu of the trace is no number", k + 1));
  return 0;
}

int ssa_trace(SPAInstrument* spa, const Trace& t, Points* out) {
  if (TriggerSpa(spa) != 0) return -1;
  SetFuncName("MeasureSPATrace:");
  char reply[300];
  if (spa::query(spa, t.points_query, reply) != 0) return -1;
  const double reported = std::trunc(platform::text::leading_number(reply).value_or(0.0));
  if (!(reported >= t.min_points && reported <= t.max_points))
    return refuse_reply(t,
                        StrPrintfC("the analyzer reports %g points (%d to %d)", reported, t.min_points, t.max_points));
  const int n = static_cast<int>(reported);
  out->n = n;
  if (ssa_block(spa, t, t.data, n, &out->levels) != 0) return -1;
  if (ssa_block(spa, t, t.xdata, n, &out->freqs) != 0) return -1;
  for (double& f : out->freqs) f /= spa::kHzPerMHz;
  return 0;
}

// The 856 and 859 display words.
int legacy_trace(const SPAInstrument* spa, const Trace& t, Points* out) {
  const int n = t.points;
  out->n = n;
  double start = 0.0, stop = 0.0, ref = 0.0, scale = 0.0;
  if (spa::query_value(spa, t.start_query, &start) != 0 || spa::query_value(spa, t.stop_query, &stop) != 0 ||
      spa::query_value(spa, t.ref_query, &ref) != 0 || spa::query_value(spa, t.scale_query, &scale) != 0)
    return -1;
  char reply[300];
  if (spa::query(spa, t.sweep_wait, reply) != 0) return -1;
  if (spa::leading_int(reply) != 1) {
    spa::warning(StrPrintfC("%s Error during %s sweep\n", func_name, t.family));
    return -1;
  }
  if (spa::write(spa, t.data) != 0) return -1;
  std::vector<char>& words = block_buffer(t.read_size);
  int got = 0;
  if (bus::ReadBinByCount(spa->handle, func_name, words.data(), t.read_size, &got) < 0) return -1;
  if (got != 2 * n) {
    spa::warning(StrPrintfC("%s Error reading data from HP856X \n", func_name));
    return -1;
  }
  DebugPrintf("%s bytes read from 856X = %d\n", func_name, got);
  std::vector<int> w;
  spa::int16_be(std::string_view(words.data(), static_cast<std::size_t>(got)), &w);
  out->levels.resize(w.size());
  for (std::size_t k = 0; k < w.size(); ++k) out->levels[k] = ref + scale * t.divisions * (w[k] / t.top - 1.0);
  spread(start, stop, n, &out->freqs);
  return 0;
}

// Runs the trace read into local points; the caller's arrays are written only after it.
int read_trace(SPAInstrument* spa, const Family& f, Points* p) {
  switch (f.trace.format) {
    case spa::TraceFormat::int32_block:
    case spa::TraceFormat::int32_block_fixed:
    case spa::TraceFormat::text: return scpi_trace(spa, f.trace, p);
    case spa::TraceFormat::real64_blocks: return ssa_trace(spa, f.trace, p);
    case spa::TraceFormat::display_words: return legacy_trace(spa, f.trace, p);
    case spa::TraceFormat::none: break;
  }
  return -1;
}

// A trace into two zero-filled working arrays of the driver's capacity.
struct Work {
  std::vector<double> levels = std::vector<double>(SPA_MAX_TRACE_POINTS, 0.0);
  std::vector<double> freqs = std::vector<double>(SPA_MAX_TRACE_POINTS, 0.0);
  int n = 0;
};

// The largest (first of equal ones), its index, and the smallest.
struct Extremes {
  double peak = -999.0;
  double minimum = 999.0;
  int at = -1;
};
Extremes extremes(const Work& w) {
  Extremes e;
  for (i = 0; i < w.n; ++i) {
    const double v = w.levels[static_cast<std::size_t>(i)];
    if (v > e.peak) {
      e.peak = v;
      e.at = i;
    }
    if (v < e.minimum) e.minimum = v;
  }
  return e;
}

bool known(const SPAInstrument* spa) { return spa::known_family(spa) != nullptr; }

}  // namespace

int MeasureSPATrace(SPAInstrument* spa, double* levels, double* frequencies, int* points) {
  SetFuncName("MeasureSPATrace:");
  status = 0;
  if (!gGpib) {
    // The count alone: the caller's arrays may be sized to its family's trace.
    *points = kPointsWithoutBus;
    return 0;
  }
  if (spa->type == spa::kNone) return 0;
  const Family* f = spa::known_family(spa);
  if (!f || f->trace.format == spa::TraceFormat::none)
    return spa::refuse_quiet(spa::cannot_talk("MeasureSPATrace"));
  static Points p;  // its capacity is kept from one read to the next
  p.levels.clear();
  p.freqs.clear();
  p.n = -1;
  const int r = read_trace(spa, *f, &p);
  // The count is stored as soon as it is known; the arrays only with a whole trace.
  if (p.n >= 0) *points = std::min(p.n, SPA_MAX_TRACE_POINTS);
  if (r != 0) {
    status = -1;
    return -1;
  }
  const std::size_t n = std::min({p.levels.size(), p.freqs.size(), static_cast<std::size_t>(SPA_MAX_TRACE_POINTS)});
  std::copy_n(p.levels.begin(), n, levels);
  std::copy_n(p.freqs.begin(), n, frequencies);
  *points = static_cast<int>(n);
  return status;
}

int MeasureSPApeak(SPAInstrument* spa, double* peak) {
  Work w;
  if (!gGpib) return 0;
  SetFuncName("MeasureSPApeak:");
  *peak = kNoPeak;
  if (spa->type == spa::kNone) return 0;
  if (!known(spa)) return spa::refuse_quiet(spa::cannot_talk("MeasureSPApeak"));
  if (MeasureSPATrace(spa, w.levels.data(), w.freqs.data(), &w.n) < 0) return -1;
  *peak = extremes(w).peak;
  DebugPrintf("MesaureSPApeak: peak trace value = %.2f\n", *peak);
  if (!(*peak < spa->maxInput - kOverloadMarginDb)) {
    FormatInto(buf,
               "MeasureSPApeak: input power excedes max recommended power for Spectrum\nAnalyzer.Shut down all rf "
               "power or Spectrum Analyzer may be damaged\n");
    if (debug) std::fputs(buf, stdout);
    MessagePopup("WARNING", buf);
    status = -99;
  }
  return status;
}

namespace {

// Steps 1 and 2 of the peak-and-minimum measurements.
int freq_ampl(SPAInstrument* spa, double* peak, double* minimum, double* peakMHz, Work* w, const std::string& refusal) {
  *peak = kNoPeak;
  *peakMHz = 0.0;
  if (spa->type == spa::kNone) return 1;
  if (!known(spa)) return spa::refuse_quiet(refusal);
  status = 0;
  if (MeasureSPATrace(spa, w->levels.data(), w->freqs.data(), &w->n) < 0) return -1;
  Extremes e = extremes(*w);
  *peak = e.peak;
  *minimum = e.minimum;
  if (e.at >= 0) *peakMHz = w->freqs[static_cast<std::size_t>(e.at)];
  return 0;
}

}  // namespace

int MeasureSPAFreqAmpl(SPAInstrument* spa, double* peak, double* minimum, double* peakMHz) {
  Work w;
  SetFuncName("MeasureSPAFreqAmpl:");
  int st = freq_ampl(spa, peak, minimum, peakMHz, &w, "MeasureSPAFreqAmpl: Software cannot talk to this instrument\n");
  if (st == 1) return 0;
  if (st != 0) return -1;
  DebugPrintf("MeasureSPAFreqAmpl: peak of raw array = %.3f at freq = %fMhz\n", *peak, *peakMHz);
  DebugPrintf("MeasureSPAFreqAmpl: peak trace value = %.2f\n", *peak);
  return status;
}

int MeasureSPAFreqAmplVerifyFreq(SPAInstrument* spa, double* peak, double* minimum, double* peakMHz,
                                 double expectedMHz, int* verified, int bins) {
  Work w;
  SetFuncName("MeasureSPAFreqAmplVerifyFreq:");
  const std::string label = func_name;
  int st = freq_ampl(spa, peak, minimum, peakMHz, &w,
                     StrPrintfC("%s Software cannot talk to this instrument\n", label.c_str()));
  if (st == 1) return 0;
  if (st != 0) return -1;
  DebugPrintf("%s peak of raw array = %.3f at freq = %fMhz\n", label.c_str(), *peak, *peakMHz);
  const int n = w.n;
  const double interval = n > 1 ? (w.freqs[static_cast<std::size_t>(n - 1)] - w.freqs[0]) / (n - 1) : 0.0;
  if (std::fabs(*peakMHz - expectedMHz) < bins * interval) {
    *verified = 1;
  } else {
    double markerMHz = -999.0, level = -999.0, start = 0.0, stop = 0.0;
    const int marked = SetSpaMarkerFreqandRead(spa, expectedMHz, &markerMHz, &level);
    Delay(kMarkerSettleS);
    const int spanned = GetSPAStartStopfreq(spa, &start, &stop);
    SetFuncName(label.c_str());
    const double one = n > 1 ? (stop - start) / (n - 1) : 0.0;
    // Only a marker that was read, over a span that was read, can verify the peak.
    *verified = 0;
    if (marked == 0 && spanned == 0 && markerMHz != -999.0 && std::fabs(markerMHz - expectedMHz) < one) {
      *verified = 1;
      *peak = level;
      *peakMHz = markerMHz;
    }
    status = 0;
  }
  DebugPrintf("%s peak trace value = %.2f freq = %.4f\n", label.c_str(), *peak, *peakMHz);
  return status;
}

int MeasureSPAPhaseNoiseTrace(SPAInstrument* spa, double* offsets, double* levels, char* units, int* points) {
  SetFuncName("MeasureSPAPhaseNoiseTrace:");
  status = 0;
  if (!gGpib) return 0;
  if (spa->type == spa::kNone) return 0;
  const Family* f = spa::known_family(spa);
  if (!f || !f->phase_noise_trace)
    return spa::refuse_quiet(spa::cannot_talk("MeasureSPATrace"));
  PhaseNoiseInstrument pn{};
  pn.handle = spa->handle;
  pn.type = spa->type;
  status = GetPhaseNoiseTrace(&pn, offsets, levels, units, points);
  return status;
}

int GetSPApeak(CWSourceInstrument* src, SPAInstrument* spa, double mhz, double dbm, int, int, int, double* peak) {
  if (SetSPAfreq(spa, mhz) < 0)
    return ErrorPopup("Error", "GetSPApeak: Error setting frequency value on spectrum analyzer\n");
  auto fail = [](const std::string& text) {
    FormatInto(buf, text);
    return ErrorPopup("Error", text);
  };
  if (SetCWFreq(src, mhz) < 0) return fail(StrPrintfC("GetSPApeak: freq  %.3f MHz \n", mhz));
  if (SetCWPower(src, dbm) < 0) return fail(StrPrintfC("GetSPApeak: Error trying to set  %.3f db \n", dbm));
  if (CWState(src, 1) < 0) return fail("GetSPApeak: Error enabling source\n");
  Delay(kSourceSettleS);
  double measured = 0.0;
  // A failed or overloaded measurement leaves the source on, as it is, for the caller to see.
  if (MeasureSPApeak(spa, &measured) < 0) return -1;
  *peak = measured;
  CWState(src, 0);
  return 0;
}
