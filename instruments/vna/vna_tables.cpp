/*
 * Builds the per-analyzer rows the operations run from. Each Family gathers, for one analyzer
 * type, its identification ranges, byte orders, frequency reader and a Steps list for each
 * operation, built from small Step builders. The rows are made once, on the first call to
 * families(), and find_family looks a type up among them. The step lists are data for Run, so each
 * format string must agree with its slot list, since Fill refuses a mismatch. Lists that branch on
 * a reply need a reading step before the when. Trigger, custom-trace, noise and sweep-kind tables
 * sit beside the rows for the operations that use them directly.
 */
#include "vna_tables.h"

namespace vna {

// each_param indexes this by parameter number, so its order fixes both the names sent and the
// storage slot of each trace.
const char* const kParamNames[4] = {"S11;", "S21;", "S12;", "S22;"};
const char* const kFormats[2] = {"LOGM;", "PHAS;"};
const char* const kMeasurementClasses[5] = {"Standard", "Noise Figure Cold Source", "GainCompression",
                                            "Scaler Mixer/Converter", "Vector Mixer/Converter"};
const CalType kCalTypes[6] = {{"CALIRESP", 1}, {"CALIRAI", 2},  {"CALIS111", 3},
                              {"CALIS221", 3}, {"CALIFUL2", 12}, {"CALIONE2", 12}};

const ListQueries kScpiList = {"SENS:SWE:POIN?;", "SENS:FREQ:STAR?;", "SENS:FREQ:STOP?;"};
const ListQueries kLegacyList = {"POIN;OUTPACTI;", "STAR;OUTPACTI;", "STOP;OUTPACTI;"};
const char kListPoints[] = "POIN; OUTPACTI;";
const char kHpCenter[] = "CENT;OUTPACTI;";
const char kHpCw[] = "CWFREQ?;";
const char kHpLimitList[] = "OUTPLIML;";
const char kHpFreqBlock[] = "OUTPFREL;";
const char kWiltronList[] = "FMC;LSB;OFV;";

namespace {

// Every builder starts here, so value, cond, branch lists, fail_text and when_idn keep the Step
// defaults unless a builder sets them.
Step make(Do what, const char* fmt = nullptr, std::vector<Slot> slots = {}) {
  Step s;
  s.what = what;
  s.fmt = fmt;
  s.slots = std::move(slots);
  return s;
}
Step write(const char* fmt, std::vector<Slot> slots = {}) { return make(Do::write, fmt, std::move(slots)); }
Step raw(const char* fmt, std::vector<Slot> slots = {}) { return make(Do::raw, fmt, std::move(slots)); }
Step raw_checked(const char* fmt) { return make(Do::raw_checked, fmt); }
// Lengths larger than run_step's buffer are cut to the buffer size there.
Step query(const char* fmt, double length = 300) {
  Step s = make(Do::query, fmt);
  s.value = length;
  return s;
}
Step raw_query(const char* fmt) { return make(Do::raw_query, fmt); }
Step read_reply() { return make(Do::read_reply); }
Step gpib_read() { return make(Do::gpib_read); }
Step opc() { return make(Do::opc); }
Step opc_unchecked() { return make(Do::opc_unchecked); }
// The rows raise this to 100000 around a measurement and drop it back to 10000 afterward.
Step timeout(double ms) {
  Step s = make(Do::timeout);
  s.value = ms;
  return s;
}
Step wait(double seconds) {
  Step s = make(Do::wait);
  s.value = seconds;
  return s;
}
// box(nullptr) only closes the standing box.
Step box(const char* text) { return make(Do::box, text); }
// The empty default for otherwise makes a failed test a no-op.
Step when(Cond c, std::vector<Step> then, std::vector<Step> otherwise = {}) {
  Step s = make(Do::when_reply);
  s.cond = c;
  s.then = std::move(then);
  s.otherwise = std::move(otherwise);
  return s;
}
Step each_param(std::vector<Step> then) {
  Step s = make(Do::each_param);
  s.then = std::move(then);
  return s;
}
// go_on is stored as value 1, which run_step reads as "note the failure and continue".
Step read_param(bool go_on = false) {
  Step s = make(Do::read_param);
  s.value = go_on ? 1 : 0;
  return s;
}
Step trigger() { return make(Do::trigger); }
Step each_freq(std::vector<Step> then) {
  Step s = make(Do::each_freq);
  s.then = std::move(then);
  return s;
}
// Only checked write steps use fail_text. It is a printf format that takes the label, then the
// command text.
Step failing_with(Step s, const char* text) {
  s.fail_text = text;
  return s;
}
// The prefix is compared over its own length only, so it matches any identity that begins with it.
Step only_for(Step s, const char* idn_prefix) {
  s.when_idn = idn_prefix;
  return s;
}
// Marks the list known so RunSteps will run it. An empty steps({}) is still known, and the
// operation succeeds with nothing sent.
Steps steps(std::vector<Step> v) { return Steps{true, std::move(v)}; }

// The Hz slots scale by 1e6, so a start of 2.5 goes out as 2500000.0 under %.1f. kStart sends the
// value as held, for commands with a MHZ suffix.
const Slot kStartHz{V::start, 1e6}, kStopHz{V::stop, 1e6}, kStart{V::start}, kStop{V::stop}, kFreq{V::freq},
    kPoints{V::points}, kOne{V::one}, kName{V::name}, kOnOff{V::onoff}, kLevel{V::level}, kFactor{V::factor},
    kBandwidth{V::bandwidth}, kIndex{V::index};

// --- What the SCPI families share

Steps scpi_freq_list() {
  // The closing opc() fails the list when the analyzer does not report completion.
  return steps({write("SENS:FREQ:STOP %.1f;", {kStopHz}), write("SENS:FREQ:START %.1f;", {kStartHz}),
                write("SENS:SWE:POIN %d;", {kPoints}), opc()});
}
Steps scpi_rf_state() { return steps({write("OUTP:STAT %s;", {kOnOff})}); }
// %7.2f pads to width 7, so a level of -5 goes out as "SOUR:POW   -5.00DBM;".
Steps scpi_rf_power() { return steps({write("SOUR:POW %7.2fDBM;", {kLevel}), opc()}); }
Steps scpi_averaging_off() { return steps({write("SENS:AVER %s;", {kOnOff})}); }
// kFactor fills both the average count and the sweep group count. %i and %d take the same integer.
Steps scpi_averaging_on() {
  return steps({write("SENS:AVER %s;", {kOnOff}), write("SENS:AVER:COUN %d", {kFactor}),
                write("SENS:BWID %i", {kBandwidth}), write("SENS:SWE:MODE GROUPS"),
                write("SENS:SWE:GRO:COUN %i", {kFactor}), opc()});
}

// --- What the mnemonic families share

const char k8510Write[] = "%s Error writing command '%s' to 8510\n";
// Each fail text takes the label, then the command that failed.
const char k87xxWrite[] = "%s Error writing command '%s' to 8753/8722\n";
const char kVnaWrite[] = "%s Error writing command '%s' to VNA\n";

// The parameter name goes out as its own raw command, then the data is requested.
Steps legacy_select() { return steps({raw("%s", {kName}), raw("WAIT;OUTPDATA;")}); }
// A start of 100, stop of 200 and 201 points give "STAR100.000000MHZ;STOP200.000000MHZ;POIN201;".
Steps legacy_start_stop_points() { return steps({raw("STAR%.6fMHZ;STOP%.6fMHZ;POIN%d;", {kStart, kStop, kPoints})}); }
// For each entry of v.freqs, adds a one-point segment whose start and stop are both that
// frequency. With freq_count 0, the list is opened and closed empty.
std::vector<Step> legacy_segments() {
  return {raw("EDITLIST;"),
          each_freq({raw("SADD;"), raw("STAR %.2f MHZ;", {kFreq}), raw("STOP %.2f MHZ;", {kFreq}),
                     raw("POIN 1;SDON;")}),
          raw("EDITDONE;"), raw("LISFREQ;")};
}
// %f prints six decimals. The frequency goes out unscaled before its GHZ suffix, and the closing
// query waits on the analyzer's OPC reply.
Steps legacy_cw_power_sweep() {
  return steps({raw("POWS;POIN%d;STAR%fDB;STOP%fDB;CWFREQ%fGHZ", {kPoints, kStart, kStop, kFreq}),
                query("OPC?;WAIT;")});
}
// Both writes report failure through kVnaWrite, then read_reply leaves the marker's answer in
// v.reply.
Marker legacy_marker() {
  return Marker{steps({failing_with(write("MARK1 %.3f  MHZ;", {kFreq}), kVnaWrite),
                       failing_with(write("OUTPMARK;"), kVnaWrite), read_reply()}),
                -999.99};
}

Family pna() {
  Family f;
  f.type = kPna;
  f.ident.ranges = {{"N524", -1, 26000.0, 10.0}, {"N523", -1, 20000.0, 10.0}, {"E836", 1, 67000.0, 10.0},
                    {"E836", 2, 20000.0, 10.0},  {"E836", 3, 40000.0, 10.0},  {"E836", 4, 50000.0, 10.0}};
  f.ident.sub_prefix = "E836";
  f.ident.sub_text = "%s: Software could not identify PNA series VNA\n";
  f.ident.family = "Agilent PNA";
  f.order = ByteOrder::big;
  // Selects the named parameter, asks for its data and pauses 0.05 s.
  f.select = steps({raw("CALC:PAR:SEL '%s'", {kName}), raw("CALC:DATA? SDATA;"), wait(0.05)});
  // Switches window 1 on only when its state reply reads as 0. Both measurement lists start with
  // these two steps.
  const std::vector<Step> window = {raw_query("DISP:WIND1:STATE?"), when(Cond::zero, {raw("DISP:WIND1:STATE ON")})};
  std::vector<Step> m = {timeout(100000), raw("FORM REAL,32;")};
  m.insert(m.end(), window.begin(), window.end());
  m.push_back(raw("CALC:PAR:DEL:ALL"));
  // one copies the shared setup before the per-parameter definitions are appended, so measure_one
  // defines a single parameter on trace 1.
  std::vector<Step> one = m;
  // Each parameter is defined under its own name and fed to trace index d+1: the first goes to
  // TRAC1, the second to TRAC2.
  m.push_back(each_param({raw("CALC:PAR:DEF '%s',%s", {kName, kName}),
                          raw("DISP:WIND1:TRAC%i:FEED '%s'", {kIndex, kName})}));
  // One trigger serves all parameters. The reads follow, then the timeout drops back and
  // continuous sweep resumes.
  m.insert(m.end(), {trigger(), each_param({read_param()}), timeout(10000), raw("INIT:CONT ON")});
  f.measure = steps(m);
  one.insert(one.end(), {raw("CALC:PAR:DEF '%s',%s", {kName, kName}), raw("DISP:WIND1:TRAC%i:FEED '%s'", {kOne, kName}),
                         trigger(), read_param(), timeout(10000), raw("INIT:CONT ON")});
  f.measure_one = steps(one);
  f.trigger = TrigSweepPna;
  f.reader = Getfreqs_pna;
  f.cw_query = "SENS:FREQ:CW?;";
  f.freq_list = f.freq_list2 = scpi_freq_list();
  f.start_stop = steps({write("SENS:FREQ:STOP %.1f;", {kStopHz}), write("SENS:FREQ:START %.1f;", {kStartHz}), opc()});
  // This slot scales the frequency by 1e9 for the Hz value.
  f.cw_power_sweep = steps({write("SENS:SWE:TYPE POW"), write("SENS:FREQ:CW %.1f;", {{V::freq, 1e9}}),
                            write("SOUR:POW:STOP %.1f;", {kStop}), write("SOUR:POW:STAR %.1f;", {kStart}),
                            write("SENS:SWE:POIN %d;", {kPoints}), write("INIT:CONT ON;"), opc()});
  f.continuous = steps({raw("INIT:CONT ON")});
  f.files.learn = Store::analyzer_disk;
  f.files.cal = Store::analyzer_disk;
  f.marker = Marker{steps({write("CALC:MARK ON"), write("CALC:MARK:X %.6fMHZ", {kFreq}), query("CALC:MARK:Y?")}), -1.0};
  // The average count is written back through the reply's number with %.0f, so a reply of "16"
  // sends "SENS:SWE:GRO:COUN 16;". A reply reading as 0 starts one immediate sweep instead.
  f.take_sweep = steps({write("CALC:PAR:SEL '%s'", {kName}), write("INIT:CONT OFF"), query("SENS:AVER?;", 99),
                        when(Cond::nonzero,
                             {timeout(100000), write("INIT:CONT ON"), query("SENS:AVER:COUN?"),
                              write("SENS:SWE:MODE GROUPS"), write("SENS:SWE:GRO:COUN %.0f;", {{V::reply_number}}),
                              write("SENS:AVER:CLE"), timeout(10000)},
                             {write("INIT:IMM")})});
  f.pna_x = true;
  f.rf_state = scpi_rf_state();
  f.rf_power = scpi_rf_power();
  f.averaging_on = scpi_averaging_on();
  f.averaging_off = scpi_averaging_off();
  f.clear_status = steps({write("*CLS")});
  // The last write goes out only when the identity begins with the N5242 prefix given.
  f.preset = steps({write("SYST:FPR"), write("DISP:WIND ON"), write("CALC:PAR:DEF 'S11',S11"),
                    write("DISP:WIND1:TRAC1:FEED 'S11'"),
                    only_for(write("SENS:PATH:CONF:ELEM:STAT \"Port1NoiseTuner\", \"Internal\""),
                             "Agilent Technologies,N5242")});
  // The box stays up through the reset until Run closes it. opc_unchecked waits without letting a
  // missing completion fail the list.
  f.initialize = steps({box("Preset PNA..."), raw_checked(";*RST"), opc_unchecked(), raw_checked("SENS:SWE:GEN STEP"),
                        opc_unchecked()});
  return f;
}

Family rohde() {
  Family f;
  f.type = kRohde;
  f.ident.ranges = {{"ZVK", -1, 40000.0, 10.0}};
  f.ident.family = "Rohde&Schwarz ZVx";
  f.ident.keep_range = true;
  f.order = ByteOrder::little;
  f.select = steps({raw("TRACE? CH1DATA;"), wait(0.05)});
  f.measure_one = steps({timeout(100000), raw("FUNCtion \"XFR:POW:%s\"", {kName}), raw("CALCulate:FORMat MAGNitude"),
                         raw("FORM:DATA REAL,32"), trigger(), read_param(), timeout(10000), raw("INIT:CONT ON")});
  f.trigger = TrigSweepRohde;
  f.reader = Getfreqs_rohde;
  f.cw_query = "FREQuency:CENTer?";
  f.freq_list = f.freq_list2 = scpi_freq_list();
  f.continuous = steps({raw("INIT:CONT ON")});
  f.rf_state = scpi_rf_state();
  f.rf_power = scpi_rf_power();
  f.averaging_on = scpi_averaging_on();
  f.averaging_off = scpi_averaging_off();
  f.clear_status = steps({write("*CLS")});
  f.preset = steps({write("*RST;")});
  return f;
}

Family hp8510() {
  Family f;
  f.type = kHp8510;
  // Identified by a fixed identity string, not by matching a queried one.
  f.ident.how = Identify::fixed;
  f.ident.ranges = {{nullptr, -1, 50000.0, 0.0}};
  f.ident.fixed_idn = "HP8510";
  f.ident.init = "DEBUON;FORM2;DISPDATA;";
  f.order = ByteOrder::big;
  // Trace floats decode big-endian, while #A length bytes come low byte first. ExpectLengthOrder
  // and DecodeFloat each take their own field.
  f.length_order = ByteOrder::little;
  f.select = legacy_select();
  f.measure = steps({timeout(100000), raw("FORM2"), raw("NUMG 1;"), each_param({read_param()}), timeout(10000),
                     raw("CONT;")});
  f.measure_one = steps({timeout(100000), raw("FORM2"), raw("NUMG 1;"), read_param(), timeout(10000), raw("CONT;")});
  f.reader = Getfreqs_hp;
  f.freq_list = f.freq_list2 = legacy_start_stop_points();
  f.start_stop = steps({raw("STAR%.6fMHZ;STOP%.6fMHZ;", {kStart, kStop})});
  f.segments = steps(legacy_segments());
  f.cw_power_sweep = legacy_cw_power_sweep();
  f.continuous = steps({raw("CONT;")});
  f.files.learn = Store::host;
  f.files.target = "8510";
  f.files.learn_load = "FORM1;INPULEAS";
  f.files.learn_load_name = "FORM1;INPULEAS";
  f.trace_memory = steps({failing_with(write("MENUDISP;DATI;"), k8510Write)});
  f.trace_data = steps({failing_with(write("DISPDATA;"), k8510Write)});
  f.trace_ddm = steps({failing_with(write("DISPMATH;DIVI;"), k8510Write)});
  f.marker = legacy_marker();
  // Format, then name: format "LOGM;" and name "S21;" give "LOGM; S21; NUMG 1;WAIT;".
  f.take_sweep = steps({raw("%s %s NUMG 1;WAIT;", {{V::format}, kName})});
  f.rf_power = steps({write("POWE %7.3f;", {kLevel})});
  // Known but empty, so both averaging operations succeed here with nothing sent.
  f.averaging_on = f.averaging_off = steps({});
  f.clear_status = steps({write("CLES;")});
  f.preset = steps({write("FACTPRES;"), write("DEBUON;FORM2;DISPDATA;")});
  f.initialize = steps({box("Preset 8510..."), raw_checked("FACTPRES;"), wait(10.0), raw_checked("DEBUON;FORM2;DISPDATA;")});
  // The box goes up after the first calibration command and stays until Run closes it.
  f.response_cal = steps({raw_checked("S21;CAL1;CALIRESP;"), box("Calibrating 8510..."), raw_checked("STANC;WAIT;"),
                          raw_checked("DONE;CALS1;")});
  return f;
}

// The 8720 family and the 8753 differ in their identification, their wait boxes and the 8720's
// step sweep.
Family hp87xx(int type) {
  const bool is8722 = type == kHp8722;
  Family f;
  f.type = type;
  if (is8722) {
    f.ident.ranges = {{"872", 0, 20000.0, 10.0}, {"872", 2, 40000.0, 10.0}};
    f.ident.sub_prefix = "872";
    f.ident.sub_text = "%s: Software could not identify 872X series VNA\n";
    f.ident.family = "Agilent 872X";
  } else {
    f.ident.ranges = {{"8753", -1, 6000.0, 10.0}};
    f.ident.family = "Agilent 8753";
    f.ident.miss_fmax = 6000.0;
  }
  f.order = ByteOrder::little;
  f.length_order = ByteOrder::little;
  f.select = legacy_select();
  // A reply beginning with '1' takes the first branch: AVERFACT? is asked and its reply sent as
  // NUMG, cut to 16 bits through reply_short. Any other reply sends NUMG 1.
  const std::vector<Step> averaging = {
      raw_query("AVERO?"),
      when(Cond::begins_1, {raw_query("AVERFACT?"), raw("NUMG %d", {{V::reply_short}})}, {raw("NUMG 1;")})};
  std::vector<Step> m = {timeout(100000), raw("FORM5")};
  m.insert(m.end(), averaging.begin(), averaging.end());
  std::vector<Step> one = m;
  // Each read goes on after a failure, so the other parameters are still read, and Run returns -1
  // at the end.
  m.insert(m.end(), {each_param({read_param(true)}), timeout(10000), raw("CONT;")});
  f.measure = steps(m);
  // measure_one sends the name as its own command before triggering one sweep.
  one.insert(one.end(), {raw("%s", {kName}), trigger(), read_param(), timeout(10000), raw("CONT;")});
  f.measure_one = steps(one);
  f.trigger = TrigSweepHP87xx;
  f.reader = Getfreqs_hp_8753;
  // Clears the list, writes segment 1 with start, stop and points, switches to list frequency and
  // waits on OPC.
  f.freq_list = steps({raw("EDITLIST;CLEL;EDITDONE"),
                       raw("EDITLIST;SEDI%d;STAR%fMHZ;STOP%fMHZ;POIN%d;SDON;EDITDONE", {kOne, kStart, kStop, kPoints}),
                       raw("LISFREQ"), query("OPC?;WAIT;")});
  f.freq_list2 = legacy_start_stop_points();
  f.start_stop = steps({raw("EDITLIST;CLEL;EDITDONE"),
                        raw("EDITLIST;SEDI%d;STAR%fMHZ;STOP%fMHZ;SDON;EDITDONE", {kOne, kStart, kStop}),
                        raw("LISFREQ"), query("OPC?;WAIT;")});
  // The shared segment list plus an OPC wait.
  std::vector<Step> seg = legacy_segments();
  seg.push_back(query("OPC?;WAIT;"));
  f.segments = steps(seg);
  f.cw_power_sweep = legacy_cw_power_sweep();
  f.continuous = steps({raw("CONT;")});
  f.files.learn = f.files.cal = f.files.kit = Store::host;
  f.files.target = "8753/8722";
  f.files.learn_load = "FORM1;";
  f.files.learn_load_name = "FORM1";
  f.files.learn_wrapped = true;
  f.trace_memory = steps({failing_with(write("DATI;"), k87xxWrite)});
  f.trace_data = steps({failing_with(write("DISPDATA;"), k87xxWrite)});
  f.trace_ddm = steps({failing_with(write("DISPDDM;"), k87xxWrite)});
  f.marker = legacy_marker();
  // The OPC? inside the command is answered, and read_reply collects that answer.
  f.take_sweep = steps({failing_with(write("%s %s OPC? ;NUMG 1;", {{V::format}, kName}), k87xxWrite), read_reply()});
  f.rf_state = steps({write("SOUP %s;", {kOnOff})});
  f.rf_power = steps({write("POWE %7.3f;", {kLevel}), query("OPC?;WAIT;")});
  // One list serves both operations, and kOnOff chooses between them.
  f.averaging_on = f.averaging_off =
      steps({write("AVERO%s;AVERFACT%d;IFBW%d", {kOnOff, kFactor, kBandwidth}), wait(0.01), query("OPC?;WAIT;")});
  f.clear_status = steps({write("*CLS")});
  f.preset = steps({write("*RST;")});
  // The answer to OPC?;PRES; is read before the next command. STEPSWP ON goes out for the 8722
  // only.
  std::vector<Step> init = {box(is8722 ? "Preset 8722..." : "Preset 8753..."), raw_checked("OPC?;PRES;"), read_reply()};
  if (is8722) init.push_back(raw_checked("STEPSWP ON"));
  init.insert(init.end(), {raw_checked("DEBUON;DISPDATA;"), raw_checked("CALKUSED;"), query("OPC?;WAIT;")});
  f.initialize = steps(init);
  // box(nullptr) takes the calibrating box down between the two OPC-answered steps.
  f.response_cal = steps({raw_checked("S21;CALK35MC;CALIRESP;"), box(is8722 ? "Calibrating 8722..." : "Calibrating 8753..."),
                          raw_checked("OPC?;STANC;"), read_reply(), box(nullptr), raw_checked("OPC?;RESPDONE;"),
                          read_reply()});
  return f;
}

// Sets only a reader and openable false, with no step lists.
Family wiltron() {
  Family f;
  f.type = kWiltron;
  f.openable = false;
  f.reader = Getfreqs_wiltron;
  return f;
}

}  // namespace

// Like PNA take_sweep but sent raw, ending with *OPC? so the completion reply lands in v.reply.
const std::vector<Step> kPnaTrigger = {
    raw("INIT:CONT OFF"), raw_query("SENS:AVER?;"),
    when(Cond::nonzero,
         {raw("INIT:CONT ON"), raw_query("SENS:AVER:COUN?"), raw("SENS:SWE:MODE GROUPS"),
          raw("SENS:SWE:GRO:COUN %.0f;", {{V::reply_number}}), raw("SENS:AVER:CLE")},
         {raw("INIT:IMM")}),
    raw_query("*OPC?;")};
const std::vector<Step> kRohdeTrigger = {raw("INIT:CONT OFF"), raw("INIT:IMM"), raw_query("*OPC?;")};
// With averaging the "OPC?" of the sweep command is the sweep's wait: its reply is read here.
const std::vector<Step> kHp87xxTrigger = {
    query("AVERO?"),
    when(Cond::nonzero,
         {timeout(30000), query("AVERFACT?"), write("SING;OPC?;NUMG %.0f;", {{V::reply_number}}), gpib_read()},
         {query("SING;OPC?;WAIT;")}),
    timeout(10000)};

// The name fills the first and third quoted fields, and name2 fills the second.
const std::vector<Step> kCustomDefine = {write("CALC:CUST:DEF '%s', '%s','%s'", {kName, {V::name2}, kName})};
// index picks the trace and the name is fed to it.
const std::vector<Step> kCustomFeed = {write("DISP:WIND:TRAC%i:FEED '%s'", {kIndex, kName})};
const std::vector<Step> kCustomRead = {write("FORM REAL,32;")};
// Presets, then switches window 1 on only when its state reply reads as 0.
const std::vector<Step> kNoiseClassStart = {write("SYST:FPR"), raw_query("DISP:WIND1:STATE?"),
                                            when(Cond::zero, {raw("DISP:WIND1:STATE ON")})};
const char* const kNoiseTraces[5] = {"NF", "S11", "S21", "S12", "S22"};
// Takes state, factor, bandwidth and gain from Values as integers.
const std::vector<Step> kNoiseClassEnd = {
    write("SENS:NOIS:AVER:STAT %i", {{V::state}}), write("SENS:NOIS:AVER %i", {kFactor}),
    write("SENS:NOIS:BWID %i", {kBandwidth}), write("SENS:NOIS:GAIN %i", {{V::gain}})};

// Sweep-type names paired with the function that builds their frequency list. SEG reuses the
// linear reader.
const std::vector<SweepKind> kPnaSweeps = {{"LIN", Getfreqlist_lin_pna},
                                           {"LOG", Getfreqlist_log_pna},
                                           {"POW", Getfreqlist_single_pna},
                                           {"CW", Getfreqlist_single_pna, true},
                                           {"SEG", Getfreqlist_lin_pna}};
// SEGM has no reader.
const std::vector<SweepKind> kRohdeModes = {{"FIX", Getfreqlist_single_pna}, {"SEGM", nullptr}};
const std::vector<SweepKind> kRohdeSpacing = {{"LIN", Getfreqlist_lin_pna}};
// FR also carries a query string.
const std::vector<SweepKind> k8510Modes = {{"FR", Getfreqlist_hp, false, "NUMS?;"},
                                           {"ST", Getfreqlist_step_hp},
                                           {"RA", Getfreqlist_step_hp},
                                           {"SI", Getfreqlist_single_hp}};
// Each row holds the query, its error text and a reader. LISFREQ and LOGFREQ have no reader.
const std::vector<HpSweepQuery> k8753Sweeps = {
    {"LINFREQ?;", "Error reading response to LINFREQ?", Getfreqlist_step_hp},
    {"CWTIME?", "Error reading response to CWTIME?", Getfreqlist_single_hp8573},
    {"POWS?", "Error reading response to CWTIME?", Getfreqlist_single_hp8573},
    {"LISFREQ?;", "Error reading response to LISFREQ?", nullptr},
    {"LOGFREQ?;", "Error reading response to LOGFREQ?", nullptr}};

// A function-local static, so the rows are built once on first use and returned by reference.
// Pointers from find_family stay valid thereafter.
const std::vector<Family>& families() {
  static const std::vector<Family> rows = {pna(), rohde(), hp8510(), hp87xx(kHp8722), hp87xx(kHp8753), wiltron()};
  return rows;
}

// Linear search by type. The first matching row wins, and an unmatched type gives nullptr.
const Family* find_family(int type) {
  for (const Family& f : families())
    if (f.type == type) return &f;
  return nullptr;
}

}  // namespace vna
