// The whole loop the calibration program relies on: levels found in calibration mode, written to
// the EEPROM through the register protocol, read back by the unit's firmware in user mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "clock.h"
#include "r7650_unit.h"

using namespace sim::r7650;

namespace {

void send(Unit& u, const char* fmt, double a = 0, double b = 0) {
  char t[128];
  std::snprintf(t, sizeof t, fmt, a, b);
  u.write(t);
}

// The code whose output is nearest to the target with the given steps (output falls with the code).
int search(Unit& u, double target, int lo, int hi) {
  auto power = [&](int code) {
    send(u, "w 6,%.0f\r\n", code);
    return u.signal().power_dbm;
  };
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    (power(mid) > target ? lo : hi) = mid;
  }
  return std::fabs(power(lo) - target) < std::fabs(power(hi) - target) ? lo : hi;
}

// Measures one band as the calibration does and returns the words per frequency and level.
std::vector<std::vector<int>> measure(Unit& u, const BandRow& b) {
  std::vector<std::vector<int>> words;
  for (double f : meas_freqs(b)) {
    send(u, "w 0,5\r\n");
    send(u, "FREQ %.2fMHz\r\n", f);
    send(u, "w 0,13\r\n");
    send(u, "w 7,3\r\n"), send(u, "w 6,16383\r\n");
    const double pmin = u.signal().power_dbm;
    send(u, "w 7,1\r\n"), send(u, "w 6,15899\r\n");
    const double pmin_sa1 = u.signal().power_dbm;
    send(u, "w 7,0\r\n");
    const double pmin_nosa = u.signal().power_dbm;
    send(u, "w 6,%.0f\r\n", b.mindac);
    const double pmax = u.signal().power_dbm;
    std::vector<int> w(kLevels);
    for (int s = 0; s < kLevels; ++s) {
      const double p = 27.0 - s;
      if (p > pmax) {
        w[s] = b.mindac;
      } else if (p > pmin_nosa) {
        send(u, "w 7,0\r\n");
        w[s] = std::max(search(u, p, b.mindac, 15899), b.mindac);
      } else if (p > pmin_sa1) {
        send(u, "w 7,1\r\n");
        w[s] = search(u, p, 0, 15899) | 0x8000;
      } else if (p > pmin) {
        send(u, "w 7,3\r\n");
        w[s] = search(u, p, 0, kMaxCode) | 0xC000;
      } else {
        w[s] = 0xFFFF;
      }
    }
    words.push_back(w);
  }
  return words;
}

// Interpolates onto the EEPROM grid and writes the band's rows.
void write_table(Unit& u, const BandRow& b, const std::vector<std::vector<int>>& words, int level_shift = 0) {
  const std::vector<double> f = meas_freqs(b);
  for (int p = 0; p < b.eeprom_points; ++p) {
    const double fe = b.grid_freq(p);
    std::size_t j = 0;
    while (j + 2 < f.size() && f[j + 1] <= fe) ++j;
    for (int s = 0; s < kLevels; ++s) {
      const int src = std::clamp(s + level_shift, 0, kLevels - 1);
      int w;
      if (f.size() == 1 || fe <= f[0]) w = words[0][src];
      else if (fe >= f.back()) w = words.back()[src];
      else {
        const int a = words[j][src], c = words[j + 1][src];
        w = (a & 0xC000) == (c & 0xC000) ? a + static_cast<int>((c - a) / (f[j + 1] - f[j]) * (fe - f[j]))
                                         : (f[j + 1] - fe > fe - f[j] ? a : c);
      }
      send(u, "w 0,7\r\n");
      char t[64];
      std::snprintf(t, sizeof t, "w #h%x,%d\r\n", kEepromBase + static_cast<unsigned>((b.eeprom_row + p) * 128 + 2 * s), w);
      u.write(t);
    }
  }
  send(u, "w 0,5\r\n");
}

// The largest error of the verification at 0 dBm over the band's frequencies.
double verify(Unit& u, const BandRow& b) {
  send(u, "w 0,5\r\n");
  send(u, "POW 0.00\r\n");
  send(u, "OUTP:STAT ON\r\n");
  double worst = 0.0;
  for (double f : meas_freqs(b)) {
    send(u, "FREQ %.2fMHz\r\n", f);
    EXPECT_TRUE(u.signal().on);
    worst = std::max(worst, std::fabs(u.signal().power_dbm));
  }
  return worst;
}

class R7650Calibration : public ::testing::Test {
 protected:
  void SetUp() override { platform::clock::restart(platform::clock::Mode::simulated); }
};

}  // namespace

TEST_F(R7650Calibration, AWrittenTableVerifiesAtZeroDbm) {
  for (std::uint32_t seed : {3u, 7650u}) {
    UnitConfig cfg;
    cfg.model.seed = seed;
    Unit u(cfg);
    EXPECT_GT(verify(u, u.band_plan()[0]), 5.0) << "an erased unit is far off";
    for (int band : {0, 3, 12}) {
      const BandRow& b = u.band_plan()[band];
      write_table(u, b, measure(u, b));
      EXPECT_LT(verify(u, b), 0.1) << "seed " << seed << " band " << band;
    }
  }
}

TEST_F(R7650Calibration, AWrongTableFailsTheVerification) {
  Unit u;
  const BandRow& b = u.band_plan()[5];
  write_table(u, b, measure(u, b), 1);  // every word one level too low
  EXPECT_GT(verify(u, b), 0.8);
  EXPECT_LT(verify(u, b), 1.3);
}

TEST_F(R7650Calibration, AUnitThatCannotHoldItsCalibrationFailsEveryTime) {
  UnitConfig cfg;
  cfg.drift = Drift::every_write;
  Unit u(cfg);
  const BandRow& b = u.band_plan()[7];
  for (int run = 0; run < 2; ++run) {
    write_table(u, b, measure(u, b));
    EXPECT_GT(verify(u, b), 1.0) << "run " << run;
  }
  UnitConfig once;
  once.drift = Drift::once;
  Unit v(once);
  write_table(v, b, measure(v, b));
  EXPECT_GT(verify(v, b), 1.0);
  write_table(v, b, measure(v, b));  // the recalibration holds
  EXPECT_LT(verify(v, b), 0.1);
}
