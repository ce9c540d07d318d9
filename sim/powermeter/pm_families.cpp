/*
 * Describes each simulated meter family as fixed data: the command rules, reply formats, no-sensor
 * behaviour, timings and reset defaults. It also holds the meter models that tie a bench key to a
 * family type code, an identification reply and a channel count. Everything lives in one Catalog
 * built on first use and only read afterwards. As a result, the references and pointers that
 * families(), family(), meter_models() and find_model() return stay valid for the rest of the
 * program. A model's type must equal some family's type code for family() to find it.
 */
#include "pm_families.h"

#include <stdexcept>

#include "pm_command.h"
#include "text.h"

namespace sim::powermeter {
namespace {

using R = std::vector<Rule>;

// a is taken by value, so the result is a fresh list with a's rules first and b's after. The two
// native families use this to put the common star commands ahead of their own.
R with(R a, const R& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The four families built here differ only in type code and name. The positional fields follow
// Family's declaration order: terminator, then the reading, frequency, integer and error formats,
// the no-sensor error and reply, the four flags, the six timings from reset to read, and the reset
// defaults.
Family epm_family(int type, std::string_view name, const R& epm) {
  return Family{type, name, Dialect::scpi, epm, "\n", "%+.8E", "%+.8E", "%+d", "%+d,\"%s\"",
                {-241, "Hardware missing"}, "", false, false, true, false,
                1.0, 6.0, 6.0, 12.0, 12.0, 0.05,
                {{"SPE", "20"}, {"AVER", "1"}, {"AVER:COUN", "4"}, {"RANG", "0"}, {"ZERO:AUTO", "0"}, {"CAL:AUTO", "0"}}};
}

// Members are initialized in declaration order, so each list must come before anything built from
// it. That means common before gt8652 and ml2438, epm before the four families that use it, and
// every family before all. Moving a member above what it reads would use it before it is built.
struct Catalog {
  R common = {
      {"*IDN?", Op::idn},      {"*RST", Op::rst},           {"*CLS", Op::cls},
      {"*WAI", Op::wai},       {"*OPC?", Op::opc_query},    {"*OPC", Op::opc},
      {"*ESR?", Op::esr_query},
  };

  // Agilent E4417A, E4418B, E4419B, EPM-44xA and N1912A.
  R epm = {
      {"SERVice:SENSor#:TYPE", Op::sensor_type},
      {"INITiate#:CONTinuous", Op::init_cont},
      {"INITiate#:CONTinuous", Op::state_query, "CONT"},
      {"INITiate#[:IMMediate]", Op::init_imm},
      {"ABORt#", Op::abort},
      {"OUTPut:ROSCillator[:STATe]", Op::ref_osc},
      {"OUTPut:ROSCillator[:STATe]", Op::state_query, "ROSC"},
      {"[SENSe#:]FREQuency[:CW]", Op::set_freq, "HZ"},
      {"[SENSe#:]FREQuency[:CW]", Op::query_freq, "HZ"},
      {"READ#[:SCALar][:POWer][:AC]", Op::read},
      {"MEASure#[:SCALar][:POWer][:AC]", Op::read},
      {"FETCh#[:SCALar][:POWer][:AC]", Op::fetch},
      {"[SENSe#:]SPEed", Op::set, "SPE"},
      {"[SENSe#:]SPEed", Op::query, "SPE"},
      {"[SENSe#:]POWer:AC:RANGe", Op::set, "RANG"},
      {"[SENSe#:]POWer:AC:RANGe", Op::query, "RANG"},
      {"[SENSe#:]AVERage[:STATe]", Op::set, "AVER"},
      {"[SENSe#:]AVERage[:STATe]", Op::query, "AVER"},
      {"[SENSe#:]AVERage:COUNt", Op::set, "AVER:COUN"},
      {"[SENSe#:]AVERage:COUNt", Op::query, "AVER:COUN"},
      {"CALibration#:ZERO:AUTO", Op::zero},
      {"CALibration#:ZERO:AUTO", Op::query, "ZERO:AUTO"},
      {"CALibration#:AUTO", Op::cal},
      {"CALibration#:AUTO", Op::query, "CAL:AUTO"},
      {"CALibration#[:ALL]", Op::zero_cal},
      {"MEMory:TABLe:SELect", Op::table_select},
      {"MEMory:TABLe:SELect", Op::state_query, "TABL"},
      {"MEMory:TABLe:FREQuency", Op::table_freq},
      {"MEMory:TABLe:FREQuency", Op::state_query, "TABL:FREQ"},
      {"MEMory:TABLe:GAIN[:MAGNitude]", Op::table_gain},
      {"MEMory:TABLe:GAIN[:MAGNitude]", Op::state_query, "TABL:GAIN"},
      {"[SENSe#:]CORRection:CSET#:SELect", Op::cset_select},
      {"[SENSe#:]CORRection:CSET#:SELect", Op::state_query, "CSET"},
      {"[SENSe#:]CORRection:CSET#:STATe", Op::cset_state},
      {"[SENSe#:]CORRection:CSET#:STATe", Op::state_query, "CSET:STAT"},
      {"UNIT#:POWer", Op::unit},
      {"UNIT#:POWer", Op::state_query, "UNIT"},
  };

  // Rohde & Schwarz NRP base unit.
  R nrp = {
      {"SYSTem:INFO", Op::options_query},
      {"SYSTem:SENSor#:INFO", Op::sensor_type},
      {"SYSTem:SPEed", Op::set, "SYST:SPE"},
      {"SYSTem:SPEed", Op::query, "SYST:SPE"},
      {"INITiate:CONTinuous", Op::init_cont_all},
      {"INITiate:CONTinuous", Op::state_query, "CONT"},
      {"INITiate:ALL:CONTinuous", Op::init_cont_all},
      {"INITiate:ALL:CONTinuous", Op::state_query, "CONT"},
      {"INITiate#:CONTinuous", Op::init_cont},
      {"INITiate#:CONTinuous", Op::state_query, "CONT"},
      {"INITiate:ALL", Op::init_imm, "ALL"},
      {"INITiate#[:IMMediate]", Op::init_imm},
      {"ABORt#", Op::abort},
      {"OUTPut:ROSCillator[:STATe]", Op::ref_osc},
      {"OUTPut:ROSCillator[:STATe]", Op::state_query, "ROSC"},
      {"[SENSe#:]FREQuency[:CW]", Op::set_freq, "HZ"},
      {"[SENSe#:]FREQuency[:CW]", Op::query_freq, "HZ"},
      {"READ#[:SCALar][:POWer][:AVG]", Op::read},
      {"FETCh#[:SCALar][:POWer][:AVG]", Op::fetch},
      {"[SENSe#:]AVERage[:STATe]", Op::set, "AVER"},
      {"[SENSe#:]AVERage[:STATe]", Op::query, "AVER"},
      {"[SENSe#:]FUNCtion", Op::set, "FUNC"},
      {"[SENSe#:]FUNCtion", Op::query, "FUNC"},
      {"CONFigure#:ARRay:POWer:AVG", Op::buffer_config},
      {"CONFigure#:ARRay:POWer:AVG", Op::state_query, "ARR"},
      {"[SENSe#:]POWer:APERture", Op::set, "APER"},
      {"[SENSe#:]POWer:APERture", Op::query, "APER"},
      {"[SENSe#:]POWer:AVG:SMOothing:STATe", Op::set, "SMO"},
      {"[SENSe#:]POWer:AVG:SMOothing:STATe", Op::query, "SMO"},
      {"[SENSe#:]POWer:AVG:BUFFer:SIZE", Op::buffer_size},
      {"[SENSe#:]POWer:AVG:BUFFer:SIZE", Op::state_query, "BUFF:SIZE"},
      {"[SENSe#:]POWer:AVG:BUFFer:STATe", Op::buffer_state},
      {"[SENSe#:]POWer:AVG:BUFFer:STATe", Op::state_query, "BUFF:STAT"},
      {"TRIGger:ALL:SLOPe", Op::set, "TRIG:SLOP"},
      {"TRIGger:ALL:SLOPe", Op::query, "TRIG:SLOP"},
      {"TRIGger:ALL:DELay", Op::set, "TRIG:DEL"},
      {"TRIGger:ALL:DELay", Op::query, "TRIG:DEL"},
      {"TRIGger:ALL:SOURce", Op::trig_source},
      {"TRIGger:ALL:SOURce", Op::state_query, "TRIG:SOUR"},
      {"TRIGger:ALL:SYNC[:STATe]", Op::set, "TRIG:SYNC"},
      {"TRIGger:ALL:SYNC[:STATe]", Op::query, "TRIG:SYNC"},
      {"TRIGger:ALL[:IMMediate]", Op::trig_imm},
      {"TRIGger#[:IMMediate]", Op::trig_imm},
      {"CALibration#:ZERO:AUTO", Op::zero},
      {"CALibration#:ZERO:AUTO", Op::query, "ZERO:AUTO"},
      {"UNIT#:POWer", Op::unit},
      {"UNIT#:POWer", Op::state_query, "UNIT"},
  };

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

  // Boonton 4532: a bare correction frequency is in GHz.
  R bn4532 = {
      {"[SENSe#:]FILTer:TIMe", Op::set, "FILT:TIM"},
      {"[SENSe#:]FILTer:TIMe", Op::query, "FILT:TIM"},
      {"INITiate#:CONTinuous", Op::init_cont},
      {"INITiate#:CONTinuous", Op::state_query, "CONT"},
      {"INITiate#[:IMMediate]", Op::init_imm},
      {"OUTPut:INTernal:SIGNal", Op::ref_osc},
      {"OUTPut:INTernal:SIGNal", Op::state_query, "ROSC"},
      {"[SENSe#:]CORRection:FREQuency", Op::set_freq, "GHZ"},
      {"[SENSe#:]CORRection:FREQuency", Op::query_freq, "GHZ"},
      {"READ#:CW:POWer", Op::read},
      {"FETCh#:CW:POWer", Op::fetch},
      {"CALibration#:INTernal:AUTOCAL", Op::autocal},
  };

  // Each Family copies the epm list, so each owns its own rules.
  Family f4417 = epm_family(4417, "HPE4417", epm);
  Family f4418 = epm_family(4418, "HPE4418", epm);
  Family f4419 = epm_family(4419, "HPE4419", epm);
  Family f1912 = epm_family(1912, "HPN1912", epm);
  // The 1000 family replies without a sign and with six digits. It queues error 27 for a missing
  // sensor, quotes the sensor type, and does not resume continuous measuring after *RST. Its
  // defaults cover nine settings, including a quoted function name.
  Family f1000{1000, "R+S NRP", Dialect::scpi, nrp, "\n", "%.6E", "%.6E", "%d", "%d,\"%s\"",
                     {27, "Sensor not connected"}, "", true, false, false, false,
                     1.0, 4.0, 4.0, 4.0, 4.0, 0.02,
                     {{"SYST:SPE", "NORM"}, {"AVER", "1"}, {"FUNC", "\"POW:AVG\""},
                      {"APER", "0.02"}, {"SMO", "1"}, {"TRIG:SLOP", "POS"}, {"TRIG:DEL", "0"},
                      {"TRIG:SYNC", "0"}, {"ZERO:AUTO", "0"}}};
  // The 8652 rules list TR2 and TR3 before TR*, which would also match them and store the digit as
  // the TR setting. TR1 % and TR2 % sit ahead of TR* in the 2438 list for the same reason. A code
  // of 0 in the no-sensor entry means no error is queued.
  Family f8652{8652, "Gigatronics 8652", Dialect::native, gt8652, "\r\n", "%.2f", "%.3f", "%d",
                     "%d,\"%s\"", {0, ""}, "", false, false, true, false,
                     1.0, 30.0, 30.0, 90.0, 90.0, 0.05, {{"FM", "2"}, {"TR", "3"}}};
  // The 2438 family answers "No sensor" in place of a reading or type, and follows the type with
  // the sensor's serial number. Its frequency replies carry no decimals.
  Family f2438{2438, "Anritsu 24xx", Dialect::native, ml2438, "\r\n", "%.2f", "%.0f", "%d",
                     "%d,\"%s\"", {0, ""}, "No sensor", false, true, true, false,
                     1.0, 5.0, 5.0, 10.0, 10.0, 0.05,
                     {{"AVG", "RPT, 64"}, {"OFFTYP", "OFF"}, {"DISP", "ON"}, {"TR", "3"}}};
  // The reading format puts "0," before each value, so -10.5 is sent as "0,-10.500". This family
  // also sets the operation-complete bit once autocal is done, and its frequency rules take and
  // give GHz.
  Family f4532{4532, "4532", Dialect::scpi, bn4532, "\n", "0,%.3f", "%.6f", "%d", "%d,\"%s\"",
                     {-241, "Hardware missing"}, "", false, false, true, true,
                     1.0, 10.0, 10.0, 60.0, 60.0, 0.05, {{"FILT:TIM", "0.05"}}};

  // Fields in order: key, family type code, *IDN? reply, channel count, SYST:INFO? options text.
  // Several keys share one type code: two keys map to 4418, three to 4419, and three to 1000 with
  // 2 or 4 channels.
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
  // These pointers aim at members of this same object, so a copy of a Catalog would hold pointers
  // into the original. The list order is the order families() reports and family() searches.
  std::vector<const Family*> all = {&f4417, &f4418, &f4419, &f1912,
                                    &f8652, &f2438, &f4532, &f1000};
};

// A function-local static is built once on the first call, even when first calls come from several
// threads, and is only read after that.
const Catalog& catalog() {
  static const Catalog c;
  return c;
}

}  // namespace

// True for the ops whose command produces a reply; set, rst, abort and every other op give false.
bool query_op(Op op) {
  switch (op) {
    case Op::idn:
    case Op::opc_query:
    case Op::esr_query:
    case Op::err_query:
    case Op::options_query:
    case Op::sensor_type:
    case Op::query_freq:
    case Op::read:
    case Op::fetch:
    case Op::query:
    case Op::state_query: return true;
    default: return false;
  }
}

const std::vector<const Family*>& families() { return catalog().all; }

// Linear search over the catalog's families; the first with the given type code wins. A code that
// no family has, such as 4412, throws.
const Family& family(int type) {
  for (const Family* f : families())
    if (f->type == type) return *f;
  throw std::out_of_range("no simulated power-meter family for type code " + std::to_string(type));
}

const std::vector<MeterModel>& meter_models() { return catalog().models; }

// Keys compare case-insensitively, so a lower-case key finds the same model as its upper-case
// form. The pointer refers into the static catalog.
const MeterModel* find_model(std::string_view key) {
  for (const MeterModel& m : catalog().models)
    if (platform::text::iequal(m.key, key)) return &m;
  return nullptr;
}

}  // namespace sim::powermeter
