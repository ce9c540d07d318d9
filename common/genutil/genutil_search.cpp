/*
 * Searches measured traces, which are amplitude arrays paired with frequency arrays, as well as
 * plain double arrays. The peak searches work on index windows; the frequency form converts centre
 * and span to indices through the average point spacing and then reuses the index form. The
 * limit-line searches share find_fail, which locates the band edges with GetArrayIndex, draws the
 * limit line with InterpolateDouble over indices, and keeps the most extreme margin. Lookups by
 * frequency interpolate between neighbouring points. Each search starts from a fixed value, and a
 * result that never beats it comes back as that value.
 */
#include "genutil_search.h"

#include <cmath>

namespace {

constexpr double kPeakStart = -99.0;
constexpr double kMaxFailStart = -99000000000000.0;
constexpr double kMinFailStart = 99000000000000.0;
constexpr double kNotCovered = -9999999.0;
constexpr double kMaxStart = -9999999.0;
constexpr double kMinStart = 99999999.0;
constexpr double kMatchStart = 9999999999.0;
constexpr double kClosestStart = 9999999.0;

// True when x lies strictly inside the interval in either order, so descending arrays work too;
// equality with either end gives false.
bool strictly_between(double x, double a, double b) { return (a < x && x < b) || (a > x && x > b); }

template <typename Worse>
int find_fail(const double* trace, const double* freqs, int n, double f1, double f2, double limit1,
              double limit2, double* value, double* limit, double start, Worse worse) {
  if (trace == nullptr || freqs == nullptr || n <= 0) return -1;
  const int i1 = GetArrayIndex(freqs, n, f1);
  const int i2 = GetArrayIndex(freqs, n, f2);
  // The band must lie between the first and last frequency, a test that assumes ascending
  // frequencies.
  if (freqs[0] > f1 || freqs[n - 1] < f2) return -1;
  double worst = start;
  // When no point lies strictly inside the band, *value becomes trace[0] and *limit is left
  // untouched, while 0 is still returned.
  int worst_index = 0;
  // The last point is never examined.
  for (int i = 0; i + 1 < n; ++i) {
    if (!strictly_between(freqs[i], f1, f2)) continue;
    // The limit line runs over indices from i1 to i2, not over frequency. With i1 10, i2 20 and
    // limits -30 and -40, point 15 gets -35, and a trace value of -32 there gives a margin of 3.
    const double line = InterpolateDouble(i, i1, i2, limit1, limit2);
    const double margin = trace[i] - line;
    if (worse(margin, worst)) {
      worst = margin;
      if (limit != nullptr) *limit = line;
      worst_index = i;
    }
  }
  if (value != nullptr) *value = trace[worst_index];
  return 0;
}

}  // namespace

int FindPeakInsideTrace(const double* trace, int n, int centre, int width, double* peak, int* index) {
  // long long arithmetic keeps centre plus half the width from overflowing int. Centre 10 and
  // width 5 give lo 8 and hi 12, so points 8 to 11 are searched; an odd width covers one point
  // fewer than its value.
  const long long lo = static_cast<long long>(centre) - width / 2;
  const long long hi = static_cast<long long>(centre) + width / 2;
  // The bounds test comes before the null test, and neither failure changes the outputs.
  if (hi > n || lo < 0) return -1;
  if (trace == nullptr || peak == nullptr || index == nullptr) return -1;
  *peak = kPeakStart;
  *index = 0;
  // Values at or below -99.0 are never taken; if none is higher, the peak stays -99.0 at index 0.
  for (long long k = lo; k < hi; ++k) {
    if (trace[k] > *peak) {
      *peak = trace[k];
      *index = static_cast<int>(k);
    }
  }
  return 0;
}

int FindPeakInsideTraceFreq(const double* trace, const double* freqs, int n, double centre, double span,
                            double* peak) {
  if (peak != nullptr) *peak = kPeakStart;
  // Fewer than two points, or equal first and last frequencies, give no point spacing.
  if (trace == nullptr || freqs == nullptr || peak == nullptr || n < 2) return -1;
  const double f0 = freqs[0];
  const double fn = freqs[n - 1];
  // The spacing is the average step: frequencies 100 to 200 over 11 points give 10.
  const double spacing = (fn - f0) / (n - 1);
  if (!(spacing != 0.0) || !std::isfinite(spacing)) return -1;
  if (!(centre >= f0 && centre <= fn)) return -1;  // also a centre that is not a number
  // With spacing 10, span 35 gives width 3 and centre 152 gives index 5, so points 4 and 5 are
  // searched.
  const double width = std::trunc(span / spacing);
  // The negated test also rejects a span that is not a number or that gives a negative width.
  if (!(width >= 1.0) || width > n) return -1;
  // The centre index stays within 0..n-1 since f0 <= centre <= fN.
  const int centre_index = static_cast<int>(std::trunc((centre - f0) / spacing));
  int index = 0;
  return FindPeakInsideTrace(trace, n, centre_index, static_cast<int>(width), peak, &index);
}

int FindMaxFailInsideTrace(const double* trace, const double* freqs, int n, double f1, double f2,
                           double limit1, double limit2, double* value, double* limit) {
  return find_fail(trace, freqs, n, f1, f2, limit1, limit2, value, limit, kMaxFailStart,
                   [](double m, double w) { return m > w; });
}

int FindMinFailInsideTrace(const double* trace, const double* freqs, int n, double f1, double f2,
                           double limit1, double limit2, double* value, double* limit) {
  return find_fail(trace, freqs, n, f1, f2, limit1, limit2, value, limit, kMinFailStart,
                   [](double m, double w) { return m < w; });
}

double InterpolateDouble(double x, double x1, double x2, double y1, double y2) {
  // Coincident or undefined x positions give the mean of y1 and y2 instead of a division by zero.
  if (x1 == x2 || std::isnan(x1) || std::isnan(x2)) return (y1 + y2) * 0.5;
  return y1 + (y2 - y1) * (x - x1) / (x2 - x1);
}

double GetFreqAmplArray(const double* freqs, const double* ampls, int n, double freq) {
  double result = kNotCovered;
  if (freqs == nullptr || ampls == nullptr) return result;
  // Every segment is examined and a later match overwrites an earlier one, so with repeated
  // frequencies the last matching segment decides. Fewer than two points leave -9999999.0.
  for (int i = 0; i + 1 < n; ++i) {
    if (freqs[i] == freq) result = ampls[i];
    if (freqs[i + 1] == freq) result = ampls[i + 1];
    if (strictly_between(freq, freqs[i], freqs[i + 1]))
      result = InterpolateDouble(freq, freqs[i], freqs[i + 1], ampls[i], ampls[i + 1]);
  }
  return result;
}

double GetFreqAmplArrayMaxMin(const double* freqs, const double* ampls, int n, double freq) {
  if (freqs == nullptr || ampls == nullptr || n < 1) return kNotCovered;
  // A frequency that is not a number would fail every comparison below, so it is sent to the
  // maximum here.
  if (freq > freqs[n - 1] || std::isnan(freq)) return GetMaxArray(ampls, n);
  if (freq < freqs[0]) return GetMinArray(ampls, n);
  return GetFreqAmplArray(freqs, ampls, n, freq);
}

double GetMaxArray(const double* array, int n) {
  int index = 0;
  return GetMaxArrayIndex(array, n, &index);
}

double GetMinArray(const double* array, int n) {
  // Elements at or above 99999999.0 are never taken, and an empty array returns that start value.
  double result = kMinStart;
  if (array == nullptr) return result;
  for (int i = 0; i < n; ++i) {
    if (array[i] < result) result = array[i];
  }
  return result;
}

double GetMaxArrayIndex(const double* array, int n, int* index) {
  double result = kMaxStart;
  int at = 0;
  if (array != nullptr) {
    for (int i = 0; i < n; ++i) {
      if (array[i] > result) {
        result = array[i];
        at = i;
      }
    }
  }
  // The index is 0 both when element 0 is largest and when nothing beats -9999999.0.
  if (index != nullptr) *index = at;
  return result;
}

double GetMatchArrayIndex(const double* array, int n, double x, int* index) {
  double best = kMatchStart;
  int at = 0;
  if (array != nullptr) {
    for (int i = 0; i < n; ++i) {
      const double d = std::fabs(array[i] - x);
      if (d < best) {
        best = d;
        at = i;
      }
    }
  }
  if (index != nullptr) *index = at;
  // Returns the distance, not the element; index locates the element.
  return best;
}

int GetArrayIndex(const double* array, int n, double x) {
  if (array == nullptr || n < 2) return 0;
  for (int i = 0; i + 1 < n; ++i) {
    if (array[i] == x || strictly_between(x, array[i], array[i + 1])) return i;
  }
  // An x matched nowhere, including one beyond either end, gives the last index.
  return n - 1;
}

double GetClosestMatchArray(const double* array, int n, double x) {
  double best = kClosestStart;
  double result = 0.0;
  if (array == nullptr) return result;
  for (int i = 0; i < n; ++i) {
    const double d = std::fabs(array[i] - x);
    if (d < best) {
      best = d;
      result = array[i];
    }
  }
  // Returns the element itself, unlike GetMatchArrayIndex, which returns the distance.
  return result;
}
