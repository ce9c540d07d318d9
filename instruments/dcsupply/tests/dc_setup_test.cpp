// DC-supply set-up: each family's voltage-source, current-source and resistance forms, the
// Keithley 236 range codes, the refusals.
#include "dc_fixture.h"
#include "faults.h"

namespace {

// The six set-up forms the tables below name; set_up turns each into one driver call, so a case
// row only has to pick a value.
enum class Form { reset, no_reset, current, current_reset, resistance, resistance_reset };

// Dispatches a form to its driver call: the two current forms differ only in the last argument (0
// or 1), and both resistance forms pass only a, as the range, and drop b.
int set_up(SingleChanDCInstrument* dc, Form f, double a, double b) {
  switch (f) {
    case Form::reset: return SetUpSingleSupply(dc, a, b);
    case Form::no_reset: return SetUpSingleSupplyNoReset(dc, a, b);
    case Form::current: return SetUpSingleSupplyCurr(dc, a, b, 0);
    case Form::current_reset: return SetUpSingleSupplyCurr(dc, a, b, 1);
    case Form::resistance: return SetUpSingleSupplyResistance(dc, a, 0);
    case Form::resistance_reset: return SetUpSingleSupplyResistance(dc, a, 1);
  }
  // Reached only for a value outside the enum; -99 stays apart from the 0 and -1 the tests expect
  // of the drivers.
  return -99;
}

// The type-24 voltage-source commands for a = 0.5 A and b = 20 V; the limits and the current range
// carry those two values with six decimals, and the reset form expects this same list behind
// "*RST".
const Commands k24Plain = {":SOUR:FUNC:MODE VOLT",
                           ":SENS:FUNC 'CURR:DC'",
                           ":FORM:ELEM:SENS CURR",
                           ":SENS:CURR:DC:PROT:LEV 0.500000",
                           ":SENSE:VOLT:DC:PROT:LEV 20.000000",
                           ":SENSE:CURR:RANG 0.500000",
                           ":SYST:FRSW FRONT",
                           ":SYST:BEEP:STAT OFF",
                           ":SENS:CURR:NPLC .1",
                           ":SENS:VOLT:NPLC .1"};
// The type-26 list for the same 0.5 A and 20 V: the current becomes the source range, limit and
// measure range, the voltage the source and measure range, and nplc is 1 where type 24 sends .1.
const Commands k26Plain = {"smua.source.autorangei = smua.AUTORANGE_OFF",
                           "smua.source.func = smua.OUTPUT_DCVOLTS",
                           "display.smua.measure.func = display.MEASURE_DCAMPS",
                           "smua.source.rangei =  0.500000",
                           "smua.source.rangev =  20.000000",
                           "smua.source.limiti =  0.500000",
                           "smua.measure.rangev = 20.000000",
                           "smua.measure.rangei = 0.500000",
                           "beeper.enable = 0",
                           "smua.measure.nplc = 1"};

// Appends rest to a copy of first, so with({"*RST"}, k24Plain) builds the reset list while the
// shared constants stay unchanged.
Commands with(Commands first, const Commands& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

}  // namespace

// Each row identifies one simulated instrument and runs one form. It then checks the exact command
// list, the clock waits, that no popup or supply error appeared, and the simulated output's source
// mode and limits.
TEST_F(DcTest, EachFamilySetsUpInItsOwnCommands) {
  struct Case {
    const char* target;
    int type;
    int channel;
    Form form;
    double a, b;  // current (or range) and voltage
    Commands sent;
    // The delays the clock recorded: 0.1 s after "*RST" in the type-24 and type-26 voltage and
    // resistance reset forms, and 2.0 s in the type-24 current reset form; the 236, the n6700b and
    // the other supplies record none.
    Waits waits;
    bool current_source;
    double current_limit, voltage_limit;  // the supply's afterwards (-1: not looked at)
  };
  // In their no-reset form the 364, 6633 and 363 types protect at a fixed 20 or 30 V instead of b,
  // and their reset forms protect at b. The 663 and 603 rows each send OVSET in one form only. The
  // 236 rows carry codes taken from the values, e.g. 10 V gives "B...,2,0X" and 0.01 A gives
  // "L...,9X".
  const Case cases[] = {
      {"k2420", 24, 0, Form::reset, 0.5, 20.0, with({"*RST"}, k24Plain), {0.1}, false, 0.5, 20.0},
      {"k2420", 24, 0, Form::no_reset, 0.5, 20.0, k24Plain, {}, false, 0.5, 20.0},
      {"k2420", 24, 0, Form::current_reset, 0.01, 10.0,
       {"*RST", ":SOUR:FUNC:MODE CURR", ":SENS:FUNC 'VOLT:DC'", ":SENSE:CURR:DC:PROT:LEV 0.010000",
        ":SENSE:VOLT:DC:PROT:LEV 10.000000", ":SENSE:VOLT:RANG 10.000000", ":SYST:FRSW FRONT",
        ":SYST:BEEP:STAT OFF"},
       {2.0}, true, 0.01, 10.0},
      {"k2420", 24, 0, Form::resistance_reset, 1000.0, 0.0, {"*RST", ":SENS:FUNC 'RES'", ":SENSE:RES:RANG 1000.0"},
       {0.1}, false, -1, -1},
      {"k2420", 24, 0, Form::resistance, 2e5, 0.0, {":SENS:FUNC 'RES'", ":SENSE:RES:RANG 200000.0"}, {}, false, -1, -1},
      {"k2602", 26, 0, Form::reset, 0.5, 20.0, with({"*RST"}, k26Plain), {0.1}, false, 0.5, -1},
      {"k2602", 26, 0, Form::current, 0.001, 5.0,
       {"smua.source.autorangei = smua.AUTORANGE_OFF", "smua.source.func = smua.OUTPUT_DCAMPS",
        "display.smua.measure.func = display.MEASURE_DCVOLTS", "smua.source.rangei =  0.001000",
        "smua.source.rangev =  5.000000", "smua.source.limitv =  5.000000", "smua.measure.rangev = 5.000000",
        "smua.measure.rangei = 0.001000", "beeper.enable = 0", "smua.measure.nplc = 1"},
       {}, true, -1, 5.0},
      // The resistance range sources range / 100000 A.
      {"k2602", 26, 0, Form::resistance_reset, 100000.0, 0.0,
       {"*RST", "smua.source.autorangev = smua.AUTORANGE_ON", "smua.source.func = smua.OUTPUT_DCAMPS",
        "display.smua.measure.func = display.MEASURE_OHMS", "smua.source.limiti =  1.000000",
        "smua.measure.rangei = 1.000000", "smua.source.leveli = 1.0000e+00", "beeper.enable = 0",
        "smua.measure.nplc = 1"},
       {0.1}, true, 1.0, -1},
      {"k236", 236, 0, Form::reset, 0.01, 10.0, {"J0X", "F0,0X", "B0.000000,2,0X", "L0.010000,9X", "P4X", "S3X"}, {},
       false, 0.01, -1},
      {"k236", 236, 0, Form::current_reset, 1e-3, 20.0,
       {"J0X", "F1,0X", "B0.000000,8,0X", "L20.000000,3X", "P4X", "S3X"}, {}, true, -1, 20.0},
      {"k236", 236, 0, Form::current, 1e-3, 20.0, {"F1,0X", "B0.000000,8,0X", "L20.000000,3X", "P4X", "S3X"}, {},
       true, -1, 20.0},
      // The output is selected first; the no-reset form protects at vmax.
      {"e3646a", 364, 1, Form::reset, 1.0, 15.0, {"INST:NSEL 1", ":SOUR:VOLT:PROT:LEV 15.0000", "CURR 1.0000"}, {},
       false, 1.0, -1},
      {"e3646a", 364, 1, Form::no_reset, 1.0, 15.0, {"INST:NSEL 1", "VOLT:PROT 20.0000", "CURR 1.0000"}, {}, false,
       1.0, -1},
      {"e3632a", 363, 0, Form::no_reset, 2.0, 12.0, {"VOLT:PROT 30.0000", "CURR 2.0000"}, {}, false, 2.0, -1},
      {"e3632a", 363, 0, Form::reset, 2.0, 12.0, {":SOUR:VOLT:PROT:LEV 12.0000", "CURR 2.0000"}, {}, false, 2.0, -1},
      {"6652a", 665, 0, Form::reset, 1.0, 15.0, {":SOUR:VOLT:PROT:LEV 15.0000", "CURR 1.0000"}, {}, false, 1.0, -1},
      {"6632b", 6633, 0, Form::no_reset, 1.0, 15.0, {"VOLT:PROT 20.0000", "CURR 1.0000"}, {}, false, 1.0, -1},
      // 663x and 603x: the two forms send the other's set.
      {"6632a", 663, 0, Form::reset, 1.0, 15.0, {"ISET 1.0000"}, {}, false, 1.0, -1},
      {"6632a", 663, 0, Form::no_reset, 1.0, 15.0, {"OVSET 15.0000", "ISET 1.0000"}, {}, false, 1.0, -1},
      {"6032a", 603, 0, Form::reset, 1.0, 15.0, {"OVSET 15.0000", "ISET 1.0000"}, {}, false, 1.0, -1},
      {"6032a", 603, 0, Form::no_reset, 1.0, 15.0, {"ISET 1.0000"}, {}, false, 1.0, -1},
      {"n6700b", 6700, 2, Form::reset, 1.0, 15.0,
       {"*RST", "VOLT:RANG 15.000000,(@2)", "CURR:RANG 1.000000,(@2)", "CURR 1.000000,(@2)"}, {}, false, -1, -1},
  };
  for (const Case& c : cases) {
    // The trace names the case by target and the form's enum index, e.g. "k236 form 3" for
    // current_reset.
    SCOPED_TRACE(std::string(c.target) + " form " + std::to_string(static_cast<int>(c.form)));
    // Re-runs the fixture set-up for every row, since the checks compare complete lists that must
    // hold only this row's traffic.
    SetUp();
    SingleChanDCInstrument dc = identified(c.target, c.type, c.channel);
    // Every row here is expected to be accepted; the refusals come in the tests further down.
    EXPECT_EQ(set_up(&dc, c.form, c.a, c.b), 0);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(platform::clock::waits(), c.waits);
    EXPECT_TRUE(popups().empty());
    auto& s = supply();
    // A gtest message after << is evaluated only when the check fails, so front() runs only when
    // the error list has an entry.
    EXPECT_TRUE(s.errors().empty()) << s.errors().front();
    // Channel 0 marks a single-output supply, whose output the simulation numbers 1; the
    // multi-output rows (e3646a on 1, n6700b on 2) use their own channel.
    const auto out = s.output(c.channel == 0 ? 1 : c.channel);
    EXPECT_EQ(out.current_source, c.current_source);
    // A negative expected limit skips the check; the k2602 current row, for one, looks only at the
    // voltage limit.
    if (c.current_limit >= 0) {
      EXPECT_DOUBLE_EQ(out.current_limit, c.current_limit);
    }
    if (c.voltage_limit >= 0) {
      EXPECT_DOUBLE_EQ(out.voltage_limit, c.voltage_limit);
    }
  }
}

// The voltage code (the second field of "B") steps at 1.1, 11 and 110 V by magnitude, and 110 V
// itself is refused, so -109.9 V gets the same code 3 as +109.9 V. As a voltage-source compliance,
// 0.1 A gets code 9 and 0.10001 A is refused, while 1e-9 A gets code 2 and 9.99e-10 A code 1. As a
// current source, 0.1 A is refused and 0.0999 A gets code 9.
TEST_F(DcTest, Keithley236RangeCodes) {
  // Voltage refusals show this text under the calling function's title; current refusals are
  // titled "Error" and carry the whole message as their text.
  const char kV[] = "Voltage argument '%s' out of range.";
  struct Case {
    const char* what;
    std::function<int(SingleChanDCInstrument*)> call;
    std::string command;  // the command that carries the code; empty: refused, nothing sent
    std::string title, text;
    bool current_source = false;  // the 236 sources current already
  };
  // Each helper returns a callable holding copies of its arguments. current passes reset flag 1;
  // the reset's extra commands do not disturb the check, which looks for one command only.
  auto no_reset = [](double i, double v) {
    return [=](SingleChanDCInstrument* dc) { return SetUpSingleSupplyNoReset(dc, i, v); };
  };
  auto current = [](double i, double v) {
    return [=](SingleChanDCInstrument* dc) { return SetUpSingleSupplyCurr(dc, i, v, 1); };
  };
  auto volts = [](double v) { return [=](SingleChanDCInstrument* dc) { return BiasSingleSupply(dc, v); }; };
  auto amps = [](double i) { return [=](SingleChanDCInstrument* dc) { return BiasSingleSupplyCurr(dc, i); }; };
  const Case cases[] = {
      {"110 V", no_reset(0.01, 110.0), "", "SetUpSingleSupplyNoReset:", StrPrintfC(kV, "110.000000")},
      {"109.9 V", no_reset(0.01, 109.9), "B0.000000,3,0X", "", ""},
      {"-109.9 V", no_reset(0.01, -109.9), "B0.000000,3,0X", "", ""},
      {"11 V", no_reset(0.01, 11.0), "B0.000000,3,0X", "", ""},
      {"10.99 V", no_reset(0.01, 10.99), "B0.000000,2,0X", "", ""},
      {"1.1 V", no_reset(0.01, 1.1), "B0.000000,2,0X", "", ""},
      {"1.0999 V", no_reset(0.01, 1.0999), "B0.000000,1,0X", "", ""},
      {"0.1 A, voltage source", no_reset(0.1, 1.0), "L0.100000,9X", "", ""},
      {"0.1 A, current source", current(0.1, 1.0), "", "Error",
       "SetUpSingleSupply: MaxCurrent argument '0.100000' out of range"},
      {"0.10001 A, voltage source", no_reset(0.10001, 1.0), "", "Error",
       "SetUpSingleSupplyNoReset: MaxCurrent argument '0.100010' out of range"},
      {"0.0999 A, current source", current(0.0999, 1.0), "B0.000000,9,0X", "", ""},
      {"1e-9 A", no_reset(1e-9, 1.0), "L0.000000,2X", "", ""},
      {"9.99e-10 A", no_reset(9.99e-10, 1.0), "L0.000000,1X", "", ""},
      {"1e-8 A", current(1e-8, 1.0), "B0.000000,3,0X", "", ""},
      {"-5e-4 A", current(-5e-4, 1.0), "B0.000000,7,0X", "", ""},
      {"bias 110 V", volts(110.0), "", "BiasSingleSupply:", StrPrintfC(kV, "110.000000")},
      {"bias -2.5 V", volts(-2.5), "B-2.500000,2,0X", "", ""},
      {"bias 0.1 A", amps(0.1), "B0.100000,9,0X", "", "", true},
      {"bias 2e-6 A", amps(2e-6), "B0.000002,5,0X", "", "", true},
      {"bias 0.2 A", amps(0.2), "", "Error", "BiasSingleSupplyCurrent: MaxCurrent argument '0.200000' out of range",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    SingleChanDCInstrument dc = identified("k236", 236);
    // Rows that bias a current first put the simulated 236 into current-source mode by writing
    // "F1,0X" to it directly, then call forget() so that the sent() checks cover only the call
    // under test.
    if (c.current_source) {
      supply().write(sim::Port::gpib, "F1,0X", true);
      forget();
    }
    const bool refused = c.command.empty();
    EXPECT_EQ(c.call(&dc), refused ? -1 : 0);
    if (refused) {
      EXPECT_TRUE(sent().empty());
      // ASSERT ends the whole test on a wrong popup count before popups()[0] could be read out of
      // range; any later rows then do not run.
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popups()[0].title, c.title);
      EXPECT_EQ(popups()[0].text, c.text);
    } else {
      const Commands s = sent();
      // Only presence is checked, since each call also sends other commands; on failure the full
      // list is printed.
      EXPECT_NE(std::find(s.begin(), s.end(), c.command), s.end()) << testing::PrintToString(s);
      EXPECT_TRUE(popups().empty());
      EXPECT_TRUE(supply().errors().empty()) << supply().errors().front();
    }
  }
}

// The 236's reset form writes "J0X" before it checks the voltage, so a refused 120 V still leaves
// the reset sent, and the popup carries the no-reset form's title.
TEST_F(DcTest, Keithley236ResetFormWritesItsResetBeforeTheRangeCheck) {
  SingleChanDCInstrument dc = identified("k236", 236);
  EXPECT_EQ(SetUpSingleSupply(&dc, 0.01, 120.0), -1);
  EXPECT_EQ(sent(), Commands{"J0X"});
  EXPECT_EQ(popup_titles(), (std::vector<std::string>{"SetUpSingleSupplyNoReset:"}));
}

// Forms a family lacks, and the unknown code 9999, end with -1, one debug line, nothing sent and
// no popup. The label is "SetUpSingleSupply:" for every refused form except no-reset.
TEST_F(DcTest, SetUpRefusesFamiliesWithoutTheForm) {
  struct Case {
    const char* target;
    int type;
    int channel;
    Form form;
    const char* label;
  };
  const Case cases[] = {
      {"e3631a", 363, 0, Form::current_reset, "SetUpSingleSupply:"},
      {"e3646a", 364, 1, Form::current, "SetUpSingleSupply:"},
      {"6032a", 603, 0, Form::resistance_reset, "SetUpSingleSupply:"},
      {"n6700b", 6700, 1, Form::current, "SetUpSingleSupply:"},
      {"k236", 236, 0, Form::resistance, "SetUpSingleSupply:"},
      {"e3632a", 9999, 0, Form::no_reset, "SetUpSingleSupplyNoReset:"},
      {"e3632a", 9999, 0, Form::reset, "SetUpSingleSupply:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    on_bench(c.target);
    // Built directly from type and channel only, so the refusal comes without the identification
    // the first test goes through.
    SingleChanDCInstrument dc{};
    dc.type = c.type;
    dc.channel = c.channel;
    // debug_output collects the debug text printed while the lambda runs; the -1 is checked inside
    // it.
    std::string out = debug_output([&] { EXPECT_EQ(set_up(&dc, c.form, 0.01, 1.0), -1); });
    EXPECT_EQ(out, std::string(c.label) + " Software cannot talk to this instrument\n");
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(popups().empty());
  }
  // Type 0: nothing to do.
  SingleChanDCInstrument none{};
  // Type 0 returns 0 for these four forms and sends nothing. No SetUp runs before this, but sent()
  // is already empty after the last row.
  for (Form f : {Form::reset, Form::no_reset, Form::current_reset, Form::resistance_reset})
    EXPECT_EQ(set_up(&none, f, 0.01, 1.0), 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(DcTest, AFailedWriteEndsTheSetUp) {
  on_bench("k2420");
  auto faulty = std::make_shared<sim::FaultyInstrument>(inst);
  attach("faulty", faulty);
  SingleChanDCInstrument dc = open(24);
  faulty->inject(sim::Fault::fail_write, 3);  // "*RST", ":SOUR:FUNC:MODE VOLT", ":SENS:FUNC ..." go through
  // The writes follow "*RST" + k24Plain, so the failing fourth write is ":FORM:ELEM:SENS CURR".
  // The set-up returns -1 there, and neither that command nor any after it appears.
  EXPECT_EQ(SetUpSingleSupply(&dc, 0.5, 20.0), -1);
  EXPECT_EQ(sent(), (Commands{"*RST", ":SOUR:FUNC:MODE VOLT", ":SENS:FUNC 'CURR:DC'"}));
  // The one popup is titled by the bus write, not by the set-up function.
  EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Error in 'GpibWrite'"}));
}
