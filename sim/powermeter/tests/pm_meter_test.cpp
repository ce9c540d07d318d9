/*
 * Runs whole simulated meters through their host side and bench side on a simulated clock. A
 * generator behind a fixed 20 dB pad feeds every channel. Commands go in through write and replies
 * come back through read. The tests then check reply text and terminators, the error queue and
 * status register, virtual time spent, and the meter's observable state. Bench restarts the clock
 * before each test, and make builds a meter from the default station config plus option text. Most
 * tests are tables that put every family through the same check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "clock.h"
#include "sim_power_meter.h"
#include "text_match.h"

using namespace sim::powermeter;

namespace {

// A source whose signal each test sets by assigning s or its fields (frequency in MHz, power in
// dBm, on); it starts at 800 MHz, 0 dBm, on.
struct Generator : sim::SignalSource {
  sim::RfSignal s{800.0, 0.0, true};
  sim::RfSignal signal() const override { return s; }
};

// A flat loss at every frequency, 20 dB unless changed, so 0 dBm at the generator arrives as -20
// dBm at the sensor.
struct Pad : sim::SignalPath {
  double db = 20.0;
  double loss_db(double) const override { return db; }
};

// Tests that share this fixture share gen and pad, so a meter made here sees every later change to
// them.
class Bench : public ::testing::Test {
 protected:
  // A fresh simulated clock for each test, so the waits in read and the meter's busy times move
  // virtual time only, and elapsed times measured with now() belong to this test alone.
  void SetUp() override { platform::clock::restart(platform::clock::Mode::simulated); }

  // Options are applied over the default station config, so a test names only what differs.
  // Failures are reported with EXPECT because gtest's ASSERT cannot be used in a function that
  // returns a value.
  std::unique_ptr<PowerMeter> make(const std::string& options) {
    MeterConfig cfg = default_station_meter();
    std::string err;
    EXPECT_TRUE(parse_meter_options(options, cfg, &err)) << err;
    auto m = PowerMeter::create(cfg, &err);
    EXPECT_NE(m, nullptr) << err;
    // Every channel the model has is wired to the one generator through the one pad, including
    // channels without a sensor, so changing gen reaches all of them at once.
    for (int n = 1; n <= m->channels(); ++n) m->connect(n, &gen, &pad);
    return m;
  }

  // The reply to a query without its terminator; none when the meter gave none.
  static std::optional<std::string> ask(PowerMeter& m, const std::string& q, double timeout_s = 10.0) {
    m.write(q);
    auto r = m.read(timeout_s);
    if (!r) return std::nullopt;
    std::string t = *r;
    std::string_view term = m.family().terminator;
    // The reply must end with the family's own terminator, which is then stripped, so "1\n" from a
    // read comes back here as "1".
    EXPECT_GE(t.size(), term.size());
    EXPECT_EQ(t.substr(t.size() - term.size()), term) << "reply ends with the family's terminator";
    return t.substr(0, t.size() - term.size());
  }

  // Parses the first number of a reply. With after_comma it first skips a leading integer status
  // and its comma, so "0,-20.000" gives -20.0. A missing reply gives NaN, which also fails any
  // EXPECT_NEAR that follows.
  static double number(const std::optional<std::string>& r, bool after_comma = false) {
    EXPECT_TRUE(r.has_value());
    if (!r) return NAN;
    double v = NAN;
    int st = 0;
    int n = after_comma ? std::sscanf(r->c_str(), "%i,%lf", &st, &v) : std::sscanf(r->c_str(), "%lf", &v);
    EXPECT_EQ(n, after_comma ? 2 : 1) << *r;
    return v;
  }

  Generator gen;
  Pad pad;
};

}  // namespace

// Several models report the same type code, so type() identifies the family's command set rather
// than the model. Sensors are removed so the identity reply cannot depend on one being present.
TEST_F(Bench, IdentificationRepliesOfEveryModel) {
  struct Case {
    const char* model;
    int type;
    const char* idn;
  };
  const Case cases[] = {
      {"E4418B", 4418, "Agilent Technologies,E4418B,MY45101234,A1.07.00"},
      {"E4417A", 4417, "Agilent Technologies,E4417A,GB41290001,A1.05.00"},
      {"E4419B", 4419, "Agilent Technologies,E4419B,GB43310001,A2.03.00"},
      {"EPM-442A", 4419, "Agilent Technologies,EPM-442A,GB37170001,A1.03.00"},
      {"N1912A", 1912, "Agilent Technologies,N1912A,MY45250001,A1.01.05"},
      {"8652A", 8652, "GIGA-TRONICS,8652A,1234567,3.18"},
      {"ML2438A", 2438, "ANRITSU,ML2438A,6K00001234,2.05"},
      {"4532", 4532, "Boonton,4532,10234,2.1.3"},
      {"NRP", 1000, "ROHDE&SCHWARZ,NRP,101234,05.02"},
      {"NRP2", 1000, "ROHDE&SCHWARZ,NRP2,101236,06.11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    auto m = make(std::string("model=") + c.model + " sensor1=none");
    EXPECT_EQ(m->type(), c.type);
    EXPECT_EQ(ask(*m, "*IDN?"), c.idn);
  }
  // The two variants differ in both their option string and their channel count, 2 against 4.
  auto two = make("model=NRP sensor1=none");
  auto four = make("model=NRP-B5 sensor1=none");
  EXPECT_EQ(ask(*two, "SYST:INFO? 'Options'"), "\"B1,B2\"");
  EXPECT_EQ(ask(*four, "SYST:INFO? 'Options'"), "\"B1,B2,B5\"");
  EXPECT_EQ(two->channels(), 2);
  EXPECT_EQ(four->channels(), 4);
}

// A present sensor answers with its model name, or for some sensors a single letter. An absent
// sensor, or a channel the model lacks, gets no reply and an error in the family's own code and
// wording. The family with text replies answers "No sensor" instead.
TEST_F(Bench, SensorTypeRepliesAndMissingSensors) {
  struct Case {
    const char* options;
    const char* query;
    std::optional<std::string> reply;
    const char* error;  // the first SYST:ERR? reply afterwards, or nullptr (not asked)
  };
  const Case cases[] = {
      {"model=E4418B sensor1=E9300A", "SERV:SENS:TYPE?", "E9300A", "+0,\"No error\""},
      {"model=E4418B sensor1=8481A", "SERV:SENS:TYPE?", "A", nullptr},
      {"model=E4418B sensor1=8481D", "SERV:SENS:TYPE?", "D", nullptr},
      {"model=E4418B sensor1=none", "SERV:SENS:TYPE?", std::nullopt, "-241,\"Hardware missing\""},
      {"model=E4418B", "SERV:SENS2:TYPE?", std::nullopt, "-114,\"Header suffix out of range\""},
      {"model=E4419B sensor1=E9304A", "SERV:SENS1:TYPE?", "E9304A", nullptr},
      {"model=E4419B sensor1=E9304A", "SERV:SENS2:TYPE?", std::nullopt, "-241,\"Hardware missing\""},
      {"model=N1912A sensor2=E9301A", "SERV:SENS2:TYPE?", "E9301A", nullptr},
      {"model=NRP sensor1=NRP-Z91", "SYST:SENS1:INFO? 'Type'", "\"NRP-Z91\"", "0,\"No error\""},
      {"model=NRP sensor1=NRP-Z91", "SYST:SENS2:INFO? 'Type'", std::nullopt, "27,\"Sensor not connected\""},
      {"model=NRP-B5 sensor4=NRP-Z55", "SYST:SENS4:INFO? 'Type'", "\"NRP-Z55\"", nullptr},
      {"model=ML2438A sensor1=MA2472D", "SENTYP A", "MA2472D 031401", nullptr},
      {"model=ML2438A sensor1=MA2472D", "SENTYP B", "No sensor", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " / " + c.query);
    auto m = make(c.options);
    EXPECT_EQ(ask(*m, c.query), c.reply);
    if (c.error) {
      EXPECT_EQ(ask(*m, "SYST:ERR?"), c.error);
    }
  }
}

// Errors are queued in the order they happen: an unknown header gives -113 and is also listed in
// unknown_commands, an unparsable frequency gives -104, and a zero frequency gives -222. *ESR?
// then holds the command-error bit and the execution-error bit, 32 + 16 = 48, and reading it
// clears it.
TEST_F(Bench, ErrorQueueAndEventStatus) {
  auto m = make("model=E4418B");
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "+0,\"No error\"");
  m->write("SENS:FROB 1");
  m->write("FREQ 12XHZ");
  m->write("FREQ 0MHZ");
  EXPECT_EQ(m->unknown_commands(), std::vector<std::string>{"SENS:FROB 1"});
  EXPECT_EQ(ask(*m, "*ESR?"), "+48") << "command and execution error bits";
  EXPECT_EQ(ask(*m, "*ESR?"), "+0") << "reading the register clears it";
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "-113,\"Undefined header\"");
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "-104,\"Data type error\"");
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "-222,\"Data out of range\"");
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "+0,\"No error\"");

  // Forty errors against a queue of at most 30 entries: the size stops at 30, and the last entry
  // becomes -350 rather than another -113.
  for (int k = 0; k < 40; ++k) m->write("BOGUS");
  auto q = m->error_queue();
  ASSERT_EQ(q.size(), 30u);
  EXPECT_EQ(q.back().code, -350);
  m->write("*CLS");
  EXPECT_TRUE(m->error_queue().empty());

  // A new message while a reply is unread drops the reply.
  m->write("*IDN?");
  // ask's write of SYST:ERR? is itself the new message that drops the unread *IDN? reply, so the
  // same query reports -410.
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "-410,\"Query INTERRUPTED\"");

  // This family keeps a status register too, but its replies carry no sign: 32 for the unknown
  // command, then 0 after the read.
  auto a = make("model=ML2438A sensor1=MA2472D");
  a->write("FROB A");
  EXPECT_EQ(ask(*a, "*ESR?"), "32");
  EXPECT_EQ(ask(*a, "*ESR?"), "0");
}

// Each family takes the frequency in its own syntax: Hz with a unit suffix, plain Hz, GHz by
// default for one family, and a unit after a blank for another. correction_freq_mhz reads the same
// MHz whatever the text. The replies differ in format, as in NR3 with eight decimals, six
// decimals, or whole Hz.
TEST_F(Bench, CorrectionFrequencyInEachFamilysUnit) {
  struct Case {
    const char* options;
    const char* set;
    const char* query;  // nullptr: the family has no query
    const char* reply;
    int channel;
    double mhz;
  };
  const Case cases[] = {
      {"model=E4418B", "FREQ 800.000000MHZ", "SENS:FREQ?", "+8.00000000E+08", 1, 800},
      {"model=E4419B", "SENS2:FREQ 50.000000MHZ", "SENS2:FREQ?", "+5.00000000E+07", 2, 50},
      {"model=E4417A", "SENS1:FREQ 2.5GHZ", "SENS1:FREQ?", "+2.50000000E+09", 1, 2500},
      {"model=N1912A", "SENS1:FREQ 1000.000000MHZ", "SENS1:FREQ?", "+1.00000000E+09", 1, 1000},
      {"model=NRP sensor1=NRP-Z21", "SENS1:FREQ 800000000.000000", "SENS1:FREQ?", "8.000000E+08", 1, 800},
      {"model=4532 sensor1=57540", "SENS1:CORR:FREQ 0.800000", "SENS1:CORR:FREQ?", "0.800000", 1, 800},
      {"model=ML2438A sensor2=MA2472D", "CFFRQ B,2400.000000MHZ", "CFFRQ B?", "2400000000", 2, 2400},
      {"model=8652A sensor2=80301A", "BE FR 800.000000 MZ", nullptr, nullptr, 2, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    auto m = make(c.options);
    // 50 MHz is Channel's default freq_hz, and reset restores it.
    EXPECT_DOUBLE_EQ(m->correction_freq_mhz(c.channel), 50.0) << "50 MHz after reset";
    m->write(c.set);
    EXPECT_DOUBLE_EQ(m->correction_freq_mhz(c.channel), c.mhz);
    if (c.query) {
      EXPECT_EQ(ask(*m, c.query), c.reply);
    }
    // An empty queue shows that the set and the query were accepted, not merely ignored without a
    // reply.
    EXPECT_TRUE(m->error_queue().empty());
  }
}

// The regex pins each family's reading format, and number() checks the value. status_first marks
// the family whose reading follows a status integer and a comma. The setup lines put the
// correction frequency at the signal's 800 MHz so the cal factor is corrected.
TEST_F(Bench, ReadingsInEachFamilysFormat) {
  struct Case {
    const char* options;
    std::vector<std::string> setup;
    const char* query;
    const char* format;
    bool status_first;
  };
  // NR3 as the SCPI families send it: a sign, one digit, eight decimals and a signed two-digit
  // exponent, as in -2.00000000E+01.
  const char* nr3 = R"(^[+-][0-9]\.[0-9]{8}E[+-][0-9]{2}$)";
  const Case cases[] = {
      {"model=E4418B", {"FREQ 800.000000MHZ"}, "READ?", nr3, false},
      {"model=E4417A", {"SENS1:FREQ 800.000000MHZ"}, "READ1:POW:AC?", nr3, false},
      {"model=E4419B sensor1=none sensor2=E9300A", {"SENS2:FREQ 800.000000MHZ"}, "READ2?", nr3, false},
      {"model=N1912A", {"SENS1:FREQ 800.000000MHZ", "ABOR1;"}, "FETCH1?", nr3, false},
      {"model=NRP sensor1=NRP-Z21", {"SENS1:FREQ 800000000.000000"}, "READ1?", R"(^-?[0-9]\.[0-9]{6}E[+-][0-9]{2}$)", false},
      {"model=8652A sensor1=80301A", {"AE FR 800.000000 MZ", "AP"}, "TR2", R"(^-?[0-9]+\.[0-9]{2}$)", false},
      {"model=ML2438A sensor1=MA2472D", {"CFFRQ A,800.000000MHZ"}, "TR2 1", R"(^-?[0-9]+\.[0-9]{2}$)", false},
      {"model=4532 sensor1=57540", {"SENS1:CORR:FREQ 0.800000"}, "READ1:CW:POW?", R"(^0,-?[0-9]+\.[0-9]{3}$)", true},
  };
  gen.s = {800.0, 0.0, true};  // 0 dBm through the 20 dB pad: -20 dBm at the sensor
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto m = make(c.options);
    for (const std::string& s : c.setup) m->write(s);
    auto r = ask(*m, c.query);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(test_support::matches(*r, c.format)) << *r;
    // 0.05 dB leaves room for the default seeded noise, which this test does not switch off.
    EXPECT_NEAR(number(r, c.status_first), -20.0, 0.05);
    EXPECT_TRUE(m->error_queue().empty());
  }
}

// With noise off, the readings differ only in correction. At 12 GHz, a reading corrected at 50 MHz
// must come out 10·log10(95.5/100), about -0.20 dB, below the one corrected at 12 GHz, which reads
// the true -20.
TEST_F(Bench, CorrectionFrequencyAndCalFactor) {
  auto m = make("model=E4418B sensor1=E9300A");
  gen.s = {12000.0, 0.0, true};
  m->set_noise(0.0);
  m->write("FREQ 50MHZ");
  double wrong = number(ask(*m, "READ?"));
  m->write("FREQ 12000MHZ");
  double right = number(ask(*m, "READ?"));
  EXPECT_NEAR(right, -20.0, 0.01);
  EXPECT_NEAR(wrong - right, 10.0 * std::log10(95.5 / 100.0), 0.01)
      << "the sensor's 12 GHz cal factor is not corrected at 50 MHz";

  // An 8481A has no data of its own: uncorrected until a table is on.
  auto a = make("model=E4418B sensor1=8481A");
  a->set_noise(0.0);
  a->write("FREQ 12000MHZ");
  // The sensor without data reads the same 0.20 dB low at 12 GHz. The table lists the reference
  // cal factor first, then one gain per frequency (100 at 50 MHz, 95.5 at 12 GHz). Once the
  // channel selects the table and switches it on, the reading returns to -20.
  EXPECT_NEAR(number(ask(*a, "READ?")), -20.0 + 10.0 * std::log10(0.955), 0.01);
  a->write("MEM:TABL:SEL \"CUSTOM_0\"");
  a->write("MEM:TABL:FREQ 0.05GHz,12.0GHz");
  a->write("MEM:TABL:GAIN 100.0,100.0,95.5");
  a->write("SENS1:CORR:CSET1:SEL \"CUSTOM_0\"");
  a->write("SENS1:CORR:CSET1:STAT ON");
  EXPECT_EQ(ask(*a, "SYST:ERR?"), "+0,\"No error\"");
  EXPECT_NEAR(number(ask(*a, "READ?")), -20.0, 0.01);
}

// The gain list is one longer than the frequency list because its first entry is the reference cal
// factor, as in CalTable. The second *CLS leaves only the two channel commands to be reported by
// the final SYST:ERR?.
TEST_F(Bench, CalFactorTables) {
  auto m = make("model=E4418B sensor1=8481A");
  // The lists of a sensor file with a reference line and two points.
  for (const char* c : {"*CLS", "MEM:TABL:SEL \"CUSTOM_0\"", "MEM:TABL:FREQ 0.05GHz,1.0GHz",
                        "MEM:TABL:SEL \"CUSTOM_0\"", "MEM:TABL:GAIN 100.0,100.0,99.4", "*CLS",
                        "SENS1:CORR:CSET1:SEL \"CUSTOM_0\"", "SENS1:CORR:CSET1:STAT ON"})
    m->write(c);
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "+0,\"No error\"");
  const CalTable* t = m->table("CUSTOM_0");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->freqs_hz, (std::vector<double>{50e6, 1e9}));
  EXPECT_EQ(t->gains_pct, (std::vector<double>{100.0, 100.0, 99.4}));
  EXPECT_EQ(m->channel_table(1), "CUSTOM_0");
  EXPECT_TRUE(m->channel_table_on(1));
  m->write("SENS1:CORR:CSET1:STAT OFF");
  EXPECT_FALSE(m->channel_table_on(1));

  struct Bad {
    const char* command;
    const char* error;
  };
  // Each refusal has its own code: a word that is not a number -104, a gain of 0.5 -222, an empty
  // list -109, and an unknown table name -224, both for the table and for the channel's selection.
  const Bad bad[] = {
      {"MEM:TABL:GAIN 100.0,abc", "-104,\"Data type error\""},
      {"MEM:TABL:GAIN 100.0,0.5", "-222,\"Data out of range\""},
      {"MEM:TABL:FREQ ", "-109,\"Missing parameter\""},
      {"MEM:TABL:SEL \"NO_SUCH\"", "-224,\"Illegal parameter value\""},
      {"SENS1:CORR:CSET1:SEL \"NO_SUCH\"", "-224,\"Illegal parameter value\""},
  };
  for (const Bad& b : bad) {
    m->write(b.command);
    EXPECT_EQ(ask(*m, "SYST:ERR?"), b.error) << b.command;
  }
  EXPECT_EQ(m->table("CUSTOM_0")->gains_pct.size(), 3u) << "a refused list leaves the table as it was";

  // Lists of different lengths are refused when the table is switched on.
  m->write("MEM:TABL:SEL \"CUSTOM_1\"");
  m->write("MEM:TABL:FREQ 0.05GHz,1.0GHz");
  m->write("MEM:TABL:GAIN 100.0,99.4");
  m->write("SENS1:CORR:CSET1:SEL \"CUSTOM_1\"");
  m->write("SENS1:CORR:CSET1:STAT ON");
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "-226,\"Lists not same length\"");
  EXPECT_FALSE(m->channel_table_on(1));

  // A word that carries a second command is a second command to the meter.
  m->write("MEM:TABL:SEL \"CUSTOM_2\"");
  m->write("MEM:TABL:GAIN 1.0;*RST");
  // The transcript keeps the message as written, semicolon and all. Splitting still ran the *RST,
  // which cleared the channel's table selection.
  EXPECT_EQ(m->commands().back(), "MEM:TABL:GAIN 1.0;*RST");
  EXPECT_EQ(m->channel_table(1), "") << "the *RST ran";
}

// *RST restores speed, correction frequency, reference output, continuous mode and the table
// switch. It spends at least the family's reset_s of virtual time before *OPC? answers, and it
// leaves table contents as they were.
TEST_F(Bench, ResetRestoresSettingsButKeepsTables) {
  auto m = make("model=E4418B sensor1=8481A");
  for (const char* c : {"SENS:SPE 200", "FREQ 800MHZ", "OUTP:ROSC:STAT 1", "INIT:CONT OFF",
                        "MEM:TABL:SEL \"CUSTOM_0\"", "MEM:TABL:FREQ 1GHZ", "MEM:TABL:GAIN 100,99",
                        "SENS1:CORR:CSET1:SEL \"CUSTOM_0\"", "SENS1:CORR:CSET1:STAT ON"})
    m->write(c);
  EXPECT_EQ(ask(*m, "SENS:SPE?"), "+200");
  EXPECT_TRUE(m->reference_on());
  EXPECT_FALSE(m->continuous(1));
  double t0 = platform::clock::now();
  m->write("*RST");
  EXPECT_EQ(ask(*m, "*OPC?"), "1");
  EXPECT_GE(platform::clock::now() - t0, m->family().reset_s) << "the reset takes its time";
  EXPECT_EQ(ask(*m, "SENS:SPE?"), "+20");
  EXPECT_DOUBLE_EQ(m->correction_freq_mhz(1), 50.0);
  EXPECT_FALSE(m->reference_on());
  EXPECT_TRUE(m->continuous(1));
  EXPECT_FALSE(m->channel_table_on(1));
  EXPECT_EQ(m->table("CUSTOM_0")->gains_pct, (std::vector<double>{100, 99}));
  m->write("SENS:SPE 100");
  // After reset the speed is 20, 200 was accepted, and 100 is refused with -224, so the setting
  // takes listed values rather than anything in a range.
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "-224,\"Illegal parameter value\"");
}

// Seed 5 and the default noise throughout: below the sensor's minimum the reading is its own
// noise, inside its range it scatters slightly around the true power, and above its maximum damage
// is recorded.
TEST_F(Bench, SensorLimitsNoiseAndDamage) {
  auto m = make("model=E4418B sensor1=E9300A seed=5");
  m->write("FREQ 800MHZ");
  // Far below the sensor's minimum it reads its own noise, whatever the input.
  gen.s.power_dbm = -80.0;
  double a = number(ask(*m, "READ?"));
  gen.s.power_dbm = -95.0;
  double b = number(ask(*m, "READ?"));
  EXPECT_LT(a, -70.0);
  EXPECT_LT(b, -70.0);
  // Generator power of -80 and -95 dBm gives -100 and -115 dBm at the sensor. Both read below -70
  // but above -110, so the reading does not follow the input down.
  EXPECT_GT(b, -110.0) << "no better than the noise floor";

  // Within its range: small scatter around the true power.
  gen.s.power_dbm = -10.0;
  double sum = 0, sum2 = 0;
  const int n = 50;
  for (int k = 0; k < n; ++k) {
    double v = number(ask(*m, "READ?"));
    sum += v;
    sum2 += v * v;
  }
  // Population standard deviation from running sums: fifty readings at -10 - 20 = -30 dBm must
  // average within 0.01 dB and scatter by more than 0 and less than 0.03 dB.
  double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
  EXPECT_NEAR(mean, -30.0, 0.01);
  EXPECT_GT(sd, 0.0);
  EXPECT_LT(sd, 0.03);
  EXPECT_TRUE(m->damage_events().empty());

  // Above its maximum: one damage event while it stays overloaded, a compressed reading.
  gen.s.power_dbm = 45.0;
  // 45 dBm through the pad puts 25 dBm on a sensor whose limit is 20 dBm. The reading stays below
  // 23.1, and the second read, still overloaded, adds no event.
  double over = number(ask(*m, "READ?"));
  number(ask(*m, "READ?"));
  EXPECT_LT(over, 23.1);
  ASSERT_EQ(m->damage_events().size(), 1u);
  EXPECT_EQ(m->damage_events()[0].sensor, "E9300A");
  EXPECT_NEAR(m->damage_events()[0].power_dbm, 25.0, 1e-9);
  EXPECT_DOUBLE_EQ(m->damage_events()[0].limit_dbm, 20.0);
  // Dropping to 0 dBm and calling check_inputs ends the overload, so going back to 41 dBm (21 at
  // the sensor) records a second event.
  gen.s.power_dbm = 0.0;
  m->check_inputs();
  gen.s.power_dbm = 41.0;
  m->check_inputs();
  EXPECT_EQ(m->damage_events().size(), 2u) << "a new overload is a new event";
}

// The same seed gives identical reply strings over five reads, and another seed gives different
// ones, so the readings depend on the meter's seed.
TEST_F(Bench, SeededNoiseRepeats) {
  auto reads = [&](const char* opts) {
    auto m = make(opts);
    std::vector<std::string> r;
    for (int k = 0; k < 5; ++k) r.push_back(*ask(*m, "READ?"));
    return r;
  };
  EXPECT_EQ(reads("seed=3"), reads("seed=3"));
  EXPECT_NE(reads("seed=3"), reads("seed=4"));
}

// Under automatic routing, switching the reference on moves the sensor to the reference port,
// which reads its 0 dBm at 50 MHz. Switching it off brings the sensor back to the bench input at
// -20 dBm.
TEST_F(Bench, ReferenceOutputReadsZeroDbm) {
  auto m = make("model=E4418B");
  gen.s = {800.0, 0.0, true};
  m->write("FREQ 50MHZ");
  m->write("OUTP:ROSC:STAT 1");
  EXPECT_NEAR(number(ask(*m, "READ?")), 0.0, 0.03);
  EXPECT_TRUE(m->reference_output().signal().on);
  m->write("OUTP:ROSC:STAT 0");
  EXPECT_NEAR(number(ask(*m, "READ?")), -20.0, 0.5) << "back on the bench input";

  // A sensor left on the bench input does not see the reference.
  m->set_routing(1, Routing::input);
  m->write("OUTP:ROSC:STAT 1");
  EXPECT_NEAR(number(ask(*m, "READ?")), -20.0, 0.5);

  struct Case {
    const char* options;
    const char* on;
    const char* freq;
    const char* query;
    bool status_first;
  };
  // Each family's own command switches the reference on. The correction frequency is set to the
  // reference's 50 MHz so that 0 dBm reads as 0.
  const Case cases[] = {
      {"model=NRP sensor1=NRP-Z21", "OUTP:ROSC:STAT ON", "SENS1:FREQ 50000000", "READ1?", false},
      {"model=ML2438A sensor1=MA2472D", "RFCAL ON", "CFFRQ A,50MHZ", "TR2 1", false},
      {"model=8652A sensor1=80301A", "OC1", "AE FR 50 MZ", "TR2", false},
      {"model=4532 sensor1=57540", "OUTP:INT:SIGNAL ON", "SENS1:CORR:FREQ 0.05", "READ1:CW:POW?", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto x = make(c.options);
    x->write(c.on);
    x->write(c.freq);
    EXPECT_NEAR(number(ask(*x, c.query), c.status_first), 0.0, 0.03);
  }
}

// Noise off, with 1e-9 W of drift and a 0.5 dB gain error. At -50 dBm (1e-8 W) the drift alone
// adds 10·log10(1.1), about 0.41 dB, so the reading is at least 0.4 dB off until zero and cal are
// done.
TEST_F(Bench, ZeroAndCalibrationTakeTimeAndRemoveErrors) {
  auto m = make("model=E4418B");
  m->set_noise(0.0);
  m->set_sensor_errors(1, 1e-9, 0.5);  // -60 dBm of drift, 0.5 dB of gain error
  gen.s.power_dbm = -30.0;             // -50 dBm at the sensor
  m->write("FREQ 800MHZ");
  EXPECT_GT(std::fabs(number(ask(*m, "READ?")) + 50.0), 0.4);

  double t0 = platform::clock::now();
  // *OPC? waits for the zero to finish. A 1 s read times out with no reply but still spends 1 s of
  // virtual time, and the reply arrives once zero_s has passed since the write.
  m->write("CAL:ZERO:AUTO ONCE;*OPC?");
  EXPECT_FALSE(m->read(1.0).has_value()) << "still zeroing";
  EXPECT_NEAR(platform::clock::now() - t0, 1.0, 1e-9) << "a time-out costs its time";
  EXPECT_EQ(m->read(10.0), "1\n");
  EXPECT_NEAR(platform::clock::now() - t0, m->family().zero_s, 1e-9);
  // Calibration after the zero leaves no error, and both errors are gone, so the reading comes
  // back to -50 within 0.01 dB.
  EXPECT_EQ(ask(*m, "CAL:AUTO ONCE;*OPC?"), "1");
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "+0,\"No error\"");
  EXPECT_TRUE(m->zeroed(1));
  EXPECT_TRUE(m->calibrated(1));
  EXPECT_NEAR(number(ask(*m, "READ?")), -50.0, 0.01);

  // Zeroing with the generator at the sensor takes the signal for the zero.
  auto z = make("model=E4418B");
  z->set_routing(1, Routing::input);
  gen.s.power_dbm = 0.0;
  // With routing forced to the input, the zero runs on the live signal (-20 dBm at the sensor).
  // *OPC? still answers 1, but the queue holds -231 ZERO ERROR.
  EXPECT_EQ(ask(*z, "CAL:ZERO:AUTO ONCE;*OPC?"), "1");
  EXPECT_EQ(ask(*z, "SYST:ERR?"), "-231,\"Data questionable;ZERO ERROR\"");
  gen.s.on = false;
  // With the generator off and the sensor still on the input, calibration sees no reference,
  // reports -231 CAL ERROR and leaves the channel uncalibrated.
  EXPECT_EQ(ask(*z, "CAL:AUTO ONCE;*OPC?"), "1");
  EXPECT_EQ(ask(*z, "SYST:ERR?"), "-231,\"Data questionable;CAL ERROR\"") << "no reference at the sensor";
  EXPECT_FALSE(z->calibrated(1));
}

// Each family signals the end of a procedure its own way. One family's autocal sets *ESR? to 1,
// read with a 100 s time-out so the wait cannot expire first. Another family answers *OPC? and
// leaves *ESR? at 0. A third runs zero and cal in one command that takes zero_cal_s.
TEST_F(Bench, FamilyCalibrationStatus) {
  auto b = make("model=4532 sensor1=57540");
  b->write("*CLS");
  b->write("CAL1:INT:AUTOCAL");
  EXPECT_EQ(ask(*b, "*ESR?", 100.0), "1") << "operation complete once the autocal is done";

  auto a = make("model=ML2438A sensor1=MA2472D");
  a->write("*CLS");
  EXPECT_EQ(ask(*a, "ZERO A;*OPC?"), "1");
  EXPECT_EQ(ask(*a, "*ESR?"), "0");
  EXPECT_EQ(ask(*a, "CAL A;*OPC?"), "1");
  EXPECT_EQ(ask(*a, "*ESR?"), "0");

  auto g = make("model=8652A sensor1=80301A");
  double t0 = platform::clock::now();
  g->write("AE CL EN");
  EXPECT_EQ(ask(*g, "*OPC?", 100.0), "1");
  EXPECT_NEAR(platform::clock::now() - t0, g->family().zero_cal_s, 1e-9);
  EXPECT_TRUE(g->zeroed(1) && g->calibrated(1));
}

// The driver's sequence for buffered readings: continuous off, bus trigger, a five-entry buffer,
// and INIT:ALL to arm. FETCH before any trigger gives no reply and -230. A bus trigger fills the
// buffer, and FETCH then returns five comma-separated readings near -20.
TEST_F(Bench, NrpTriggerBuffer) {
  auto m = make("model=NRP sensor1=NRP-Z21");
  for (const char* c : {"*RST", "INIT:ALL:CONT OFF", "TRIG:ALL:SLOP POS", "TRIG:ALL:DEL 20US",
                        "TRIG:ALL:SOUR BUS", "TRIG:ALL:SYNC ON", "SENS1:FUNC 'POW:AVG'",
                        "CONF1:ARR:POW:AVG (5),DEF,3,(@1)", "SENS1:POW:APER 100 US", "UNIT1:POW DBM",
                        "SENS1:AVER:STAT OFF", "SENS:POW:AVG:SMO:STATE OFF", "SENS1:POW:AVG:BUFF:SIZE 5",
                        "SENS1:POW:AVG:BUFF:STAT ON", "SENS1:FREQ 800000000.000000", "*WAI", "INIT:ALL"})
    m->write(c);
  // The message, and so front(), is evaluated only when the check fails, that is when the queue is
  // not empty.
  EXPECT_TRUE(m->error_queue().empty()) << m->error_queue().front().code;
  EXPECT_EQ(ask(*m, "FETCH1?"), std::nullopt) << "nothing before the trigger";
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "-230,\"Data corrupt or stale\"");
  m->write("TRIG:ALL:IMM");
  auto r = ask(*m, "FETCH1?");
  ASSERT_TRUE(r.has_value());
  std::vector<double> v;
  // Splits at commas including the last field: b may equal size() and e falls back to size(). For
  // "x,y", the loop yields x with b = 2, then y with b = 4, and ends.
  for (std::size_t b = 0; b <= r->size();) {
    std::size_t e = r->find(',', b);
    if (e == std::string::npos) e = r->size();
    v.push_back(std::stod(r->substr(b, e - b)));
    b = e + 1;
  }
  ASSERT_EQ(v.size(), 5u);
  for (double x : v) EXPECT_NEAR(x, -20.0, 0.05);

  // External trigger.
  m->write("TRIG:ALL:SOUR EXT");
  m->write("INIT:ALL");
  m->write("TRIG:ALL:IMM");
  // Once the source is external, a bus trigger is refused with -211, while external_trigger from
  // the bench side fills all five buffer entries.
  EXPECT_EQ(ask(*m, "SYST:ERR?"), "-211,\"Trigger ignored\"") << "the bus trigger is not the source";
  m->external_trigger();
  EXPECT_EQ(m->buffer(1).size(), 5u);
}

// The first queued error must be -114 exactly when the suffix is beyond the model's channel count;
// the same READ3? is refused on the two-channel variant and accepted on the four-channel one.
TEST_F(Bench, ChannelsBeyondTheMeter) {
  struct Case {
    const char* options;
    const char* command;
    bool refused;
  };
  const Case cases[] = {
      {"model=E4418B", "READ2?", true},
      {"model=E4419B sensor2=E9300A", "READ2?", false},
      {"model=E4419B", "READ3?", true},
      {"model=NRP sensor1=NRP-Z21", "READ3?", true},
      {"model=NRP-B5 sensor3=NRP-Z21", "READ3?", false},
      {"model=4532 sensor1=57540", "SENS3:CORR:FREQ 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.command);
    auto m = make(c.options);
    m->write(c.command);
    bool refused = !m->error_queue().empty() && m->error_queue().front().code == -114;
    EXPECT_EQ(refused, c.refused);
  }
  auto a = make("model=ML2438A sensor1=MA2472D");
  // This family reports a channel outside its range through the command-error bit, 32, in *ESR?
  // rather than a queued -114.
  a->write("CHCFG 3,A");
  EXPECT_EQ(ask(*a, "*ESR?"), "32");
}

// Every command the station's driver sends in set-up, frequency, measurement, zero and fast
// modes is understood by the family it is sent to.
TEST_F(Bench, DriverCommandSetsAreUnderstood) {
  struct Case {
    const char* options;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"model=E4418B sensor1=E9300A",
       {"*CLS", "*RST", "INIT:CONT OFF", "OUTP:ROSC:STAT 0", "FREQ 50.000000MHZ", "FREQ 800.000000MHZ",
        "READ?", "SENS:FREQ?", "SENS:SPE 200", "SENS:SPE?", "INIT:CONT ON", "FETC?",
        "SENS1:POW:AC:RANG 1", "SYST:ERR?", "SERV:SENS:TYPE?", "CAL:ZERO:AUTO ONCE;*OPC?",
        "CAL:AUTO ONCE;*OPC?", "OUTP:ROSC:STAT 1"}},
      {"model=E4417A sensor1=E9300A sensor2=E9300A",
       {"*CLS", "INIT1:CONT OFF", "INIT2:CONT OFF", "OUTP:ROSC:STAT 0", "SENS1:FREQ 50.000000MHZ",
        "READ1:POW:AC?", "READ2:POW:AC?", "SERV:SENS1:TYPE?", "SERV:SENS2:TYPE?", "SENS1:SPE 200",
        "INIT1:CONT ON", "FETC1:POW:AC?", "SENS2:SPE?", "CAL1:ZERO:AUTO ONCE;*OPC?",
        "CAL1:AUTO ONCE;*OPC?"}},
      {"model=E4419B sensor1=E9300A sensor2=E9300A",
       {"INIT2:CONT OFF", "SENS2:FREQ 800.000000MHZ", "READ2?", "FETC2?", "SENS2:SPE 200"}},
      {"model=N1912A sensor1=E9300A",
       {"INIT1:CONT ON", "OUTP:ROSC:STAT 0", "SENS1:FREQ 50.000000MHZ", "ABOR1;", "FETCH1?", "FETC1?",
        "SERV:SENS1:TYPE?"}},
      {"model=NRP sensor1=NRP-Z21",
       {"*RST", "*WAI", "SYST:INFO? 'Options'", "SYST:SENS1:INFO? 'Type'", "INIT:CONT OFF",
        "OUTP:ROSC:STAT OFF", "SENS1:FREQ 50000000.000000", "READ1?", "SENS1:FREQ?", "SYST:SPE FAST",
        "SYST:SPE NORM", "INIT:ALL:CONT ON", "SENS1:AVER:STAT OFF", "FETC1?", "INIT:ALL:CONT OFF",
        "CAL1:ZERO:AUTO ONCE;*OPC?", "OUTP:ROSC:STAT ON"}},
      {"model=8652A sensor1=80301A sensor2=80301A",
       {"*CLS", "*RST", "AE FM 2 EN", "BE FM 2 EN", "OC0", "AE FR 50.000000 MZ", "BE FR 800.000000 MZ",
        "AP", "TR2", "BP", "TR2", "AE FM 0 EN", "TR3", "OC1"}},
      {"model=ML2438A sensor1=MA2472D sensor2=MA2472D",
       {"*CLS", "*RST", "CHCFG 1,A", "OFFTYP A, OFF", "CHCFG 2,B", "OFFTYP B, OFF", "AVG A, RPT, 16",
        "AVG B, RPT, 32", "TR0", "CFFRQ A,50.000000MHZ", "CFFRQ B,800.000000MHZ", "TR2 1", "TR2 2",
        "CFFRQ A?", "SENTYP A", "SENTYP B", "AVG A, OFF, RPT, 8", "DISP OFF", "TR1 1", "ZERO A;*OPC?",
        "CAL B;*OPC?", "RFCAL ON", "RFCAL OFF", "*ESR?"}},
      {"model=4532 sensor1=57540 sensor2=57540",
       {"*CLS", "*RST", "SENS1:FILT:TIM 0.02", "SENS1:FILT:TIM 0.10", "SENS1:CORR:FREQ 0.050000",
        "INIT1:CONT ON", "OUTP:INT:SIGNAL OFF", "READ1:CW:POW?", "READ2:CW:POW?", "SENS2:CORR:FREQ?",
        "FETC1:CW:POW?", "SENS1:FILT:TIM 0.01", "CAL1:INT:AUTOCAL", "*ESR?", "SYST:ERR?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto m = make(c.options);
    // Every message is followed by a read of up to 30 s, so no reply is ever left unread when the
    // next command arrives, and the slow procedures get time to finish.
    for (const std::string& cmd : c.commands) {
      m->write(cmd);
      m->read(30.0);
    }
    // front() in the message is evaluated only when the list is not empty.
    EXPECT_TRUE(m->unknown_commands().empty()) << m->unknown_commands().front();
    for (const MeterError& e : m->error_queue()) ADD_FAILURE() << e.code << " " << e.text;
    // One transcript entry per write, so a message holding two commands, such as a procedure with
    // *OPC?, is recorded once.
    ASSERT_EQ(m->transcript().size(), c.commands.size());
  }
}

// write strips the trailing line end before recording. A reply, once read, stays with its command,
// and a command with no reply is recorded with none. A device clear drops an unread reply.
TEST_F(Bench, TranscriptRecordsCommandsAndReplies) {
  auto m = make("model=E4418B");
  m->write("*IDN?\n");
  m->read(1.0);
  m->write("FREQ 800.000000MHZ");
  const auto& t = m->transcript();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].command, "*IDN?");
  // The recorded reply carries no terminator, unlike the text read returned.
  EXPECT_EQ(t[0].reply, "Agilent Technologies,E4418B,MY45101234,A1.07.00");
  EXPECT_EQ(t[1].command, "FREQ 800.000000MHZ");
  EXPECT_FALSE(t[1].reply.has_value());
  m->write("*IDN?");
  m->device_clear();
  EXPECT_FALSE(m->reply_pending());
}
