// Function generators: identification, the two bursts, load and output.
#include <cmath>
#include <functional>

#include "faults.h"
#include "fg_fixture.h"

namespace {

// Opens a generator record at address 10, the fixture's bench address. A failed open is reported
// by EXPECT but does not stop the test, and the record is returned by value.
FgenInstrument opened_fgen(int type) {
  FgenInstrument fg{};
  fg.type = type;
  fg.address = 10;
  EXPECT_EQ(GetFgenHandle(&fg), 0);
  return fg;
}

}  // namespace

TEST_F(FgTest, GeneratorIdentification) {
  struct Case {
    const char* target;  // stand-in or "=REPLY"
    int type;
    int result;
    double fmax;
    const char* popup;
  };
  // The spaces around "33250A" still match, so the model field is trimmed before the compare. A
  // 33220A answering as type 33250 and a cut-off reply both fail, and fmax is set only on a match.
  const Case cases[] = {
      {"33220a", FGEN_TYPE_33220, 0, 20.0, nullptr},
      {"33250a", FGEN_TYPE_33250, 0, 80.0, nullptr},
      {"=Agilent Technologies, 33250A ,0,1", FGEN_TYPE_33250, 0, 80.0, nullptr},
      {"33220a", FGEN_TYPE_33250, -1, -1.0, "33250 did not respond with an expected reply\nto the IDN? query.\n"},
      {"=Agilent,3322", FGEN_TYPE_33220, -1, -1.0, "33220 did not respond with an expected reply\nto the IDN? query.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    const std::string t = c.target;
    if (t[0] == '=') scripted({{"*IDN?", t.substr(1)}});
    else use(t);
    FgenInstrument fg = record<FgenInstrument>(c.type);
    // Preset to -1.0 so a failed identification shows fmax untouched.
    fg.fmax = -1.0;
    EXPECT_EQ(InitFgen(&fg), c.result);
    EXPECT_DOUBLE_EQ(fg.fmax, c.fmax);
    // idn holds the reply in every case, also when identification fails.
    EXPECT_EQ(platform::text::trim(fg.idn), exchanges()[0].reply);
    if (c.popup) {
      // A failed identification gives two popups: the query error, then InitFgen's own "Error".
      EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Fgen '*IDN?' Query Error", "Error"}));
      EXPECT_EQ(text(0), c.popup);
      EXPECT_EQ(text(1), "InitFgen: Error trying to identify Fgen.\n");
    }
  }
  // Type 0 is refused by the handle, close and identification like any unknown code.
  SetUp();
  // No replies are scripted, since type 0 is refused before anything is queried.
  scripted({});
  FgenInstrument none = record<FgenInstrument>(0);
  EXPECT_EQ(InitFgen(&none), -1);
  EXPECT_EQ(GetFgenInfo(&none), -1);
  EXPECT_EQ(CloseFgenHandle(&none), -1);
  EXPECT_EQ(text(0), "GetFgenHandle:: Software cannot talk to the instrument at address '10'\n");
  EXPECT_EQ(text(1), "InitFgen: Could not get handle to Fgen\n");
  EXPECT_EQ(text(2), "GetFgenInfo:" + kModelUpdate);
  EXPECT_EQ(text(3), "CloseFgenHandle:" + kModelUpdate);
  // With the bus off, identification returns 0 before the type is checked, so even type 0 passes.
  gGpib = 0;
  EXPECT_EQ(GetFgenInfo(&none), 0);
}

TEST_F(FgTest, PulseBurstPeriodIsFourWidthsInSeconds) {
  struct Case {
    const char* target;
    int type;
    double width_us;
    const char* period;
    const char* width;
  };
  // The period is four widths, in seconds. A 2.0 µs width goes out as "PULS:WIDT 0.000002" and
  // "PULS:PER 0.000008".
  const Case cases[] = {
      {"33220a", FGEN_TYPE_33220, 2.0, "0.000008", "0.000002"},
      {"33220a", FGEN_TYPE_33220, 0.3, "1.2e-06", "3e-07"},  // "%f" would send 0.000001 and 0.000000
      {"33250a", FGEN_TYPE_33250, 0.01, "4e-08", "1e-08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width_us);
    SetUp();
    use(c.target);
    FgenInstrument fg = opened_fgen(c.type);
    EXPECT_EQ(SetFgenTrigBurstPulse(&fg, c.width_us, -0.5, 2.5), 0);
    // The levels come first, then the burst, the pulse shape, the trigger, and output on.
    const Commands expected = {"VOLT:LOW -0.500000", "VOLT:HIGH 2.500000",  "BURST:MODE TRIG",
                               "BURST:NCYC 1",       "BURST:STAT ON",       "FUNC PULS",
                               std::string("PULS:PER ") + c.period,         std::string("PULS:WIDT ") + c.width,
                               "TRIG:SOUR EXT",      "TRIG:SLOP POS",       "OUTP ON"};
    EXPECT_EQ(sent(), expected);
    auto* g = sim::fgen::generator_of(inst.get());
    EXPECT_TRUE(g->unknown_commands().empty());
    // rfind at position 0 tests each logged error for the "-222" prefix.
    for (const std::string& e : g->errors()) EXPECT_EQ(e.rfind("-222", 0), std::string::npos) << e;  // none refused
    const auto s = g->state();
    // Times are compared in seconds, within 1e-15 s.
    EXPECT_NEAR(s.width, c.width_us * 1e-6, 1e-15);
    EXPECT_NEAR(s.period, 4 * c.width_us * 1e-6, 1e-15);
    EXPECT_EQ(s.function, "PULS");
    EXPECT_TRUE(s.burst && s.output);
    EXPECT_EQ(s.trigger, "EXT");
    EXPECT_DOUBLE_EQ(s.low, -0.5);
    EXPECT_DOUBLE_EQ(s.high, 2.5);
  }
}

TEST_F(FgTest, WaveformBurstOfEachFunction) {
  const char* const names[] = {"SIN", "SQU", "RAMP", "PULS", "NOIS", "DC", "USER"};
  // f picks the function name from the table, and an odd f passes a non-zero last argument that
  // turns the burst off. For example, f = 3 sends "FUNC PULS" and "BURST:STAT OFF".
  for (int f = 0; f < 7; ++f) {
    SCOPED_TRACE(f);
    SetUp();
    use("33250a");
    FgenInstrument fg = opened_fgen(FGEN_TYPE_33250);
    EXPECT_EQ(SetFgenTrigBurstWaveform(&fg, 1.5, 0.0, 1.0, 5, f, f % 2), 0);
    // Unlike the pulse burst, the waveform burst sends no width; a 1.5 µs period goes out as
    // "PULS:PER 1.5e-06".
    const Commands expected = {"VOLT:LOW 0.000000", "VOLT:HIGH 1.000000", "BURST:MODE TRIG", "BURST:NCYC 5",
                               f % 2 ? "BURST:STAT OFF" : "BURST:STAT ON", std::string("FUNC ") + names[f],
                               "PULS:PER 1.5e-06", "TRIG:SOUR EXT", "TRIG:SLOP POS",
                               "OUTP ON"};
    EXPECT_EQ(sent(), expected);
    const auto s = sim::fgen::generator_of(inst.get())->state();
    EXPECT_EQ(s.function, names[f]);
    EXPECT_EQ(s.burst, f % 2 == 0);
    EXPECT_EQ(s.cycles, 5);
    EXPECT_DOUBLE_EQ(s.period, 1.5e-6);
  }
  // Function indexes outside the table are refused before anything is sent.
  SetUp();
  use("33220a");
  FgenInstrument fg = opened_fgen(FGEN_TYPE_33220);
  // Valid indexes run from 0 to 6.
  for (int f : {-1, 7}) {
    forget();
    EXPECT_EQ(SetFgenTrigBurstWaveform(&fg, 1.0, 0.0, 1.0, 1, f, 0), -1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(text(), "SetFgenTrigBurstWaveform: Illegal function index '" + std::to_string(f) + "'\n");
  }
}

TEST_F(FgTest, LoadAndOutput) {
  struct Case {
    std::function<int(FgenInstrument*)> op;
    int result;
    Commands commands;
    const char* popup;
  };
  // 75.9 goes out as "75", cut rather than rounded. Loads above 10000.0 become "INF", and 0.5,
  // -1e300 and NaN are refused before any write.
  const Case cases[] = {
      {[](FgenInstrument* g) { return SetFgenOutputLoad(g, 50.0); }, 0, {"OUTP:LOAD 50"}, nullptr},
      {[](FgenInstrument* g) { return SetFgenOutputLoad(g, 75.9); }, 0, {"OUTP:LOAD 75"}, nullptr},
      {[](FgenInstrument* g) { return SetFgenOutputLoad(g, 10000.0); }, 0, {"OUTP:LOAD 10000"}, nullptr},
      {[](FgenInstrument* g) { return SetFgenOutputLoad(g, 10000.5); }, 0, {"OUTP:LOAD INF"}, nullptr},
      {[](FgenInstrument* g) { return SetFgenOutputLoad(g, 1e300); }, 0, {"OUTP:LOAD INF"}, nullptr},
      {[](FgenInstrument* g) { return SetFgenOutputLoad(g, 0.5); }, -1, {}, "SetFgenOutputLoad: Illegal load '0.5' ohms\n"},
      {[](FgenInstrument* g) { return SetFgenOutputLoad(g, -1e300); }, -1, {},
       "SetFgenOutputLoad: Illegal load '-1e+300' ohms\n"},
      {[](FgenInstrument* g) { return SetFgenOutputLoad(g, NAN); }, -1, {}, "SetFgenOutputLoad: Illegal load 'nan' ohms\n"},
      {[](FgenInstrument* g) { return SetFgenOutput(g, 1); }, 0, {"OUTP ON"}, nullptr},
      {[](FgenInstrument* g) { return SetFgenOutput(g, 0); }, 0, {"OUTP OFF"}, nullptr},
      {[](FgenInstrument* g) { return SetFgenOutput(g, 2); }, -1, {}, "SetFgenOutput: Illegal output state '2'\n"},
      {[](FgenInstrument* g) { return SetFgenOutput(g, -1); }, -1, {}, "SetFgenOutput: Illegal output state '-1'\n"},
  };
  // All cases share one opened 33220A, and forget clears the sent log before each case.
  use("33220a");
  FgenInstrument fg = opened_fgen(FGEN_TYPE_33220);
  for (const Case& c : cases) {
    forget();
    EXPECT_EQ(c.op(&fg), c.result);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_EQ(text(), c.popup ? c.popup : "(no popup)");
  }
  EXPECT_TRUE(sim::fgen::generator_of(inst.get())->unknown_commands().empty());
  // The last accepted load was 1e300, which was sent as "INF".
  EXPECT_FALSE(sim::fgen::generator_of(inst.get())->state().load);  // high impedance at the end

  // Other codes do nothing; type 0 and the bus switch off pass.
  forget();
  // These copies of the opened record keep its handle but carry another type code.
  FgenInstrument odd = fg;
  odd.type = 33210;
  EXPECT_EQ(SetFgenOutputLoad(&odd, 50.0), 0);
  EXPECT_EQ(SetFgenOutput(&odd, 1), 0);
  FgenInstrument none = fg;
  none.type = 0;
  // The type is refused before the value is looked at: a bad state or load on a code without
  // commands is nothing, 0, no popup.
  for (FgenInstrument* g : {&odd, &none}) {
    SCOPED_TRACE(g->type);
    EXPECT_EQ(SetFgenOutput(g, 2), 0);
    EXPECT_EQ(SetFgenOutputLoad(g, 0.5), 0);
  }
  // Type 0 passes both bursts with 0 and no write.
  EXPECT_EQ(SetFgenTrigBurstPulse(&none, 1.0, 0, 1), 0);
  EXPECT_EQ(SetFgenTrigBurstWaveform(&none, 1.0, 0, 1, 1, 0, 0), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty());
  // Code 33210 has no burst commands, so both bursts refuse it with a model-update popup, although
  // load and output passed it silently.
  EXPECT_EQ(SetFgenTrigBurstPulse(&odd, 1.0, 0, 1), -1);
  EXPECT_EQ(SetFgenTrigBurstWaveform(&odd, 1.0, 0, 1, 1, 0, 0), -1);
  EXPECT_EQ(text(0), "SetFgenTrigBurstPulse:" + kModelUpdate);
  EXPECT_EQ(text(1), "SetFgenTrigBurstWaveform:" + kModelUpdate);
}

TEST_F(FgTest, AFailedWriteFailsTheOperation) {
  const std::vector<std::function<int(FgenInstrument*)>> ops = {
      [](FgenInstrument* g) { return SetFgenTrigBurstPulse(g, 1.0, 0.0, 1.0); },
      [](FgenInstrument* g) { return SetFgenTrigBurstWaveform(g, 1.0, 0.0, 1.0, 2, 0, 0); },
      [](FgenInstrument* g) { return SetFgenOutputLoad(g, 50.0); },
      [](FgenInstrument* g) { return SetFgenOutput(g, 1); },
  };
  // With after 0 the first write fails. With after 3, three writes go through, and only the bursts
  // write more than that.
  for (int after : {0, 3}) {
    for (std::size_t k = 0; k < ops.size(); ++k) {
      SCOPED_TRACE(std::to_string(k) + " after " + std::to_string(after));
      SetUp();
      auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("33220a"));
      attach("faulty", faulty);
      FgenInstrument fg = opened_fgen(FGEN_TYPE_33220);
      // The fault is armed once the handle is open.
      faulty->inject(sim::Fault::fail_write, after);
      const bool reaches = k < 2 || after == 0;  // load and output write once
      EXPECT_EQ(ops[k](&fg), reaches ? -1 : 0);
      if (reaches) {
        EXPECT_EQ(popup_titles(), std::vector<std::string>{"Error in 'GpibWrite'"});  // stops at the first
      }
    }
  }
}
