#pragma once
// Numeric utilities: interpolation, polynomials, phase, single-precision complex arithmetic,
// tolerance compares, merges and a merge sort that drops near-equal values.

// A complex value as two floats. While rectopol/poltorec work on it, re holds the magnitude and
// im the angle in radians.
struct Complex {
  float re;
  float im;
};

// Straight line through (x1, y1) and (x2, y2), no clamping; the mean of y1 and y2 when x1 equals x2.
float interpolate(float x, float x1, float x2, float y1, float y2);
double interpolate_dbl(double x, double x1, double x2, double y1, double y2);
// Table lookup over n points (ascending or descending xs); 0.0 outside the table.
double interpolate_dbl_array(double x, const double* xs, const double* ys, int n);

// Polynomial sum of coefficients[k] * x^k for k = 0..order, and its derivative.
double poly_YX(const double* coefficients, double x, int order);
double slope_YX(const double* coefficients, double x, int order);

// b - a in whole degrees (truncated).
double delta_phase(double a, double b);

Complex cadd(Complex a, Complex b);
Complex csub(Complex a, Complex b);
Complex cmul(Complex a, Complex b);
Complex cdiv(Complex a, Complex b);
Complex csquare(Complex a);
Complex csqroot(Complex a);
double cmag(Complex a);
void rectopol(Complex* a);
void poltorec(Complex* a);

// 1 when a and b are equal within the relative tolerance (absolute when either is 0).
int fp_equal3(float a, float b, float tolerance);
int fp_equal(float a, float b);
int dbl_equal3(double a, double b, double tolerance);
int dbl_equal(double a, double b);

// Merge two ascending arrays into out (room for na + nb); values equal within the tolerance
// take one place, holding the value from b. Returns the count written.
int merge_unique(const float* a, const float* b, float* out, int na, int nb);
int merge_unique_dbl(const double* a, const double* b, double* out, int na, int nb);
int merge_unique_dbl3(const double* a, const double* b, double* out, int na, int nb, double tolerance);
// Stable merge keeping every element (a first on ties). Returns na + nb.
int merge_full(const float* a, const float* b, float* out, int na, int nb);

// Sorts ascending in place and drops values equal within the tolerance; returns the number of
// distinct values, held in the first places of the array.
int sort(float* array, int n);
int sort_dbl(double* array, int n);
int sort_dbl3(double* array, int n, double tolerance);
