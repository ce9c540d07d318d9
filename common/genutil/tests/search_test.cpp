/*
 * Table-driven tests for the trace and array search helpers. They cover peak finding over an index
 * window and over a frequency window, the worst margin against a limit line, interpolation,
 * frequency-to-amplitude lookup, extremes, closest matches and segment index search. Many helpers
 * begin from fixed start values: -99.0 for peaks, -9999999.0 for maxima and 99999999.0 for minima.
 * Inputs that never beat the start value return it, and several cases check this on purpose.
 * Refused cases prefill the outputs with 1234.0 or 77 to show which outputs stay unwritten.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "genutil_search.h"
#include "test_numbers.h"

namespace {

using test_support::kNaN;

// A 10-point trace whose value at point k is k (so the peak of a window is its last point),
// with one spike at point 0 and one at 9 that a window only sees when it covers them.
std::vector<double> ramp_trace() {
  // Values run from -50 at point 0 to -41 at point 9, before the two spikes replace the end
  // points.
  std::vector<double> t(10);
  for (int k = 0; k < 10; ++k) t[k] = -50.0 + k;
  t[0] = 10.0;
  t[9] = 20.0;
  return t;
}

TEST(FindPeakInsideTrace, Windows) {
  const auto trace = ramp_trace();
  struct Case {
    const char* name;
    int centre, width;
    int result;
    double peak;  // when accepted
    int index;
  };
  // The window covers points centre - width/2 through centre + width/2 - 1, using integer halving.
  // Centre 5, width 4 covers points 3..6 and gives -44 at 6. Centre 8, width 4 ends at 9 = n - 1
  // and is accepted, while width 6 would end at 10 and is refused. Widths 0 and 1 cover no point
  // and return the start value -99 at index 0.
  const std::vector<Case> cases = {
      {"centre 5 width 4: points 3..6", 5, 4, 0, -44.0, 6},
      {"odd width loses its last point: 8..11 of a longer trace", 5, 5, 0, -44.0, 6},
      {"hi equal to n accepted", 8, 4, 0, 20.0, 9},
      {"hi above n refused", 8, 6, -1, 0, 0},
      {"lo below 0 refused", 2, 6, -1, 0, 0},
      {"lo 0 accepted", 2, 4, 0, 10.0, 0},
      {"width 0: empty window", 4, 0, 0, -99.0, 0},
      {"width 1: empty window", 4, 1, 0, -99.0, 0},
      {"whole trace", 5, 10, 0, 20.0, 9},
      {"huge width refused", 5, 2147483647, -1, 0, 0},
      {"centre far out refused", 2147483647, 4, -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These values show that a refused call leaves both outputs as they were.
    double peak = 1234.0;
    int index = 77;
    ASSERT_EQ(FindPeakInsideTrace(trace.data(), 10, c.centre, c.width, &peak, &index), c.result);
    if (c.result == 0) {
      EXPECT_DOUBLE_EQ(peak, c.peak);
      EXPECT_EQ(index, c.index);
    } else {
      EXPECT_DOUBLE_EQ(peak, 1234.0);  // untouched
      EXPECT_EQ(index, 77);
    }
  }
}

TEST(FindPeakInsideTrace, OddWidthAndPeakStart) {
  // Width 5 around 10 covers points 8..11: a spike at 12 is not seen.
  std::vector<double> t(20, -60.0);
  t[12] = 0.0;
  t[8] = -10.0;
  double peak = 0;
  int index = -1;
  // Centre 10, width 5 covers points 8..11, so point 8's -10 is the largest value in the window.
  ASSERT_EQ(FindPeakInsideTrace(t.data(), 20, 10, 5, &peak, &index), 0);
  EXPECT_DOUBLE_EQ(peak, -10.0);
  EXPECT_EQ(index, 8);
  // A trace at or below the start value gives the start value and index 0.
  std::vector<double> low(10, -120.0);
  ASSERT_EQ(FindPeakInsideTrace(low.data(), 10, 5, 4, &peak, &index), 0);
  EXPECT_DOUBLE_EQ(peak, -99.0);
  EXPECT_EQ(index, 0);
  // Equal maxima: the first wins.
  std::vector<double> flat(10, -3.0);
  ASSERT_EQ(FindPeakInsideTrace(flat.data(), 10, 5, 4, &peak, &index), 0);
  EXPECT_EQ(index, 3);
}

std::vector<double> freqs_1000_2000() {
  std::vector<double> f(11);
  for (int k = 0; k < 11; ++k) f[k] = 1000.0 + 100.0 * k;
  return f;
}

// Frequencies step by 100, so centre 1500 with span 400 becomes centre index 5 and width 4, the
// same window 3..6 as the index version, with -40 at point 4. Span 600 widens this to 2..7 and
// finds -5. Centre 1900 gives points 7..10, ending on the last point. Centre 2000 would need point
// 11 and is refused.
TEST(FindPeakInsideTraceFreq, WindowFromCentreAndSpan) {
  const auto f = freqs_1000_2000();
  std::vector<double> t(11, -70.0);
  t[2] = -5.0;  // just outside points 3..6
  t[7] = -6.0;
  t[4] = -40.0;
  struct Case {
    const char* name;
    double centre, span;
    int result;
    double peak;
  };
  const std::vector<Case> cases = {
      {"points 3..6", 1500.0, 400.0, 0, -40.0},
      {"wider: points 2..7", 1500.0, 600.0, 0, -5.0},
      {"centre below first", 999.0, 200.0, -1, -99.0},
      {"centre above last", 2000.5, 200.0, -1, -99.0},
      {"span below one point", 1500.0, 99.0, -1, -99.0},
      {"span above n points", 1500.0, 1200.0, -1, -99.0},
      {"window leaves the trace", 2000.0, 400.0, -1, -99.0},
      {"window ends at the last point", 1900.0, 400.0, 0, -6.0},
      {"centre not a number", kNaN, 400.0, -1, -99.0},
      {"span not a number", 1500.0, kNaN, -1, -99.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double peak = 1234.0;
    EXPECT_EQ(FindPeakInsideTraceFreq(t.data(), f.data(), 11, c.centre, c.span, &peak), c.result);
    // Every refused case still returns -99.0, because the peak is set before any argument check.
    EXPECT_DOUBLE_EQ(peak, c.peak);  // -99.0 set before the checks
  }
}

// A single point, zero spacing, descending frequencies, a null frequency array and a null peak
// pointer are all refused with -1.
TEST(FindPeakInsideTraceFreq, NoPointSpacingIsRefused) {
  const double one[] = {1000.0};
  const double same[] = {1000.0, 1000.0, 1000.0};
  const double t[] = {-1.0, -2.0, -3.0};
  double peak = 1234.0;
  EXPECT_EQ(FindPeakInsideTraceFreq(t, one, 1, 1000.0, 100.0, &peak), -1);
  EXPECT_DOUBLE_EQ(peak, -99.0);
  peak = 1234.0;
  EXPECT_EQ(FindPeakInsideTraceFreq(t, one, 0, 1000.0, 100.0, &peak), -1);
  EXPECT_DOUBLE_EQ(peak, -99.0);
  EXPECT_EQ(FindPeakInsideTraceFreq(t, same, 3, 1000.0, 100.0, &peak), -1);
  const double descending[] = {3000.0, 2000.0, 1000.0};
  EXPECT_EQ(FindPeakInsideTraceFreq(t, descending, 3, 2000.0, 1000.0, &peak), -1);
  EXPECT_EQ(FindPeakInsideTraceFreq(t, nullptr, 3, 2000.0, 1000.0, &peak), -1);
  EXPECT_EQ(FindPeakInsideTraceFreq(t, same, 3, 1000.0, 100.0, nullptr), -1);
}

// Expected results of one limit-line case; value and limit stay 1234.0 where the call must not
// write them.
struct FailCase {
  const char* name;
  bool max;  // FindMaxFailInsideTrace, else FindMinFailInsideTrace
  std::vector<double> freqs, trace;
  double f1, f2, limit1, limit2;
  int result;
  double value, limit;  // 1234.0: not written
};

TEST(FindFailInsideTrace, Table) {
  const std::vector<double> f5 = {100, 200, 300, 400, 500};
  // Only points strictly between the indexes of f1 and f2 are examined. The line runs from limit1
  // at f1's index to limit2 at f2's index. In the flat cases the points inside are -35, -28 and
  // -31 against -30: max mode reports -28, the largest excess, and min mode reports -35, the
  // largest shortfall. When f1 lies below the first frequency or f2 above the last, the call
  // returns -1 and writes nothing.
  const std::vector<FailCase> cases = {
      {"flat line, worst excess", true, {100, 200, 300, 400, 500}, {0, -35, -28, -31, 0}, 100, 500, -30, -30,
       0, -28, -30},
      {"flat line, worst shortfall", false, {100, 200, 300, 400, 500}, {0, -35, -28, -31, 0}, 100, 500, -30,
       -30, 0, -35, -30},
      // Sloped over the point index: i1 = 0 (f1 100), i2 = 4 (f2 500 found no segment: n - 1).
      // Lines at points 1..3: -25, -20, -15; margins 5, 3, 4 for trace -20, -17, -11.
      {"sloped line", true, {100, 200, 300, 400, 500}, {99, -20, -17, -11, 99}, 100, 500, -30, -10, 0, -20,
       -25},
      {"band edges and last point not examined", true, {100, 200, 300, 400, 500}, {50, -40, -40, 50, 60}, 100,
       400, -30, -30, 0, -40, -30},
      {"no point strictly inside", true, {100, 200, 300}, {-7, 5, 6}, 100, 200, -30, -30, 0, -7, 1234.0},
      {"first frequency above f1", true, f5, {0, 0, 0, 0, 0}, 50, 400, -30, -30, -1, 1234.0, 1234.0},
      {"last frequency below f2", true, f5, {0, 0, 0, 0, 0}, 100, 600, -30, -30, -1, 1234.0, 1234.0},
      {"no points", true, {}, {}, 100, 200, -30, -30, -1, 1234.0, 1234.0},
      {"below the start value never found", true, {1, 2, 3}, {0, -1e15, 0}, 1, 3, 0, 0, 0, 0, 1234.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double value = 1234.0, limit = 1234.0;
    const int n = int(c.freqs.size());
    const int r = c.max ? FindMaxFailInsideTrace(c.trace.data(), c.freqs.data(), n, c.f1, c.f2, c.limit1,
                                                 c.limit2, &value, &limit)
                        : FindMinFailInsideTrace(c.trace.data(), c.freqs.data(), n, c.f1, c.f2, c.limit1,
                                                 c.limit2, &value, &limit);
    EXPECT_EQ(r, c.result);
    EXPECT_DOUBLE_EQ(value, c.value);
    EXPECT_DOUBLE_EQ(limit, c.limit);
  }
}

// Arguments are x, x1, x2, y1, y2. Equal x1 and x2 give the mean of y1 and y2, and x outside the
// range extrapolates along the line (3.0 gives 30).
TEST(InterpolateDouble, AsTheNumericUtility) {
  EXPECT_DOUBLE_EQ(InterpolateDouble(1.5, 1.0, 2.0, 10.0, 20.0), 15.0);
  EXPECT_DOUBLE_EQ(InterpolateDouble(9.0, 1.0, 1.0, 10.0, 20.0), 15.0);
  EXPECT_DOUBLE_EQ(InterpolateDouble(3.0, 1.0, 2.0, 10.0, 20.0), 30.0);
}

TEST(FreqAmpl, Table) {
  const double f[] = {100.0, 200.0, 300.0};
  const double a[] = {-5.0, -3.0, -9.0};
  struct Case {
    const char* name;
    int n;
    double freq, plain, maxmin;
  };
  // The plain lookup interpolates inside the first n points and returns -9999999.0 when no segment
  // holds the frequency. The MaxMin variant returns the largest amplitude above the last point (or
  // for NaN) and the smallest below the first. Point 250 with n = 3 lies between -3 and -9 and
  // gives -6. A single point gives no segment, so it returns the start value even at that point.
  const std::vector<Case> cases = {
      {"inside segment", 2, 150.0, -4.0, -4.0},
      {"above the last: largest", 2, 250.0, -9999999.0, -3.0},
      {"below the first: smallest", 2, 50.0, -9999999.0, -5.0},
      {"exact point", 3, 200.0, -3.0, -3.0},
      {"last point", 3, 300.0, -9.0, -9.0},
      {"second segment", 3, 250.0, -6.0, -6.0},
      {"largest of three", 3, 301.0, -9999999.0, -3.0},
      {"smallest of three", 3, 99.0, -9999999.0, -9.0},
      {"not a number: largest", 3, kNaN, -9999999.0, -3.0},
      {"one point, at it", 1, 100.0, -9999999.0, -9999999.0},
      {"one point, above", 1, 101.0, -9999999.0, -5.0},
      {"no points", 0, 100.0, -9999999.0, -9999999.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(GetFreqAmplArray(f, a, c.n, c.freq), c.plain);
    EXPECT_DOUBLE_EQ(GetFreqAmplArrayMaxMin(f, a, c.n, c.freq), c.maxmin);
  }
}

TEST(ArraySearch, ExtremesFromTheirStartValues) {
  const std::vector<double> big = {1e9, 2e9};
  const std::vector<double> mixed = {3.0, -2.0, 7.0, 7.0, -2.0};
  const std::vector<double> very_low = {-1e8, -2e8};
  // Minima start at 99999999.0 and maxima at -9999999.0, so arrays wholly beyond those values
  // return the start value.
  EXPECT_DOUBLE_EQ(GetMinArray(big.data(), 2), 99999999.0);
  EXPECT_DOUBLE_EQ(GetMaxArray(big.data(), 2), 2e9);
  EXPECT_DOUBLE_EQ(GetMaxArray(nullptr, 0), -9999999.0);
  EXPECT_DOUBLE_EQ(GetMaxArray(very_low.data(), 2), -9999999.0);
  EXPECT_DOUBLE_EQ(GetMinArray(mixed.data(), 5), -2.0);
  EXPECT_DOUBLE_EQ(GetMaxArray(mixed.data(), 5), 7.0);
  // The index starts at 0 and moves only when an element beats the current maximum, so ties keep
  // the first, and a non-positive count returns the start value.
  int index = 99;
  EXPECT_DOUBLE_EQ(GetMaxArrayIndex(mixed.data(), 5, &index), 7.0);
  EXPECT_EQ(index, 2);  // first of equal maxima
  index = 99;
  EXPECT_DOUBLE_EQ(GetMaxArrayIndex(very_low.data(), 2, &index), -9999999.0);
  EXPECT_EQ(index, 0);
  EXPECT_DOUBLE_EQ(GetMaxArrayIndex(mixed.data(), -1, &index), -9999999.0);
}

TEST(ArraySearch, Matches) {
  const std::vector<double> a = {1.0, 4.0, 2.5, 4.5};
  int index = 99;
  // Returns the smallest absolute distance and writes its index: 2.0 is 0.5 from 2.5 at index 2.
  // For 4.25, 4.0 and 4.5 are both 0.25 away, and the earlier one wins.
  EXPECT_DOUBLE_EQ(GetMatchArrayIndex(a.data(), 4, 2.0, &index), 0.5);
  EXPECT_EQ(index, 2);
  EXPECT_DOUBLE_EQ(GetMatchArrayIndex(a.data(), 4, 4.25, &index), 0.25);
  EXPECT_EQ(index, 1);  // first of equal distances
  index = 99;
  EXPECT_DOUBLE_EQ(GetMatchArrayIndex(a.data(), 0, 4.25, &index), 9999999999.0);
  EXPECT_EQ(index, 0);
  // Returns the element itself rather than its distance, or 0.0 when no element lies within
  // 9999999.0 of the target.
  EXPECT_DOUBLE_EQ(GetClosestMatchArray(a.data(), 4, 2.0), 2.5);
  EXPECT_DOUBLE_EQ(GetClosestMatchArray(a.data(), 4, 1e8), 0.0);  // none within 9999999.0
  EXPECT_DOUBLE_EQ(GetClosestMatchArray(a.data(), 0, 1.0), 0.0);
}

TEST(ArraySearch, ArrayIndex) {
  const double up[] = {1.0, 2.0, 3.0, 4.0};
  const double down[] = {4.0, 3.0, 2.0, 1.0};
  struct Case {
    const char* name;
    const double* a;
    int n;
    double x;
    int out;
  };
  // The result is the i whose segment runs from a[i] up to, but not including, a[i+1], in either
  // direction: 2.0 lands in segment 1, not 0. With no such segment the result is n - 1 (3 here),
  // and it is 0 for one point or none.
  const std::vector<Case> cases = {
      {"inside a segment", up, 4, 2.5, 1},
      {"at a point", up, 4, 2.0, 1},
      {"first point", up, 4, 1.0, 0},
      {"last point matches no segment", up, 4, 4.0, 3},
      {"below", up, 4, 0.5, 3},
      {"above", up, 4, 9.0, 3},
      {"descending", down, 4, 2.5, 1},
      {"one point", up, 1, 1.0, 0},
      {"no points", up, 0, 1.0, 0},
      {"not a number", up, 4, kNaN, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetArrayIndex(c.a, c.n, c.x), c.out);
  }
}

}  // namespace
