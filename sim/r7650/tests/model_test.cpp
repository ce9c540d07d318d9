/*
 * Checks the physical model behind the simulated unit. Output falls strictly with the VVA code in
 * each step-attenuator state. The VVA curve is non-linear and only mildly frequency-dependent. The
 * step attenuators carry small frequency-dependent errors that add. The saturated power falls with
 * ripple, and a seed fixes a unit's variations. Two further tests tie the model to the default
 * band plan: every band must be levellable over the whole range, and each band's mindac sits just
 * short of 1 dB compression.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "r7650_model.h"
#include "r7650_params.h"

using namespace sim::r7650;

namespace {

// Default parameters with only the seed changed, so the same seed always builds the same unit.
ModelParams seeded(std::uint32_t seed) {
  ModelParams p;
  p.seed = seed;
  return p;
}

// Frequencies in MHz, from 10 MHz up to 18 GHz.
const double kFreqs[] = {10.0, 100.0, 999.0, 5000.0, 11000.0, 17000.0, 18000.0};

}  // namespace

TEST(R7650Model, VvaSweepGivesMonotonePowerInEveryStepState) {
  for (std::uint32_t seed : {1u, 7650u, 99u}) {
    Model m(seeded(seed));
    for (double f : kFreqs) {
      // No step, the 20 dB step, and both steps in.
      for (int bits : {0, kAtt20, kAtt10 | kAtt20}) {
        double previous = m.output_dbm(f, 0, bits);
        // Codes go from 16 to kMaxCode in steps of 16. Each code must give strictly less power
        // than the one before, starting from code 0.
        for (int code = 16; code <= kMaxCode; code += 16) {
          const double p = m.output_dbm(f, code, bits);
          ASSERT_LT(p, previous) << "seed " << seed << " f " << f << " bits " << bits << " code " << code;
          previous = p;
        }
      }
    }
  }
}

TEST(R7650Model, VvaIsNonLinearAndSlightlyFrequencyDependent) {
  Model m;
  const double f = 9000.0;
  // Compares 1000 codes near the bottom of the curve with 1000 codes near the top. The top span
  // must add more than three times the attenuation of the bottom one.
  const double low = m.vva_atten_db(f, 2000) - m.vva_atten_db(f, 1000);
  const double high = m.vva_atten_db(f, 15000) - m.vva_atten_db(f, 14000);
  EXPECT_GT(high, 3.0 * low);
  // At full code, the attenuation at 18 GHz and at 10 MHz must differ by between 1 and 6 dB.
  const double spread = m.vva_atten_db(18000.0, kMaxCode) - m.vva_atten_db(10.0, kMaxCode);
  EXPECT_GT(std::fabs(spread), 1.0);
  EXPECT_LT(std::fabs(spread), 6.0);
}

TEST(R7650Model, StepAttenuatorsHaveSmallFrequencyDependentErrors) {
  for (std::uint32_t seed : {1u, 2u, 3u, 7650u}) {
    Model m(seeded(seed));
    double lo10 = 1e9, hi10 = -1e9, lo20 = 1e9, hi20 = -1e9;
    for (double f = 10.0; f <= 18000.0; f += 50.0) {
      const double e10 = m.step_atten_db(f, kAtt10) - 10.0;
      const double e20 = m.step_atten_db(f, kAtt20) - 20.0;
      ASSERT_LT(std::fabs(e10), 0.8) << f;
      ASSERT_LT(std::fabs(e20), 1.0) << f;
      // With both steps in, the errors add exactly: 30 dB plus each step's own error, within 1e-9.
      ASSERT_NEAR(m.step_atten_db(f, kAtt10 | kAtt20), 30.0 + e10 + e20, 1e-9);
      lo10 = std::min(lo10, e10), hi10 = std::max(hi10, e10);
      lo20 = std::min(lo20, e20), hi20 = std::max(hi20, e20);
    }
    // Each error must also vary by more than 0.1 dB over frequency, so a constant offset would
    // fail.
    EXPECT_GT(hi10 - lo10, 0.1) << seed;
    EXPECT_GT(hi20 - lo20, 0.1) << seed;
    EXPECT_EQ(m.step_atten_db(5000.0, 0), 0.0);
  }
}

TEST(R7650Model, MaximumPowerFallsWithRipple) {
  Model m;
  EXPECT_GT(m.psat_dbm(1000.0) - m.psat_dbm(18000.0), 2.0);
  EXPECT_LT(m.psat_dbm(1000.0) - m.psat_dbm(18000.0), 9.0);
  // Ripple: the curve does not fall everywhere.
  int rises = 0;
  // The comparison adds 1 for every 25 MHz step where the saturated power rises. More than 20
  // rises must be found.
  for (double f = 500.0; f < 18000.0; f += 25.0) rises += m.psat_dbm(f + 25.0) > m.psat_dbm(f);
  EXPECT_GT(rises, 20);
}

TEST(R7650Model, SeedGivesTheSameUnitAndZeroVariationIsNominal) {
  Model a(seeded(42)), b(seeded(42)), c(seeded(43));
  ModelParams flat = seeded(42);
  flat.variation = 0.0;
  // A seeded unit with zero variation must match Model::nominal() exactly.
  Model nominal_a(flat), nominal = Model::nominal();
  EXPECT_EQ(a.output_dbm(3000.0, 9000, kAtt20), b.output_dbm(3000.0, 9000, kAtt20));
  EXPECT_NE(a.output_dbm(3000.0, 9000, kAtt20), c.output_dbm(3000.0, 9000, kAtt20));
  EXPECT_EQ(nominal_a.output_dbm(3000.0, 9000, kAtt20), nominal.output_dbm(3000.0, 9000, kAtt20));
}

TEST(R7650Model, CodeForAttenInvertsTheCurve) {
  Model m(seeded(5));
  for (double f : kFreqs) {
    for (int code : {0, 1, 700, 8000, 15899, kMaxCode}) {
      // Inverting each code's own attenuation must give back that code within one.
      EXPECT_NEAR(m.code_for_atten(f, m.vva_atten_db(f, code)), code, 1) << f;
    }
    // Attenuations outside the curve clamp to its ends, -5 dB to 0 and 500 dB to kMaxCode, and NaN
    // maps to 0.
    EXPECT_EQ(m.code_for_atten(f, -5.0), 0);
    EXPECT_EQ(m.code_for_atten(f, 500.0), kMaxCode);
    EXPECT_EQ(m.code_for_atten(f, std::nan("")), 0);
  }
}

// The calibration splits the levels 27..-36 dBm into the three step-attenuator ranges by the
// reference powers; every unit must let each range join the next, and reach below -36 dBm.
TEST(R7650Model, EveryBandCanBeLevelledOverTheWholeRange) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    Model m(seeded(seed));
    for (const BandRow& b : default_band_plan()) {
      for (double f : meas_freqs(b)) {
        // The four reference powers, taken with the same codes and step states that measure() in
        // the calibration test uses to split the levels.
        const double pmin = m.output_dbm(f, kMaxCode, kAtt20 | kAtt10);
        const double pmin_sa1 = m.output_dbm(f, 15899, kAtt20);
        const double pmin_nosa = m.output_dbm(f, 15899, 0);
        const double pmax = m.output_dbm(f, b.mindac, 0);
        ASSERT_LT(pmin, -37.0) << seed << " " << f;
        ASSERT_GT(pmax, 12.0) << seed << " " << f;
        ASSERT_LT(pmax, 27.0) << seed << " " << f;
        ASSERT_GT(pmax - pmin_nosa, 20.0) << seed << " " << f;
        // The range with the 20 dB step in reaches above the level below Pmin_nosa, and the
        // range with both in above the level below Pmin_sa1.
        ASSERT_GT(m.output_dbm(f, 0, kAtt20), pmin_nosa + 2.0) << seed << " " << f;
        ASSERT_GT(m.output_dbm(f, 0, kAtt20 | kAtt10), pmin_sa1 + 2.0) << seed << " " << f;
      }
    }
  }
}

TEST(R7650Model, MindacIsTheOneDbCompressionCode) {
  Model m = Model::nominal();
  for (const BandRow& b : default_band_plan()) {
    for (double f : meas_freqs(b)) {
      const double linear = m.gain_dbm(f) - m.vva_atten_db(f, b.mindac);
      // compress_dbm maps the linear power to the output. The difference is the compression at
      // mindac, which must lie above 0.2 dB and no more than 1 dB.
      const double compression = linear - m.compress_dbm(f, linear);
      ASSERT_LE(compression, 1.0 + 1e-3) << f;
      ASSERT_GT(compression, 0.2) << f;
    }
  }
}
