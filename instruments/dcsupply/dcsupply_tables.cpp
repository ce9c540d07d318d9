/*
 * Builds the static tables of what each supply family is sent and how it is identified, once, on
 * the first lookup, and answers lookups against them. A Family holds each operation either as an
 * Op (reset commands, 236 range checks, commands) or as a Reading (preceding command, query, reply
 * form, scale), which pick, run and read_value then carry out. An entry never built through op or
 * reading stays undefined, so its operation is refused. An Ident tells GetSingleChanDCInfo how to
 * query the model and which Limit sets vmax and imax, and lookups are linear by type and return
 * pointers into the static vectors.
 */
#include "dcsupply_tables.h"

#include <cmath>

namespace dcsupply {
namespace {

using A = Arg;

// Marks the operation defined and leaves its reset and checks empty.
Op op(Cmds cmds) {
  Op o;
  o.defined = true;
  o.cmds = std::move(cmds);
  return o;
}

// The reset commands run only when the caller asks for them; the checks run first every time.
Op op(Cmds reset, std::vector<RangeCheck> checks, Cmds cmds) {
  Op o = op(std::move(cmds));
  o.reset = std::move(reset);
  o.checks = std::move(checks);
  return o;
}

// The reset form of the voltage-source set-up: its own commands, then the no-reset form.
Op reset_then_plain(Cmds cmds) {
  Op o = op(std::move(cmds));
  // When this is set, SetUpSingleSupply runs setup_plain after these commands.
  o.then_no_reset = true;
  return o;
}

// Marks the reading defined. An empty before sends nothing first, because read_value tests its
// format.
Reading reading(Cmd before, Cmd query, Reply reply, double per_unit) {
  Reading r;
  r.defined = true;
  r.before = before;
  r.query = query;
  r.reply = reply;
  r.per_unit = per_unit;
  return r;
}

constexpr double kMilli = 1000.0;  // A read as mA

// setup waits 0.1 s after *RST and then runs setup_plain. setup_curr resets with a 2 s wait only
// when asked. In setup_plain the current argument sets both the protection level and the sense
// range.
Family keithley24xx() {
  Family f{};
  f.type = kKeithley24xx;
  f.setup = reset_then_plain({{"*RST", A::none, A::none, A::none, 0.1}});
  f.setup_plain = op({{":SOUR:FUNC:MODE VOLT"},
                      {":SENS:FUNC 'CURR:DC'"},
                      {":FORM:ELEM:SENS CURR"},
                      {":SENS:CURR:DC:PROT:LEV %f", A::current},
                      {":SENSE:VOLT:DC:PROT:LEV %f", A::voltage},
                      {":SENSE:CURR:RANG %f", A::current},
                      {":SYST:FRSW FRONT"},
                      {":SYST:BEEP:STAT OFF"},
                      {":SENS:CURR:NPLC .1"},
                      {":SENS:VOLT:NPLC .1"}});
  f.setup_curr = op({{"*RST", A::none, A::none, A::none, 2.0}}, {},
                    {{":SOUR:FUNC:MODE CURR"},
                     {":SENS:FUNC 'VOLT:DC'"},
                     {":SENSE:CURR:DC:PROT:LEV %f", A::current},
                     {":SENSE:VOLT:DC:PROT:LEV %f", A::voltage},
                     {":SENSE:VOLT:RANG %f", A::voltage},
                     {":SYST:FRSW FRONT"},
                     {":SYST:BEEP:STAT OFF"}});
  f.setup_res = op({{"*RST", A::none, A::none, A::none, 0.1}}, {},
                   {{":SENS:FUNC 'RES'"}, {":SENSE:RES:RANG %.1f", A::resistance}});
  f.bias_volts = op({{":SOUR:VOLT %.9f", A::voltage}});
  f.bias_amps = op({{":SOUR:CURR:LEV:IMM:AMPL %+.4e", A::current}});
  // Each reading first selects its sense element, so READ? returns that quantity.
  f.volts = reading({":FORM:ELEM:SENS VOLT"}, {":READ?"}, Reply::number, 1.0);
  f.milliamps = reading({":FORM:ELEM:SENS CURR"}, {"READ?"}, Reply::number, kMilli);
  f.ohms = reading({":FORM:ELEM:SENS RES"}, {"READ?"}, Reply::number, 1.0);
  f.compliance = Compliance::leading_int;
  f.compliance_query = ":SENS:CURR:PROT:TRIP?";
  // One op serves both on and off; state_text sends ON or OFF.
  f.output_on = f.output_off = op({{":OUTP:STAT %s", A::state_text}});
  f.sense_remote = {":SYST:RSEN 1"};
  f.sense_local = {":SYST:RSEN 0"};
  f.terminals_rear = {":SYST:FRSW REAR"};
  f.terminals_front = {":SYST:FRSW FRONT"};
  // The delay is period minus width, through Arg::pulse_delay.
  f.pulse = op({{":SOUR:FUNC:SHAP PULS"},
                {":SOUR:PULS:WIDT %f", A::pulse_width},
                {":SOUR:PULS:DEL %f", A::pulse_delay},
                {":ARM:COUN INF"}});
  return f;
}

// Commands are script assignments to smua. Each reading sends *TRG and then prints the measured
// value.
Family keithley26xx() {
  Family f{};
  f.type = kKeithley26xx;
  f.setup = reset_then_plain({{"*RST", A::none, A::none, A::none, 0.1}});
  f.setup_plain = op({{"smua.source.autorangei = smua.AUTORANGE_OFF"},
                      {"smua.source.func = smua.OUTPUT_DCVOLTS"},
                      {"display.smua.measure.func = display.MEASURE_DCAMPS"},
                      {"smua.source.rangei =  %f", A::current},
                      {"smua.source.rangev =  %f", A::voltage},
                      {"smua.source.limiti =  %f", A::current},
                      {"smua.measure.rangev = %f", A::voltage},
                      {"smua.measure.rangei = %f", A::current},
                      {"beeper.enable = 0"},
                      {"smua.measure.nplc = 1"}});
  f.setup_curr = op({{"*RST", A::none, A::none, A::none, 0.1}}, {},
                    {{"smua.source.autorangei = smua.AUTORANGE_OFF"},
                     {"smua.source.func = smua.OUTPUT_DCAMPS"},
                     {"display.smua.measure.func = display.MEASURE_DCVOLTS"},
                     {"smua.source.rangei =  %f", A::current},
                     {"smua.source.rangev =  %f", A::voltage},
                     {"smua.source.limitv =  %f", A::voltage},
                     {"smua.measure.rangev = %f", A::voltage},
                     {"smua.measure.rangei = %f", A::current},
                     {"beeper.enable = 0"},
                     {"smua.measure.nplc = 1"}});
  // The resistance range becomes a current through range_current: a range of 200000 gives 2.0 for
  // the limit, the range and the level.
  f.setup_res = op({{"*RST", A::none, A::none, A::none, 0.1}}, {},
                   {{"smua.source.autorangev = smua.AUTORANGE_ON"},
                    {"smua.source.func = smua.OUTPUT_DCAMPS"},
                    {"display.smua.measure.func = display.MEASURE_OHMS"},
                    {"smua.source.limiti =  %f", A::range_current},
                    {"smua.measure.rangei = %f", A::range_current},
                    {"smua.source.leveli = %.4e", A::range_current},
                    {"beeper.enable = 0"},
                    {"smua.measure.nplc = 1"}});
  f.bias_volts = op({{"smua.source.levelv = %.6f", A::voltage}});
  f.bias_amps = op({{"smua.source.leveli = %.4e", A::current}});
  f.volts = reading({"*TRG"}, {"print(smua.measure.v())"}, Reply::number, 1.0);
  f.milliamps = reading({"*TRG"}, {"print(smua.measure.i())"}, Reply::number, kMilli);
  f.ohms = reading({"*TRG"}, {"print(smua.measure.r())"}, Reply::number, 1.0);
  f.compliance = Compliance::true_prefix;
  f.compliance_query = "print (smua.source.compliance)";
  f.output_on = op({{"smua.source.output = smua.OUTPUT_ON"}});
  f.output_off = op({{"smua.source.output = smua.OUTPUT_OFF"}});
  f.sense_remote = {"smua.sense = smua.SENSE_REMOTE"};
  f.sense_local = {"smua.sense = smua.SENSE_LOCAL"};
  return f;
}

// Bias and compliance commands carry range codes that the Op's checks compute first, so 5 V gives
// voltage code 2. setup is only J0X followed by setup_plain. The current-source check refuses
// exactly 0.1 A because its accept_top is false. No ohms, sense or pulse entry is assigned.
Family keithley236() {
  Family f{};
  f.type = kKeithley236;
  const char* bias = "B%lf,%d,%ldX";
  const char* compliance = "L%lf,%dX";
  f.setup = reset_then_plain({{"J0X"}});
  f.setup_plain = op({}, {{Code::voltage, A::voltage}, {Code::current, A::current}},
                     {{"F0,0X"},
                      {bias, A::zero, A::voltage_code, A::zero_long},
                      {compliance, A::current, A::current_code},
                      {"P4X"},
                      {"S3X"}});
  f.setup_curr = op({{"J0X"}}, {{Code::current, A::current, false}, {Code::voltage, A::voltage}},
                    {{"F1,0X"},
                     {bias, A::zero, A::current_code, A::zero_long},
                     {compliance, A::voltage, A::voltage_code},
                     {"P4X"},
                     {"S3X"}});
  // Sends the level with its range code and a zero, then H0X.
  f.bias_volts = op({}, {{Code::voltage, A::voltage}}, {{bias, A::voltage, A::voltage_code, A::zero_long}, {"H0X"}});
  f.bias_amps = op({}, {{Code::current, A::current}}, {{bias, A::current, A::current_code, A::zero_long}, {"H0X"}});
  // Volts and milliamps share one reading, which the measurement calls route to read_236 through
  // their via_236 branch.
  f.volts = f.milliamps = reading({"H0X"}, {"G5,1,0X"}, Reply::via_236, 1.0);
  f.output_on = op({{"N1X"}});
  f.output_off = op({{"N0X"}});
  return f;
}

// E363x, E364x (the output selected first), HP 665x and 6633: SCPI supplies.
Family scpi_supply(int type, Cmd select) {
  auto with = [](const Cmd& first, Cmds rest) {
    if (first.fmt) rest.insert(rest.begin(), first);
    return rest;
  };
  Family f{};
  f.type = type;
  // The reset-form setup takes the protection level from the voltage argument.
  f.setup = op(with(select, {{":SOUR:VOLT:PROT:LEV %.4f", A::voltage}, {"CURR %.4f", A::current}}));
  // The no-reset form takes the protection level from the record's vmax instead.
  f.setup_plain = op(with(select, {{"VOLT:PROT %.4f", A::vmax}, {"CURR %.4f", A::current}}));
  // The absolute voltage goes out with two decimals: -3.456 sends "VOLT 3.46". No bias_amps is
  // assigned.
  f.bias_volts = op(with(select, {{"VOLT %.2f", A::abs_voltage}}));
  // The select command precedes each query.
  f.volts = reading(select, {"MEAS:VOLT?"}, Reply::number, 1.0);
  f.milliamps = reading(select, {"MEAS:CURR?"}, Reply::number, kMilli);
  f.output_on = f.output_off = op(with(select, {{":OUTP %s", A::state_text}}));
  return f;
}

// HP 603x and 663x: native mnemonics.
Family hp_native(int type, Cmds setup, Cmds setup_plain, Reply reply, Compliance compliance) {
  Family f{};
  f.type = type;
  f.setup = op(std::move(setup));
  f.setup_plain = op(std::move(setup_plain));
  f.bias_volts = op({{"VSET %.2f", A::abs_voltage}});
  // The reply form is per model; word_then_number skips a leading word before the number.
  f.volts = reading({}, {"VOUT?"}, reply, 1.0);
  f.milliamps = reading({}, {"IOUT?"}, reply, kMilli);
  f.compliance = compliance;
  f.output_on = f.output_off = op({{"OUT %d", A::state_number}});
  return f;
}

// Every command and query names the channel as (@n). Compliance is refused, and setup is *RST
// followed by setup_plain.
Family n67xx() {
  Family f{};
  f.type = kN67xx;
  f.setup = reset_then_plain({{"*RST"}});
  f.setup_plain = op({{"VOLT:RANG %f,(@%i)", A::voltage, A::channel},
                      {"CURR:RANG %f,(@%i)", A::current, A::channel},
                      {"CURR %f,(@%i)", A::current, A::channel}});
  f.bias_volts = op({{"VOLT %f,(@%i)", A::voltage, A::channel}});
  f.volts = reading({}, {"MEAS:VOLT? (@%i)", A::channel}, Reply::number, 1.0);
  f.milliamps = reading({}, {"MEAS:CURR? (@%i)", A::channel}, Reply::number, kMilli);
  f.compliance = Compliance::refused;
  f.output_on = f.output_off = op({{"OUTP %s,(@%i)", A::state_text, A::channel}});
  return f;
}

// find_family returns the first entry of a type. The 603x setup sends OVSET then ISET, and its
// plain form sends only ISET; the 663x does the reverse. Compliance is refused on the 603x and
// never reported on the 663x.
std::vector<Family> families() {
  const Cmd none{};
  return {
      keithley236(),
      keithley24xx(),
      keithley26xx(),
      scpi_supply(kE363x, none),
      // The E364x knows its output number only under INSTrument: every operation selects it so.
      scpi_supply(kE364x, {"INST:NSEL %i", A::channel}),
      hp_native(kHp603x, {{"OVSET %.4f", A::voltage}, {"ISET %.4f", A::current}}, {{"ISET %.4f", A::current}},
                Reply::word_then_number, Compliance::refused),
      hp_native(kHp663x, {{"ISET %.4f", A::current}}, {{"OVSET %.4f", A::voltage}, {"ISET %.4f", A::current}},
                Reply::number, Compliance::never),
      scpi_supply(kHp665x, none),
      scpi_supply(kHp6633, none),
      n67xx(),
  };
}

// Identification.

constexpr const char* kIdn = "*IDN?";
constexpr const char* kId = "ID?";
constexpr const char* kRawIdn = "Raw IDN? string = '%s'\n";
constexpr const char* kRawId = "Raw ID? string = '%s'\n";
// Named in the popups as what could not be determined.
constexpr const char* kFamilyWhat = "vmin,vmax,imin,imax";
constexpr const char* kSubWhat = "vd_max and vd_min";

// The family-error popup that both Keithley identities share.
const IdnPopup kKeithleyFamily{"Keithley24XX 'IDN?' Query Error", "KT24XX", "IDN?", "vd_max,id_max"};

// Clears the device and sends *RST, waiting reset_wait seconds, before *IDN?. The family is
// characters 7-8 of the trimmed model field and the sub-model is characters 9-10. A field "MODEL
// 2420" gives "24" and sub-model 20, so 100 V and 3 A.
Ident keithley(int type, double reset_wait, IdnPopup sub, std::vector<Limit> limits) {
  Ident d{};
  d.type = type;
  d.zero_channel_first = true;
  d.device_clear = true;
  d.before = {"*RST", A::none, A::none, A::none, reset_wait};
  d.query = kIdn;
  d.text = IdnText::model_field_trimmed;
  d.family_pos = 7;
  d.family_len = 2;
  d.family = type == kKeithley24xx ? "24" : "26";
  d.sub_pos = 9;
  d.sub_len = 2;
  d.raw_trace = kRawIdn;
  d.trace = IdnTrace::model_type;
  d.family_error = kKeithleyFamily;
  d.sub_error = sub;
  d.limits = std::move(limits);
  return d;
}

// Queries ID? and reads the trimmed reply itself: three family characters at family_pos and one
// sub-model character after them. For the 663x, "HP6632A" gives "663" at position 3 and sub-model
// 2, so 20 V and 5 A.
Ident hp_id(int type, const char* family, int family_pos, const char* title, const char* name, Cmd before,
            std::vector<Limit> limits) {
  Ident d{};
  d.type = type;
  d.zero_channel_first = true;
  d.before = before;
  d.query = kId;
  d.trim_reply = true;
  d.text = IdnText::reply;
  d.family_pos = family_pos;
  d.family_len = 3;
  d.family = family;
  d.sub_pos = family_pos + 3;
  d.sub_len = 1;
  d.raw_trace = kRawId;
  d.trace = IdnTrace::series_model;
  d.family_error = {title, name, kId, kFamilyWhat};
  d.sub_error = {title, name, kId, kSubWhat};
  d.limits = std::move(limits);
  return d;
}

// Like hp_id, but it queries *IDN?, reads the trimmed model field, and sets neither a device clear
// nor a preceding command unless the caller adds one.
Ident scpi_idn(int type, const char* family, int family_pos, IdnPopup family_error, IdnPopup sub_error,
               std::vector<Limit> limits) {
  Ident d{};
  d.type = type;
  d.query = kIdn;
  d.trim_reply = true;
  d.text = IdnText::model_field_trimmed;
  d.family_pos = family_pos;
  d.family_len = 3;
  d.family = family;
  d.sub_pos = family_pos + 3;
  d.sub_len = 1;
  d.raw_trace = kRawIdn;
  d.trace = IdnTrace::series_model;
  d.family_error = family_error;
  d.sub_error = sub_error;
  d.limits = std::move(limits);
  return d;
}

std::vector<Ident> idents() {
  std::vector<Ident> v;

  // The 236 is never queried; its one limit gives 110 V, 0.1 A and channel 0.
  Ident k236{};
  k236.type = kKeithley236;
  k236.no_traffic = true;
  k236.set_channel = 0;
  k236.limits = {{0, 110.0, 0.1}};
  v.push_back(k236);

  v.push_back(keithley(kKeithley24xx, 2.0,
                       {"Keithley24XX 'IDN?' Query Error", "KT24XX", "IDN?", "fmin,fmax,pmin,pmax"},
                       {{0, 200.0, 1.0}, {10, 1100.0, 1.0}, {20, 100.0, 3.0}, {25, 100.0, 3.0}, {30, 100.0, 3.15},
                        {40, 40.0, 5.25}}));
  // A field "MODEL 2602A" reads "02", which is 2, so 40 V and 3 A.
  v.push_back(keithley(kKeithley26xx, 0.2,
                       {"Keithley26XX 'IDN?' Query Error", "KT26XX", "IDN?", "fmin,fmax,pmin,pmax"},
                       {{1, 40.0, 3.0}, {2, 40.0, 3.0}, {11, 202.0, 1.51}, {12, 202.0, 1.51}}));

  // The 663x sends CLR and waits 2 s before ID?.
  v.push_back(hp_id(kHp663x, "663", 3, "HP663X 'ID?' Query Error", "HP663X",
                    {"CLR", A::none, A::none, A::none, 2.0}, {{2, 20.0, 5.0}, {3, 50.0, 2.0}, {4, 100.0, 1.0}}));
  v.push_back(hp_id(kHp603x, "603", 6, "HP603X 'ID?' Query Error", "HP603X", {}, {{2, 60.0, 50.0}}));

  Ident hp6633 = scpi_idn(kHp6633, "663", 1, {"HP6633X 'IDN?' Query Error", "HP6633X", "IDN?", kFamilyWhat},
                          {"HP663X 'IDN?' Query Error", "HP663X", kId, kSubWhat},
                          {{2, 20.0, 5.0}, {3, 50.0, 2.0}, {4, 100.0, 1.0}});
  // A model field starting "66332" takes whole_limit, 20 V and 5 A, before the family check. The
  // trace shows four characters of the field.
  hp6633.zero_channel_first = true;
  hp6633.whole_prefix = "66332";
  hp6633.whole_limit = {0, 20.0, 5.0};
  hp6633.trace_family_len = 4;
  v.push_back(hp6633);

  Ident hp665 = scpi_idn(kHp665x, "665", 1, {"HP665X 'IDN?' Query Error", "HP665X", "IDN?", kFamilyWhat},
                         {"HP665X '*IDN?' Query Error", "HP665X", "*IDN?", kSubWhat},
                         {{1, 8.0, 50.0}, {2, 20.0, 25.0}, {3, 35.0, 15.0}, {4, 60.0, 9.0}, {5, 120.0, 4.0}});
  hp665.zero_channel_first = true;
  // Written before *IDN?, with no wait.
  hp665.before = {"SYST:LANG TMSL"};
  v.push_back(hp665);

  // The family starts at position 2: "E3632A" gives "363" and sub-model 2, so 30 V and 7 A.
  Ident e363 = scpi_idn(kE363x, "363", 2, {"Agilent 363X 'IDN?' Query Error", "Agilent 363X", "IDN?", kFamilyWhat},
                        {"Agilent 363X '*IDN?' Query Error", "Agilent 363X", "*IDN?", kSubWhat},
                        {{2, 30.0, 7.0}, {3, 20.0, 20.0}, {4, 50.0, 7.0}});
  e363.zero_channel_first = true;
  v.push_back(e363);

  Ident e364 = scpi_idn(kE364x, "364", 2, {"Agilent 364X 'IDN?' Query Error", "Agilent 364X", "IDN?", kFamilyWhat},
                        {"Agilent 364X '*IDN?' Query Error", "Agilent 364X", "*IDN?", kSubWhat},
                        {{6, 20.0, 3.0}, {7, 60.0, 0.8}, {8, 20.0, 5.0}, {9, 60.0, 1.4}});
  // Stores channel 1, which the INST:NSEL commands then select.
  e364.set_channel = 1;
  v.push_back(e364);

  // The family is the first five characters of the untrimmed model field. n67 sets no sub
  // position; with sub_pos 0, identify takes the sub-model from the channel's module number, so
  // 6733 gives 20 V and 6.25 A. copy_idn keeps the raw reply in idn.
  Ident n67{};
  n67.type = kN67xx;
  n67.query = kIdn;
  n67.copy_idn = true;
  n67.trim_reply = true;
  n67.text = IdnText::model_field;
  n67.family_pos = 1;
  n67.family_len = 5;
  n67.family = "N6700";
  n67.family_error = {"Agilent N67xx 'IDN?' Query Error", "Agilent N67xx", "IDN?", kFamilyWhat};
  n67.sub_error = {"Agilent N67xx '*IDN?' Query Error", "Agilent N67xx", "*IDN?", kSubWhat};
  n67.limits = {{6732, 9.0, 0.8}, {6733, 20.0, 6.25}, {6744, 35.0, 3.0}};
  v.push_back(n67);
  return v;
}

}  // namespace

// Built on the first call. Returns the first family of the type, or nullptr; the pointers stay
// valid because the table is never changed.
const Family* find_family(int type) {
  static const std::vector<Family> table = families();
  for (const Family& f : table)
    if (f.type == type) return &f;
  return nullptr;
}

// Codes by magnitude: -5 V and 10.99 V give 2, and 11 V gives 3.
std::optional<int> voltage_range_code(double volts) {
  const double a = std::fabs(volts);
  if (a < 1.1) return 1;
  if (a < 11.0) return 2;
  if (a < 110.0) return 3;
  return std::nullopt;  // 110 V and above, and no number
}

// Code k covers magnitudes below 10^(k-10) A, from code 1 below 1 nA to code 9 below 0.1 A. For
// example, 0.002 A gives 8 and 0.05 A gives 9. Exactly 0.1 A gives 9 only with accept_top.
std::optional<int> current_range_code(double amps, bool accept_top) {
  static const double kDecades[] = {1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2};
  const double a = std::fabs(amps);
  int code = 1;
  for (double top : kDecades) {
    if (a < top) return code;
    ++code;
  }
  if (a < 0.1 || (accept_top && a == 0.1)) return code;
  return std::nullopt;
}

// Assembled from the popup's name, query and what.
std::string popup_text(const IdnPopup& p) {
  return std::string(p.name) + " did not respond with an expected reply\nto the " + p.query +
         " query.  Unable to determine the\n" + p.what + " of this instrument.\n";
}

// The same first-match lookup, over the identities.
const Ident* find_ident(int type) {
  static const std::vector<Ident> table = idents();
  for (const Ident& d : table)
    if (d.type == type) return &d;
  return nullptr;
}

// Type 0 is never known; any other type is known only if it has a family entry.
bool known_type(int type) { return type != kNone && find_family(type) != nullptr; }

}  // namespace dcsupply
