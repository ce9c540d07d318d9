/*
 * Checks the command layer on its own: matching commands against rule patterns, capturing the
 * channel and the argument; splitting messages at semicolons; parsing frequency arguments with
 * units; and the bench option parser together with the factory that reports errors instead of
 * throwing. Each test is a table of cases run under SCOPED_TRACE, so a failure names the input
 * that caused it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pm_command.h"
#include "sim_power_meter.h"

using namespace sim::powermeter;

// From the cases: matching ignores case. '#' takes an optional channel digit that defaults to 1.
// '@' takes a channel letter (A is 1, B is 2, E is refused). '%' needs a channel number, and '*'
// takes the rest, possibly empty, as the argument. A pattern with no channel leaves channel at 0.
// Headers are never abbreviated, words must be separated by blanks, and any trailing text such as
// X, '?' or x refuses the match.
TEST(PatternMatch, Table) {
  struct Case {
    const char* pattern;
    const char* command;
    bool matches;
    int channel;
    const char* arg;
  };
  const Case cases[] = {
      {"SENS#:FREQ *", "SENS1:FREQ 50.000000MHZ", true, 1, "50.000000MHZ"},
      {"SENS#:FREQ *", "sens2:freq 1e9", true, 2, "1e9"},
      {"SENS#:FREQ *", "SENS:FREQ 5", true, 1, "5"},
      {"MEM:TABL:FREQ *", "MEM:TABL:FREQ", true, 0, ""},
      {"MEM:TABL:FREQ *", "MEM:TABL:FREQX", false, 0, ""},
      {"OFFTYP @,*", "OFFTYP A, OFF", true, 1, "OFF"},
      {"SENS#:FREQ *", "SENS1:FREQ?", false, 0, ""},
      {"SENS#:FREQ?", "SENS3:FREQ?", true, 3, ""},
      {"FETC#?", "FETCH1?", false, 0, ""},
      {"FETCH#?", "FETCH1?", true, 1, ""},
      {"READ%:CW:POW?", "READ:CW:POW?", false, 0, ""},
      {"@E FR *", "BE FR 800.000000 MZ", true, 2, "800.000000 MZ"},
      {"@E FM * EN", "AE FM 2 EN", true, 1, "2"},
      {"@E FM * EN", "AE FM 2EN", false, 0, ""},
      {"OFFTYP @,*", "OFFTYP B,OFF", true, 2, "OFF"},
      {"AVG @,*", "AVG A, OFF, RPT, 8", true, 1, "OFF, RPT, 8"},
      {"@P", "EP", false, 0, ""},
      {"TR2 %", "TR2 2", true, 2, ""},
      {"TR2 %", "TR2", false, 0, ""},
      {"*IDN?", "*IDN?x", false, 0, ""},
  };
  for (const Case& c : cases) {
    Match m;
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.command);
    // ASSERT rather than EXPECT: after a wrong verdict, m's fields mean nothing, so the test stops
    // before comparing them.
    ASSERT_EQ(match_pattern(c.pattern, c.command, m), c.matches);
    if (!c.matches) continue;
    EXPECT_EQ(m.channel, c.channel);
    EXPECT_EQ(m.arg, c.arg);
  }
}

// A semicolon inside double quotes stays in its command. Empty pieces and line ends are dropped,
// so a message of only blanks and separators yields no commands.
TEST(MessageSplit, SemicolonsOutsideQuotes) {
  EXPECT_EQ(split_message("CAL:ZERO:AUTO ONCE;*OPC?"),
            (std::vector<std::string>{"CAL:ZERO:AUTO ONCE", "*OPC?"}));
  EXPECT_EQ(split_message("ABOR1;"), (std::vector<std::string>{"ABOR1"}));
  EXPECT_EQ(split_message("MEM:TABL:SEL \"A;B\"\n"), (std::vector<std::string>{"MEM:TABL:SEL \"A;B\""}));
  EXPECT_TRUE(split_message(" ;; \r\n").empty());
}

// A bare number is multiplied by default_unit, so 0.800000 with 1e9 gives 800e6 Hz. A unit suffix
// (MHZ, GHz, kHz, MZ, HZ, any case, with or without a blank) overrides the default. A unit with no
// number, an unknown unit, empty text and trailing text such as ;*RST all give no value.
TEST(FrequencyArgument, UnitsAndDefaults) {
  struct Case {
    const char* text;
    double default_unit;
    double hz;  // NaN: refused
  };
  // NaN marks a refused case; the loop detects it with isnan, since NaN compares unequal to
  // everything.
  const double bad = std::nan("");
  const Case cases[] = {
      {"50.000000MHZ", 1.0, 50e6},     {"0.05GHz", 1.0, 50e6},      {"800000000.000000", 1.0, 800e6},
      {"0.800000", 1e9, 800e6},        {"50.000000 MZ", 1e6, 50e6}, {"1e9", 1.0, 1e9},
      {"+2.5E+09HZ", 1.0, 2.5e9},      {"10 kHz", 1.0, 1e4},        {"12XHZ", 1.0, bad},
      {"MHZ", 1.0, bad},               {"", 1.0, bad},              {"1.0;*RST", 1.0, bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_frequency_hz(c.text, c.default_unit);
    if (std::isnan(c.hz)) {
      EXPECT_FALSE(v.has_value());
    } else {
      ASSERT_TRUE(v.has_value());
      EXPECT_DOUBLE_EQ(*v, c.hz);
    }
  }
}

// Each bad case starts from a fresh default config, and the model field is checked even when the
// bad key is another one, so a refusal must leave the whole config untouched. Address 31 and
// channel suffixes 0 and 5 are refused.
TEST(MeterOptions, ParsesAndRefuses) {
  MeterConfig cfg = default_station_meter();
  EXPECT_EQ(cfg.model, "E4418B");
  EXPECT_EQ(cfg.address, 13);
  EXPECT_EQ(cfg.sensors[0], "E9300A");

  std::string err;
  ASSERT_TRUE(parse_meter_options("model=E4419B, address=14; sensor1=none sensor2=8481A seed=7", cfg, &err)) << err;
  EXPECT_EQ(cfg.model, "E4419B");
  EXPECT_EQ(cfg.address, 14);
  EXPECT_EQ(cfg.sensors[0], "");
  EXPECT_EQ(cfg.sensors[1], "8481A");
  EXPECT_EQ(cfg.seed, 7u);

  const char* bad[] = {"model=E9999", "address=31", "address=x", "sensor5=E9300A",
                       "sensor1=E9999A", "colour=red", "model", "seed=-1",
                       "nan1=maybe", "nan5=on", "nan0=on", "nan=on"};
  for (const char* b : bad) {
    MeterConfig c2 = default_station_meter();
    err.clear();
    EXPECT_FALSE(parse_meter_options(b, c2, &err)) << b;
    EXPECT_FALSE(err.empty()) << b;
    EXPECT_EQ(c2.model, "E4418B") << "a refused option leaves the configuration as it was";
  }
}

// create returns nullptr instead of throwing, and its message names the offending model, or the
// channel a one-channel model lacks.
TEST(MeterOptions, UnknownModelOrSensorIsAClearError) {
  std::string err;
  MeterConfig c;
  c.model = "HP437B";
  EXPECT_EQ(PowerMeter::create(c, &err), nullptr);
  EXPECT_NE(err.find("HP437B"), std::string::npos);
  c = MeterConfig{};
  c.sensors[1] = "E9300A";  // an E4418B has one channel
  EXPECT_EQ(PowerMeter::create(c, &err), nullptr);
  EXPECT_NE(err.find("channel 2"), std::string::npos);
}
