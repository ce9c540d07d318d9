// Network-analyzer stimulus set-ups and the frequency lists of whatever sweep runs.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "userint.h"
#include "utility.h"
#include "vna.h"
#include "vna_steps.h"
#include "vna_tables.h"

using vna::Family;

namespace {

// The most points a list is made for (the largest analyzer sweep).
constexpr int kMaxListPoints = 100001;

// A sweep-kind or list query: its reply, or nothing after the "Fatal Error" popup (a failed
// read, or no bytes).
bool ask(VnaInstrument* vna, const char* query, const std::string& error, std::string* reply) {
  // Sends the query and reads at most 99 bytes into a 100-byte buffer. A zero or negative count
  // from Rdana (a failed read gives -1) raises the popup and leaves the reply untouched, so
  // callers go on only with at least one byte.
  Wrtana(vna->handle, query);
  char r[100];
  const int n = Rdana(vna->handle, r, 99);
  if (n <= 0) {
    vna::FatalError(error);
    return false;
  }
  reply->assign(r, static_cast<std::size_t>(n));
  return true;
}

// The text of a failed list query: "Error reading response to SENS:SWE:POIN?".
std::string read_error(const char* query) {
  // Trailing semicolons and blanks are dropped so the message names the bare query, e.g.
  // "SENS:SWE:POIN?;" becomes "SENS:SWE:POIN?".
  std::string q = query;
  while (!q.empty() && (q.back() == ';' || q.back() == ' ')) q.pop_back();
  return "Error reading response to " + q;
}

// Reads a reply as a number through ReplyNumber. A failed read reports the query's own text and
// gives false with the value unset.
bool ask_number(VnaInstrument* vna, const char* query, double* value) {
  std::string reply;
  if (!ask(vna, query, read_error(query), &reply)) return false;
  *value = vna::ReplyNumber(reply);
  return true;
}

// A point count from a reply, truncated toward zero; refused outside 1..kMaxListPoints.
bool ask_points(VnaInstrument* vna, const char* query, int* points) {
  // The range test is written so a NaN reply fails too. 100001.5 passes and truncates to 100001,
  // while 0.9 is refused; a reply of "201" gives 201 points.
  double n = 0.0;
  if (!ask_number(vna, query, &n)) return false;
  if (!(n >= 1.0 && n < kMaxListPoints + 1.0)) {
    vna::FatalError(StrPrintfC("Number of points %g out of range\n", n));
    return false;
  }
  *points = static_cast<int>(n);
  return true;
}

// Spaces n points evenly from start to stop in float. With n = 3, start 1e9 and stop 2e9 the list
// is 1e9, 1.5e9, 2e9, and n = 1 gives a zero step, so the list is start alone. The count is set
// only when the memory came.
float* linear_list(int n, double start, double stop, int* count) {
  float* list = Getfreqmem(n);
  if (!list) return nullptr;
  const float a = static_cast<float>(start), b = static_cast<float>(stop);
  const float step = n > 1 ? (b - a) / static_cast<float>(n - 1) : 0.0f;
  for (int k = 0; k < n; ++k) list[k] = a + static_cast<float>(k) * step;
  *count = n;
  return list;
}

// points_first chooses whether the point count is asked before or after start and stop. Any failed
// reply ends with no list and the count left as the caller emptied it.
float* linear_from(VnaInstrument* vna, int* count, const vna::ListQueries& q, bool points_first) {
  int n = 0;
  double start = 0.0, stop = 0.0;
  if (points_first && !ask_points(vna, q.points, &n)) return nullptr;
  if (!ask_number(vna, q.start, &start) || !ask_number(vna, q.stop, &stop)) return nullptr;
  if (!points_first && !ask_points(vna, q.points, &n)) return nullptr;
  return linear_list(n, start, stop, count);
}

// Builds a one-entry list from a single frequency reply, with count 1 only when both the read and
// the allocation succeed.
float* one_point(VnaInstrument* vna, const char* query, int* count) {
  double f = 0.0;
  if (!ask_number(vna, query, &f)) return nullptr;
  float* list = Getfreqmem(1);
  if (!list) return nullptr;
  list[0] = static_cast<float>(f);
  *count = 1;
  return list;
}

// Reads a reply of kinds against a table; `matched` false when no row begins the reply.
float* by_kind(VnaInstrument* vna, const std::vector<vna::SweepKind>& kinds, const std::string& reply, int* count,
               bool* matched) {
  *matched = false;
  // Rows are tried in table order and the first whose prefix begins the reply wins, so a shorter
  // prefix placed before a longer one that shares its start would take its replies. A matching row
  // without a builder gives no list but still sets matched, which lets callers tell a known mode
  // with no list from an unknown reply.
  for (const vna::SweepKind& k : kinds) {
    if (reply.rfind(k.prefix, 0) != 0) continue;
    *matched = true;
    if (k.print) std::printf("Sweep mode is: %s\n", k.prefix);
    if (!k.builder) return nullptr;
    float* list = k.builder(vna, count);
    if (list && k.after) {
      // Asked and not looked at: whatever it answers (or not) leaves the list as it is.
      Wrtana(vna->handle, k.after);
      char ignored[100];
      Rdana(vna->handle, ignored, 99);
    }
    return list;
  }
  return nullptr;
}

// A reader's count pointer, emptied (one of its own when the caller passed none).
int*& no_list(int*& count) {
  // Callers pass their own parameter by reference, so after this call that parameter points at the
  // fallback when it was null, and every later store through it stays valid.
  thread_local int ignored = 0;
  if (!count) count = &ignored;
  *count = 0;
  return count;
}

// A linear sweep of start, stop and points by the row's steps `which`.
int set_freq_list(VnaInstrument* vna, const char* label, vna::Steps Family::*which, double start, double stop,
                  int points) {
  // When Begin fails, 0 is returned and nothing is sent; otherwise the values go to the family's
  // step list selected by which.
  if (!vna::Begin(vna, label)) return 0;
  vna::Values v;
  v.start = start;
  v.stop = stop;
  v.points = points;
  return vna::RunSteps(vna, which, v);
}

}  // namespace

// --- Set-ups

int SetFreqList(VnaInstrument* vna, double start, double stop, int points) {
  // Runs the family's freq_list steps; SetFreqList2 differs only in running freq_list2.
  return set_freq_list(vna, "SetFreqList:", &Family::freq_list, start, stop, points);
}

int SetFreqList2(VnaInstrument* vna, double start, double stop, int points) {
  return set_freq_list(vna, "SetFreqList2:", &Family::freq_list2, start, stop, points);
}

// Sets only start and stop, leaving the analyzer's point count as it is.
int SetStartStopFreqList(VnaInstrument* vna, double start, double stop) {
  if (!vna::Begin(vna, "SetStartStopFreqList:")) return 0;
  vna::Values v;
  v.start = start;
  v.stop = stop;
  return vna::RunSteps(vna, &Family::start_stop, v);
}

// A count of zero with a null pointer passes; a positive count needs the frequencies, which the
// steps read through v.freqs.
int SetFreqSegments(VnaInstrument* vna, const double* frequencies, int count) {
  if (!vna::Begin(vna, "SetFreqSegments:")) return 0;
  if (count < 0 || (count > 0 && !frequencies))
    return vna::VnaError(StrPrintfC("%s Illegal number of segments (%d)\n", func_name, count));
  vna::Values v;
  v.freqs = frequencies;
  v.freq_count = count;
  return vna::RunSteps(vna, &Family::segments, v, "SetFreqSegments");
}

// The start and stop fields carry power levels in dBm here, and the fixed frequency goes in freq.
int SetCwPowerSweepAna(VnaInstrument* vna, int points, float ghz, float start_dbm, float stop_dbm) {
  if (!vna::Begin(vna, "SetCwPowerSweepAna:")) return 0;
  vna::Values v;
  v.points = points;
  v.freq = ghz;
  v.start = start_dbm;
  v.stop = stop_dbm;
  return vna::RunSteps(vna, &Family::cw_power_sweep, v, "SetCwPowerSweepAna");
}

// Without gGpib nothing is sent and 0 is returned after Begin.
int ContinuousSweepVna(VnaInstrument* vna) {
  if (!vna::Begin(vna, "ContinuousSweepVna:")) return 0;
  if (!gGpib) return 0;
  vna::Values v;
  return vna::RunSteps(vna, &Family::continuous, v, "ContinuousSweepVna");
}

// --- Lists

float* Getfreqmem(int count) {
  // Allocates one float more than asked, so a list of n points has room for one trailing value. A
  // negative count or a failed malloc gives the popup and null. The caller owns the block and
  // releases it with free.
  void* p = count >= 0 ? std::malloc((static_cast<std::size_t>(count) + 1) * sizeof(float)) : nullptr;
  if (!p) ErrorPopup("Getfreqmem", "Insufficient memory for frequency data");
  return static_cast<float*>(p);
}

// The count is emptied first, so every failure path leaves it at zero. Without gGpib the list is
// the fixed values 1 through 51 and no instrument is asked; otherwise the family's reader builds
// the list.
float* GetfreqlistAna(VnaInstrument* vna, int* count) {
  no_list(count);
  SetFuncName("GetfreqlistAna:");
  if (!gGpib) {
    float* list = Getfreqmem(51);
    if (!list) return nullptr;
    for (int k = 0; k < 51; ++k) list[k] = static_cast<float>(k + 1);
    *count = 51;
    return list;
  }
  if (vna->type == vna::kNoAnalyzer) return nullptr;
  const Family* f = vna::FamilyOf(vna);
  if (!f || !f->reader) {
    vna::CannotTalk("Getfreqlist");
    return nullptr;
  }
  return f->reader(vna, count);
}

// Copies the float list into a malloc'd double array with one extra 0.0 after the n values. The
// float list is always freed, and the count stays zero unless the copy succeeds.
double* GetfreqlistAnaDouble(VnaInstrument* vna, int* count) {
  int n = 0;
  float* list = GetfreqlistAna(vna, &n);
  if (count) *count = 0;
  if (!list) return nullptr;
  auto* out = static_cast<double*>(std::malloc((static_cast<std::size_t>(n) + 1) * sizeof(double)));
  if (!out) {
    ErrorPopup("Getfreqmem", "Insufficient memory for frequency data");
  } else {
    for (int k = 0; k < n; ++k) out[k] = list[k];
    out[n] = 0.0;
    if (count) *count = n;
  }
  std::free(list);
  return out;
}

// Writes each frequency divided by 1e9, so 2.5e9 becomes 2.5. A null output is allowed only when
// count is zero or less, and then nothing is written.
int GetArrayFromFreqList(const float* list, int count, double* out) {
  if (!list || (count > 0 && !out)) return -1;
  for (int k = 0; k < count; ++k) out[k] = list[k] / 1e9;
  return 0;
}

// Asks the sweep type and matches the reply against the PNA table. The match flag is unused here,
// because an unknown type and a type without a list both give null.
float* Getfreqs_pna(VnaInstrument* vna, int* count) {
  no_list(count);
  std::string reply;
  if (!ask(vna, "SENS:SWE:TYPE?;", "Error reading response to SENS:SWE:TYPE?", &reply)) return nullptr;
  bool matched = false;
  return by_kind(vna, vna::kPnaSweeps, reply, count, &matched);
}

// The frequency-mode reply is matched first. Spacing is asked only when no mode row matches,
// reusing the same reply string and flag, so a matched mode with no builder never falls through to
// spacing.
float* Getfreqs_rohde(VnaInstrument* vna, int* count) {
  no_list(count);
  std::string reply;
  if (!ask(vna, "SENS:FREQuency:MODE?;", "Error reading response to SENS:SWE:TYPE?", &reply)) return nullptr;
  bool matched = false;
  float* list = by_kind(vna, vna::kRohdeModes, reply, count, &matched);
  if (matched) return list;
  if (!ask(vna, "SENS:SWEEP:SPAC?;", "Error reading response to SENS:SWE:TYPE?", &reply)) return nullptr;
  return by_kind(vna, vna::kRohdeSpacing, reply, count, &matched);
}

// Each table query is asked in order, and the first reply beginning with '1' whose row has a
// builder decides the list. ask guarantees at least one byte, so reply[0] exists. When no query
// answers that way, the line-by-line list read is used.
float* Getfreqs_hp_8753(VnaInstrument* vna, int* count) {
  no_list(count);
  for (const vna::HpSweepQuery& q : vna::k8753Sweeps) {
    std::string reply;
    if (!ask(vna, q.query, q.error, &reply)) return nullptr;
    if (q.builder && reply[0] == '1') return q.builder(vna, count);
  }
  return Getfreqlist_hp8753(vna, count);
}

// The reply's first character is dropped before matching, and a reply of one character becomes
// empty. An unknown mode and a known mode that produced no list raise different popups.
float* Getfreqs_hp(VnaInstrument* vna, int* count) {
  no_list(count);
  std::string reply;
  if (!ask(vna, "SWEM?;", "Error reading response to SWEM?", &reply)) return nullptr;
  bool matched = false;
  float* list = by_kind(vna, vna::k8510Modes, reply.size() > 1 ? reply.substr(1) : std::string(), count, &matched);
  if (!matched) vna::FatalError("Sweep mode not processed properly");
  else if (!list) vna::FatalError("No Frequencies");
  return list;
}

// The length comes from the block header, and length + 1 bytes are requested so the read can take
// one byte past the block.
float* Getfreqs_wiltron(VnaInstrument* vna, int* count) {
  no_list(count);
  Wrtana(vna->handle, vna::kWiltronList);
  int length = 0;
  if (!vna::ReadBlockHeader(vna, &length)) return nullptr;
  if (length < 0) {
    vna::FatalError(StrPrintfC("Read %d bytes, Expected %d. \n", 0, length));
    return nullptr;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length) + 1);
  int got = 0;
  const ViStatus st = GpibReadBinChar(vna->handle, func_name, bytes.data(), length + 1, &got);
  if (st != 0 || got < length) {
    vna::FatalError(StrPrintfC("Read %d bytes, Expected %d. \n", got, length));
    return nullptr;
  }
  // Each frequency is 4 little-endian bytes, so an 804-byte block gives 201 points; a remainder
  // under 4 bytes is ignored.
  const int n = length / 4;
  if (n == 0) return nullptr;  // a block without a whole frequency: no list
  float* list = Getfreqmem(n);
  if (!list) return nullptr;
  for (int k = 0; k < n; ++k) list[k] = vna::DecodeFloat(bytes.data() + 4 * k, vna::ByteOrder::little);
  *count = n;
  return list;
}

// --- List builders

float* Getfreqlist_lin_pna(VnaInstrument* vna, int* count) {
  // Linear list with the point count asked before start and stop.
  no_list(count);
  return linear_from(vna, count, vna::kScpiList, true);
}

// The ratio between neighbours is 10 to the power log10(stop/start)/(n-1); with start 1e6, stop
// 1e9 and 4 points it is 10, giving 1e6, 1e7, 1e8, 1e9. Each point multiplies the stored previous
// one, so float rounding carries forward along the list.
float* Getfreqlist_log_pna(VnaInstrument* vna, int* count) {
  no_list(count);
  int n = 0;
  double start = 0.0, stop = 0.0;
  if (!ask_points(vna, vna::kScpiList.points, &n) || !ask_number(vna, vna::kScpiList.start, &start) ||
      !ask_number(vna, vna::kScpiList.stop, &stop))
    return nullptr;
  // A zero or negative end leaves the logarithm undefined, so such a sweep gives no list.
  if (!(start > 0.0 && stop > 0.0)) {
    vna::FatalError(StrPrintfC("Logarithmic sweep from %g Hz to %g Hz has no list\n", start, stop));
    return nullptr;
  }
  float* list = Getfreqmem(n);
  if (!list) return nullptr;
  const double q = n > 1 ? std::pow(10.0, std::log10(stop / start) / (n - 1)) : 1.0;
  list[0] = static_cast<float>(start);
  for (int k = 1; k < n; ++k) list[k] = static_cast<float>(list[k - 1] * q);
  *count = n;
  return list;
}

// The CW query string comes from the family row; a family without one cannot give a single-point
// list.
float* Getfreqlist_single_pna(VnaInstrument* vna, int* count) {
  no_list(count);
  const Family* f = vna::FamilyOf(vna);
  if (!f || !f->cw_query) {
    vna::CannotTalk("Getfreqlist");
    return nullptr;
  }
  return one_point(vna, f->cw_query, count);
}

// Linear list with start and stop asked before the point count.
float* Getfreqlist_step_hp(VnaInstrument* vna, int* count) {
  no_list(count);
  return linear_from(vna, count, vna::kLegacyList, false);
}

// One-point list from the kHpCenter query; the next builder uses kHpCw instead.
float* Getfreqlist_single_hp(VnaInstrument* vna, int* count) {
  no_list(count);
  return one_point(vna, vna::kHpCenter, count);
}

float* Getfreqlist_single_hp8573(VnaInstrument* vna, int* count) {
  no_list(count);
  return one_point(vna, vna::kHpCw, count);
}

// Reads the list one reply line per point after setting the line-feed end character. The 0.2 s
// delay comes between the list request and the first read. A failed line frees the list, and the
// end character is reset to 0 on both paths.
float* Getfreqlist_hp8753(VnaInstrument* vna, int* count) {
  no_list(count);
  int n = 0;
  if (!ask_points(vna, vna::kListPoints, &n)) return nullptr;
  float* list = Getfreqmem(n);
  if (!list) return nullptr;
  // One line a point: the read ends on each line feed, and stops doing so afterwards whatever
  // happened (binary blocks carry line feeds).
  GpibEOS(vna->handle, 10);
  ProcessSystemEvents();
  Wrtana(vna->handle, vna::kHpLimitList);
  Delay(0.2);
  bool ok = true;
  for (int k = 0; k < n && ok; ++k) {
    char line[99];
    if (GpibRead(vna->handle, func_name, line, sizeof line) != 0) {
      ok = false;
      vna::FatalError(StrPrintfC("Error reading line %d of %d of the frequency list\n", k + 1, n));
      break;
    }
    list[k] = static_cast<float>(vna::ReplyNumber(line));
  }
  GpibEOS(vna->handle, 0);
  if (!ok) {
    std::free(list);
    return nullptr;
  }
  *count = n;
  return list;
}

// Asks the point count, then a binary block of n big-endian floats behind a four-byte "#A" header;
// with 201 points the header must announce 804 bytes.
float* Getfreqlist_hp(VnaInstrument* vna, int* count) {
  no_list(count);
  int n = 0;
  if (!ask_points(vna, vna::kListPoints, &n)) return nullptr;
  Wrtana(vna->handle, vna::kHpFreqBlock);
  const int length = 4 * n;
  char head[5];
  // 4 bytes a frequency: where the block ends, also when its header is refused.
  vna::ExpectBlock(vna->handle, 4, length);
  const int h = Rdana(vna->handle, head, 4);
  // The length's two bytes are taken in either order.
  const bool announced =
      h == 4 && vna::ReadALength(static_cast<unsigned char>(head[2]), static_cast<unsigned char>(head[3])).is(length);
  if (h != 4 || head[0] != '#' || head[1] != 'A' || !announced) {
    vna::FatalError(StrPrintfC("Frequency list header does not announce %d bytes\n", length));
    return nullptr;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length) + 1);
  int got = 0;
  const ViStatus st = GpibReadBinChar(vna->handle, func_name, bytes.data(), length + 1, &got);
  if (st != 0 || got < length) {
    vna::FatalError(StrPrintfC("Read %d bytes, Expected %d. \n", got, length));
    return nullptr;
  }
  float* list = Getfreqmem(n);
  if (!list) return nullptr;
  for (int k = 0; k < n; ++k) list[k] = vna::DecodeFloat(bytes.data() + 4 * k, vna::ByteOrder::big);
  *count = n;
  return list;
}
