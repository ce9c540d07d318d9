// Tolerance compares, merges and the merge sort that drops near-equal values.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "utilities.h"

namespace {

// kFpTolerance serves fp_equal, kDblTolerance serves dbl_equal and so merge_unique_dbl and
// sort_dbl, and kMergeTolerance serves merge_unique and sort.
constexpr float kFpTolerance = 0.001f;
constexpr double kDblTolerance = 0.0001;
constexpr float kMergeTolerance = 1e-5f;

// The comparison is relative: the gap is divided by the larger magnitude. For example, 1000 and
// 1000.05 differ by 5e-5 of 1000.05, so they pass with 0.0001. With a zero or NaN operand the gap
// is compared directly. A NaN gives a NaN gap, which never compares below the tolerance, so the
// result is 0.
template <typename T>
int equal_within(T a, T b, T tolerance) {
  T d = std::fabs(a - b);
  if (a == 0 || b == 0 || std::isnan(a) || std::isnan(b)) return d < tolerance ? 1 : 0;
  T larger = std::max(std::fabs(a), std::fabs(b));
  return d / larger < tolerance ? 1 : 0;
}

// One output place per step; near-equal heads share a place, which gets b's value.
template <typename T, typename Equal>
int merge_collapsing(const T* a, const T* b, T* out, int na, int nb, Equal equal) {
  // Null or negative inputs count as empty. out needs room for na + nb values, the most that can
  // be written.
  if (a == nullptr || na < 0) na = 0;
  if (b == nullptr || nb < 0) nb = 0;
  if (out == nullptr) return 0;
  int i = 0, j = 0, count = 0;
  while (i < na || j < nb) {
    const bool a_left = i < na;
    const bool b_left = j < nb;
    const T x = a_left ? a[i] : T{};
    const T y = b_left ? b[j] : T{};
    // same lets both branches below run in one step, so one place is used and both heads advance.
    // For example, dbl_equal with a {1, 3} and b {1.00005, 2} gives 1.00005, 2, 3, a count of 3.
    const bool same = a_left && b_left && equal(x, y);
    bool taken = false;
    if (!b_left || (a_left && x <= y) || same) {
      out[count] = x;
      ++i;
      taken = true;
    }
    if (!a_left || (b_left && y <= x) || same) {
      out[count] = y;
      ++j;
      taken = true;
    }
    if (!taken) {  // unordered heads (a NaN): take a's, so the merge always moves on
      out[count] = x;
      ++i;
    }
    ++count;
  }
  return count;
}

// Each half is sorted in place first, and each may shrink. The kept prefixes array[0..c) and
// array[h..h+d) are merged into a temporary and copied to the front. The return value is the count
// kept; slots past it keep their old values.
template <typename T, typename Merge>
int merge_sort(T* array, int n, Merge merge) {
  if (array == nullptr || n <= 0) return 0;
  if (n == 1) return 1;
  const int h = n / 2;
  const int c = merge_sort(array, h, merge);
  const int d = merge_sort(array + h, n - h, merge);
  // c + d is at most n. If the allocation fails, the function prints a message and ends the
  // process with status 1.
  std::unique_ptr<T[]> tmp(new (std::nothrow) T[static_cast<std::size_t>(c) + d]);
  if (!tmp) {
    std::fputs("sort: malloc of temporary array failed.\n", stdout);
    std::fflush(stdout);
    std::exit(1);
  }
  const int count = merge(array, array + h, tmp.get(), c, d);
  std::copy(tmp.get(), tmp.get() + count, array);
  return count;
}

}  // namespace

int fp_equal3(float a, float b, float tolerance) { return equal_within(a, b, tolerance); }
int fp_equal(float a, float b) { return equal_within(a, b, kFpTolerance); }
int dbl_equal3(double a, double b, double tolerance) { return equal_within(a, b, tolerance); }
int dbl_equal(double a, double b) { return equal_within(a, b, kDblTolerance); }

int merge_unique(const float* a, const float* b, float* out, int na, int nb) {
  return merge_collapsing(a, b, out, na, nb,
                          [](float x, float y) { return fp_equal3(x, y, kMergeTolerance) != 0; });
}

int merge_unique_dbl(const double* a, const double* b, double* out, int na, int nb) {
  return merge_collapsing(a, b, out, na, nb, [](double x, double y) { return dbl_equal(x, y) != 0; });
}

int merge_unique_dbl3(const double* a, const double* b, double* out, int na, int nb, double tolerance) {
  return merge_collapsing(a, b, out, na, nb,
                          [tolerance](double x, double y) { return dbl_equal3(x, y, tolerance) != 0; });
}

// Every value is kept. On ties a's value comes first, because b's is taken only when strictly
// smaller.
int merge_full(const float* a, const float* b, float* out, int na, int nb) {
  if (a == nullptr || na < 0) na = 0;
  if (b == nullptr || nb < 0) nb = 0;
  if (out == nullptr) return 0;
  int i = 0, j = 0, k = 0;
  while (i < na && j < nb) out[k++] = (b[j] < a[i]) ? b[j++] : a[i++];
  while (i < na) out[k++] = a[i++];
  while (j < nb) out[k++] = b[j++];
  return k;
}

// Callers must use the returned count, since near-equal values are merged and the array's tail is
// left as it was.
int sort(float* array, int n) { return merge_sort(array, n, merge_unique); }

int sort_dbl(double* array, int n) { return merge_sort(array, n, merge_unique_dbl); }

int sort_dbl3(double* array, int n, double tolerance) {
  return merge_sort(array, n, [tolerance](const double* a, const double* b, double* out, int na, int nb) {
    return merge_unique_dbl3(a, b, out, na, nb, tolerance);
  });
}
