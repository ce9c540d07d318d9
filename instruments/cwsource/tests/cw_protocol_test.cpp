// CW-source operations byte for byte: what each family's commands put on the bus, terminators
// included, and what the driver makes of the replies.
#include <cmath>

#include "cw_fixture.h"
#include "protocol.h"

using test_support::Wire;

namespace {

// The operations a protocol row can drive; cw_op_name gives each one's label for the trace.
enum class CwOp { mode, freq, power, on, off, freq_query, power_query };

const char* cw_op_name(CwOp op) {
  switch (op) {
    case CwOp::mode: return "SetCWMode";
    case CwOp::freq: return "SetCWFreq 1000 MHz";
    case CwOp::power: return "SetCWPower -10 dBm";
    case CwOp::on: return "CWState on";
    case CwOp::off: return "CWState off";
    case CwOp::freq_query: return "QueryActualCWFreq";
    case CwOp::power_query: return "QueryActualCWPower";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

class CwProtocol : public CwTest {
 protected:
  // A record of the type, its session open on a stand-in that plays `wire`, limits that
  // refuse nothing.
  CWSourceInstrument playing(int type, Wire wire) {
    attach("protocol", std::make_shared<test_support::ProtocolInstrument>(std::move(wire)));
    CWSourceInstrument src = open(type);
    // Limits wide enough that no type refuses 1000 MHz or -10 dBm.
    src.fmin = 0.0;
    src.fmax = 100000.0;
    src.pmin = -200.0;
    src.pmax = 100.0;
    forget();
    return src;
  }
};

}  // namespace

// Compares bytes on the bus, terminators included. Set-frequency and set-level writes end in "\n"
// on most families, while "*RST", the output switches, "FREQ:CW?" and every R7650 or Anritsu write
// carry none.
TEST_F(CwProtocol, EachFamilysCommandsAndRepliesOnTheBus) {
  struct Row {
    int type;
    CwOp op;
    Wire wire;
  };
  const Row rows[] = {
      // HP 8648
      {8648, CwOp::mode, {{"*RST"}}},
      {8648, CwOp::freq, {{"FREQ:CW 1000.000000 MHZ\n"}}},
      {8648, CwOp::power, {{"POW:AMPL -10.00 DBM\n"}}},
      {8648, CwOp::on, {{"OUTP:STAT ON"}}},
      {8648, CwOp::off, {{"OUTP:STAT OFF"}}},
      {8648, CwOp::freq_query, {{"FREQ:CW?", "1000000000\n"}}},
      {8648, CwOp::power_query, {{"POW:AMPL?\n", "-10.00\n"}}},
      // HP 8665
      {866, CwOp::mode, {{"*RST"}, {"FREQ:MODE CW"}}},
      {866, CwOp::power, {{":AMPL -10.00 DBM\n"}}},
      {866, CwOp::on, {{"POW:STAT ON"}}},
      {866, CwOp::power_query, {{":AMPL?\n", "-10.00\n"}}},
      // HP 836xx
      {836, CwOp::mode, {{"*RST"}, {"FREQ:MODE CW"}}},
      {836, CwOp::freq, {{"FREQ:CW 1000.000000 MHZ\n"}}},
      {836, CwOp::power, {{"POW -10.00 DBM\n"}}},
      {836, CwOp::off, {{"POW:STAT OFF"}}},
      {836, CwOp::power_query, {{"POW?\n", "-10.00\n"}}},
      // E443x, N518x and E82xx
      {44, CwOp::power, {{"POW -10.00 DBM\n"}}},
      {51, CwOp::freq_query, {{"FREQ:CW?", "1000000000\n"}}},
      {82, CwOp::on, {{"OUTP:STAT ON"}}},
      // Gigatronics 24xx and 12xxx
      {24, CwOp::freq, {{"FREQ:CW 1000.000000 MZ\n"}}},
      {24, CwOp::power, {{"POW:AMPL -10.00\n"}}},
      {12000, CwOp::power_query, {{"POW:AMPL?\n", "-10.00\n"}}},
      // R7650: no terminators at all, a semicolon after the level
      {7650, CwOp::freq, {{"FREQ 1000.00MHz"}}},
      {7650, CwOp::power, {{"POW -10.00 DBM;"}}},
      {7650, CwOp::freq_query, {{"FREQ?", "1000000000\n"}}},
      {7650, CwOp::power_query, {{"POW?", "-10.00\n"}}},
      // Anritsu native language; the read-backs in MHz
      {68, CwOp::freq, {{"CF0 1000.000000 mh CLO"}}},
      {68, CwOp::power, {{"L0 -10.00 dm clo"}}},
      {68, CwOp::on, {{"RF1"}}},
      {36, CwOp::off, {{"RF0"}}},
      {36, CwOp::freq_query, {{"OF0", "1000.000000\n"}}},
      {36, CwOp::power_query, {{"OL0", "-10.00\n"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " " + cw_op_name(r.op));
    CWSourceInstrument src = playing(r.type, r.wire);
    // NaN makes a query that never wrote its value fail the equality checks. -2 is no result the
    // operations return, so it shows a row whose operation was not run.
    double value = NAN;
    int st = -2;
    switch (r.op) {
      case CwOp::mode: st = SetCWMode(&src); break;
      case CwOp::freq: st = SetCWFreq(&src, 1000.0); break;
      case CwOp::power: st = SetCWPower(&src, -10.0); break;
      case CwOp::on: st = CWState(&src, 1); break;
      case CwOp::off: st = CWState(&src, 0); break;
      case CwOp::freq_query: st = QueryActualCWFreq(&src, &value); break;
      case CwOp::power_query: st = QueryActualCWPower(&src, &value); break;
    }
    EXPECT_EQ(st, 0);
    // Both the transcript and the row's wire pass through wire_lines, so they are compared in the
    // same form.
    EXPECT_EQ(test_support::wire_lines(inst->transcript()), test_support::wire_lines(r.wire));
    if (r.op == CwOp::freq_query) {
      // Both the Hz reply "1000000000" and the Anritsu "1000.000000", already in MHz, must read as
      // 1000.0.
      EXPECT_DOUBLE_EQ(value, 1000.0);
    }
    if (r.op == CwOp::power_query) {
      EXPECT_DOUBLE_EQ(value, -10.0);
    }
    // On failure, prints the first popup's text to show why.
    EXPECT_TRUE(popups().empty()) << (popups().empty() ? "" : popup(0).text);
  }
}
