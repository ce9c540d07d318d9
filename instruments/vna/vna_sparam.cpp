// Binary block headers, S-parameter reads and measurements, the single sweeps, the array
// conversions and the stability factor.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "userint.h"
#include "utilities.h"
#include "vna.h"
#include "vna_steps.h"
#include "vna_tables.h"

// Raw text of the last block header read, NUL-padded; GetOneSparam reads its second byte to tell
// an "#A" header.
char header_string[28];
// Offset at which block data starts after the last header: 4 for "#A", and the digit count + 2 for
// a decimal header.
int istart = 0;
// Digit count from the last decimal header.
int size_buf = 0;

using vna::Family;

namespace {

// The most points a trace read allocates for (the largest analyzer sweep).
constexpr int kMaxPoints = 100001;

unsigned char byte(char c) { return static_cast<unsigned char>(c); }

int bad_points(int points) {
  return vna::VnaError(StrPrintfC("%s Illegal number of points (%d)\n", func_name, points));
}

bool points_ok(int points) { return points >= 1 && points <= kMaxPoints; }

}  // namespace

namespace vna {

// Two header forms are taken: "#A" followed by a two-byte binary length, and "#" with a digit 0 to
// 6 followed by that many decimal digits. "#3201" gives 201; "#A" followed by bytes 0x24 0x03
// gives 0x0324, which is 804.
bool ReadBlockHeader(VnaInstrument* vna, int* length) {
  std::memset(header_string, 0, sizeof header_string);
  // Bytes that did not come read as NULs (a failed read leaves the buffer as it was), shown as
  // nothing.
  auto shown = [](char c) { return c ? std::string(1, c) : std::string(); };
  char two[3] = {};
  Rdana(vna->handle, two, 2);
  if (two[0] != '#') {
    FatalError("Header string began with " + shown(two[0]) + ", expected #\n");
    return false;
  }
  header_string[0] = two[0];
  header_string[1] = two[1];
  if (two[1] == 'A') {
    char len[3];
    const int m = Rdana(vna->handle, len, 2);
    if (m != 2) {
      FatalError(StrPrintfC("Read %d bytes for header size. Expected 2 byte binary size. \n", m < 0 ? 0 : m));
      return false;
    }
    header_string[2] = len[0];
    header_string[3] = len[1];
    istart = 4;
    // A signed 16-bit number, low byte first: the high bit set reads as negative.
    *length = static_cast<std::int16_t>(static_cast<std::uint16_t>(byte(len[0]) | (byte(len[1]) << 8)));
    return true;
  }
  const char count = two[1];
  if (count < '0' || count > '6') {
    FatalError("Byte count string is " + shown(count) + " characters.  Expected max of 6.\n");
    return false;
  }
  // A count of '0' reads no digits and gives length 0.
  size_buf = count - '0';
  char digits[8] = {};
  const int m = size_buf > 0 ? Rdana(vna->handle, digits, size_buf) : 0;
  if (m != size_buf) {
    FatalError(StrPrintfC("Read %d bytes, Expected %d byte count string.\n", m < 0 ? 0 : m, size_buf));
    return false;
  }
  std::memcpy(header_string + 2, digits, static_cast<std::size_t>(size_buf));
  istart = size_buf + 2;
  header_string[istart] = '\0';
  // The length digits read as a decimal number: blanks first, a sign, the digits up to the first
  // other character. A count string without a digit holds no length.
  int k = 0;
  while (k < size_buf && (digits[k] == ' ' || digits[k] == '\t')) ++k;
  const bool negative = k < size_buf && digits[k] == '-';
  if (k < size_buf && (digits[k] == '-' || digits[k] == '+')) ++k;
  const int first = k;
  int value = 0;
  while (k < size_buf && digits[k] >= '0' && digits[k] <= '9') value = value * 10 + (digits[k++] - '0');
  if (size_buf > 0 && k == first) {
    FatalError(StrPrintfC("Read %d bytes, Expected %d byte count string.\n", 0, size_buf));
    return false;
  }
  *length = negative ? -value : value;
  return true;
}

}  // namespace vna

// Returns the length, or -1 when the header is refused, so a header stating -1 reads the same as a
// failure.
int GetBinaryHeader(VnaInstrument* vna) {
  int length = 0;
  return vna::ReadBlockHeader(vna, &length) ? length : -1;
}

// Reverses each 4-byte group in place, turning big-endian floats into little-endian and back. A
// null array is left alone and the count returned.
int SwapFloatBytes(float* values, int count) {
  if (!values) return count;
  auto* b = reinterpret_cast<unsigned char*>(values);
  for (int k = 0; k < count; ++k) {
    unsigned char* v = b + 4 * static_cast<std::ptrdiff_t>(k);
    std::swap(v[0], v[3]);
    std::swap(v[1], v[2]);
  }
  return count;
}

// Zeroed room for each parameter's points plus one, as value pairs; 4 parameters of 201 points
// take 4 × 202 × 2 = 1616 floats.
float* Getspmem(int parameters, int points) {
  void* p = nullptr;
  if (parameters >= 1 && points >= 1)
    p = std::calloc(static_cast<std::size_t>(parameters) * (static_cast<std::size_t>(points) + 1) * 2, sizeof(float));
  if (!p) ErrorPopup("getspmem", "Insufficient memory for s data");
  return static_cast<float*>(p);
}

// Selects the named parameter through the family's select steps, reads its block, and leaves
// storage as magnitude in dB and phase in degrees. With 201 points it reads 1608 bytes, decoded as
// 402 floats in the family's byte order.
int GetOneSparam(VnaInstrument* vna, const char* parameter, float* storage, int points) {
  SetFuncName("GetOneSparam:");
  if (!gGpib || vna->type == vna::kNoAnalyzer) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || !f->select.known) return vna::CannotTalk("GetOneSparam");
  if (!storage) {
    DebugPrintf("%s no storage for the trace\n", func_name);
    return -1;
  }
  if (!points_ok(points)) return bad_points(points);
  if (!vna::NameOk(parameter, true)) return vna::BadName();
  ProcessSystemEvents();
  vna::Values v;
  v.name = parameter;
  if (vna::Run(vna, f->select.steps, v) != 0) return -1;
  // The trace comes as 8 bytes a point (a stream then knows where an "#A" block of it ends,
  // whatever part of it is read).
  vna::ExpectBlock(vna->handle, 8, 8 * points);
  int length = 0;
  if (!vna::ReadBlockHeader(vna, &length)) return -1;
  // The trace is read by its count, whatever length the header states; a length that reads as
  // negative (in both byte orders, for an "#A" header) fails as a bad header.
  const int expected = 8 * points;
  const bool hp = header_string[1] == 'A';
  const bool no_length = hp ? !vna::ReadALength(byte(header_string[2]), byte(header_string[3])).any_length()
                            : length < 0;
  if (no_length)
    return vna::FatalError(StrPrintfC("GetOneSparam: Block holds %d bytes, Expected %d. \n", length, expected));
  std::vector<unsigned char> bytes(static_cast<std::size_t>(expected) + 1);
  int got = 0;
  const ViStatus st = GpibReadBinChar(vna->handle, func_name, bytes.data(), expected + 1, &got);
  if (st != 0 || got < expected)
    return vna::FatalError(StrPrintfC("GetOneSparam: Read %d bytes, Expected %d. \n", got, expected));
  for (int k = 0; k < 2 * points; ++k) storage[k] = vna::DecodeFloat(bytes.data() + 4 * k, f->order);
  Ri2ma(1, points, storage);
  Ma2dba(1, points, storage);
  return 0;
}

// Passes the parameter count (1 to 4), the storage and the points to the family's measure steps,
// which do the reading.
int MeasureAna(VnaInstrument* vna, float* storage, int count, int points) {
  SetFuncName("MeasureAna:");
  if (!gGpib || vna->type == vna::kNoAnalyzer) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || !f->measure.known) return vna::CannotTalk("MeasureAna");
  if (!storage) {
    DebugPrintf("%s no storage for the measurement\n", func_name);
    return -1;
  }
  if (count < 1 || count > 4)
    return vna::VnaError(StrPrintfC("%s Illegal number of parameters (%d)\n", func_name, count));
  if (!points_ok(points)) return bad_points(points);
  vna::Values v;
  v.params = count;
  v.storage = storage;
  v.points = points;
  return vna::Run(vna, f->measure.steps, v);
}

// Like MeasureAna for one named parameter, run through the family's measure_one steps.
int MeasureAnaSingleParam(VnaInstrument* vna, float* storage, const char* parameter, int points) {
  SetFuncName("MeasureAnaSingleParam:");
  if (!gGpib || vna->type == vna::kNoAnalyzer) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || !f->measure_one.known) return vna::CannotTalk("MeasureAna");
  if (!storage) {
    DebugPrintf("%s no storage for the measurement\n", func_name);
    return -1;
  }
  if (!points_ok(points)) return bad_points(points);
  if (!vna::NameOk(parameter, true)) return vna::BadName();
  vna::Values v;
  v.name = parameter;
  v.params = 1;
  v.storage = storage;
  v.points = points;
  return vna::Run(vna, f->measure_one.steps, v);
}

namespace {

// Sets the function name and runs the given trigger steps; kNoAnalyzer skips them and gives 0.
int trigger(VnaInstrument* vna, const char* label, const std::vector<vna::Step>& steps) {
  SetFuncName(label);
  if (vna->type == vna::kNoAnalyzer) return 0;
  vna::Values v;
  return vna::Run(vna, steps, v);
}

}  // namespace

int TrigSweepPna(VnaInstrument* vna) { return trigger(vna, "TrigSweepPna:", vna::kPnaTrigger); }

int TrigSweepRohde(VnaInstrument* vna) { return trigger(vna, "TrigSweepRohde:", vna::kRohdeTrigger); }

// Unlike the PNA and Rohde triggers, this one returns 0 without gGpib.
int TrigSweepHP87xx(VnaInstrument* vna) {
  if (!gGpib) return 0;
  return trigger(vna, "TrigSweepHP87xx:", vna::kHp87xxTrigger);
}

// Traces are read at a stride of points pairs in the order s11, s21, s12, s22. Each pair's first
// value goes to the "a" array and the second to "b".
int GetArraysFromSparam(const float* storage, int points, double* s11a, double* s11b, double* s21a, double* s21b,
                        double* s12a, double* s12b, double* s22a, double* s22b) {
  double* out[8] = {s11a, s11b, s21a, s21b, s12a, s12b, s22a, s22b};
  if (!storage) return -1;
  for (double* o : out)
    if (!o && points > 0) return -1;
  for (int d = 0; d < 4; ++d)
    for (int k = 0; k < points; ++k) {
      const float* pair = storage + 2 * (static_cast<std::ptrdiff_t>(d) * points + k);
      out[2 * d][k] = pair[0];
      out[2 * d + 1][k] = pair[1];
    }
  return 0;
}

int GetArraysFromSingleSparam(const float* storage, int points, double* a, double* b) {
  if (!storage || (points > 0 && (!a || !b))) return -1;
  for (int k = 0; k < points; ++k) {
    a[k] = storage[2 * k];
    b[k] = storage[2 * k + 1];
  }
  return 0;
}

// Turns each real/imaginary pair into magnitude and phase in degrees (the constant is 180/π), so 3
// + 4j becomes 5 at 53.13°. A zero pair stays zero rather than taking atan2(0,0).
int Ri2ma(int traces, int points, float* storage) {
  if (!storage || traces <= 0 || points <= 0) return traces;
  const long long pairs = static_cast<long long>(traces) * points;
  for (long long k = 0; k < pairs; ++k) {
    float* p = storage + 2 * k;
    const double re = p[0], im = p[1];
    const double m2 = re * re + im * im;
    if (m2 == 0.0) {
      p[0] = p[1] = 0.0f;
    } else {
      p[0] = static_cast<float>(std::sqrt(m2));
      p[1] = static_cast<float>(std::atan2(im, re) * 57.29577319531843);
    }
  }
  return traces;
}

// Replaces each magnitude with 20·log10 of it and leaves the phase. 5 becomes about 13.98 dB, and
// exactly 0 becomes -99.99.
int Ma2dba(int traces, int points, float* storage) {
  if (!storage || traces <= 0 || points <= 0) return traces;
  const long long pairs = static_cast<long long>(traces) * points;
  for (long long k = 0; k < pairs; ++k) {
    float* p = storage + 2 * k;
    p[0] = p[0] == 0.0f ? -99.99f : static_cast<float>(20.0 * std::log10(p[0]));
  }
  return traces;
}

// Inverse of the two conversions above: 20 dB at 90° gives magnitude 10 at π/2, so about 0 + 10j.
int Dba2Ri(int traces, int points, float* storage) {
  if (!storage || traces <= 0 || points <= 0) return traces;
  const long long pairs = static_cast<long long>(traces) * points;
  for (long long k = 0; k < pairs; ++k) {
    float* p = storage + 2 * k;
    const float mag = std::pow(10.0f, p[0] / 20.0f);
    const float angle = p[1] / 57.295772552490234f;
    if (mag == 0.0f) {
      p[0] = p[1] = 0.0f;
    } else {
      p[0] = mag * std::cos(angle);
      p[1] = mag * std::sin(angle);
    }
  }
  return traces;
}

// Reads storage as four traces laid out as Getspmem(4, points) gives, and converts a copy so the
// caller's dB data stays. It forms the Rollett factor K = (1 − |S11|² − |S22|² + |Δ|²) /
// (2|S12·S21|) at index. With S11 = S22 = 0 and S21 = S12 = 0.5, |Δ| = 0.25 and K = 1.0625 / 0.5 =
// 2.125.
double GetKfactor(const float* storage, int points, int index) {
  if (!gGpib || !storage || points < 1 || index < 0 || index >= points) return 0.0;
  std::vector<float> copy(storage, storage + 4 * (static_cast<std::size_t>(points) + 1) * 2);
  Dba2Ri(4, points, copy.data());
  // Trace t's pair at index sits at 2·(t·points + index), with traces taken as s11, s21, s12, s22.
  auto at = [&](int trace) {
    const float* p = copy.data() + 2 * (static_cast<std::ptrdiff_t>(trace) * points + index);
    return Complex{p[0], p[1]};
  };
  const Complex s11 = at(0), s21 = at(1), s12 = at(2), s22 = at(3);
  const Complex delta = csub(cmul(s11, s22), cmul(s12, s21));
  return (1.0 - std::pow(cmag(s11), 2.0) - std::pow(cmag(s22), 2.0) + std::pow(cmag(delta), 2.0)) /
         (2.0 * cmag(cmul(s21, s12)));
}
