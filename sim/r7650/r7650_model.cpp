#include "r7650_model.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace sim::r7650 {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Fraction of the full frequency range, 0 at DC and 1 at 18 GHz.
double span(double f_mhz) { return f_mhz / kMaxFreqMHz; }

// Uniform in [-1, 1] from the raw generator output (mt19937 is fully specified, the standard
// distributions are not, so this keeps a seed's unit the same on every library).
double symmetric(std::mt19937& g) { return static_cast<double>(g() >> 8) / 8388608.0 - 1.0; }

}  // namespace

Model::Model(const ModelParams& p) : p_(p) {
  std::mt19937 g(p.seed);
  const double v = p.variation;
  d_.psat = v * 0.7 * symmetric(g);
  d_.ripple_scale = v * 0.25 * symmetric(g);
  d_.phase1 = v * kPi * symmetric(g);
  d_.phase2 = v * kPi * symmetric(g);
  d_.phase3 = v * kPi * symmetric(g);
  d_.margin = v * 0.8 * symmetric(g);
  d_.vva_range = v * 1.0 * symmetric(g);
  d_.vva_shape = v * 0.1 * symmetric(g);
  d_.vva_wiggle = v * 0.15 * symmetric(g);
  d_.vva_phase = v * kPi * symmetric(g);
  d_.att10 = v * 0.3 * symmetric(g);
  d_.att10_phase = v * kPi * symmetric(g);
  d_.att20 = v * 0.3 * symmetric(g);
  d_.att20_phase = v * kPi * symmetric(g);
}

Model Model::nominal(ModelParams p) {
  p.variation = 0.0;
  return Model(p);
}

double Model::psat_dbm(double f) const {
  const double ripple = p_.ripple_db * (1.0 + d_.ripple_scale) *
                        (0.7 * std::sin(2 * kPi * f / 2300.0 + d_.phase1) +
                         0.3 * std::sin(2 * kPi * f / 650.0 + d_.phase2));
  const double rolloff = p_.lowf_rolloff_db * std::exp(-(f - kMinFreqMHz) / 60.0);
  return p_.psat_dbm + d_.psat + p_.psat_slope_db * span(f) + ripple - rolloff;
}

double Model::gain_dbm(double f) const {
  return psat_dbm(f) + p_.gain_margin_db + d_.margin + p_.gain_margin_slope_db * span(f) +
         0.8 * std::sin(2 * kPi * f / 3100.0 + d_.phase3);
}

double Model::vva_atten_db(double f, int code) const {
  const double x = std::clamp(code, 0, kMaxCode) / static_cast<double>(kMaxCode);
  const double range = p_.vva_range_db + d_.vva_range + p_.vva_range_slope_db * span(f);
  const double k = p_.vva_shape + d_.vva_shape + 0.3 * span(f);
  const double curve = range * std::expm1(k * x) / std::expm1(k);
  // A small smooth wiggle, zero at both ends; its slope stays far below the curve's.
  const double wiggle = d_.vva_wiggle * std::sin(kPi * x) * (1.0 + 0.5 * std::sin(3 * kPi * x + d_.vva_phase));
  return curve + wiggle;
}

double Model::step_atten_db(double f, int bits) const {
  const double u = span(f);
  double loss = 0.0;
  if (bits & kAtt20) {
    loss += p_.att20_db + p_.att_error_db * (0.5 + 1.0 * u + d_.att20 +
                                             0.4 * std::sin(2 * kPi * f / 6100.0 + d_.att20_phase));
  }
  if (bits & kAtt10) {
    loss += p_.att10_db + p_.att_error_db * (0.3 + 0.7 * u + d_.att10 +
                                             0.35 * std::sin(2 * kPi * f / 4700.0 + d_.att10_phase));
  }
  return loss;
}

double Model::compress_dbm(double f, double linear) const {
  const double s = p_.knee;
  const double over = s * (linear - psat_dbm(f)) / 10.0;
  if (over > 30.0) return psat_dbm(f);  // deep saturation: the log term equals the excess
  return linear - 10.0 * std::log10(1.0 + std::pow(10.0, over)) / s;
}

double Model::output_dbm(double f, int code, int bits) const {
  return compress_dbm(f, gain_dbm(f) - vva_atten_db(f, code)) - step_atten_db(f, bits);
}

int Model::code_for_atten(double f, double atten) const {
  if (!(atten > vva_atten_db(f, 0))) return 0;
  if (!(atten < vva_atten_db(f, kMaxCode))) return kMaxCode;
  int lo = 0, hi = kMaxCode;  // atten(lo) < atten <= atten(hi)
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (vva_atten_db(f, mid) < atten) lo = mid; else hi = mid;
  }
  return (atten - vva_atten_db(f, lo) < vva_atten_db(f, hi) - atten) ? lo : hi;
}

double Model::one_db_compression_drive() const {
  // compress(x) = x - 10 log10(1 + 10^(s d / 10)) / s with d = x - psat; 1 dB below linear at:
  const double s = p_.knee;
  return 10.0 / s * std::log10(std::pow(10.0, s / 10.0) - 1.0);
}

}  // namespace sim::r7650
