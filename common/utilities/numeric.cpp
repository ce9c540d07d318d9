// Interpolation, polynomials, phase and complex arithmetic.
#include <cmath>
#include <string>

#include "userint.h"
#include "utilities.h"

namespace {

template <typename T>
T line(T x, T x1, T x2, T y1, T y2) {
  // Coinciding or NaN abscissas give no slope, so the mean of y1 and y2 is returned.
  if (x1 == x2 || std::isnan(x1) || std::isnan(x2)) return static_cast<T>((y1 + y2) * 0.5);
  return y1 + (y2 - y1) * (x - x1) / (x2 - x1);
}

// Zero is valid; a negative order shows a popup titled poly_XY and is refused.
bool order_ok(int order) {
  if (order >= 0) return true;
  std::string text = "Polynomial order " + std::to_string(order) + " is not valid.";
  MessagePopup("poly_XY", text.c_str());
  return false;
}

}  // namespace

float interpolate(float x, float x1, float x2, float y1, float y2) { return line(x, x1, x2, y1, y2); }

double interpolate_dbl(double x, double x1, double x2, double y1, double y2) {
  return line(x, x1, x2, y1, y2);
}

double interpolate_dbl_array(double x, const double* xs, const double* ys, int n) {
  double result = 0.0;
  if (xs == nullptr || ys == nullptr) return result;
  // No early exit: a later exact hit or bracketing segment overwrites earlier ones; n below 2, x
  // outside the table or NaN leave 0.0.
  for (int i = 0; i + 1 < n; ++i) {
    if (xs[i] == x) result = ys[i];
    if (xs[i + 1] == x) result = ys[i + 1];
    if ((xs[i] < x && x < xs[i + 1]) || (xs[i] > x && x > xs[i + 1]))
      result = interpolate_dbl(x, xs[i], xs[i + 1], ys[i], ys[i + 1]);
  }
  return result;
}

double poly_YX(const double* coefficients, double x, int order) {
  if (!order_ok(order) || coefficients == nullptr) return 0.0;
  double result = 0.0;
  // Horner's scheme needs order + 1 coefficients: {1, 2, 3} at x 2 gives 3, 8, then 17.
  for (int k = order; k >= 0; --k) result = result * x + coefficients[k];
  return result;
}

double slope_YX(const double* coefficients, double x, int order) {
  if (!order_ok(order) || coefficients == nullptr) return 0.0;
  double result = 0.0;
  // Horner on k * coefficients[k]; order 0 gives 0. {1, 2, 3} at x 2 gives 6, then 14.
  for (int k = order; k >= 1; --k) result = result * x + coefficients[k] * k;
  return result;
}

double delta_phase(double a, double b) {
  double d = b - a;
  // 360 is added only when b exceeds a by more than 180: 0 to 180.5 gives 540.5, truncated to 540.
  if (!(a >= b || d <= 180.0)) d += 360.0;
  return std::trunc(d);
}

Complex cadd(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }

Complex csub(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }

void rectopol(Complex* a) {
  if (a == nullptr) return;
  double re = a->re;
  double im = a->im;
  double sq = re * re + im * im;
  if (sq == 0.0) {
    a->re = 0.0f;
    a->im = 0.0f;
    return;
  }
  a->re = static_cast<float>(std::sqrt(sq));
  a->im = static_cast<float>(std::atan2(im, re));
}

void poltorec(Complex* a) {
  if (a == nullptr) return;
  double mag = a->re;
  double angle = a->im;
  a->re = static_cast<float>(mag * std::cos(angle));
  a->im = static_cast<float>(mag * std::sin(angle));
}

// Magnitudes multiply and angles add, so float rounding shows: 1 times i has a real part near
// -4.4e-8.
Complex cmul(Complex a, Complex b) {
  rectopol(&a);
  rectopol(&b);
  Complex r{a.re * b.re, a.im + b.im};
  poltorec(&r);
  return r;
}

Complex cdiv(Complex a, Complex b) {
  rectopol(&a);
  rectopol(&b);
  Complex r{a.re / b.re, a.im - b.im};
  poltorec(&r);
  return r;
}

Complex csquare(Complex a) {
  rectopol(&a);
  Complex r{a.re * a.re, a.im * 2.0f};
  poltorec(&r);
  return r;
}

Complex csqroot(Complex a) {
  rectopol(&a);
  // Halves the angle from rectopol: -4 has angle pi, so its root is about 2i, with re left near
  // -8.7e-8 by rounding.
  Complex r{std::sqrt(a.re), a.im / 2.0f};
  poltorec(&r);
  return r;
}

double cmag(Complex a) {
  double re = a.re;
  double im = a.im;
  return std::sqrt(re * re + im * im);
}
