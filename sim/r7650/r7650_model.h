#pragma once
// Physical model of the R7650's RF output: a saturating output amplifier behind a voltage-variable
// attenuator (VVA, 14-bit code, larger code = more attenuation), followed by the 20 dB and 10 dB
// step attenuators. Every curve is smooth in frequency; a unit's deviations from the nominal
// design are drawn from its seed, so one seed always gives the same unit.
#include <cstdint>

namespace sim::r7650 {

constexpr int kMaxCode = 16383;
constexpr double kMinFreqMHz = 10.0;
constexpr double kMaxFreqMHz = 18000.0;
// Register 7 bits.
constexpr int kAtt20 = 1;
constexpr int kAtt10 = 2;

struct ModelParams {
  std::uint32_t seed = 7650;
  double variation = 1.0;            // scale of the unit's seeded deviations; 0: the nominal unit
  double psat_dbm = 23.0;            // saturated output at the bottom of the range (before roll-off)
  double psat_slope_db = -5.0;       // change of the saturated output across 0..18 GHz
  double ripple_db = 0.6;            // peak ripple of the saturated output over frequency
  double lowf_rolloff_db = 1.5;      // extra loss at 10 MHz, gone by a few hundred MHz
  double gain_margin_db = 7.0;       // linear output at VVA code 0 above saturation (low end)
  double gain_margin_slope_db = 2.5; // change of that margin across 18 GHz
  double vva_range_db = 42.0;        // VVA attenuation at code 16383 (low end)
  double vva_range_slope_db = 3.0;   // change of the VVA range across 18 GHz
  double vva_shape = 2.5;            // curvature: dB per code grows with the code
  double knee = 2.0;                 // sharpness of the amplifier's compression knee
  double att10_db = 10.0;            // step attenuators, nominal
  double att20_db = 20.0;
  double att_error_db = 0.3;         // scale of the step attenuators' frequency-dependent errors
};

class Model {
 public:
  explicit Model(const ModelParams& p = {});
  // The design centre: the same parameters without the seeded deviations.
  static Model nominal(ModelParams p = {});

  const ModelParams& params() const { return p_; }

  // Maximum-power curve: the amplifier's saturated output (dBm).
  double psat_dbm(double f_mhz) const;
  // Amplifier output without compression at VVA code 0 (dBm).
  double gain_dbm(double f_mhz) const;
  // VVA attenuation relative to code 0 (dB); codes are limited to 0..16383.
  double vva_atten_db(double f_mhz, int code) const;
  // Loss of the step attenuators selected by register-7 bits (dB).
  double step_atten_db(double f_mhz, int bits) const;
  // Amplifier output for a given linear drive (dBm), with the soft compression knee.
  double compress_dbm(double f_mhz, double linear_dbm) const;
  // Power at the RF port (dBm).
  double output_dbm(double f_mhz, int code, int bits) const;

  // The code whose attenuation is nearest to atten_db (0 or 16383 outside the range).
  int code_for_atten(double f_mhz, double atten_db) const;
  // How far the linear drive lies below saturation at 1 dB of compression (dB, negative).
  double one_db_compression_drive() const;

 private:
  struct Deviation {
    double psat = 0, ripple_scale = 0, phase1 = 0, phase2 = 0, phase3 = 0;
    double margin = 0, vva_range = 0, vva_shape = 0, vva_wiggle = 0, vva_phase = 0;
    double att10 = 0, att10_phase = 0, att20 = 0, att20_phase = 0;
  };
  ModelParams p_;
  Deviation d_;
};

}  // namespace sim::r7650
