// The simulated supplies: identification, each command language, limits and compliance, errors,
// faults, and the bias bench.
#include <gtest/gtest.h>

#include <set>

#include "bench.h"
#include "bias_bench.h"
#include "dc_models.h"
#include "scpi.h"
#include "sim_dc_supply.h"
#include "stand_in_io.h"

using sim::dcsupply::DcSupply;

namespace {

// The lookup result is dereferenced without a check, so the key must name a known model. Each call
// builds a fresh supply.
DcSupply make(const char* key) { return DcSupply(*sim::dcsupply::find_dc_model(key)); }

// Refused settings still return WriteStatus::ok, because refusals go to the error queue. Only an
// injected fault (FaultsOnASetOrAMeasurement) returns failed.
void tell(DcSupply& s, const std::string& text) { EXPECT_EQ(s.write(sim::Port::gpib, text, true), sim::WriteStatus::ok); }

std::optional<std::string> ask(DcSupply& s, const std::string& text) {
  tell(s, text);
  return test_support::answer(s);
}

// -999 stands in for a missing reply, so the comparison fails instead of std::stod throwing.
double number(DcSupply& s, const std::string& query) {
  std::optional<std::string> r = ask(s, query);
  return r ? std::stod(*r) : -999.0;
}

}  // namespace

// *IDN? is checked only on models that have an idn and do not start in their compatible language.
// Keithley 236s must give no reply to it. Lookup by key ignores case, and the bench refuses a
// negative load option or an unknown model by returning nullptr.
TEST(SimDcSupply, EveryModelIdentifiesInItsLanguage) {
  std::set<std::string> keys;
  sim::dcsupply::register_devices();
  for (const sim::dcsupply::DcModel& m : sim::dcsupply::dc_models()) {
    SCOPED_TRACE(std::string(m.key));
    EXPECT_TRUE(keys.insert(std::string(m.key)).second) << "keys are unique";
    EXPECT_TRUE(sim::has_device(std::string(m.key)));
    DcSupply s(m);
    EXPECT_GE(s.outputs(), 1);
    if (!m.idn.empty() && !m.starts_compatible) {
      EXPECT_EQ(ask(s, "*IDN?"), std::string(m.idn));
    }
    if (!m.id.empty()) {
      EXPECT_EQ(ask(s, "ID?"), std::string(m.id));
    }
    if (m.language == sim::dcsupply::Language::keithley_236) {
      EXPECT_FALSE(ask(s, "*IDN?"));
    }
  }
  EXPECT_EQ(sim::dcsupply::find_dc_model("E3646A"), sim::dcsupply::find_dc_model("e3646a"));
  EXPECT_EQ(sim::dcsupply::find_dc_model("e9999a"), nullptr);
  std::string why;
  EXPECT_EQ(sim::bench().instrument("e3632a?load=-5", &why), nullptr);
  EXPECT_EQ(sim::bench().instrument("dcsupply?model=nothing", &why), nullptr);
}

// Bracketed nodes are optional, and each node matches its short or long form only. So VOL fails, a
// trailing colon fails, and NSEL alone fails because INSTrument is not bracketed.
TEST(SimDcSupply, ScpiHeadersAndParameters) {
  struct Case {
    const char* pattern;
    const char* header;
    bool match;
  };
  const Case cases[] = {
      {"[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]", "VOLT", true},
      {"[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]", "SOURCE:VOLTAGE:LEV:IMM:AMPL", true},
      {"[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]", "SOUR:VOLT:AMPL", true},
      {"[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]", "SOUR:VOL", false},
      {"[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]", "VOLT:PROT", false},
      {"[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]", "VOLT:", false},
      {"[SENSe]:CURRent[:DC]:PROTection[:LEVel]", "SENSE:CURR:DC:PROT:LEV", true},
      {"[SENSe]:CURRent[:DC]:PROTection[:LEVel]", "CURR:PROT", true},
      {"INSTrument:NSELect", "NSEL", false},
      {"INSTrument:NSELect", "INST:NSEL", true},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::dcsupply::scpi_header_is(c.pattern, c.header), c.match) << c.header;

  // The unit strips the leading colon and upper-cases the header. Parameters split at commas, but
  // a channel list stays one parameter.
  auto u = sim::dcsupply::scpi_unit(":meas:volt? (@1,3)");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->header, "MEAS:VOLT");
  EXPECT_TRUE(u->query);
  EXPECT_EQ(u->params, std::vector<std::string>{"(@1,3)"});
  EXPECT_EQ(sim::dcsupply::scpi_unit("VOLT 1.5,(@2:4)")->params, (std::vector<std::string>{"1.5", "(@2:4)"}));
  // Ranges expand inclusively. A descending range or a list without parentheses gives
  // std::nullopt.
  EXPECT_EQ(sim::dcsupply::scpi_channels("(@2:4)"), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(sim::dcsupply::scpi_channels("(@4:2)"), std::nullopt);
  EXPECT_EQ(sim::dcsupply::scpi_channels("@1"), std::nullopt);
  EXPECT_EQ(sim::dcsupply::scpi_number(".1"), 0.1);
  EXPECT_EQ(sim::dcsupply::scpi_number("1,5"), std::nullopt);
  EXPECT_EQ(sim::dcsupply::scpi_string("'CURR:DC'"), std::string("CURR:DC"));
}

// 10 V into 1 kOhm would draw 10 mA. With the limit at 4 mA the current holds at 4 mA, so the
// output reads 4 mA and 4 V and reports limited. Raising the limit to 20 mA lets the full 10 mA
// flow.
TEST(SimDcSupply, AVoltageSourceHoldsAtItsCurrentLimit) {
  DcSupply s = make("e3632a");  // 1 kOhm
  tell(s, "VOLT 10");
  tell(s, "CURR 0.004");
  EXPECT_EQ(number(s, "MEAS:VOLT?"), 0.0);  // output off
  tell(s, "OUTP ON");
  EXPECT_DOUBLE_EQ(number(s, "MEAS:CURR?"), 0.004);
  EXPECT_DOUBLE_EQ(number(s, "MEAS:VOLT?"), 4.0);
  EXPECT_TRUE(s.operating(1).limited);
  tell(s, "CURR 0.02");
  EXPECT_DOUBLE_EQ(number(s, "MEAS:CURR?"), 0.01);
  EXPECT_FALSE(s.operating(1).limited);

  // The 24xx reports the trip; a current source into an open circuit sits at its voltage limit.
  DcSupply k = make("k2400");
  tell(k, ":SOUR:VOLT 5");
  tell(k, ":OUTP ON");
  // 5 V into 1 kOhm wants 5 mA, far above the reset compliance, so the trip is set. At 10 mA
  // compliance it clears, and :READ? returns current then voltage, in the order FORM:ELEM gave.
  EXPECT_EQ(ask(k, ":SENS:CURR:PROT:TRIP?"), "1");  // 105 uA after a reset
  tell(k, ":SENS:CURR:PROT 0.01");
  EXPECT_EQ(ask(k, ":SENS:CURR:PROT:TRIP?"), "0");
  EXPECT_EQ(ask(k, ":FORM:ELEM CURR,VOLT;:READ?"), "+5.000000E-03,+5.000000E+00");
  k.set_load(sim::dcsupply::open_circuit());
  tell(k, ":SOUR:FUNC CURR;:SOUR:CURR 0.001;:SENS:VOLT:PROT 12");
  EXPECT_EQ(ask(k, ":READ?"), "+0.000000E+00,+1.200000E+01");  // no current flows: held at 12 V
  EXPECT_TRUE(k.operating(1).limited);
}

// Each case uses a fresh supply and expects exactly one queued error, or none. A value of 0 on the
// read-back shows the refused setting left the reset level unchanged. errors() gives the text
// without the quotes that SYST:ERR? adds.
TEST(SimDcSupply, SettingsBeyondTheModelAreRefused) {
  struct Case {
    const char* key;
    const char* command;
    const char* error;  // the queued error, nullptr: accepted
    const char* ask;
    double value;
  };
  const Case cases[] = {
      {"e3632a", "VOLT 31", "-222,Data out of range", "VOLT?", 0.0},
      {"e3632a", "VOLT -1", "-222,Data out of range", "VOLT?", 0.0},  // a bench supply is not bipolar
      {"e3632a", "VOLT 30.5", nullptr, "VOLT?", 30.5},
      {"k2400", ":SOUR:VOLT -200", nullptr, ":SOUR:VOLT?", -200.0},
      {"k2400", ":SOUR:VOLT 211", "-222,Data out of range", ":SOUR:VOLT?", 0.0},
      {"k2420", ":SOUR:VOLT 70", "-222,Data out of range", ":SOUR:VOLT?", 0.0},
      {"k2400", ":SOUR:VOLT 1,5", "-108,Parameter not allowed", ":SOUR:VOLT?", 0.0},
      {"k2400", ":SOUR:VOLT one", "-104,Data type error", ":SOUR:VOLT?", 0.0},
      {"6632a", "VSET 25", "-222,Data out of range", "VSET?", 0.0},
      {"6632a", "VSET 12.5", nullptr, "VSET?", 12.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    DcSupply s = make(c.key);
    tell(s, c.command);
    if (c.error) {
      EXPECT_EQ(s.errors(), std::vector<std::string>{c.error});
    } else {
      EXPECT_TRUE(s.errors().empty());
    }
    EXPECT_DOUBLE_EQ(number(s, c.ask), c.value);
  }
  // The undefined header is logged once in the queue. unknown_commands keeps the header without
  // its parameter.
  DcSupply e = make("e3632a");
  tell(e, "VOLTAGE:BOGUS 1");
  EXPECT_EQ(ask(e, "SYST:ERR?"), "-113,\"Undefined header\"");
  EXPECT_EQ(ask(e, "SYST:ERR?"), "+0,\"No error\"");
  EXPECT_EQ(e.unknown_commands(), std::vector<std::string>{"VOLTAGE:BOGUS"});
}

TEST(SimDcSupply, Keithley236ExecutesOnXAndAnswersItsDataString) {
  DcSupply s = make("k236");  // 1 kOhm
  tell(s, "F0,0B2.5,2,0L0.01,9");
  EXPECT_DOUBLE_EQ(s.output(1).volts, 0.0);  // nothing before the X
  tell(s, "X");
  EXPECT_DOUBLE_EQ(s.output(1).volts, 2.5);
  EXPECT_DOUBLE_EQ(s.output(1).current_limit, 0.01);
  tell(s, "N1XH0X");
  EXPECT_EQ(ask(s, "G5,1,0X"), "NSDCV+02.5000E+00,NMDCI+2.5000E-03");
  EXPECT_EQ(ask(s, "G5,2,0X"), "+02.5000E+00,+2.5000E-03");
  EXPECT_EQ(ask(s, "G4,2,0X"), "+2.5000E-03");
  // The reading is the one taken at the last trigger.
  tell(s, "B5,2,0X");
  EXPECT_EQ(ask(s, "G4,2,0X"), "+2.5000E-03");
  tell(s, "H0X");
  EXPECT_EQ(ask(s, "G4,2,0X"), "+5.0000E-03");
  EXPECT_FALSE(ask(s, "H0X"));  // no data without G

  // A level beyond its range, an unknown range or letter: not executed.
  tell(s, "B12,2,0X");
  tell(s, "B1,4,0X");
  tell(s, "B1,99999999999,0X");
  tell(s, "Q1X");
  EXPECT_DOUBLE_EQ(s.output(1).volts, 5.0);
  EXPECT_EQ(s.errors(), (std::vector<std::string>{"2,IDDCO", "2,IDDCO", "2,IDDCO", "1,IDDC"}));
  // Exponents are numbers, not commands; a current source reads its source as a current.
  tell(s, "F1,0X B1.5E-3,8,0X L20,3X");
  EXPECT_DOUBLE_EQ(s.output(1).amps, 1.5e-3);
  tell(s, "H0X");
  EXPECT_EQ(ask(s, "G5,1,0X"), "NSDCI+01.5000E-03,NMDCV+1.5000E+00");
}

// A 2.5 mA source into 1 kOhm gives 2.5 V under a 10 V limit, so there is no compliance. With the
// limit at 1 V the voltage is held there and the current drops to 1 mA. "print (" with a space is
// accepted. A level of 50 V queues -222, and the misspelled "sorce" queues -285.
TEST(SimDcSupply, Keithley26xxStatements) {
  DcSupply s = make("k2602");
  tell(s, "smua.source.func = smua.OUTPUT_DCAMPS");
  tell(s, "smua.source.leveli = 2.5e-3");
  tell(s, "smua.source.limitv =  10");
  EXPECT_EQ(ask(s, "print(smua.measure.v())"), "0.00000e+00");  // off
  tell(s, "smua.source.output = smua.OUTPUT_ON");
  EXPECT_EQ(ask(s, "print(smua.measure.v())"), "2.50000e+00");
  EXPECT_EQ(ask(s, "print(smua.measure.r())"), "1.00000e+03");
  EXPECT_EQ(ask(s, "print (smua.source.compliance)"), "false");
  tell(s, "smua.source.limitv = 1");
  EXPECT_EQ(ask(s, "print (smua.source.compliance)"), "true");
  EXPECT_EQ(ask(s, "print(smua.measure.i())"), "1.00000e-03");
  tell(s, "smua.source.levelv = 50");  // beyond 40.4 V
  tell(s, "smua.sorce.levelv = 1");
  EXPECT_EQ(s.errors(), (std::vector<std::string>{"-222,Data out of range", "-285,TSP Syntax error"}));
  EXPECT_EQ(ask(s, "print(errorqueue.count)"), "2.00000e+00");
}

TEST(SimDcSupply, NativeLanguagesAndTheLanguageSwitch) {
  // The 6032A prefixes each reply with its header and rounds to three decimals: 12.5 mA reads
  // "0.013". The 6632A replies with a bare number to four decimals: 2 V / 1 kOhm = "0.0020".
  DcSupply hp = make("6032a");
  tell(hp, "VSET 12.5;ISET 1;OUT 1");
  EXPECT_EQ(ask(hp, "VOUT?"), "VOUT 12.500");
  EXPECT_EQ(ask(hp, "IOUT?"), "IOUT 0.013");  // 12.5 mA, as the supply rounds it
  DcSupply a = make("6632a");
  tell(a, "VSET 2;OUT 1");
  EXPECT_EQ(ask(a, "IOUT?"), "0.0020");

  // A 665x speaks the 603x language until it is told otherwise.
  DcSupply l = make("6652a");
  // Before the switch, *IDN? gets no reply and is logged as unknown. The log keeps that entry
  // after the switch.
  EXPECT_FALSE(ask(l, "*IDN?"));
  EXPECT_EQ(ask(l, "ID?"), "ID HP6652A");
  tell(l, "SYST:LANG TMSL");
  EXPECT_TRUE(l.scpi_language());
  EXPECT_EQ(ask(l, "*IDN?"), "HEWLETT-PACKARD,6652A,0,A.00.04");
  EXPECT_EQ(l.unknown_commands(), std::vector<std::string>{"*IDN?"});
}

// The selection persists across commands. ":NSEL 1" lacks the required INST node, so it is logged
// as unknown and output 2 receives VOLT 4. OUTP acts on both outputs regardless of the selection.
TEST(SimDcSupply, MultiOutputSupplies) {
  DcSupply e = make("e3646a");
  tell(e, "INST:NSEL 2");
  tell(e, "VOLT 3");
  tell(e, ":NSEL 1");  // not its header: output 2 stays selected
  tell(e, "VOLT 4");
  EXPECT_EQ(e.selected(), 2);
  EXPECT_DOUBLE_EQ(e.output(2).volts, 4.0);
  EXPECT_DOUBLE_EQ(e.output(1).volts, 0.0);
  tell(e, "OUTP ON");  // both outputs at once
  EXPECT_TRUE(e.output(1).on && e.output(2).on);
  EXPECT_EQ(e.unknown_commands(), std::vector<std::string>{"NSEL"});

  // Empty slots read NONE in *RDT?. The refused OUTP over (@1:3) and the refused VOLT 9 leave
  // channels 1 and 3 at 5 V, which 1 kOhm turns into 5 mA. The errors are queued in command order.
  DcSupply n(*sim::dcsupply::find_dc_model("n6700b"), {"N6732B", "", "N6744B", ""});
  EXPECT_EQ(ask(n, "*RDT?"), "CH1:N6732B;CH2:NONE;CH3:N6744B;CH4:NONE");
  tell(n, "VOLT 5,(@1,3)");
  tell(n, "OUTP ON,(@1:3)");  // channel 2 is empty: refused
  tell(n, "OUTP ON,(@1,3)");
  tell(n, "VOLT 9,(@1)");     // beyond the N6732B
  EXPECT_EQ(ask(n, "MEAS:VOLT? (@1,3)"), "+5.000000E+00,+5.000000E+00");
  EXPECT_EQ(ask(n, "MEAS:CURR? (@3)"), "+5.000000E-03");
  EXPECT_EQ(n.errors(), (std::vector<std::string>{"-241,Hardware missing", "-222,Data out of range"}));
  tell(n, "MEAS:VOLT?");
  EXPECT_EQ(n.errors().back(), "-109,Missing parameter");
}

TEST(SimDcSupply, FaultsOnASetOrAMeasurement) {
  DcSupply s = make("k2400");
  // The second level set fails with WriteStatus::failed, and OUTP ON is not counted. levels keeps
  // only the accepted 1 and 3.
  s.fail_level_set(2);
  EXPECT_EQ(s.write(sim::Port::gpib, ":SOUR:VOLT 1", true), sim::WriteStatus::ok);
  EXPECT_EQ(s.write(sim::Port::gpib, ":OUTP ON", true), sim::WriteStatus::ok);  // no level
  EXPECT_EQ(s.write(sim::Port::gpib, ":SOUR:VOLT 2", true), sim::WriteStatus::failed);
  EXPECT_EQ(s.write(sim::Port::gpib, ":SOUR:VOLT 3", true), sim::WriteStatus::ok);
  EXPECT_EQ(s.output(1).levels, (std::vector<double>{1.0, 3.0}));

  // Only the second measurement query goes unanswered. The count goes on past it, and *IDN? is not
  // counted.
  s.silence_measurement(2);
  EXPECT_TRUE(ask(s, ":READ?"));
  EXPECT_FALSE(ask(s, ":READ?"));
  EXPECT_TRUE(ask(s, ":READ?"));
  EXPECT_TRUE(ask(s, "*IDN?"));  // only measurements count
}

// Traced against the readings, the device draws 40 mA at -0.62 V plus 100 mA per volt above that,
// held to 60 mA. -1 V gives 40 - 38 = 2 mA, -0.6 V gives 42 mA, and 0 V gives 102 mA, held to 60.
// visited() lists the control levels set: -1, then -0.6.
TEST(SimDcSupply, TheBiasBenchDeviceFollowsTheControlLevel) {
  sim::dcsupply::BiasBench b(*sim::dcsupply::find_dc_model("k2400"), *sim::dcsupply::find_dc_model("e3632a"),
                             {-0.62, 40.0, 100.0, 60.0});
  tell(b.sensed(), "VOLT 5;OUTP ON");
  // Gate off: 0 V, above the crossing, so the device draws 40 + 62 mA, held to its 60 mA.
  EXPECT_DOUBLE_EQ(number(b.sensed(), "MEAS:CURR?"), 0.06);
  tell(b.control(), ":SOUR:VOLT -1;:OUTP ON");
  EXPECT_NEAR(number(b.sensed(), "MEAS:CURR?"), 0.002, 1e-12);
  tell(b.control(), ":SOUR:VOLT -0.6");
  EXPECT_NEAR(number(b.sensed(), "MEAS:CURR?"), 0.042, 1e-12);
  // The sensed supply's own limit holds the current below the device's.
  tell(b.sensed(), "CURR 0.03");
  EXPECT_NEAR(number(b.sensed(), "MEAS:CURR?"), 0.03, 1e-12);
  tell(b.sensed(), "OUTP OFF");
  EXPECT_EQ(number(b.sensed(), "MEAS:CURR?"), 0.0);
  EXPECT_EQ(b.visited(), (std::vector<double>{-1.0, -0.6}));

  // Driven by a current into the base: the level is the current.
  sim::dcsupply::BiasBench h(*sim::dcsupply::find_dc_model("k2400"), *sim::dcsupply::find_dc_model("e3632a"),
                             {2e-3, 40.0, 20000.0, 500.0});
  tell(h.control(), ":SOUR:FUNC CURR;:SENS:VOLT:PROT 5;:SOUR:CURR 1.5E-3;:OUTP ON");
  EXPECT_NEAR(h.device_ma(), 30.0, 1e-9);
  EXPECT_NEAR(h.control().operating(1).volts, 0.715, 1e-9);  // across the base junction
}
