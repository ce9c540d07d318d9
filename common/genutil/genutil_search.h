#pragma once
// Trace and array search. A trace is an array of amplitudes with a parallel array of
// frequencies. The searches start from fixed values (a peak from -99.0, a maximum from
// -9999999.0, ...), which also bound what they can find.

// Peak of trace[centre - width/2 .. centre + width/2 - 1]. -1 (outputs untouched) when the window
// leaves the trace.
int FindPeakInsideTrace(const double* trace, int n, int centre, int width, double* peak, int* index);
// The same window given as centre frequency and span, on evenly spaced frequencies. The peak is
// set to -99.0 first; -1 when the window does not fit or the frequencies give no spacing.
int FindPeakInsideTraceFreq(const double* trace, const double* freqs, int n, double centre, double span,
                            double* peak);

// Worst excess (Max) or shortfall (Min) of the trace over the limit line from limit1 at f1 to
// limit2 at f2, over the points strictly inside the band. -1 when the band is not covered.
int FindMaxFailInsideTrace(const double* trace, const double* freqs, int n, double f1, double f2,
                           double limit1, double limit2, double* value, double* limit);
int FindMinFailInsideTrace(const double* trace, const double* freqs, int n, double f1, double f2,
                           double limit1, double limit2, double* value, double* limit);

double InterpolateDouble(double x, double x1, double x2, double y1, double y2);

// Amplitude at a frequency by table interpolation; -9999999.0 when not covered.
double GetFreqAmplArray(const double* freqs, const double* ampls, int n, double freq);
// As GetFreqAmplArray, but above the last frequency the largest and below the first the smallest
// amplitude.
double GetFreqAmplArrayMaxMin(const double* freqs, const double* ampls, int n, double freq);

double GetMaxArray(const double* array, int n);
double GetMinArray(const double* array, int n);
double GetMaxArrayIndex(const double* array, int n, int* index);
// Smallest |array[i] - x|, its position through index.
double GetMatchArrayIndex(const double* array, int n, double x, int* index);
// First i with array[i] == x or x strictly between array[i] and array[i+1]; else n - 1.
int GetArrayIndex(const double* array, int n, double x);
// The element closest to x (0.0 when none is within 9999999.0).
double GetClosestMatchArray(const double* array, int n, double x);
