// The SCPI meter families' grammars, read through the SCPI core: long and short forms, a
// leading colon, optional nodes, queries of every setting, the common commands and the errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "pm_standin.h"
#include "scpi_table.h"

using namespace sim::powermeter;
using Rows = std::vector<test_support::ScpiRow>;

namespace {

// Resets the bench before building, so state left by an earlier test cannot leak in; only channel
// 1 is given a sensor name.
std::shared_ptr<MeterStandIn> meter(const std::string& model, const std::string& sensor) {
  sim::bench().reset();
  MeterConfig cfg;
  cfg.model = model;
  cfg.sensors = {sensor, "", "", ""};
  return std::make_shared<MeterStandIn>(cfg);
}

}  // namespace

TEST(PowerMeterScpi, E441xGrammar) {
  // Simulated mode makes timed steps advance the clock instead of waiting.
  platform::clock::restart(platform::clock::Mode::simulated);
  auto m = meter("E4418B", "E9300A");
  // Rows with only a command expect no reply and no error, two-field rows expect that exact reply,
  // and rows with a third field expect that SCPI error code: -222 out of range, -224 illegal
  // value, -109 missing parameter, -108 extra parameter, -104 wrong data type, -113 unknown
  // header, -114 suffix out of range. Replies fix each command's format, e.g. AVER? answers "+1"
  // but INIT:CONT? answers "1"; the *RST row checks the reset defaults of speed 20, averaging on
  // and continuous on.
  test_support::play(*m, {
      {"FREQ 800MHZ"},
      {"FREQ?", "+8.00000000E+08"},
      {"SENS:FREQ:CW 1 GHZ;:SENSE1:FREQUENCY?", "+1.00000000E+09"},
      {"FREQ 0.1 HZ", std::nullopt, -222},
      {"FREQ 1 DBM", std::nullopt, -104},
      {"SENS:AVER ON"},
      {"SENS:AVER?", "+1"},
      {":AVER:STAT OFF;STAT?", "+0"},
      {"AVER:COUN 16;COUN?", "+16"},
      {"AVER:COUN 2000", std::nullopt, -222},
      {"SENS:SPE 40;SPE?", "+40"},
      {"SPE 100", std::nullopt, -224},
      {"SENS:SPE", std::nullopt, -109},
      {"SENS:SPE 20,40", std::nullopt, -108},
      {"POW:AC:RANG 1"},
      {"SENS:POW:AC:RANG?", "+1"},
      {"INIT:CONT OFF"},
      {"INIT:CONT?", "0"},
      {"INITIATE:CONTINUOUS ON;CONT?", "1"},
      {"INIT:CONT", std::nullopt, -109},
      {"OUTP:ROSC ON"},
      {"OUTP:ROSC:STAT?", "1"},
      {"OUTPUT:ROSCILLATOR:STATE OFF;STATE?", "0"},
      {"UNIT:POW W"},
      {"UNIT:POW?", "W"},
      {"UNIT1:POWER DBM;POW?", "DBM"},
      {"UNIT:POW V", std::nullopt, -224},
      {"CAL:ZERO:AUTO OFF"},
      {"CAL:ZERO:AUTO?", "+0"},
      {"CAL:AUTO?", "+0"},
      {"MEM:TABL:SEL \"CUSTOM_1\""},
      {"MEM:TABL:SEL?", "\"CUSTOM_1\""},
      {"MEM:TABL:FREQ 1GHZ,2GHZ"},
      {"MEMORY:TABLE:FREQUENCY?", "+1.00000000E+09,+2.00000000E+09"},
      {"MEM:TABL:GAIN 100,99,98"},
      {"MEM:TABL:GAIN:MAGN?", "100.0,99.0,98.0"},
      {"SENS:CORR:CSET:SEL \"CUSTOM_1\""},
      {"CORR:CSET1:SEL?", "\"CUSTOM_1\""},
      {"CORR:CSET:STAT ON"},
      {"SENS1:CORR:CSET1:STAT?", "1"},
      {"CORR:CSET2:STAT ON", std::nullopt, -114},
      {"SERV:SENS:TYPE?", "E9300A"},
      {"SERVICE:SENSOR1:TYPE?", "E9300A"},
      {"SERV:SENS2:TYPE?", std::nullopt, -114},
      {"READ? 1", std::nullopt, -108},
      {"MEAS", std::nullopt, -113},  // a query only
      {"SENS:FROB 1", std::nullopt, -113},
      {"*RST;SENS:SPE?;AVER?;:INIT:CONT?", "+20;+1;1"},
  });
  // The E4418B keeps the default for plus, while the NRP and 4532 tests set it false.
  test_support::play(*m, test_support::common_rows({.idn = "Agilent Technologies,E4418B,MY45101234,A1.07.00"}));
  // The measurement queries in their long, short and optional forms.
  for (const char* q : {":MEAS?", "MEAS1:SCAL:POW:AC?", "READ?", "READ1:POWER:AC?", "FETC?", "FETCH:SCALAR?"}) {
    SCOPED_TRACE(q);
    auto r = test_support::ask(*m, q);
    ASSERT_TRUE(r);
    EXPECT_NO_THROW(std::stod(*r));
    // Checking the error queue after each query catches a form that answers but also logs an
    // error.
    EXPECT_EQ(test_support::ask(*m, "SYST:ERR?"), "+0,\"No error\"");
  }
}

// The NRP family formats numbers its own way: "1.000000E+09" for frequency, "0.0001" for a 100 US
// aperture, "2e-05" for a 20US delay, and NORMAL reads back as NORM. FUNC takes a quoted string,
// single quotes in and double quotes out, so a bare POW is -104.
TEST(PowerMeterScpi, NrpGrammar) {
  platform::clock::restart(platform::clock::Mode::simulated);
  auto m = meter("NRP", "NRP-Z21");
  test_support::play(*m, {
      {"SYST:SPE FAST"},
      {"SYST:SPE?", "FAST"},
      {"SYST:SPE NORMAL;SPE?", "NORM"},
      {"SYST:SPE SLOW", std::nullopt, -224},
      {"SENS:FREQ 1E9"},
      {"FREQ?", "1.000000E+09"},
      {"SENS1:AVER:STAT OFF;STAT?", "0"},
      {"SENS1:FUNC 'POW:AVG'"},
      {"FUNC?", "\"POW:AVG\""},
      {"SENS:FUNC POW", std::nullopt, -104},
      {"SENS1:POW:APER 100 US"},
      {"SENS1:POW:APER?", "0.0001"},
      {"SENS:POW:AVG:SMO:STATE OFF"},
      {"POW:AVG:SMO:STAT?", "0"},
      {"SENS1:POW:AVG:BUFF:SIZE 5"},
      {"SENS1:POW:AVG:BUFF:SIZE?", "5"},
      {"SENS:POW:AVG:BUFF:STAT ON;STAT?", "1"},
      {"TRIG:ALL:SLOP NEG;SLOP?", "NEG"},
      {"TRIG:ALL:DEL 20US;DEL?", "2e-05"},
      {"TRIG:ALL:SOUR BUS;SOUR?", "BUS"},
      {"TRIG:ALL:SOUR NONE", std::nullopt, -224},
      {"TRIG:ALL:SYNC ON;SYNC?", "1"},
      {"INIT:CONT OFF"},
      {"INIT:CONT?", "0"},
      {"INIT:ALL:CONT?", "0"},
      {"INIT2:CONT ON;:INIT2:CONT?", "1"},
      {"OUTP:ROSC:STAT ON;STAT?", "1"},
      {"UNIT:POW W;POW?", "W"},
      {"CONF1:ARR:POW:AVG (5),DEF,3,(@1)"},
      {"CONF1:ARR:POW:AVG?", "(5),DEF,3,(@1)"},
      {"SYST:INFO? 'Options'", "\"B1,B2\""},
      {"SYST:INFO? 'Foo'", std::nullopt, -224},
      {"SYST:SENS1:INFO? 'Type'", "\"NRP-Z21\""},
      {"SENS3:FREQ 1", std::nullopt, -114},
      {"INIT:ALL?", std::nullopt, -113},
  });
  test_support::play(*m, test_support::common_rows({.idn = "ROHDE&SCHWARZ,NRP,101234,05.02", .plus = false}));
}

TEST(PowerMeterScpi, Boonton4532Grammar) {
  platform::clock::restart(platform::clock::Mode::simulated);
  // The 4532 answers frequency in GHz whatever unit was sent, so "800 MHZ" reads back as
  // "0.800000", and a filter time of "20 MS" reads back as seconds, "0.02"; SIGNAL and SIGN check
  // the long and short forms of the same node.
  auto m = meter("4532", "57540");
  test_support::play(*m, {
      {"SENS1:FILT:TIM 0.02"},
      {"SENS1:FILT:TIM?", "0.02"},
      {"FILTER:TIME 20 MS;TIME?", "0.02"},
      {"SENS:FILT:TIM -1", std::nullopt, -222},
      {"SENS:CORR:FREQ 1.5"},  // a bare number is in GHz
      {"SENS:CORR:FREQ?", "1.500000"},
      {"CORR:FREQ 800 MHZ;FREQ?", "0.800000"},
      {"INIT1:CONT OFF;CONT?", "0"},
      {"OUTP:INT:SIGNAL ON;SIGNAL?", "1"},
      {"OUTPUT:INTERNAL:SIGN OFF;SIGN?", "0"},
      {"SENS3:CORR:FREQ 1", std::nullopt, -114},
      {"CAL:INT:AUTOCAL?", std::nullopt, -113},
  });
  test_support::play(*m, test_support::common_rows({.idn = "Boonton,4532,10234,2.1.3", .plus = false}));
}
