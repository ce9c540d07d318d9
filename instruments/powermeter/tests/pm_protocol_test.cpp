// Power-meter frequency and reading commands byte for byte: every family ends its commands with
// END alone, no line feed, and its reading comes from the reply as the meter sends it.
#include <cmath>

#include "pm_fixture.h"
#include "protocol.h"

using test_support::Wire;

namespace {

class PmProtocol : public PmTest {
 protected:
  // A record of the type, its session open on a stand-in that plays `wire`.
  PowerMeterInstrument playing(int type, Wire wire) {
    attach("protocol", std::make_shared<test_support::ProtocolInstrument>(std::move(wire)));
    PowerMeterInstrument pm = open(type);
    wide_limits(pm);
    forget();
    return pm;
  }
};

}  // namespace

TEST_F(PmProtocol, FrequencyAndReadingOnTheBus) {
  struct Row {
    int type;
    int channel;
    Wire freq;     // SetPMFreq 800 MHz
    Wire reading;  // MeasurePM: -20.5 dBm
  };
  const Row rows[] = {
      {4418, 1, {{"FREQ 800.000000MHZ"}}, {{"READ?", "-20.50\n"}}},
      {4419, 2, {{"SENS2:FREQ 800.000000MHZ"}}, {{"READ2?", "-20.50\n"}}},
      {4417, 1, {{"SENS1:FREQ 800.000000MHZ"}}, {{"READ1:POW:AC?", "-20.50\n"}}},
      {1912, 1, {{"SENS1:FREQ 800.000000MHZ"}}, {{"ABOR1;"}, {"FETCH1?", "-20.50\n"}}},
      {1000, 3, {{"SENS3:FREQ 800000000.000000"}}, {{"READ3?", "-20.50\n"}}},
      {8652, 2, {{"BE FR 800.000000 MZ"}}, {{"BP"}, {"TR2", "-20.50\r\n"}}},
      {2438, 1, {{"CFFRQ A,800.000000MHZ"}}, {{"TR2 1", "-20.50\r\n"}}},
      {4532, 2, {{"SENS2:CORR:FREQ 0.800000"}}, {{"READ2:CW:POW?", "0,-20.50\n"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    PowerMeterInstrument pm = playing(r.type, r.freq);
    EXPECT_EQ(SetPMFreq(&pm, 800.0, r.channel), 0);
    EXPECT_EQ(test_support::wire_lines(inst->transcript()), test_support::wire_lines(r.freq));

    pm = playing(r.type, r.reading);
    double dbm = NAN;
    EXPECT_EQ(MeasurePM(&pm, &dbm, r.channel), 0);
    EXPECT_EQ(test_support::wire_lines(inst->transcript()), test_support::wire_lines(r.reading));
    EXPECT_DOUBLE_EQ(dbm, -20.5);
    EXPECT_TRUE(popups().empty()) << (popups().empty() ? "" : popup(0).text);
  }
}
