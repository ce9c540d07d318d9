/*
 * Tables of the supported power-meter families and their sensors, and the helpers that turn a
 * table command into text. One function builds each Family row, and e441x gives the frame that
 * four rows then change; families() builds them all once, on first call, and find_family picks a
 * row by type. A row holds the *IDN? check, how sensors are read, the set-up lists, frequency set
 * and query commands, reading commands, speed, buffered-reading lists and a calibration script of
 * Step entries. format_cmd and format_freq fill a command's printf template according to its Arg
 * kind, and find_sensor_row maps a sensor text to its limits by first match in sensor_table.
 */
#include "powermeter_tables.h"

#include <algorithm>
#include <cstring>

#include "instrument.h"

namespace powermeter {
namespace {

// The Cmd fields are template, argument kind, whether a failed write is gone past, and the 50 MHz
// flag. This entry has no template; send_list turns it into SetPMFreq(50).
constexpr Cmd kSet50{nullptr, Arg::none, false, true};

// A command whose failed write the list goes past.
constexpr Cmd past_failure(const char* fmt, Arg arg = Arg::none) { return {fmt, arg, true}; }

// The zero and calibration sequences.

constexpr char kQuestion[] = "Do you want to zero/cal power sensor '%c'on the meter at address '%d' ?";
// '%c' comes before '%d', so whatever fills it must pass the letter first.
constexpr char kConnect15[] =
    "Connect power sensor '%c' to reference port\non the meter at address '%d'\nZero and Cal take about 15 sec\n"
    "Click 'OK' to continue \n";
constexpr char kZeroBox[] = "Wait for 'ZERO' to complete...";
constexpr char kCalBox[] = "Wait for 'CAL' to complete...";
constexpr char kRefBox[] = "Measuring 50 Mhz Reference Signal...";
constexpr char kRefFailed[] =
    "Cal/Zero has failed. Make sure sensor\nis connected to power meter reference\nport and re-start Calibration";
// The same text as kRefFailed but ending "re-start cal"; only the e4418 row uses it.
constexpr char kRefFailed4418[] =
    "Cal/Zero has failed. Make sure sensor\nis connected to power meter reference\nport and re-start cal";

// Texts of the Do::trace steps, each ending in a line break.
constexpr char kStartZero[] = "CalPowerMeter: Start zero...\n";
constexpr char kZeroDone[] = "CalPowerMeter: Finished zero, starting cal...\n";
constexpr char kStartCal[] = "CalPowerMeter: Start cal...\n";
constexpr char kCalDone[] = "CalPowerMeter: Finished cal...\n";
constexpr char kStartBoth[] = "CalPowerMeter: Start zero and cal...\n";
constexpr char kBothDone[] = "CalPowerMeter: Finished zero and cal...\n";
constexpr char kStartAuto[] = "CalPowerMeter: Start Auto Cal...\n";
constexpr char kMeasureRef[] = "CalPowerMeter: Measure 50 MHZ reference...\n";

// A box step without text, placed after each step that waits under a box.
const Step kBoxOff{Do::box};

// The reference measurement of the families with "OUTP:ROSC:STAT", "RFCAL" or "OC": on, wait,
// measure, off (a failure of that write is ignored), check.
std::vector<Step> reference(const char* on, const char* off, double wait_s) {
  // Step fields in order: action, text or template, argument kind, a flag whose meaning depends on
  // the action, and a wait in seconds. The 50 MHz step comes before the reference is switched on,
  // and the measurement follows a wait of wait_s under the box.
  return {{Do::trace, kMeasureRef}, {Do::set_50mhz}, {Do::write, on},   {Do::box, kRefBox},
          {Do::wait, nullptr, Arg::none, false, wait_s}, {Do::measure}, kBoxOff,
          {Do::write, off, Arg::none, true},               {Do::ref_check}};
}

// a is taken by value, so the caller's vector is copied and b appended after it.
std::vector<Step> join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// E441x and N1912: the zero's reply is read after the E93xx wait; the E4417 does the same for
// the cal, the others query the cal at once.
std::vector<Step> epm_steps(bool cal_like_zero, double ref_wait_s, bool gpib_off_stop) {
  // The zero runs *CLS, the box, a write that goes past failure, an E93xx wait of up to 10 s, a
  // read, box off, and an error check whose flag is gpib_off_stop. The e441x frame passes (false,
  // 1.0, true) and e4417 passes (true, 2.0, false).
  std::vector<Step> s = {
      {Do::trace, kStartZero},
      {Do::write, "*CLS"},
      {Do::box, kZeroBox},
      {Do::write, "CAL%d:ZERO:AUTO ONCE;*OPC?", Arg::number, true},
      {Do::wait_e93, nullptr, Arg::none, false, 10.0},
      {Do::read},
      kBoxOff,
      {Do::err_check, nullptr, Arg::none, gpib_off_stop},
      {Do::trace, kZeroDone},
      {Do::write, "*CLS"},
      {Do::trace, kStartCal},
      {Do::box, kCalBox},
  };
  if (cal_like_zero)
    s = join(s, {{Do::write, "CAL%d:AUTO ONCE;*OPC?", Arg::number, true},
                 {Do::wait_e93, nullptr, Arg::none, false, 10.0},
                 {Do::read}});
  else
    s.push_back({Do::query, "CAL%d:AUTO ONCE;*OPC?", Arg::number});
  s = join(s, {kBoxOff, {Do::err_check}, {Do::trace, kCalDone}});
  return join(s, reference("OUTP:ROSC:STAT 1", "OUTP:ROSC:STAT 0", ref_wait_s));
}

// The usual question and connect text, both filled with the letter and the address.
Calibration usual_cal(std::vector<Step> steps) {
  // ref_fail_text is kRefFailed; rows whose texts differ replace fields after the call.
  Calibration c;
  c.question = kQuestion;
  c.connect = kConnect15;
  c.ref_fail_text = kRefFailed;
  c.steps = std::move(steps);
  return c;
}

// The families.

// The E441x frame the E4417, E4419, N1912 and E4418 rows start from.
Family e441x(int type, const char* name, int id_a, int id_b) {
  // Two channels, identified by the two digits three from the end of the model (ending "19B" gives
  // 19). Each channel's sensor type is read and cut to six characters, with a one-second timeout,
  // -241 as the missing code and 'E' as popup_first.
  Family f;
  f.type = type;
  f.channels = 2;
  f.idn.from_end = 3;
  f.idn.id_a = id_a;
  f.idn.id_b = id_b;
  f.idn.title = f.idn.text = name;
  f.sensors = {.read = SensorRead::pair,
               .query = {"SERV:SENS%d:TYPE?", Arg::number},
               .cut = SensorCut::first6,
               .short_timeout = true,
               .missing_error = -241,
               .inputs = 2,
               .maker = "Agilent",
               .popup_first = 'E'};
  f.setup.first = {{"INIT%d:CONT OFF", Arg::number}};
  f.setup.mode2 = {{"OUTP:ROSC:STAT 0"}, kSet50};
  f.hs_setup.mode1 = {{"SENS%d:SPE 200", Arg::number}};
  f.hs_setup.after = {{"INIT%d:CONT ON", Arg::number}};
  f.hs_setup.after_mode2 = {{"OUTP:ROSC:STAT 0"}, kSet50};
  // Frequency is written in MHz but read back in Hz, hence reply_per_mhz 1e6: 50 MHz is confirmed
  // by a reply within 0.1 of 5e7.
  f.freq = {.channels = Channels::meter, .fmt = "SENS%d:FREQ %fMHZ", .arg = Arg::number, .per_mhz = 1.0};
  f.freq_query = {.channels = Channels::meter, .query = {"SENS%d:FREQ?", Arg::number},
                  .reply_per_mhz = 1e6, .tolerance = 0.1};
  f.speed.query = {"SENS%d:SPE?", Arg::number};
  f.speed.query_channels = Channels::meter;
  f.cal = usual_cal(epm_steps(false, 1.0, true));
  return f;
}

// Readings use :POW:AC, the cal texts change, and the cal steps read the cal reply after a wait,
// with a two-second reference wait. id_b 42 is one the e4419 row also accepts.
Family e4417() {
  Family f = e441x(kE4417, "HPE4417", 17, 42);
  f.measure.query = {"READ%d:POW:AC?", Arg::number};
  f.fetch.query = {"FETC%d:POW:AC?", Arg::number};
  f.cal.question = "Do you want to zero/cal power sensor '%c' on the meter at address '%d' ?";
  f.cal.connect =
      "Connect power sensor '%c' to reference porton the meter at address '%d'\nZero and Cal take about 15 "
      "sec\nClick 'OK' to continue \n";
  f.cal.steps = epm_steps(true, 2.0, false);
  return f;
}

Family e4419() {
  Family f = e441x(kE4419, "HPE4419", 19, 42);
  f.measure.query = {"READ%d?", Arg::number};
  f.fetch.query = {"FETC%d?", Arg::number};
  return f;
}

// The frame, but the sensor query keeps the default timeout and set-up starts continuous
// measuring. A reading aborts, waits 0.3 s and fetches, e.g. "ABOR2;" then "FETCH2?" on channel 2.
// Its sensor row matches any text.
Family n1912() {
  Family f = e441x(kN1912, "HPN1912", 12, 12);
  f.sensors.short_timeout = false;
  f.setup.first = {{"INIT%d:CONT ON", Arg::number}};
  f.measure.pre = {"ABOR%d;", Arg::number};
  f.measure.pre_wait_s = 0.3;
  f.measure.query = {"FETCH%d?", Arg::number};
  f.fetch.query = {"FETC%d?", Arg::number};
  return f;
}

// One sensor; its commands name no channel.
Family e4418() {
  Family f = e441x(kE4418, "HPE4418", 18, 18);
  f.sensors.read = SensorRead::single;
  f.sensors.query = {"SERV:SENS:TYPE?"};
  f.sensors.short_timeout = false;
  f.sensors.inputs = 1;
  f.setup.first = {{"INIT:CONT OFF"}};
  // Assigning the whole hs_setup clears the after and after_mode2 lists the frame set, so only the
  // three named lists remain.
  f.hs_setup = {.first = {{"INIT:CONT ON"}}, .mode1 = {{"SENS:SPE 200"}}, .mode2 = {{"OUTP:ROSC:STAT 0"}, kSet50}};
  f.freq = {.channels = Channels::record, .fmt = "FREQ %fMHZ", .arg = Arg::none, .per_mhz = 1.0};
  f.freq_query = {.channels = Channels::record, .query = {"SENS:FREQ?"}, .reply_per_mhz = 1e6, .tolerance = 0.1};
  f.measure = {.channels = Channels::any, .query = {"READ?"}};
  f.fetch = {.channels = Channels::any, .query = {"FETC?"}};
  f.speed.query = {"SENS:SPE?"};
  f.speed.query_channels = Channels::any;
  f.cal.question = "Do you want to zero/cal the power sensor on the meterat address '%d' ?";
  f.cal.question_fill = Fill::address;
  f.cal.connect = "Connect power sensor to reference port on the meterat address '%d'Click 'OK' to continue \n";
  f.cal.connect_fill = Fill::address;
  f.cal.fixed_channel = true;
  f.cal.ref_fail_text = kRefFailed4418;
  // Zero and cal are each one *OPC? query with no separate wait, then the reference measured after
  // a one-second wait.
  f.cal.steps = join({{Do::trace, kStartZero},
                      {Do::write, "*CLS"},
                      {Do::box, kZeroBox},
                      {Do::query, "CAL:ZERO:AUTO ONCE;*OPC?"},
                      kBoxOff,
                      {Do::err_check},
                      {Do::trace, kZeroDone},
                      {Do::write, "*CLS"},
                      {Do::trace, kStartCal},
                      {Do::box, kCalBox},
                      {Do::query, "CAL:AUTO ONCE;*OPC?"},
                      kBoxOff,
                      {Do::err_check},
                      {Do::trace, kCalDone}},
                     reference("OUTP:ROSC:STAT 1", "OUTP:ROSC:STAT 0", 1.0));
  return f;
}

// channels 4 is only the start value; GetPowerMeterInfo replaces it with 4 or 2 from the options
// reply. *RST and *WAI go out before *IDN?, and the model is checked as text against "NRP".
Family nrp() {
  Family f;
  f.type = kNrp;
  f.channels = 4;
  f.idn.before = {{"*RST"}, {"*WAI"}};
  f.idn.from_end = 0;
  f.idn.prefix_of = "NRP";
  f.idn.title = "R+S";
  f.idn.text = "R+S power meter";
  f.idn.options_query = "SYST:INFO? 'Options'";
  f.idn.four_channels = "B5";
  // first9 keeps exactly nine characters, which is a seven-character type with both its quotes, as
  // the exact sensor rows of this type expect. 27 is the missing code compared with
  // CheckStatusEPM's number.
  f.sensors = {.read = SensorRead::nrp,
               .query = {"SYST:SENS%d:INFO? 'Type'", Arg::number},
               .cut = SensorCut::first9,
               .missing_error = 27,
               .inputs = 4,
               .maker = "NRP"};
  f.setup.first = {{"INIT:CONT OFF"}};
  f.setup.mode2 = {{"OUTP:ROSC:STAT OFF"}, kSet50};
  // High-speed set-up goes past failures of both writes.
  f.hs_setup.first = {past_failure("INIT:ALL:CONT ON"), past_failure("SENS%d:AVER:STAT OFF", Arg::number)};
  // Frequency goes out in Hz: 50 MHz on channel 1 becomes "SENS1:FREQ 50000000.000000".
  f.freq = {.channels = Channels::record, .fmt = "SENS%d:FREQ %f", .arg = Arg::number, .per_mhz = 1e6};
  f.freq_query = {.channels = Channels::record, .query = {"SENS%d:FREQ?", Arg::number},
                  .reply_per_mhz = 1e6, .tolerance = 0.1};
  f.measure.query = {"READ%d?", Arg::number};
  f.fetch.query = {"FETC%d?", Arg::number};
  f.speed.fast = "SYST:SPE FAST";
  f.speed.normal = "SYST:SPE NORM";
  // In the buffered lists every write is gone past on failure; the bus and external triggers
  // differ only in delay and source.
  f.buffered.supported = true;
  f.buffered.setup = {past_failure("INIT:ALL:CONT OFF")};
  f.buffered.ext_trigger = {past_failure("TRIG:ALL:SLOP POS"), past_failure("TRIG:ALL:DEL 100US"),
                            past_failure("TRIG:ALL:SOUR EXT"), past_failure("TRIG:ALL:SYNC ON")};
  f.buffered.bus_trigger = {past_failure("TRIG:ALL:SLOP POS"), past_failure("TRIG:ALL:DEL 20US"),
                            past_failure("TRIG:ALL:SOUR BUS"), past_failure("TRIG:ALL:SYNC ON")};
  // Channel 2 with a count of 10 gives "CONF2:ARR:POW:AVG (10),DEF,3,(@2)" and
  // "SENS2:POW:AVG:BUFF:SIZE 10".
  f.buffered.channel = {past_failure("SENS%d:FUNC 'POW:AVG'", Arg::number),
                        past_failure("CONF%d:ARR:POW:AVG (%d),DEF,3,(@%d)", Arg::number_count_number),
                        past_failure("SENS%d:POW:APER 100 US", Arg::number),
                        past_failure("UNIT%d:POW DBM", Arg::number),
                        past_failure("SENS%d:AVER:STAT OFF", Arg::number),
                        past_failure("SENS:POW:AVG:SMO:STATE OFF"),
                        past_failure("SENS%d:POW:AVG:BUFF:SIZE %d", Arg::number_count),
                        past_failure("SENS%d:POW:AVG:BUFF:STAT ON", Arg::number)};
  f.buffered.arm = {past_failure("*WAI"), past_failure("INIT:ALL")};
  f.buffered.trigger = {past_failure("TRIG:ALL:IMM")};
  f.buffered.fetch = {"FETCH%d?", Arg::number};
  // Calibration is the zero alone, followed by the reference, which is switched with ON and OFF
  // rather than 1 and 0.
  f.cal = usual_cal(join({{Do::trace, kStartZero},
                          {Do::write, "*CLS"},
                          {Do::box, kZeroBox},
                          {Do::query, "CAL%d:ZERO:AUTO ONCE;*OPC?", Arg::number},
                          kBoxOff,
                          {Do::err_check}},
                         reference("OUTP:ROSC:STAT ON", "OUTP:ROSC:STAT OFF", 1.0)));
  return f;
}

// Sensors addressed by letter; no sensor query, no frequency query.
Family gt8652() {
  Family f;
  f.type = kGt8652;
  f.idn.from_end = 3;
  f.idn.id_a = f.idn.id_b = 52;
  f.idn.title = "Gigatronics";
  f.idn.text = "Gigatronics 8652";
  f.setup.mode1 = {{"%cE FM 2 EN", Arg::letter}};
  f.setup.mode2 = {{"OC0"}, kSet50};
  f.hs_setup.mode1 = {{"%cE FM 0 EN", Arg::letter}};
  f.hs_setup.mode2 = {{"OC0"}, kSet50};
  f.freq = {.channels = Channels::meter, .fmt = "%cE FR %f MZ", .arg = Arg::letter, .per_mhz = 1.0};
  f.measure.pre = {"%cP", Arg::letter};
  f.measure.query = {"TR2"};
  f.fetch.pre = {"%cP", Arg::letter};
  f.fetch.query = {"TR3"};
  // Zero and cal is one write followed by a 120-second wait. The reference uses OC1 and OC0 and
  // has no 50 MHz step.
  f.cal = usual_cal(join({{Do::trace, "CalPowerMeter:  starting zero and cal...\n"},
                          {Do::trace, kStartBoth},
                          {Do::box, "Wait for 'ZERO and CAL' to complete ( 2 minutes )..."},
                          {Do::write, "%cE CL EN", Arg::letter, true},
                          {Do::wait, nullptr, Arg::none, false, 120.0},
                          kBoxOff,
                          {Do::trace, kBothDone}},
                         {{Do::trace, kMeasureRef},
                          {Do::write, "OC1"},
                          {Do::box, kRefBox},
                          {Do::wait, nullptr, Arg::none, false, 1.0},
                          {Do::measure},
                          kBoxOff,
                          {Do::write, "OC0", Arg::none, true},
                          {Do::ref_check}}));
  f.cal.connect = "Connect power sensor '%c' to Reference port\n\nClick 'OK' to continue \n";
  f.cal.connect_fill = Fill::letter;
  return f;
}

// Identified by the fifth and fourth characters from the end, so a model ending "2438A" gives 24.
// Sensors are queried by letter ("SENTYP A"), and the first word of the reply is matched against
// this type's prefix rows.
Family ml2438() {
  Family f;
  f.type = kMl2438;
  f.idn.from_end = 5;
  f.idn.id_a = f.idn.id_b = 24;
  f.idn.title = "Anritsu";
  f.idn.text = "Anritsu 24xx";
  f.sensors = {.read = SensorRead::anritsu,
               .query = {"SENTYP %c", Arg::letter},
               .cut = SensorCut::first_word,
               .maker = "Anritsu"};
  // CHCFG takes channel then letter: channel 2 gives "CHCFG 2,B".
  f.setup.first = {{"CHCFG %d,%c", Arg::number_letter}, {"OFFTYP %c, OFF", Arg::letter}};
  f.setup.mode1 = {{"AVG %c, RPT, 16", Arg::letter}, {"TR0"}};
  f.setup.mode2 = {{"AVG %c, RPT, 32", Arg::letter}, {"TR0"}, kSet50};
  // Both display channels are configured whatever the channel.
  f.hs_setup.first = {{"CHCFG 1,A"}, {"CHCFG 2,B"}, {"OFFTYP %c, OFF", Arg::letter}};
  f.hs_setup.mode1 = {{"AVG %c, OFF, RPT, 8", Arg::letter}, {"TR0"}, {"DISP OFF"}};
  f.hs_setup.mode2 = {{"AVG %c, RPT, 16", Arg::letter}, {"TR0"}, kSet50};
  f.freq = {.channels = Channels::meter, .fmt = "CFFRQ %c,%fMHZ", .arg = Arg::letter, .per_mhz = 1.0};
  f.freq_query = {.channels = Channels::meter, .query = {"CFFRQ %c?", Arg::letter},
                  .reply_per_mhz = 1e6, .tolerance = 0.1};
  f.measure.query = {"TR2 %d", Arg::number};
  f.fetch.query = {"TR1 %d", Arg::number};
  // The zero waits one second after its *OPC? query, and each phase ends with an esr_check
  // carrying 0.
  f.cal = usual_cal(join({{Do::trace, kStartZero},
                          {Do::write, "*CLS"},
                          {Do::box, kZeroBox},
                          {Do::query, "ZERO %c;*OPC?", Arg::letter},
                          {Do::wait, nullptr, Arg::none, false, 1.0},
                          kBoxOff,
                          {Do::esr_check, nullptr, Arg::none, false, 0},
                          {Do::trace, kZeroDone},
                          {Do::write, "*CLS"},
                          {Do::trace, kStartCal},
                          {Do::box, kCalBox},
                          {Do::query, "CAL %c;*OPC?", Arg::letter},
                          kBoxOff,
                          {Do::esr_check, nullptr, Arg::none, false, 0},
                          {Do::trace, kCalDone}},
                         reference("RFCAL ON", "RFCAL OFF", 1.0)));
  return f;
}

// Frequencies in GHz; readings lead with a status number; an automatic calibration.
Family b4532() {
  Family f;
  f.type = kB4532;
  f.idn.from_end = 2;
  f.idn.id_a = f.idn.id_b = 32;
  f.idn.title = f.idn.text = "4532";
  f.sensors.read = SensorRead::fixed;
  f.sensors.fixed = "57540";
  f.setup.mode1 = {{"SENS%d:FILT:TIM 0.02", Arg::number}};
  f.setup.mode2 = {{"SENS%d:FILT:TIM 0.10", Arg::number}, kSet50};
  f.setup.after = {past_failure("INIT%d:CONT ON", Arg::number)};
  f.setup.after_mode2 = {{"OUTP:INT:SIGNAL OFF"}, kSet50};
  // hs_setup copies the set-up whole, then replaces mode1 and mode2, so after and after_mode2 are
  // shared with it.
  f.hs_setup = f.setup;
  // %i prints the int channel the same as %d.
  f.hs_setup.mode1 = {{"SENS%i:FILT:TIM 0.01", Arg::number}};
  f.hs_setup.mode2 = {{"SENS%i:FILT:TIM 0.05", Arg::number}, kSet50};
  // Frequency goes out in GHz: 50 MHz becomes "SENS1:CORR:FREQ 0.050000", and the reply, also in
  // GHz, must lie within 0.5e-6 of 0.05.
  f.freq = {.channels = Channels::record, .fmt = "SENS%d:CORR:FREQ %f", .arg = Arg::number, .per_mhz = 1e-3};
  f.freq_query = {.channels = Channels::record, .query = {"SENS%d:CORR:FREQ?", Arg::number},
                  .reply_per_mhz = 1e-3, .tolerance = 0.5e-6};  // half the last digit the set command writes
  f.measure.query = {"READ%d:CW:POW?", Arg::number};
  f.measure.status_first = true;
  f.fetch.query = {"FETC%d:CW:POW?", Arg::number};
  f.fetch.status_first = true;
  // One automatic-calibration write that goes past failure, an 85-second wait and an esr_check
  // carrying 1; there is no reference measurement.
  f.cal = usual_cal({{Do::trace, kStartAuto},
                     {Do::write, "*CLS"},
                     {Do::box, "Wait for 'Auto Cal' to complete..."},
                     {Do::write, "CAL%i:INT:AUTOCAL", Arg::number, true},
                     {Do::wait, nullptr, Arg::none, false, 85.0},
                     kBoxOff,
                     {Do::esr_check, nullptr, Arg::none, false, 1},
                     {Do::done}});
  f.cal.connect =
      "Connect power sensor '%c' to reference port\non the meter at address '%d'\nZero and Cal take about 60 "
      "sec\nClick 'OK' to continue \n";
  f.cal.declined = 0;
  return f;
}

// Channel 1 gives 'A', 2 gives 'B', and so on. There is no range check, so channel 0 gives the
// character before 'A'.
char letter(int channel) { return static_cast<char>('A' + channel - 1); }

}  // namespace

const std::vector<Family>& families() {
  // Built on the first call and kept for the program's life, so the pointers find_family returns
  // stay valid.
  static const std::vector<Family> f = {e4417(), e4419(), e4418(), n1912(), nrp(), gt8652(), ml2438(), b4532()};
  return f;
}

// Linear search returning the first row of that type, or nullptr when no row has it.
const Family* find_family(int type) {
  for (const Family& f : families())
    if (f.type == type) return &f;
  return nullptr;
}

// count is used only by the count kinds. Arg::none returns the template untouched, so a '%' in it
// is sent as is. Example: channel 1 and count 20 with "SENS%d:POW:AVG:BUFF:SIZE %d" gives
// "SENS1:POW:AVG:BUFF:SIZE 20".
std::string format_cmd(const Cmd& c, int channel, int count) {
  switch (c.arg) {
    case Arg::none: return c.fmt;
    case Arg::number:
      return StrPrintfC(c.fmt, channel);
    case Arg::letter:
      return StrPrintfC(c.fmt, letter(channel));
    case Arg::number_letter:
      return StrPrintfC(c.fmt, channel, letter(channel));
    case Arg::number_count_number:
      return StrPrintfC(c.fmt, channel, count, channel);
    case Arg::number_count:
      return StrPrintfC(c.fmt, channel, count);
  }
  // Reached only for an Arg outside the enum.
  return c.fmt;
}

// The value is scaled first, then printed alone, after the letter, or after the channel number for
// every number kind. Example: the gt8652 row on channel 2 at 100 MHz gives "BE FR 100.000000 MZ".
std::string format_freq(const FreqSet& f, int channel, double mhz) {
  double v = mhz * f.per_mhz;
  switch (f.arg) {
    case Arg::none:
      return StrPrintfC(f.fmt, v);
    case Arg::letter:
      return StrPrintfC(f.fmt, letter(channel), v);
    case Arg::number:
    case Arg::number_letter:
    case Arg::number_count_number:
    case Arg::number_count: break;
  }
  return StrPrintfC(f.fmt, channel, v);
}

// Fields in order: types, text, match kind, pmax, pmin, fmin, fmax, needs_file. fmin and fmax are
// in MHz, since SetPMFreq compares them with its mhz.
const std::vector<SensorRow>& sensor_table() {
  static const std::vector<int> epm = {kE4417, kE4418, kE4419};
  // Order matters because the first hit wins: the single-letter first_char rows come before the
  // rows starting with 'E', which they never match. The needs_file rows carry fmax 0.0 because
  // DecodeSensorType does not copy fmax for them.
  static const std::vector<SensorRow> rows = {
      {epm, "A", SensorMatch::first_char, 20.0, -30.0, 1.0, 0.0, true},
      {epm, "B", SensorMatch::first_char, 44.0, 0.0, 1.0, 0.0, true},
      {epm, "D", SensorMatch::first_char, -20.0, -70.0, 1.0, 0.0, true},
      {epm, "H", SensorMatch::first_char, 35.0, -10.0, 1.0, 0.0, true},
      {epm, "E4412", SensorMatch::prefix, 20.0, -70.0, 10.0, 18000.0, false},
      {epm, "E4413", SensorMatch::prefix, 20.0, -70.0, 50.0, 26500.0, false},
      {epm, "E9300A", SensorMatch::prefix, 20.0, -60.0, 10.0, 18000.0, false},
      {epm, "E9301A", SensorMatch::prefix, 20.0, -60.0, 10.0, 6000.0, false},
      {epm, "E9304A", SensorMatch::prefix, 20.0, -60.0, 0.009, 6000.0, false},
      {epm, "E9300B", SensorMatch::prefix, 44.0, -30.0, 10.0, 18000.0, false},
      {epm, "E9301B", SensorMatch::prefix, 20.0, -60.0, 10.0, 6000.0, false},
      {epm, "E9300H", SensorMatch::prefix, 30.0, -50.0, 10.0, 18000.0, false},
      {epm, "E9301H", SensorMatch::prefix, 30.0, -50.0, 10.0, 6000.0, false},
      {{kN1912}, "", SensorMatch::any, 20.0, -30.0, 10.0, 40000.0, false},
      {{kGt8652}, "", SensorMatch::any, 33.0, -50.0, 10.0, 18000.0, false},
      {{kB4532}, "", SensorMatch::any, 20.0, -40.0, 10.0, 40000.0, false},
      {{kMl2438}, "MA2472A", SensorMatch::prefix, 20.0, -70.0, 10.0, 18000.0, false},
      {{kMl2438}, "MA2472D", SensorMatch::prefix, 20.0, -70.0, 10.0, 18000.0, false},
      {{kMl2438}, "MA2473A", SensorMatch::prefix, 20.0, -70.0, 10.0, 32000.0, false},
      {{kMl2438}, "MA2473D", SensorMatch::prefix, 20.0, -70.0, 10.0, 32000.0, false},
      {{kMl2438}, "MA2474A", SensorMatch::prefix, 20.0, -70.0, 10.0, 40000.0, false},
      {{kMl2438}, "MA2474D", SensorMatch::prefix, 20.0, -70.0, 10.0, 40000.0, false},
      {{kMl2438}, "MA2475A", SensorMatch::prefix, 20.0, -70.0, 10.0, 50000.0, false},
      {{kMl2438}, "MA2475D", SensorMatch::prefix, 20.0, -70.0, 10.0, 50000.0, false},
      {{kMl2438}, "MA2424B", SensorMatch::prefix, 20.0, -30.0, 10.0, 40000.0, false},
      {{kMl2438}, "MA2442D", SensorMatch::prefix, 20.0, -60.0, 10.0, 18000.0, false},
      {{kMl2438}, "MA2444D", SensorMatch::prefix, 20.0, -60.0, 10.0, 40000.0, false},
      {{kMl2438}, "MA2445D", SensorMatch::prefix, 20.0, -60.0, 10.0, 50000.0, false},
      {{kMl2438}, "SC7853", SensorMatch::prefix, 30.0, -50.0, 10.0, 50000.0, false},
      {{kNrp}, "\"NRP-Z11\"", SensorMatch::exact, 23.0, -67.0, 10.0, 8000.0, false},
      {{kNrp}, "\"NRP-Z21\"", SensorMatch::exact, 23.0, -67.0, 10.0, 18000.0, false},
      {{kNrp}, "\"NRP-Z91\"", SensorMatch::exact, 23.0, -67.0, 0.009, 6000.0, false},
      {{kNrp}, "\"NRP-Z22\"", SensorMatch::exact, 33.0, -57.0, 10.0, 18000.0, false},
      {{kNrp}, "\"NRP-Z23\"", SensorMatch::exact, 42.0, -47.0, 10.0, 18000.0, false},
      {{kNrp}, "\"NRP-Z24\"", SensorMatch::exact, 44.0, -42.0, 10.0, 18000.0, false},
      {{kNrp}, "\"NRP-Z51\"", SensorMatch::exact, 20.0, -30.0, 0.0, 18000.0, false},
      {{kNrp}, "\"NRP-Z55\"", SensorMatch::exact, 20.0, -30.0, 0.0, 40000.0, false},
  };
  return rows;
}

// A row is considered only if type is among its types. first_char needs a non-empty text, prefix
// compares the length of the row's text, exact compares the whole text, and any accepts even empty
// text. Returns the first hit, or nullptr.
const SensorRow* find_sensor_row(int type, const char* sensor) {
  const char* s = sensor ? sensor : "";
  for (const SensorRow& r : sensor_table()) {
    if (std::find(r.types.begin(), r.types.end(), type) == r.types.end()) continue;
    bool hit = false;
    switch (r.match) {
      case SensorMatch::any: hit = true; break;
      case SensorMatch::first_char: hit = s[0] != '\0' && s[0] == r.text[0]; break;
      case SensorMatch::prefix: hit = std::strncmp(s, r.text, std::strlen(r.text)) == 0; break;
      case SensorMatch::exact: hit = std::strcmp(s, r.text) == 0; break;
    }
    if (hit) return &r;
  }
  return nullptr;
}

}  // namespace powermeter
