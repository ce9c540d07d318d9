/*
 * Checks the tolerance compares, merges and merge sort declared in utilities.h against tables of
 * cases, each tagged with SCOPED_TRACE so a failure names its row. The tables imply relative
 * tolerances of 1e-3 for floats and 1e-4 for doubles, absolute when either value is zero, and
 * strict at the limit. Merge cases check counts, contents and that nothing lands past na + nb.
 * Sort cases check which of two near-equal values survives, and a large random array checks
 * ordering and distinctness.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "utilities.h"
#include "test_numbers.h"

namespace {

using test_support::kNaNf;
using test_support::kNaN;

TEST(ToleranceCompare, Table) {
  struct Case {
    const char* name;
    double a, b, tolerance;  // tolerance < 0: the function's own
    // Expected results, 1 or 0, of the float and the double variant for the same pair.
    int fp, dbl;
  };
  const std::vector<Case> cases = {
      {"relative, within fp", 1000.0, 1000.5, -1, 1, 0},
      {"1.0009", 1.0, 1.0009, -1, 1, 0},
      {"1.0011", 1.0, 1.0011, -1, 0, 0},
      {"dbl within 1e-4", 1.0, 1.00009, -1, 1, 1},
      {"dbl beyond 1e-4", 1.0, 1.00011, -1, 1, 0},
      {"zero, absolute within", 0.0, 0.0005, -1, 1, 0},
      {"zero, absolute beyond", 0.0, 0.002, -1, 0, 0},
      {"zero on the right", 0.00005, 0.0, -1, 1, 1},
      {"both zero", 0.0, 0.0, -1, 1, 1},
      {"strict at the tolerance", 0.0, 0.5, 0.5, 0, 0},
      {"negative values", -5.0, -5.0004, 0.0001, 1, 1},
      {"opposite signs", -1.0, 1.0, 1.5, 0, 0},
      {"opposite signs, wide tolerance", -1.0, 1.0, 2.5, 1, 1},
      {"nan", kNaN, 1.0, 10.0, 0, 0},
      {"nan both", kNaN, kNaN, 10.0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tolerance < 0) {
      EXPECT_EQ(fp_equal(float(c.a), float(c.b)), c.fp);
      EXPECT_EQ(dbl_equal(c.a, c.b), c.dbl);
    } else {
      EXPECT_EQ(fp_equal3(float(c.a), float(c.b), float(c.tolerance)), c.fp);
      EXPECT_EQ(dbl_equal3(c.a, c.b, c.tolerance), c.dbl);
    }
  }
}

TEST(ToleranceCompare, ToleranceIsTheLargerMagnitudesFraction) {
  // 10 and 10.009: relative to 10.009 the difference is just below 0.001, relative to 10 above.
  EXPECT_EQ(dbl_equal3(10.0, 10.01001, 0.001), 1);
  // Swapping the arguments must not change the result, since the larger magnitude is used either
  // way.
  EXPECT_EQ(dbl_equal3(10.01001, 10.0, 0.001), 1);
  // 10.0101 differs by 0.0101, above 0.001 of 10.0101 (about 0.0100101), so the values are not
  // equal.
  EXPECT_EQ(dbl_equal3(10.0, 10.0101, 0.001), 0);
}

template <typename T>
struct MergeCase {
  const char* name;
  std::vector<T> a, b, out;
};

TEST(Merge, UniqueFloat) {
  const std::vector<MergeCase<float>> cases = {
      {"near-equal takes b's value", {1.0f, 2.0f}, {2.000001f, 3.0f}, {1.0f, 2.000001f, 3.0f}},
      {"b's value even when smaller", {5.0f}, {4.9999995f}, {4.9999995f}},
      {"exact tie", {1.0f, 2.0f}, {2.0f}, {1.0f, 2.0f}},
      {"interleaved", {1.0f, 3.0f, 5.0f}, {2.0f, 4.0f}, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}},
      {"near-equal inside one input kept", {1.0f, 1.000001f}, {}, {1.0f, 1.000001f}},
      {"a empty", {}, {7.0f, 8.0f}, {7.0f, 8.0f}},
      {"both empty", {}, {}, {}},
      {"rest of a copied", {1.0f, 9.0f, 10.0f}, {2.0f}, {1.0f, 2.0f, 9.0f, 10.0f}},
      {"zero against tiny, absolute", {0.0f}, {0.000001f}, {0.000001f}},
      {"zero against 0.001", {0.0f}, {0.001f}, {0.0f, 0.001f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One extra slot filled with -777 is a sentinel; it must survive, showing at most na + nb
    // values were written.
    std::vector<float> out(c.a.size() + c.b.size() + 1, -777.0f);
    int n = merge_unique(c.a.data(), c.b.data(), out.data(), int(c.a.size()), int(c.b.size()));
    ASSERT_EQ(n, int(c.out.size()));
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + n), c.out);
    EXPECT_EQ(out.back(), -777.0f);  // nothing beyond na + nb
  }
}

TEST(Merge, UniqueDouble) {
  // Default 1e-4 relative: 100 and 100.005 differ by 5e-5 and collapse to b's value; 100.02
  // differs by 2e-4 and stays.
  const std::vector<MergeCase<double>> cases = {
      {"within 1e-4", {100.0, 200.0}, {100.005}, {100.005, 200.0}},
      {"beyond 1e-4", {100.0}, {100.02}, {100.0, 100.02}},
      {"b smaller", {3.0}, {1.0, 2.0}, {1.0, 2.0, 3.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> out(c.a.size() + c.b.size());
    int n = merge_unique_dbl(c.a.data(), c.b.data(), out.data(), int(c.a.size()), int(c.b.size()));
    out.resize(n);
    EXPECT_EQ(out, c.out);
  }
  // The caller's tolerance.
  const double a[] = {1.0, 2.0}, b[] = {1.05, 2.5};
  double out[4];
  // With 0.1, 1.0 and 1.05 collapse into b's 1.05 while 2.0 and 2.5 stay, giving 3; with 0.01
  // nothing collapses, giving 4.
  EXPECT_EQ(merge_unique_dbl3(a, b, out, 2, 2, 0.1), 3);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{1.05, 2.0, 2.5}));
  EXPECT_EQ(merge_unique_dbl3(a, b, out, 2, 2, 0.01), 4);
}

// Unlike merge_unique, equal and near-equal values all stay, and the count must be na + nb.
TEST(Merge, FullKeepsEveryElementStably) {
  const std::vector<MergeCase<float>> cases = {
      {"tie: a first", {1.0f, 2.0f}, {2.0f}, {1.0f, 2.0f, 2.0f}},
      {"near-equal both kept", {1.0f}, {1.000001f}, {1.0f, 1.000001f}},
      {"b first", {5.0f}, {1.0f, 2.0f}, {1.0f, 2.0f, 5.0f}},
      {"a empty", {}, {1.0f}, {1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> out(c.a.size() + c.b.size());
    int n = merge_full(c.a.data(), c.b.data(), out.data(), int(c.a.size()), int(c.b.size()));
    EXPECT_EQ(n, int(c.a.size() + c.b.size()));
    EXPECT_EQ(out, c.out);
  }
  // The tie takes a's element: -0.0 from a before 0.0 from b.
  const float a[] = {-0.0f}, b[] = {0.0f};
  float out[2];
  merge_full(a, b, out, 1, 1);
  // -0.0 and 0.0 compare equal, so only the sign bit shows which array the first element came
  // from.
  EXPECT_TRUE(std::signbit(out[0]));
  EXPECT_FALSE(std::signbit(out[1]));
}

TEST(Merge, UnorderedValuesStillEndAndStayInside) {
  // A NaN compares with nothing; the merge still moves on and writes at most na + nb places.
  const float a[] = {1.0f, kNaNf, 3.0f}, b[] = {kNaNf, 2.0f};
  float out[6];
  out[5] = -777.0f;
  int n = merge_unique(a, b, out, 3, 2);
  // With NaNs the exact result is not fixed, so only the count's range and the sentinel at out[5]
  // are checked.
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 5);
  EXPECT_EQ(out[5], -777.0f);
  const double da[] = {kNaN}, db[] = {kNaN};
  double dout[2];
  // Two NaNs never compare equal, so they do not collapse and both are written.
  EXPECT_EQ(merge_unique_dbl(da, db, dout, 1, 1), 2);
}

// These expectations treat a negative count or a null input as empty and a null output as nothing
// written, giving 0.
TEST(Merge, BadCountsAndArrays) {
  const float a[] = {1.0f};
  float out[2] = {-1.0f, -1.0f};
  EXPECT_EQ(merge_unique(a, a, out, -5, 1), 1);
  EXPECT_EQ(merge_unique(nullptr, a, out, 3, 1), 1);
  EXPECT_EQ(merge_full(a, nullptr, out, 1, 3), 1);
  EXPECT_EQ(merge_unique(a, a, nullptr, 1, 1), 0);
}

TEST(Sort, Float) {
  struct Case {
    const char* name;
    std::vector<float> in, out;
  };
  // A tie keeps the later element's value: 1.0 then 1.000005 leaves 1.000005, the reverse order
  // leaves 1.0.
  const std::vector<Case> cases = {
      {"duplicates dropped", {3.0f, 1.0f, 2.0f, 1.0f}, {1.0f, 2.0f, 3.0f}},
      {"upper half's value survives", {1.0f, 1.000005f}, {1.000005f}},
      {"lower half's value when it comes second", {1.000005f, 1.0f}, {1.0f}},
      {"zero and tiny collapse", {0.0f, 0.000001f}, {0.000001f}},
      {"zero and 0.001 kept", {0.0f, 0.001f}, {0.0f, 0.001f}},
      {"one element", {4.0f}, {4.0f}},
      {"no elements", {}, {}},
      {"negative and descending", {5.0f, -1.0f, 0.5f, -7.0f, 2.0f}, {-7.0f, -1.0f, 0.5f, 2.0f, 5.0f}},
      {"all equal", {2.0f, 2.0f, 2.0f, 2.0f, 2.0f}, {2.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> v = c.in;
    int n = sort(v.data(), int(v.size()));
    ASSERT_EQ(n, int(c.out.size()));
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + n), c.out);
  }
  // A null array with 0 elements and a negative count both return 0.
  EXPECT_EQ(sort(nullptr, 0), 0);
  float one = 1.0f;
  EXPECT_EQ(sort(&one, -2), 0);
}

TEST(Sort, Double) {
  struct Case {
    const char* name;
    std::vector<double> in;
    double tolerance;  // < 0: sort_dbl's own 1e-4
    std::vector<double> out;
  };
  const std::vector<Case> cases = {
      {"relative 5e-5 collapses", {100.0, 100.005}, -1, {100.005}},
      {"relative 2e-4 kept", {100.0, 100.02}, -1, {100.0, 100.02}},
      {"frequency list", {3000.0, 1000.0, 2000.0, 1000.0, 1500.0}, -1, {1000.0, 1500.0, 2000.0, 3000.0}},
      {"caller's tolerance wide", {1.0, 1.05, 2.0}, 0.1, {1.05, 2.0}},
      {"caller's tolerance narrow", {1.0, 1.05, 2.0}, 0.01, {1.0, 1.05, 2.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> v = c.in;
    // Rows with a tolerance go to sort_dbl3; {1, 1.05, 2} with 0.1 keeps only 1.05 and 2.0.
    int n = c.tolerance < 0 ? sort_dbl(v.data(), int(v.size())) : sort_dbl3(v.data(), int(v.size()), c.tolerance);
    ASSERT_EQ(n, int(c.out.size()));
    EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + n), c.out);
  }
}

TEST(Sort, LargeRandomArrayIsSortedAndDistinct) {
  // A fixed seed makes the array the same on every run.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 499);
  std::vector<double> v(5000);
  // Neighbouring values differ by at least 1 in at most 1499, about 6.7e-4 relative, well above
  // 1e-4, so none collapse.
  for (auto& x : v) x = 1000.0 + pick(rng);  // 500 distinct values, each far apart
  int n = sort_dbl(v.data(), int(v.size()));
  ASSERT_LE(n, 500);
  for (int k = 1; k < n; ++k) EXPECT_LT(v[k - 1], v[k]);
  std::vector<double> seen(v.begin(), v.begin() + n);
  std::sort(seen.begin(), seen.end());
  // Sorting a copy and running std::unique confirms no value appears twice among the n kept.
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

}  // namespace
