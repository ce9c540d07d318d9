/*
 * Checks the interpolation, polynomial, phase and complex functions declared in utilities.h
 * against tables of expected values. Popups are recorded through the platform UI testing hooks, so
 * reset must run before a test that reads popup_log. Complex results are compared with the float
 * rounding the polar path leaves, not with exact values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "ui_testing.h"
#include "userint.h"
#include "utilities.h"
#include "test_numbers.h"

namespace {

using test_support::kNaN;

TEST(Interpolate, TwoPoints) {
  struct Case {
    const char* name;
    double x, x1, x2, y1, y2, out;
  };
  const std::vector<Case> cases = {
      {"midway", 1.5, 1.0, 2.0, 10.0, 20.0, 15.0},
      {"at x1", 1.0, 1.0, 2.0, 10.0, 20.0, 10.0},
      {"extrapolates above", 3.0, 1.0, 2.0, 10.0, 20.0, 30.0},
      {"extrapolates below", 0.0, 1.0, 2.0, 10.0, 20.0, 0.0},
      {"falling line", 1.25, 1.0, 2.0, 20.0, 10.0, 17.5},
      {"x1 equals x2: mean", 7.0, 1.0, 1.0, 10.0, 20.0, 15.0},
      {"x1 not a number: mean", 7.0, kNaN, 1.0, 10.0, 20.0, 15.0},
      {"x2 not a number: mean", 7.0, 1.0, kNaN, 10.0, 20.0, 15.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(interpolate_dbl(c.x, c.x1, c.x2, c.y1, c.y2), c.out);
    // Both variants share the table; the float one is compared within a few ULPs, so rounding to
    // float does not fail a row.
    EXPECT_FLOAT_EQ(interpolate(float(c.x), float(c.x1), float(c.x2), float(c.y1), float(c.y2)),
                    float(c.out));
  }
}

TEST(Interpolate, FloatVariantRoundsToFloat) {
  // 1/3 of the way from 0 to 1: the double result is not a float.
  double d = interpolate_dbl(1.0, 0.0, 3.0, 0.0, 1.0);
  float f = interpolate(1.0f, 0.0f, 3.0f, 0.0f, 1.0f);
  EXPECT_EQ(f, static_cast<float>(d));
  // 1/3 has no exact float, so the float result equals the rounded double but not the double
  // itself.
  EXPECT_NE(static_cast<double>(f), d);
}

TEST(Interpolate, Table) {
  const double up_x[] = {1.0, 2.0, 3.0}, up_y[] = {10.0, 20.0, 30.0};
  const double down_x[] = {3.0, 2.0, 1.0}, down_y[] = {30.0, 20.0, 10.0};
  // A repeated abscissa: the last matching segment decides.
  const double rep_x[] = {1.0, 2.0, 2.0, 3.0}, rep_y[] = {10.0, 20.0, 50.0, 60.0};
  struct Case {
    const char* name;
    const double* xs;
    const double* ys;
    int n;
    double x, out;
  };
  // Values outside the table, fewer than two points, a negative count, NaN x and null arrays all
  // expect 0.0.
  const std::vector<Case> cases = {
      {"inside segment", up_x, up_y, 3, 2.5, 25.0},
      {"inner point", up_x, up_y, 3, 2.0, 20.0},
      {"first point", up_x, up_y, 3, 1.0, 10.0},
      {"last point", up_x, up_y, 3, 3.0, 30.0},
      {"above table", up_x, up_y, 3, 3.5, 0.0},
      {"below table", up_x, up_y, 3, 0.5, 0.0},
      {"descending", down_x, down_y, 3, 2.5, 25.0},
      {"descending point", down_x, down_y, 3, 1.0, 10.0},
      {"repeated abscissa: last hit", rep_x, rep_y, 4, 2.0, 50.0},
      {"one point", up_x, up_y, 1, 1.0, 0.0},
      {"no points", up_x, up_y, 0, 1.0, 0.0},
      {"negative count", up_x, up_y, -3, 1.0, 0.0},
      {"not a number", up_x, up_y, 3, kNaN, 0.0},
      {"no arrays", nullptr, nullptr, 3, 2.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the repeated abscissa, x 2 first hits 20 at xs[1], then 50 at xs[2], which later
    // segments keep.
    EXPECT_DOUBLE_EQ(interpolate_dbl_array(c.x, c.xs, c.ys, c.n), c.out);
  }
}

TEST(Polynomial, ValueAndSlope) {
  // Clears the popup log so the last check sees only popups from this test.
  platform::ui::testing::reset();
  const double c[] = {1.0, 2.0, 3.0};  // 1 + 2x + 3x^2
  EXPECT_DOUBLE_EQ(poly_YX(c, 2.0, 2), 17.0);
  EXPECT_DOUBLE_EQ(slope_YX(c, 2.0, 2), 14.0);
  // At x -1: 1 - 2 + 3 = 2, and the slope 2 + 6x gives -4.
  EXPECT_DOUBLE_EQ(poly_YX(c, -1.0, 2), 2.0);
  EXPECT_DOUBLE_EQ(slope_YX(c, -1.0, 2), -4.0);
  EXPECT_DOUBLE_EQ(poly_YX(c, 5.0, 0), 1.0);  // order 0: the constant
  EXPECT_DOUBLE_EQ(slope_YX(c, 5.0, 0), 0.0);
  EXPECT_DOUBLE_EQ(poly_YX(c, 5.0, 1), 11.0);  // order below the array's: higher terms unused
  EXPECT_TRUE(platform::ui::popup_log().empty());
}

TEST(Polynomial, NegativeOrderIsRefusedWithPopup) {
  platform::ui::testing::reset();
  const double c[] = {1.0, 2.0, 3.0};
  EXPECT_DOUBLE_EQ(poly_YX(c, 2.0, -1), 0.0);
  EXPECT_DOUBLE_EQ(slope_YX(c, 2.0, -7), 0.0);
  auto log = platform::ui::popup_log();
  // Each refused call logs exactly one popup, in call order.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].title, "poly_XY");
  EXPECT_EQ(log[0].text, "Polynomial order -1 is not valid.");
  EXPECT_EQ(log[1].text, "Polynomial order -7 is not valid.");
}

TEST(DeltaPhase, WholeDegreesWithoutWrap) {
  struct Case {
    double a, b, out;
  };
  // 350 to 10 gives -340 with no wrap since a is not below b; 10 to 200 differs by 190, above 180,
  // so 360 is added, giving 550.
  const std::vector<Case> cases = {
      {10.0, 45.7, 35.0},    {350.0, 10.0, -340.0}, {45.7, 10.0, -35.0},  // truncated toward zero
      {0.0, 180.0, 180.0},   {0.0, 180.5, 540.0},   {10.0, 200.0, 550.0},  // beyond 180: + 360
      {-90.0, -90.0, 0.0},   {0.0, -359.9, -359.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " -> " + std::to_string(c.b));
    EXPECT_DOUBLE_EQ(delta_phase(c.a, c.b), c.out);
  }
  EXPECT_TRUE(std::isnan(delta_phase(kNaN, 1.0)));
}

// Pairs a computed result with the expected real and imaginary parts.
struct CplxCase {
  const char* name;
  Complex got;
  float re, im;
};

void expect_complex(const std::vector<CplxCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(c.got.re, c.re);
    EXPECT_FLOAT_EQ(c.got.im, c.im);
  }
}

// (3 + 4i)(1 + 2i) = -5 + 10i; 1 times i and the square of 2i leave tiny nonzero parts from cos
// and sin of rounded angles.
TEST(ComplexArithmetic, ThroughPolarForm) {
  // Results carry the float rounding of the polar path, exactly as the values below.
  expect_complex({
      {"add", cadd({1.5f, -2.0f}, {0.25f, 4.0f}), 1.75f, 2.0f},
      {"sub", csub({1.5f, -2.0f}, {0.25f, 4.0f}), 1.25f, -6.0f},
      {"mul 1 by i", cmul({1.0f, 0.0f}, {0.0f, 1.0f}), -4.371139e-08f, 1.0f},
      {"mul", cmul({3.0f, 4.0f}, {1.0f, 2.0f}), -5.0f, 10.0f},
      {"div", cdiv({2.0f, 2.0f}, {1.0f, 1.0f}), 2.0f, 0.0f},
      {"square of 2i", csquare({0.0f, 2.0f}), -4.0f, -3.496911e-07f},
      {"root of -4", csqroot({-4.0f, 0.0f}), -8.742278e-08f, 2.0f},
      {"root of 3+4i", csqroot({3.0f, 4.0f}), 2.0f, 1.0f},
      {"root of lower half plane", csqroot({0.0f, -2.0f}), 1.0f, -1.0f},
      {"mul by zero", cmul({0.0f, 0.0f}, {5.0f, 5.0f}), 0.0f, 0.0f},
  });
}

TEST(ComplexArithmetic, ArgumentsUnchanged) {
  Complex a{3.0f, 4.0f}, b{1.0f, -2.0f};
  (void)cmul(a, b);
  (void)csub(a, b);
  (void)cmag(a);
  // The functions take Complex by value, so their polar conversions work on copies.
  EXPECT_EQ(a.re, 3.0f);
  EXPECT_EQ(a.im, 4.0f);
  EXPECT_EQ(b.re, 1.0f);
  EXPECT_EQ(b.im, -2.0f);
}

TEST(ComplexArithmetic, DivisionByZeroIsNotFinite) {
  // The magnitude ratio sqrt(2) / 0 is infinite, so poltorec cannot give a finite pair.
  Complex r = cdiv({1.0f, 1.0f}, {0.0f, 0.0f});
  EXPECT_FALSE(std::isfinite(r.re) && std::isfinite(r.im));
}

TEST(ComplexArithmetic, PolarConversions) {
  Complex z{0.0f, 0.0f};
  rectopol(&z);
  Complex neg{-1.0f, 0.0f};
  rectopol(&neg);
  Complex q{0.0f, -3.0f};
  rectopol(&q);
  // pi / 2 rounded to float lies just above pi / 2, making the cosine slightly negative, hence the
  // real part near -8.7e-8.
  Complex back{2.0f, static_cast<float>(std::numbers::pi / 2)};
  poltorec(&back);
  expect_complex({
      {"origin", z, 0.0f, 0.0f},
      {"minus one", neg, 1.0f, static_cast<float>(std::numbers::pi)},
      {"minus 3i", q, 3.0f, static_cast<float>(-std::numbers::pi / 2)},
      {"back from polar", back, -8.742278e-08f, 2.0f},
  });
  rectopol(nullptr);
  poltorec(nullptr);
  // cmag works in double on the rectangular parts: 3 and 4 give 5.
  EXPECT_DOUBLE_EQ(cmag({3.0f, 4.0f}), 5.0);
  EXPECT_DOUBLE_EQ(cmag({-0.5f, 0.0f}), 0.5);
}

}  // namespace
