// Noise-figure frequencies, the frequency list read back, calibrations and measurements.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nfa.h"
#include "nfa_tables.h"
#include "nfa_steps.h"
#include "text.h"
#include "userint.h"
#include "utility.h"

namespace cmd = nfa::cmd;
namespace text = platform::text;
using nfa::in_range;

namespace {

// Shown only when the failing step was a reply without a usable number, not a failed query.
constexpr char kNoList[] = "Cannot get frequency list from Noise Figure Analyzer.\n";

// A number reply of a 300-character query, or nothing (a failed query, or no number).
std::optional<double> query_number(const NFAInstrument* nfa, const char* command, bool* failed) {
  char reply[300];
  *failed = nfa::query(nfa, command, reply, sizeof reply) != 0;
  if (*failed) return std::nullopt;
  return text::parse_number(text::trim_view(nfa::reply_text(reply)));
}

// The analyzer's frequencies (MHz), or nothing after a failure (shown, or a failed query).
std::optional<std::vector<double>> frequency_list(const NFAInstrument* nfa, int* count) {
  // With the bus off there is one point at 0 MHz, and no query is sent.
  if (!gGpib) {
    *count = 1;
    return std::vector<double>{0.0};
  }
  char reply[300];
  if (nfa::query(nfa, cmd::kFreqModeQuery, reply, sizeof reply) != 0) return std::nullopt;
  const std::string mode = text::trim(nfa::reply_text(reply));
  bool failed = false;
  // The shared flag holds the result of the last query_number call, so the popup follows the most
  // recent query only.
  auto no_list = [&]() -> std::optional<std::vector<double>> {
    if (!failed) ErrorPopup("Error", kNoList);
    return std::nullopt;
  };
  // A point count the analyzer reports: 1 to the most it measures.
  auto points = [&](const char* q) -> std::optional<int> {
    auto n = query_number(nfa, q, &failed);
    // The count is accepted only as a whole number from 1 to kMaxPoints: 11.0 passes, 2.5 or 0
    // fails; *count is set on acceptance, before the later queries, so a later failure leaves it
    // set.
    if (!n || *n != std::floor(*n) || *n < 1 || *n > cmd::kMaxPoints) return std::nullopt;
    *count = static_cast<int>(*n);
    return *count;
  };
  // rfind(x, 0) == 0 is a prefix test: any mode reply beginning with "FIX" counts as fixed.
  if (mode.rfind("FIX", 0) == 0) {
    auto hz = query_number(nfa, cmd::kFreqFixQuery, &failed);
    if (!hz) return no_list();
    *count = 1;
    // The reply is in Hz: 1.5e9 gives 1500 MHz.
    return std::vector<double>{*hz / 1e6};
  }
  if (mode.rfind("SWE", 0) == 0) {
    auto n = points(cmd::kPointsQuery);
    if (!n) return no_list();
    auto start = query_number(nfa, cmd::kStartQuery, &failed);
    if (!start) return no_list();
    auto stop = query_number(nfa, cmd::kStopQuery, &failed);
    if (!stop) return no_list();
    // One point is the start frequency.
    const double step = *n > 1 ? (*stop - *start) / (*n - 1) : 0.0;
    std::vector<double> mhz;
    for (int k = 0; k < *n; ++k) mhz.push_back((*start + step * k) / 1e6);
    return mhz;
  }
  if (mode.rfind("LIST", 0) == 0) {
    auto n = points(cmd::kListCountQuery);
    if (!n) return no_list();
    std::vector<char> data(cmd::kReplyRoom);
    // A failed list query returns with no popup; a reply that does not parse as n values shows the
    // popup.
    if (nfa::query(nfa, cmd::kListQuery, data.data(), static_cast<int>(data.size())) != 0) return std::nullopt;
    auto hz = nfa::parse_values(data.data(), *n);
    if (!hz) return no_list();
    for (double& f : *hz) f /= 1e6;
    return hz;
  }
  // A mode with none of the three prefixes shows the popup; the flag is still false because only
  // the mode query ran.
  return no_list();
}

// The results of a sweep: `points` values of each fetch into the arrays (a fetch that fails
// leaves its array as it was).
int fetch(const NFAInstrument* nfa, const char* label, double gain[], double nf[], int points) {
  // Row 0 holds the single-point queries, row 1 the array queries; column 0 fills nf and column 1
  // fills gain, so NF is fetched first and a failed gain fetch leaves nf already written.
  const char* queries[2][2] = {{cmd::kScalarNf, cmd::kScalarGain}, {cmd::kArrayNf, cmd::kArrayGain}};
  double* into[2] = {nf, gain};
  std::vector<char> reply(cmd::kReplyRoom);
  for (int k = 0; k < 2; ++k) {
    std::optional<std::vector<double>> v;
    std::string got;
    if (points == 1) {
      int n = 0;
      // The byte count read is used, clamped at 0, rather than the reply being taken as a
      // terminated string.
      if (GpibQueryCount(nfa->handle, func_name, queries[0][k], reply.data(), static_cast<int>(reply.size()), &n) != 0)
        return -1;
      got.assign(reply.data(), static_cast<std::size_t>(std::max(n, 0)));
      // With the bus off the query still runs, but the arrays are left untouched.
      if (!gGpib) continue;
      v = nfa::parse_values(got, 1);
    } else {
      if (nfa::query(nfa, queries[1][k], reply.data(), static_cast<int>(reply.size())) != 0) return -1;
      if (!gGpib) continue;
      got = reply.data();
      v = nfa::parse_values(got, points);
    }
    if (!v)
      return ErrorPopup("Error", StrPrintfC("%s unexpected measurement reply from NFA '%s'\n", label,
                                            nfa::shown(nfa::reply_text(got.c_str())).c_str()));
    for (int p = 0; p < points; ++p) {
      const double x = (*v)[static_cast<std::size_t>(p)];
      // Any value whose magnitude is beyond kValueLimitDb is stored as the out-of-range marker
      // instead.
      into[k][p] = std::fabs(x) > cmd::kValueLimitDb ? cmd::kValueOutOfRange : x;
    }
  }
  return 0;
}

int check_points(const char* label, double gain[], double nf[], int points) {
  // Null arrays are refused with the same point-count message.
  if (points < 1 || !gain || !nf)
    return ErrorPopup("Error", StrPrintfC("%s number of points must be at least 1 '%d'\n", label, points));
  return 0;
}

}  // namespace

// freqMode 1 uses start and stop, 0 uses centre and span; 2 passes the check but matches no
// branch, so only the status check runs.
int SetFrequencyNFA(NFAInstrument* nfa, int freqMode, int startMHz, int stopMHz, int points, int centreMHz,
                    int spanMHz) {
  const char* label = "SetFrequencyNFA:";
  SetFuncName(label);
  if (freqMode < 0 || freqMode > 2)
    return ErrorPopup("Error", std::string(label) + " unknown frequency mode.\n");
  std::vector<std::string> commands;
  // Equal start and stop, or a zero span, selects fixed mode at that whole-MHz frequency, e.g.
  // start = stop = 1000 sets fixed 1000 MHz.
  if (freqMode == 1 && startMHz == stopMHz) {
    commands = {cmd::kFreqModeFix, StrPrintfC(cmd::kFreqFixInt, startMHz)};
  } else if (freqMode == 1) {
    commands = {cmd::kFreqModeSweep, StrPrintfC(cmd::kFreqStart, startMHz), StrPrintfC(cmd::kFreqStop, stopMHz),
                StrPrintfC(cmd::kSweepPoints, points)};
  } else if (freqMode == 0 && spanMHz == 0) {
    commands = {cmd::kFreqModeFix, StrPrintfC(cmd::kFreqFixInt, centreMHz)};
  } else if (freqMode == 0) {
    commands = {cmd::kFreqModeSweep, StrPrintfC(cmd::kFreqCentre, centreMHz), StrPrintfC(cmd::kFreqSpan, spanMHz),
                StrPrintfC(cmd::kSweepPoints, points)};
  }
  for (const std::string& c : commands)
    if (nfa::write(nfa, c) != 0) return -1;
  if (CheckStatusNFA(nfa) != 0) return ErrorPopup("Error", std::string(label) + " Error setting frequency on NFA\n");
  return 0;
}

int SetListFrequencyNFA(NFAInstrument* nfa, int count, double freqs[]) {
  const char* label = "SetListFrequencyNFA:";
  SetFuncName(label);
  if (count > 0 && !freqs) return ErrorPopup("Error", std::string(label) + " no frequency list\n");
  // A single frequency skips the range check and the list mode, then waits 0.1 s.
  if (count == 1) {
    if (SetSingleFrequencyNFA(nfa, freqs[0]) != 0) return -1;
    Delay(0.1);
    return 0;
  }
  // List mode is already set when the point-count check below refuses.
  if (nfa::write(nfa, cmd::kFreqModeList) != 0) return -1;
  // Built without a fixed limit: 401 frequencies of the "%f," form need more than 7000 characters.
  std::string list = cmd::kFreqList;
  int kept = 0;
  for (int k = 0; k < count; ++k) {
    // The limits come from identification (fmin, fmax); a frequency outside them is dropped with a
    // warning and does not count toward the 2 to 401 points.
    if (in_range(freqs[k], nfa->fmin, nfa->fmax)) {
      list += StrPrintfC("%f,", freqs[k] * 1e6);
      ++kept;
    } else {
      nfa::warning(StrPrintfC("%s Frequency = '%.4f' out of NFA range, omitting from freqlist\n", label, freqs[k]));
    }
  }
  // Drops the comma after the last kept frequency.
  list.pop_back();
  if (kept < cmd::kListMin || kept > cmd::kListMax)
    return ErrorPopup("Error", std::string(label) + " frequency list must be between 2 and 401 points\n");
  if (nfa::write(nfa, list, 0.1) != 0) return -1;
  return 0;
}

int SetSingleFrequencyNFA(NFAInstrument* nfa, double freqMHz) {
  SetFuncName("SetSingleFrequencyNFA:");
  if (nfa::write(nfa, cmd::kFreqModeFix) != 0) return -1;
  return nfa::write(nfa, StrPrintfC(cmd::kFreqFix, freqMHz));
}

int GetFrequencyListNFA(NFAInstrument* nfa, std::vector<double>& mhz) {
  SetFuncName("GetFrequencyListNFA:");
  // The point count is discarded; mhz is left unchanged when no list comes back.
  int n = 0;
  auto list = frequency_list(nfa, &n);
  if (!list) return -1;
  mhz = std::move(*list);
  return 0;
}

double* GetFrequencyListNFA(NFAInstrument* nfa, int* count) {
  SetFuncName("GetFrequencyListNFA:");
  int n = 0;
  auto list = frequency_list(nfa, &n);
  // On failure *count still gets what frequency_list set, which may be the accepted point count of
  // a sweep or list that failed later.
  if (count) *count = n;
  if (!list) return nullptr;
  // The array is allocated with malloc, so the caller releases it with free.
  double* out = static_cast<double*>(std::malloc(list->size() * sizeof(double)));
  if (!out) return nullptr;
  std::copy(list->begin(), list->end(), out);
  if (count) *count = static_cast<int>(list->size());
  return out;
}

int CalibrateNFA(NFAInstrument* nfa, int averages) {
  SetFuncName("CalibrateNFA:");
  if (nfa::write(nfa, StrPrintfC(cmd::kAverages, averages)) != 0) return -1;
  nfa::WaitBox box("Wait for NFA calibration to complete...");
  if (nfa::write(nfa, cmd::kCalibrate) != 0) return -1;
  if (nfa::write(nfa, cmd::kEnableCalibrating) != 0) return -1;
  const double start = Timer();
  int calibrating = cmd::kCalibratingBit;
  // The flag starts set, so the loop pauses and polls at least once; it ends when the calibrating
  // bit reads clear or when kCalLimitS has passed.
  while (calibrating == cmd::kCalibratingBit) {
    Delay(cmd::kCalPollS);
    ProcessSystemEvents();
    if (Timer() - start > cmd::kCalLimitS) {
      box.close();
      return ErrorPopup("Error", "CalibrateNFA: NFA has timed out");
    }
    // A failed query or a reply without a number leaves the last value: the time limit ends it.
    char reply[300];
    if (nfa::query(nfa, cmd::kCondition, reply, sizeof reply) != 0) continue;
    // Masking leaves either the bit itself or 0, which the loop condition compares against.
    if (auto bits = nfa::leading_int(reply)) calibrating = *bits & cmd::kCalibratingBit;
  }
  Delay(cmd::kCalSettleS);
  return 0;
}

int CalibrateIbtmoNfaNFA(NFAInstrument* nfa, int timeoutMs) {
  SetFuncName("CalibrateIbtmoNfaNFA:");
  // The longer session timeout lets the *OPC? query wait for the calibration to finish.
  GpibTimeout(nfa->handle, timeoutMs);
  {
    nfa::WaitBox box("Wait for NFA calibration to complete...");
    char reply[300];
    // A failed calibration leaves the session at timeoutMs.
    if (nfa::write(nfa, cmd::kCalibrate) != 0 || nfa::query(nfa, cmd::kOpc, reply, sizeof reply) != 0) return -1;
  }
  // Reached only after the box's scope has closed, and only on success.
  GpibTimeout(nfa->handle, cmd::kCalibratedTimeoutMs);
  return 0;
}

int GetCorrNoisGainNFA(NFAInstrument* nfa, double gain[], double nf[], int points) {
  const char* label = "GetCorrNoiseGainNFA:";
  SetFuncName(label);
  if (check_points(label, gain, nf, points) != 0) return -1;
  std::vector<char> reply(cmd::kReplyRoom);
  // The reply's content is unused: the query only waits for the sweep to finish before the results
  // are fetched.
  if (nfa::query(nfa, cmd::kSweepOpc, reply.data(), static_cast<int>(reply.size())) != 0) return -1;
  return fetch(nfa, label, gain, nf, points);
}

int GetCorrNoisGainNFALongWait(NFAInstrument* nfa, double gain[], double nf[], int points) {
  const char* label = "GetCorrNoiseGainNFALongWait:";
  SetFuncName(label);
  // With the bus off, nothing is sent and the arrays are left untouched.
  if (!gGpib) return 0;
  if (check_points(label, gain, nf, points) != 0) return -1;
  for (const char* c : cmd::kLongWaitStart)
    if (nfa::write(nfa, c) != 0) return -1;
  Delay(cmd::kLongWaitSettleS);
  if (nfa::write(nfa, cmd::kContinuousOff) != 0) return -1;
  const double start = Timer();
  int measuring = cmd::kMeasuringBit;
  while (measuring & cmd::kMeasuringBit) {
    ProcessSystemEvents();
    if (Timer() - start > cmd::kMeasureLimitS)
      return ErrorPopup("Error", std::string(label) + " NFA measurement has timed out\n");
    char reply[300];
    // Unlike CalibrateNFA, a failed query or a reply without a number ends the wait with a
    // failure.
    if (nfa::query(nfa, cmd::kConditionLong, reply, sizeof reply) != 0) return -1;
    auto bits = nfa::leading_int(reply);
    if (!bits)
      return ErrorPopup("Error", StrPrintfC("%s unexpected reply from NFA '%s'\n", label,
                                            nfa::shown(nfa::reply_text(reply)).c_str()));
    measuring = *bits;
    // The pause comes only while the measuring bit is still set, so a finished measurement is
    // fetched at once.
    if (measuring & cmd::kMeasuringBit) Delay(cmd::kMeasurePollS);
  }
  if (fetch(nfa, label, gain, nf, points) != 0) return -1;
  // The session timeout is reset only after a successful fetch; the earlier returns leave it as it
  // was.
  return GpibTimeout(nfa->handle, cmd::kSessionTimeoutMs) != 0 ? -1 : 0;
}
