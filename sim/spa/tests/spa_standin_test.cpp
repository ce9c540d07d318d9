// The simulated spectrum analyzers on their own: their replies, units, limits and blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "bench.h"
#include "sim_spa.h"

namespace {

// Unlike the SCPI tests, this fixture leaves the clock mode as it finds it and only empties the
// bench and registers the kinds.
class SpaStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bench().reset();
    sim::spa::register_devices();
  }
  void TearDown() override { sim::bench().reset(); }

  // The reply to a line (terminator dropped), or "(none)".
  std::string ask(const std::string& target, const std::string& line) {
    // The line is written on GPIB with a newline, and every pending reply is drained and joined.
    // One trailing newline is dropped. A missing instrument or empty output gives "(none)".
    auto i = sim::bench().instrument(target);
    EXPECT_NE(i, nullptr) << target;
    if (!i) return "(none)";
    i->write(sim::Port::gpib, line + "\n", true);
    std::string out;
    while (auto o = i->read(sim::Port::gpib)) out += o->bytes;
    if (out.empty()) return "(none)";
    if (out.back() == '\n') out.pop_back();
    return out;
  }
};

// The "top" option lowers the MXA's highest frequency, so a 100 GHz stop is held at 8.4 GHz.
// Without the option, the N9010A holds it at 13.6 GHz.
TEST_F(SpaStandIn, TheMxaHoldsTheStopAtItsOwnTop) {
  ask("spa-n9020a?top=8.4e9", "FREQ:STOP 100GHz");
  EXPECT_EQ(std::stod(ask("spa-n9020a?top=8.4e9", "FREQ:STOP?")), 8.4e9);
  ask("spa-n9010a", "FREQ:STOP 100GHz");
  EXPECT_EQ(std::stod(ask("spa-n9010a", "FREQ:STOP?")), 13.6e9);
}

// The legacy HP8593E answers "ID?" but not "*IDN?". A "family=legacy" target uses its "idn" option
// for "ID?". An unknown family yields no instrument at all.
TEST_F(SpaStandIn, IdentificationOfEveryFamily) {
  EXPECT_EQ(ask("spa-e4407b", "*IDN?"), "Hewlett-Packard,E4407B,US39440499,A.14.01");
  EXPECT_EQ(ask("spa-hp8593e", "ID?"), "HP8593E");
  EXPECT_EQ(ask("spa-hp8593e", "*IDN?"), "(none)");
  EXPECT_EQ(ask("spa?idn=X,Y,Z&family=legacy", "ID?"), "X,Y,Z");
  EXPECT_EQ(sim::bench().instrument("spa?family=none&idn=A"), nullptr);
}

// Options with a value outside their range, not a number, unknown or empty make the lookup return
// null. Nearby valid values are accepted.
TEST_F(SpaStandIn, FaultOptionsOutsideTheirValuesAreRefused) {
  for (const char* bad : {"spa-n9320b?digits=31", "spa-n9320b?digits=x", "spa-e4440a?marker=bogus",
                          "spa-e4440a?marker=", "spa-hp8563e?points=461", "spa-n9320b?points=0"}) {
    EXPECT_EQ(sim::bench().instrument(bad), nullptr) << bad;
  }
  for (const char* good : {"spa-n9320b?digits=30", "spa-n9320b?points=461", "spa-hp8563e?marker=word"})
    EXPECT_NE(sim::bench().instrument(good), nullptr) << good;
}

// 101 points of 4 bytes give 404 data bytes, so the header is "#3": three length digits, then
// "404". Each value is the trace level times 1000, rounded. With SWAP the first value's low byte
// comes first. With NORM the high byte, b[8], leads instead.
TEST_F(SpaStandIn, AnInt32BlockHoldsTheTraceInThousandthsLittleEndianWhenSwapped) {
  const std::string psa = "spa-e4440a";
  sim::bench().connect("spa.in", nullptr);
  ask(psa, "FORM:DATA INT,32;:FORM:BORD SWAP;:SENS:SWE:POIN 101;:INIT:IMM");
  const std::string b = ask(psa, "TRAC:DATA? TRACE1");
  ASSERT_EQ(b.substr(0, 5), "#3404");
  ASSERT_EQ(b.size(), 5u + 404u);
  const auto v = static_cast<std::int32_t>(static_cast<unsigned char>(b[5]) | static_cast<unsigned char>(b[6]) << 8 |
                                           static_cast<unsigned char>(b[7]) << 16 |
                                           static_cast<unsigned char>(b[8]) << 24);
  auto* a = sim::spa::analyzer_of(sim::bench().instrument(psa).get());
  EXPECT_EQ(v, static_cast<std::int32_t>(std::lround(a->trace()[0] * 1000.0)));
  ask(psa, "FORM:BORD NORM");
  const std::string n = ask(psa, "TRAC:DATA? TRACE1");
  EXPECT_EQ(n[5], b[8]);  // big-endian: the bytes the other way round
}

// Each "block" fault shapes the REAL64 header its own way. "short" sends fewer bytes than 5 + 401
// × 8, the full block this test expects.
TEST_F(SpaStandIn, BlockFaultsShapeTheHeader) {
  for (auto [opt, check] : std::initializer_list<std::pair<const char*, std::function<bool(const std::string&)>>>{
           {"nohash", [](const std::string& b) { return b[0] == '$'; }},
           {"digit", [](const std::string& b) { return b[1] == '0'; }},
           {"long", [](const std::string& b) { return b.substr(0, 10) == "#899999999"; }},
           {"short", [](const std::string& b) { return b.size() < 5 + 401 * 8; }}}) {
    SCOPED_TRACE(opt);
    const std::string t = std::string("spa-e5052b?block=") + opt;
    ask(t, ":FORMat:DATA REAL64");
    EXPECT_TRUE(check(ask(t, ":CALCulate:SP:TRAC:DATA:FDATa?")));
  }
}

// With RL −10 dBm and 10 dB per division, 600 words span 100 dB. So −60 dBm maps to (−60 + 110) ×
// 6 = 300. Levels above the reference are held at 600. "TDF B" gives a 1202-byte trace.
TEST_F(SpaStandIn, LegacyDisplayWordsSpanTheScreen) {
  auto* a = dynamic_cast<sim::spa::LegacyAnalyzer*>(sim::spa::analyzer_of(sim::bench().instrument("spa-hp8560e").get()));
  ASSERT_NE(a, nullptr);
  ask("spa-hp8560e", "RL -10 DBM;LG 10 DB");
  EXPECT_EQ(a->display_word(-10.0), 600);
  EXPECT_EQ(a->display_word(-110.0), 0);
  EXPECT_EQ(a->display_word(-60.0), 300);
  EXPECT_EQ(a->display_word(5.0), 600);  // above the top: held there
  const std::string words = ask("spa-hp8560e", "TDF B;TRA?");
  EXPECT_EQ(words.size(), 1202u);
  EXPECT_EQ(ask("spa-hp8560e", "CF 1000 MHZ;CF?"), "1.000000E+09");
}

// A −10 dBm tone reads −10 at its own frequency and about −13 half the 100 kHz bandwidth away. Far
// off it, the floor is −100 dBm in 100 kHz at 10 dB attenuation. Another 20 dB of attenuation
// raises the floor to −80.
TEST_F(SpaStandIn, TheSpectrumShowsTheBenchSignalThroughTheResolutionFilter) {
  sim::spa::Spectrum s("x.in");
  s.set_tones({{1e9, -10.0}});
  EXPECT_NEAR(s.level(1e9, 1e5, 10.0), -10.0, 1e-6);
  EXPECT_NEAR(s.level(1e9 + 5e4, 1e5, 10.0), -13.0, 0.05);  // half the bandwidth off: -3 dB
  EXPECT_NEAR(s.level(2e9, 1e5, 10.0), -100.0, 0.01);       // the floor in 100 kHz
  EXPECT_NEAR(s.level(2e9, 1e5, 30.0), -80.0, 0.01);        // 20 dB more attenuation
}

}  // namespace
