#include "pm_families.h"

#include <stdexcept>

#include "pm_command.h"
#include "text.h"

namespace sim::powermeter {
namespace {

using R = std::vector<Rule>;

R with(R a, const R& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Family epm_family(int type, std::string_view name, const R& epm) {
  return Family{type, name, Dialect::scpi, epm, "\n", "%+.8E", "%+.8E", "%+d", "%+d,\"%s\"",
                {-241, "Hardware missing"}, "", false, false, true, false,
                1.0, 6.0, 6.0, 12.0, 12.0, 0.05,
                {{"SPE", "20"}, {"AVER", "1"}, {"AVER:COUN", "4"}, {"RANG", "0"}}};
}

struct Catalog {
  R common = {
      {"*IDN?", Op::idn},      {"*RST", Op::rst},           {"*CLS", Op::cls},
      {"*WAI", Op::wai},       {"*OPC?", Op::opc_query},    {"*OPC", Op::opc},
      {"*ESR?", Op::esr_query},
  };

  // Agilent E4417A, E4418B, E4419B, EPM-44xA and N1912A.
  R epm = with(common, {
      {"SYST:ERR?", Op::err_query},
      {"SERV:SENS#:TYPE?", Op::sensor_type},
      {"INIT#:CONT *", Op::init_cont},
      {"INIT#", Op::init_imm},
      {"INIT#:IMM", Op::init_imm},
      {"ABOR#", Op::abort},
      {"OUTP:ROSC:STAT *", Op::ref_osc},
      {"OUTP:ROSC *", Op::ref_osc},
      {"FREQ *", Op::set_freq, "HZ"},
      {"FREQ?", Op::query_freq, "HZ"},
      {"SENS#:FREQ *", Op::set_freq, "HZ"},
      {"SENS#:FREQ?", Op::query_freq, "HZ"},
      {"READ#?", Op::read},
      {"READ#:POW:AC?", Op::read},
      {"MEAS#?", Op::read},
      {"FETC#?", Op::fetch},
      {"FETCH#?", Op::fetch},
      {"FETC#:POW:AC?", Op::fetch},
      {"SENS#:SPE *", Op::set, "SPE"},
      {"SENS#:SPE?", Op::query, "SPE"},
      {"SENS#:POW:AC:RANG *", Op::set, "RANG"},
      {"SENS#:POW:AC:RANG?", Op::query, "RANG"},
      {"SENS#:AVER:STAT *", Op::set, "AVER"},
      {"SENS#:AVER:COUN *", Op::set, "AVER:COUN"},
      {"CAL#:ZERO:AUTO *", Op::zero},
      {"CAL#:AUTO *", Op::cal},
      {"CAL#:ALL", Op::zero_cal},
      {"MEM:TABL:SEL *", Op::table_select},
      {"MEM:TABL:FREQ *", Op::table_freq},
      {"MEM:TABL:GAIN *", Op::table_gain},
      {"SENS#:CORR:CSET1:SEL *", Op::cset_select},
      {"SENS#:CORR:CSET1:STAT *", Op::cset_state},
      {"UNIT#:POW *", Op::unit},
  });

  // Rohde & Schwarz NRP base unit.
  R nrp = with(common, {
      {"SYST:ERR?", Op::err_query},
      {"SYST:INFO? *", Op::options_query},
      {"SYST:SENS#:INFO? *", Op::sensor_type},
      {"SYST:SPE *", Op::set, "SYST:SPE"},
      {"INIT:CONT *", Op::init_cont_all},
      {"INIT:ALL:CONT *", Op::init_cont_all},
      {"INIT#:CONT *", Op::init_cont},
      {"INIT:ALL", Op::init_imm, "ALL"},
      {"INIT#", Op::init_imm},
      {"INIT#:IMM", Op::init_imm},
      {"ABOR#", Op::abort},
      {"OUTP:ROSC:STAT *", Op::ref_osc},
      {"SENS#:FREQ *", Op::set_freq, "HZ"},
      {"SENS#:FREQ?", Op::query_freq, "HZ"},
      {"READ#?", Op::read},
      {"FETC#?", Op::fetch},
      {"FETCH#?", Op::fetch},
      {"SENS#:AVER:STAT *", Op::set, "AVER"},
      {"SENS#:FUNC *", Op::set, "FUNC"},
      {"CONF#:ARR:POW:AVG *", Op::buffer_config},
      {"SENS#:POW:APER *", Op::set, "APER"},
      {"SENS#:POW:AVG:SMO:STATE *", Op::set, "SMO"},
      {"SENS#:POW:AVG:BUFF:SIZE *", Op::buffer_size},
      {"SENS#:POW:AVG:BUFF:STAT *", Op::buffer_state},
      {"TRIG:ALL:SLOP *", Op::set, "TRIG:SLOP"},
      {"TRIG:ALL:DEL *", Op::set, "TRIG:DEL"},
      {"TRIG:ALL:SOUR *", Op::trig_source},
      {"TRIG:ALL:SYNC *", Op::set, "TRIG:SYNC"},
      {"TRIG:ALL:IMM", Op::trig_imm},
      {"TRIG#:IMM", Op::trig_imm},
      {"CAL#:ZERO:AUTO *", Op::zero},
      {"UNIT#:POW *", Op::unit},
  });

  // Giga-tronics 8652A: native two-letter commands.
  R gt8652 = with(common, {
      {"@E FM * EN", Op::set, "FM"},
      {"@E FR *", Op::set_freq, "MHZ"},
      {"@E CL EN", Op::zero_cal},
      {"OC*", Op::ref_osc},
      {"@P", Op::select_channel},
      {"TR2", Op::read},
      {"TR3", Op::fetch},
      {"TR*", Op::set, "TR"},
  });

  // Anritsu ML2438A: native commands.
  R ml2438 = with(common, {
      {"CHCFG %,*", Op::route},
      {"OFFTYP @,*", Op::set, "OFFTYP"},
      {"AVG @,*", Op::set, "AVG"},
      {"TR1 %", Op::fetch},
      {"TR2 %", Op::read},
      {"TR*", Op::set, "TR"},
      {"DISP *", Op::set, "DISP"},
      {"CFFRQ @,*", Op::set_freq, "HZ"},
      {"CFFRQ @?", Op::query_freq, "HZ"},
      {"SENTYP @", Op::sensor_type},
      {"ZERO @", Op::zero},
      {"CAL @", Op::cal},
      {"RFCAL *", Op::ref_osc},
  });

  // Boonton 4532.
  R bn4532 = with(common, {
      {"SYST:ERR?", Op::err_query},
      {"SENS#:FILT:TIM *", Op::set, "FILT:TIM"},
      {"INIT#:CONT *", Op::init_cont},
      {"INIT#", Op::init_imm},
      {"OUTP:INT:SIGNAL *", Op::ref_osc},
      {"SENS#:CORR:FREQ *", Op::set_freq, "GHZ"},
      {"SENS#:CORR:FREQ?", Op::query_freq, "GHZ"},
      {"READ#:CW:POW?", Op::read},
      {"FETC#:CW:POW?", Op::fetch},
      {"CAL#:INT:AUTOCAL", Op::autocal},
  });

  Family f4417 = epm_family(4417, "HPE4417", epm);
  Family f4418 = epm_family(4418, "HPE4418", epm);
  Family f4419 = epm_family(4419, "HPE4419", epm);
  Family f1912 = epm_family(1912, "HPN1912", epm);
  Family f1000{1000, "R+S NRP", Dialect::scpi, nrp, "\n", "%.6E", "%.6E", "%d", "%d,\"%s\"",
                     {27, "Sensor not connected"}, "", true, false, false, false,
                     1.0, 4.0, 4.0, 4.0, 4.0, 0.02,
                     {{"SYST:SPE", "NORM"}, {"AVER", "ON"}, {"FUNC", "\"POW:AVG\""},
                      {"APER", "0.02"}, {"SMO", "ON"}, {"TRIG:SLOP", "POS"}, {"TRIG:DEL", "0"},
                      {"TRIG:SYNC", "OFF"}}};
  Family f8652{8652, "Gigatronics 8652", Dialect::native, gt8652, "\r\n", "%.2f", "%.3f", "%d",
                     "%d,\"%s\"", {0, ""}, "", false, false, true, false,
                     1.0, 30.0, 30.0, 90.0, 90.0, 0.05, {{"FM", "2"}, {"TR", "3"}}};
  Family f2438{2438, "Anritsu 24xx", Dialect::native, ml2438, "\r\n", "%.2f", "%.0f", "%d",
                     "%d,\"%s\"", {0, ""}, "No sensor", false, true, true, false,
                     1.0, 5.0, 5.0, 10.0, 10.0, 0.05,
                     {{"AVG", "RPT, 64"}, {"OFFTYP", "OFF"}, {"DISP", "ON"}, {"TR", "3"}}};
  Family f4532{4532, "4532", Dialect::scpi, bn4532, "\n", "0,%.3f", "%.6f", "%d", "%d,\"%s\"",
                     {-241, "Hardware missing"}, "", false, false, true, true,
                     1.0, 10.0, 10.0, 60.0, 60.0, 0.05, {{"FILT:TIM", "0.05"}}};

  std::vector<MeterModel> models = {
      {"E4417A", 4417, "Agilent Technologies,E4417A,GB41290001,A1.05.00", 2, ""},
      {"E4418A", 4418, "HEWLETT-PACKARD,E4418A,US38480001,A1.02.00", 1, ""},
      {"E4418B", 4418, "Agilent Technologies,E4418B,MY45101234,A1.07.00", 1, ""},
      {"E4419A", 4419, "HEWLETT-PACKARD,E4419A,US38490001,A1.02.00", 2, ""},
      {"E4419B", 4419, "Agilent Technologies,E4419B,GB43310001,A2.03.00", 2, ""},
      {"EPM-442A", 4419, "Agilent Technologies,EPM-442A,GB37170001,A1.03.00", 2, ""},
      {"N1912A", 1912, "Agilent Technologies,N1912A,MY45250001,A1.01.05", 2, ""},
      {"8652A", 8652, "GIGA-TRONICS,8652A,1234567,3.18", 2, ""},
      {"ML2438A", 2438, "ANRITSU,ML2438A,6K00001234,2.05", 2, ""},
      {"4532", 4532, "Boonton,4532,10234,2.1.3", 2, ""},
      {"NRP", 1000, "ROHDE&SCHWARZ,NRP,101234,05.02", 2, "\"B1,B2\""},
      {"NRP-B5", 1000, "ROHDE&SCHWARZ,NRP,101235,05.02", 4, "\"B1,B2,B5\""},
      {"NRP2", 1000, "ROHDE&SCHWARZ,NRP2,101236,06.11", 2, "\"B1\""},
  };
  std::vector<const Family*> all = {&f4417, &f4418, &f4419, &f1912,
                                    &f8652, &f2438, &f4532, &f1000};
};

const Catalog& catalog() {
  static const Catalog c;
  return c;
}

}  // namespace

const std::vector<const Family*>& families() { return catalog().all; }

const Family& family(int type) {
  for (const Family* f : families())
    if (f->type == type) return *f;
  throw std::out_of_range("no simulated power-meter family for type code " + std::to_string(type));
}

const std::vector<MeterModel>& meter_models() { return catalog().models; }

const MeterModel* find_model(std::string_view key) {
  for (const MeterModel& m : catalog().models)
    if (platform::text::iequal(m.key, key)) return &m;
  return nullptr;
}

}  // namespace sim::powermeter
