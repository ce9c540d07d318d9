/*
 * Builds each family as data: small helpers make Step records, each family function fills a Family
 * with its operation sequences and pointers to namespace-scope constants, and find_family hands
 * out pointers into a table of all five families built on its first call. The stored pointers
 * refer to objects that live for the whole program, so a Family can be copied into that table
 * without dangling. The keyword tables and the two lookups at the end turn a caller's index or
 * carrier into the word a command needs.
 */
#include "phasenoise_tables.h"

#include <limits>

namespace phasenoise {
namespace {

// Copies at most four arguments, the size of Step::args; any beyond the fourth are dropped, and
// unused slots stay V::none.
Step make(StepKind kind, const char* fmt, std::initializer_list<V> args, When when, double wait_s) {
  Step s;
  s.kind = kind;
  s.fmt = fmt;
  std::size_t k = 0;
  for (V v : args)
    if (k < s.args.size()) s.args[k++] = v;
  s.when = when;
  s.wait_s = wait_s;
  return s;
}
Step W(const char* fmt, std::initializer_list<V> args = {}, When when = {}, double wait_s = 0.0) {
  return make(StepKind::write, fmt, args, when, wait_s);
}
Step Q(const char* fmt, std::initializer_list<V> args = {}, When when = {}) {
  return make(StepKind::query, fmt, args, when, 0.0);
}
// Result steps take no When, so a number or pair is always asked for.
Step N(const char* fmt, std::initializer_list<V> args = {}) { return make(StepKind::number, fmt, args, {}, 0.0); }
Step P(const char* fmt, std::initializer_list<V> args = {}) { return make(StepKind::pair, fmt, args, {}, 0.0); }
// A call step has no text; the step's `call` names the operation whose sequence runs with the same
// Values.
Step Call(Op op) {
  Step s;
  s.kind = StepKind::call;
  s.call = op;
  return s;
}
// The wait itself is the family's SweepWait, so this step has no command text of its own.
Step Await(When when = {}) { return make(StepKind::await_sweep, nullptr, {}, when, 0.0); }
// Lets run send the step even past the 299-character command buffer, for texts whose operation
// bounds them itself.
Step Whole(Step s) {
  s.whole = true;
  return s;
}
constexpr When If(V v, Test t) { return When{v, t}; }

// The last band row's limit, so every finite carrier is below some row.
constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// SCPI's operation-status register, bit 16 while measuring.
const SweepWait kScpiSweepWait = {{":STAT:OPER:PTR 0", ":STAT:OPER:NTR 16", ":STAT:OPER:ENAB 16;"},
                                  0.05,
                                  "STAT:OPER:COND?;",
                                  16};

// ---- E444x ----------------------------------------------------------------------------------

const IdentRule kE444xIdent = [] {
  IdentRule r{};
  r.method = Ident::e444x;
  r.model_trace = "HPESA-E spectrum analyzer model is %s\n";
  r.model_error = {"HPE444X '*IDN?' Query Error",
                   "HPE444X did not respond with an expected reply\nto the *IDN? query.  Unable to determine the\n"
                   "Fmin and Fmax of this instrument.\n"};
  // The number comes from the model field's third-last and second-last characters: a model ending
  // "46A" gives 46 and so an fmax of 44000.0.
  r.models = {{40, 26500.0}, {43, 6700.0}, {45, 13000.0}, {46, 44000.0}, {48, 50000.0}};
  r.fmin = 3e-06;
  // Identification asks for the current mode and, when it is not PNOISE, selects it and waits 1.5
  // s.
  r.mode_query = ":INST?";
  r.mode = "PNOISE";
  r.mode_select = ":INST:SEL PNOISE";
  r.mode_wait_s = 1.5;
  return r;
}();

// The E444x and 902 traces share every command, 601 points and marker 1; only whether the marker
// moves to each point differs.
LogTrace log_trace(bool marker_moves) {
  return LogTrace{"INIT:REST;", 1.0, ":SENS:LPL:FREQ:OFFS:STAR?;", ":SENS:LPL:FREQ:OFFS:STOP?;", 601, 0.2,
                  "*OPC?", "TRAC:DATA? TRACE1;", 1, ":CALC:LPL:MARK:X?", marker_moves};
}
const LogTrace kE444xLog = log_trace(true);
const LogTrace k902Log = log_trace(false);

// Maps SetPhaseNoiseMode's mode numbers to the word op_mode sends.
const std::vector<ModeWord> kE444xModes = {{1, "SA"}, {14, "PNOISE"}};

Family e444x() {
  Family f;
  f.type = 444;
  f.handles = true;
  f.ident = &kE444xIdent;
  // Any kind but 0 gets kind_note before the standard operation runs.
  f.any_kind = AnyKind::note_then_standard;
  f.kind_note = "PSA can not perform AM measurements,";
  // The closing "*OPC?" query makes the sequence read a reply after the three writes.
  f.ops[op_frequency] = {W(":SENS:LPL:FREQ:OFFS:STAR %f HZ", {V::start}),
                         W(":SENS:LPL:FREQ:OFFS:STOP %f HZ", {V::stop}), W(":SENS:FREQ:CARR %f HZ", {V::carrier}),
                         Q("*OPC?")};
  f.ops[op_setup] = {Call(op_averaging), Call(op_frequency)};
  // With averages 8 the first two steps send "SENS:LPL:AVER:COUN 8" and the ON switch; with 0 only
  // the OFF switch is sent.
  f.ops[op_averaging] = {W("SENS:LPL:AVER:COUN %i", {V::averages}, If(V::averages, Test::nonzero)),
                         W(":SENS:LPL:AVER:STAT ON", {}, If(V::averages, Test::nonzero)),
                         W(":SENS:LPL:AVER:STAT OFF", {}, If(V::averages, Test::zero))};
  f.ops[op_marker] = {W(":CALC:LPL:MARK%i:X %f HZ", {V::marker, V::offset}), N(":CALC:LPL:MARK%i:Y?", {V::marker})};
  f.ops[op_mode] = {W(":INST:SEL %s", {V::word})};
  f.ops[op_frequency_read] = {N(":FREQ:CARR?;")};
  f.wait = &kScpiSweepWait;
  // The standard trace is the kind-0 trace, read through any_trace's log reader.
  f.trace.as_any = true;
  f.any_trace.log = &kE444xLog;
  f.modes = &kE444xModes;
  f.fixed_units = "dBc/Hz";
  return f;
}

// Type 902 has no handles, identification or command sequences: only the sweep wait and the log
// trace whose marker stays put.
Family log_plot_902() {
  Family f;
  f.type = 902;
  f.wait = &kScpiSweepWait;
  f.any_trace.log = &k902Log;
  f.fixed_units = "dBc/Hz";
  return f;
}

// ---- E5052 ----------------------------------------------------------------------------------

const IdentRule kE5052Ident = [] {
  IdentRule r{};
  r.method = Ident::e5052;
  r.handle_trace = "GetPhaseNoiseInfo: Agilent SSA handle value = %d\n";
  r.model_trace = "Agilent SSA model is %s\n";
  r.prefix = "E505";
  r.prefix_error = {"Agilent SSA 'IDN?' Query Error",
                    "Agilent SSA did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
                    "vd_max,id_max of this instrument.\n"};
  r.model_error = {"Agilent SSA '*IDN?' Query Error",
                   "Agilent SSA did not respond with an expected reply\nto the *IDN? query.  Unable to determine the\n"
                   "Fmin and Fmax of this instrument.\n"};
  // Model 52, from "E5052x", is the only accepted number; reset_after sends "*RST" once it is
  // identified.
  r.models = {{52, 7000.0}};
  r.fmin = 3e-06;
  r.reset_after = true;
  return r;
}();

const SweepTrace kE5052Trace = {"INIT:%s:CONT OFF;", "INIT:%s:IMM;", 0.05, ":SENSe:%s:SWEep:POINts?", 0.2, "*OPC?",
                                ":CALCulate:%s:TRAC:DATA:FDATa?;", ":CALCulate:%s:DATA:XDATa?"};
// The same for any kind, without the pause after the start.
const SweepTrace kE5052AnyTrace = {"INIT:%s:CONT OFF;", "INIT:%s:IMM;", 0.0, ":SENSe:%s:SWEep:POINts?", 0.2,
                                   "*OPC?", ":CALCulate:%s:TRAC:DATA:FDATa?;", ":CALCulate:%s:DATA:XDATa?"};

// The first row whose limit is above the carrier gives the word: 5e9 Hz gives BAND4 direct and
// BAND5 through the downconverter, and exactly 41e6 Hz already falls in BAND2.
const std::vector<BandRow> kE5052Bands = {{41000000.0, "BAND1", "BAND1"},
                                          {101000000.0, "BAND2", "BAND2"},
                                          {1500000000.0, "BAND3", "BAND3"},
                                          {3000000000.0, "BAND4", "BAND4"},
                                          {10000000000.0, "BAND4", "BAND5"},
                                          {kNoLimit, "BAND4", "BAND6"}};

// The sweep query is answered when the sweep completes; the list's offsets are read at 1000 units
// per kHz.
const SpurList kE5052Spurs = {"INIT:PN:IMM;*OPC?", ":CALCulate:PN:TRACe:DATA:SDATa?", 1000.0};

// The E5052 set-up; the first averaging command of the kind form has its own spelling.
Steps e5052_setup(const char* average_count) {
  // Averaging steps are sent only with a nonzero averages. "*RST" comes first so every later
  // setting applies to a reset box, and the closing call runs op_frequency with the same kind,
  // band and carrier.
  const When averaging = If(V::averages, Test::nonzero);
  return {W("*RST;"),
          W(average_count, {V::kind, V::averages}, averaging),
          W(":SENS:%s:AVER:STAT ON", {V::kind}, averaging),
          W(":TRIGger:AVERage ON", {}, averaging),
          W(":TRIGger:SOPC 0", {}, averaging),
          W(":DISPlay:WINDow:ACTive %s1", {V::kind}),
          W(":DISPlay:MAXimize ON"),
          W(":DISPlay:%s:STATe ON", {V::kind}),
          W(":FORMat:DATA ASCII"),
          W(":FORM:BORD SWAP;"),
          W(":TRIGger:MODE %s1", {V::kind}),
          W(":INIT:%s:CONT OFF;", {V::kind}),
          W(":SENS:%s:CORR:COUN %i;", {V::kind, V::correlations}),
          Call(op_frequency)};
}

Family e5052() {
  Family f;
  f.type = 505;
  f.handles = true;
  f.ident = &kE5052Ident;
  f.any_kind = AnyKind::words;
  // A zero downconverter selects the direct input only; a nonzero one switches the converter on,
  // selects its input and sends the carrier with no decimals.
  const When direct = If(V::downconverter, Test::zero);
  const When dcon = If(V::downconverter, Test::nonzero);
  f.ops[op_frequency] = {W(":SENSe:DCONverter:INPut DIR", {}, direct),
                         W(":SENSe:DCONverter ON", {}, dcon),
                         W(":SENSe:DCONverter:INPut DCON", {}, dcon),
                         W(":SENSe:%s:FBANd %s", {V::kind, V::band}),
                         W(":SENSe:%s:DCONverter:FREQuency %.0f", {V::kind, V::carrier}, dcon),
                         W(":SENSe:%s:FREQuency:STARt %f", {V::kind, V::start}),
                         W(":SENSe:%s:FREQuency:STOP %f", {V::kind, V::stop})};
  // The standard set-up is the PN kind's, whose count command has no leading colon.
  f.ops[op_setup] = e5052_setup("SENS:%s:AVER:COUN %i");
  // Kinds other than PN use the form with the leading colon.
  f.ops[op_setup_any] = e5052_setup(":SENS:%s:AVER:COUN %i");
  // Unlike set-up, these four are sent whatever averages holds, 0 included.
  f.ops[op_averaging] = {W("SENS:PN:AVER:COUN %i", {V::averages}), W(":SENS:PN:AVER:STAT ON"),
                         W(":TRIGger:AVERage ON"), W(":TRIGger:SOPC")};
  f.ops[op_marker] = {W(":CALC:PN:TRAC:MARK%i:STAT 1", {V::marker}),
                      W(":CALC:PN:TRAC:MARK%i:X %.6f", {V::marker, V::offset}),
                      N(":CALC:PN:TRAC:MARK%i:Y?", {V::marker})};
  f.ops[op_spur_setup] = {W(":CALCulate:PN:TRACe:SPURious:POWer 1")};
  // The side word comes from limit_sides; the segment text is built by the operation, so that step
  // alone may exceed the command buffer and ends with its own line feed.
  f.ops[op_limit_line] = {W(":CALCulate:%s:TRACe:LIMit:%s:SEGMent:CLEar;", {V::kind, V::word}),
                          W(":CALC:%s:TRAC:LIM:%s:SEGM:COUN %i;", {V::kind, V::word, V::count}),
                          Whole(W(":CALCulate:%s:TRACe:LIMit:%s:SEGM:DATa %s\n", {V::kind, V::word, V::data})),
                          W("DISP:%s:TRAC:LIM:LINE ON;", {V::kind})};
  f.ops[op_title] = {W(":DISPlay:%s:LABel:STAT %i;", {V::kind, V::state}),
                     W(":DISPlay:%s:LABel:DATA \"%s\"", {V::kind, V::text})};
  // A nonzero state restarts the sweep and waits on the measuring bit before storing; with 0 only
  // the store is sent.
  f.ops[op_store] = {W("INIT:REST;", {}, If(V::state, Test::nonzero)), Await(If(V::state, Test::nonzero)),
                     W(":MMEMory:PN:TRACe:STORe:%s  \"%s\"", {V::word, V::text})};
  f.ops[op_load] = {W(":MMEMory:PN:TRACe:LOAD:%s  \"%s\"", {V::word, V::text})};
  // The current equation is read first and the new one written only when the reply differs, so an
  // unchanged equation is not sent again.
  f.ops[op_user_function] = {W(":CALCulate:PN:TRACe:MATH:FUNCtion USER"), Q(":CALCulate:PN:TRACe:EQUation:TEXT?"),
                             W(":CALCulate:PN:TRACe:EQUation:TEXT \"%s\"", {V::text}, If(V::text, Test::reply_differs))};
  f.ops[op_control_voltage] = {W(":SOURce:VOLTage:CONTrol:LEVel:AMPLitude %f", {V::volts}),
                               W(":SOURce:VOLTage:CONTrol:LEVel:STATe %i", {V::state})};
  f.ops[op_if_gain] = {W(":SENSe:PN:IFGain %i", {V::gain})};
  f.ops[op_continuous] = {W(":INITiate:PN:CONTinuous ON")};
  f.ops[op_carrier] = {P(":CALCulate:%s:DATA:CARRier?", {V::kind})};
  f.ops[op_frequency_read] = {N(":CALCulate:%s:DATA:CARR?;", {V::kind})};
  // A negative db sends nothing.
  f.ops[op_attenuation] = {W(":SENS:ATT:LEV %f", {V::db}, If(V::db, Test::not_negative))};
  f.ops[op_softkey] = {W(":DISP:SKEY:STAT %i", {V::state})};
  f.ops[op_autoscale] = {W(":DISPlay:%s:TRAC:Y:AUTO", {V::kind}, If(V::state, Test::nonzero))};
  f.ops[op_spur_visible] = {W(":CALCulate:PN:TRACe:SPURious:OMIS %i", {V::state})};
  f.ops[op_spur_omission] = {W(":CALCulate:%s:TRACe:SPURious:OMIS %i", {V::kind, V::state})};
  f.ops[op_capture] = {W(":SENSe:PN:CRANge %s", {V::word})};
  f.ops[op_security] = {W(":SYSTem:SECurity:LEVel %s", {V::word})};
  f.wait = &kScpiSweepWait;
  f.trace.sweep = &kE5052Trace;
  f.any_trace.sweep = &kE5052AnyTrace;
  // Span reads pass the caller's carrier into the frequency set-up instead of 0.0.
  f.span.served = true;
  f.span.caller_carrier = true;
  f.spur_list = &kE5052Spurs;
  f.bands = &kE5052Bands;
  f.fixed_units = "dBc/Hz";
  return f;
}

// ---- SR785 ----------------------------------------------------------------------------------

const IdentRule kSr785Ident = [] {
  IdentRule r{};
  r.method = Ident::sr785;
  r.handle_trace = "GetPhaseNoiseInfo: SR785 handle value = %d\n";
  r.prefix = "SR785";
  r.prefix_error = {"SR785 'IDN?' Query Error", "SR785 did not respond with an expected reply\n"};
  // With no model table, fmax is fixed at 99000.0.
  r.fmin = 0.0;
  r.fmax = 99000.0;
  return r;
}();

// Point counts are accepted from 101 to 801; the settling wait polls "DSPS?" every 0.3 s until
// four zero replies in a row.
const DisplayTrace kSr785Trace = {"UNIT? 0",     "STRT", 3.0, "DBIN ? 0, 0", "DBIN ? 0, 1", "DSPN ? 0", 101, 801,
                                  "DSPS?",       0.3,    4,   "DSPY ? 0"};

Family sr785() {
  Family f;
  f.type = 785;
  f.handles = true;
  f.ident = &kSr785Ident;
  // V::span is stop minus start: start 100 and stop 10100 send "FSPN 2, 10000.000000 Hz" before
  // the start and the restart.
  f.ops[op_frequency] = {W("FSPN 2, %f Hz", {V::span}), W("FSTR 2, %f Hz", {V::start}), W("STRT")};
  // Nonzero correlations choose measurement 10, zero chooses 2.
  f.ops[op_setup] = {W("*CLS"),
                     W("MGRP 2, 0"),
                     W("MEAS 2, 10", {}, If(V::correlations, Test::nonzero)),
                     W("MEAS 2, 2", {}, If(V::correlations, Test::zero)),
                     W("VIEW 2, 0"),
                     W("UNPK 2, 2"),
                     W("UNDB 2, 1"),
                     W("PSDU 2, 1"),
                     W("FWIN 2, 3"),
                     W("FLIN 2, 3"),
                     W("FAVM 2, 2"),
                     W("FAVT 2, 0"),
                     W("FAVN 2, %i", {V::averages})};
  f.ops[op_averaging] = {W("FAVM 2, 2"), W("FAVT 2, 0"), W("FAVN 2, %i", {V::averages})};
  f.trace.display = &kSr785Trace;
  f.span.served = true;
  f.span.averaging = true;
  f.span.lines_fmt = "FLIN 2, %i";
  // The first row whose limit is above the line count gives its code: 300 lines give 1, 400 give
  // 2, and 1600 fall to the last row's code 3.
  f.span.lines = {{200, 0}, {400, 1}, {800, 2}, {0, 3}};
  return f;
}

// ---- NTS1000C with DCR14000A ----------------------------------------------------------------

const IdentRule kNtsIdent = [] {
  // Both boxes are checked in order, each reset and given 0.3 s before its "*IDN?".
  IdentRule r{};
  r.method = Ident::nts_pair;
  r.fmin = 44.0;
  r.fmax = 14020.0;
  r.boxes = {"NTS1000C", "DCR14000A"};
  r.box_errors = {Popup{"Aeroflex NTS1000C 'IDN?' Query Error",
                        "Aeroflex NTS1000C did not respond with an expected reply\nto the IDN? query.  Unable to "
                        "determine the\nv_max, and imax of this instrument.\n"},
                  Popup{"Aeroflex DCR14000A 'IDN?' Query Error",
                        "Aeroflex DCR14000A did not respond with an expected reply\nto the IDN? query.  Unable to "
                        "determine the\nv_max, and imax of this instrument.\n"}};
  r.reset_wait_s = 0.3;
  return r;
}();

// The measurement runs with a 300000 ms timeout, put back to 10000 ms after; bit 16 of "*ESR?"
// marks an error, and tokens holding '#' lose their first 8 characters.
const SpurBlock kNtsSpurs = {"*CLS",  "INFREQ %.6f MHz", 0.1,    "BAND?",  "OFFSET %.6f MHz", "TM",  300000,
                             10000,   "*ESR?",           16,     "SPUR?",  8,                 1000.0};

Family nts1000() {
  Family f;
  f.type = 1000;
  f.handles = true;
  f.two_boxes = true;
  f.ident = &kNtsIdent;
  f.ops[op_spur_setup] = {W("*RST"), W("SMODE IDENT"),
                          W("SDEF %.3f KHz, %.3f KHz, %i, %i DB", {V::start, V::stop, V::param, V::threshold}),
                          W("MSMODE REP"), W("RES:MID 1000 HZ")};
  // The offset is sent in kHz for this family.
  f.ops[op_point] = {N("SAMP? %.6f KHz", {V::offset})};
  f.spur_block = &kNtsSpurs;
  return f;
}

// The order fixes the indices callers pass; index 0, PN, is the kind the standard operations use.
const Keywords kKinds = {"measurement kind", {"PN", "AM", "SP", "FP", "TR"}};
const Keywords kCapture = {"capture range", {"NORMal", "WIDE"}};
const Keywords kSecurity = {"security level", {"NONE", "LOW", "HIGH"}};
const Keywords kSides = {"limit line", {"UPP", "LOW"}};
const Keywords kTraces = {"trace", {"DATA", "MEM"}};

}  // namespace

// The table is built once, on the first call, and the returned pointers stay valid after it; the
// codes served are 444, 902, 505, 785 and 1000, any other gives nullptr.
const Family* find_family(int type) {
  static const std::vector<Family> families = {e444x(), log_plot_902(), e5052(), sr785(), nts1000()};
  for (const Family& f : families)
    if (f.type == type) return &f;
  return nullptr;
}

const Keywords& kinds() { return kKinds; }
const Keywords& capture_ranges() { return kCapture; }
const Keywords& security_levels() { return kSecurity; }
const Keywords& limit_sides() { return kSides; }
const Keywords& traces() { return kTraces; }

const char* word_of(const Keywords& k, int index) {
  // A negative index or one past the end gives nullptr rather than reading outside the table.
  if (index < 0 || static_cast<std::size_t>(index) >= k.words.size()) return nullptr;
  return k.words[static_cast<std::size_t>(index)];
}

// Rows are scanned in order; a carrier below no row, such as an infinite one, takes the last row's
// word, and an empty table gives an empty word.
const char* band_word(const std::vector<BandRow>& bands, double carrierHz, bool downconverter) {
  for (const BandRow& b : bands)
    if (carrierHz < b.below_hz) return downconverter ? b.downconverter : b.direct;
  return bands.empty() ? "" : (downconverter ? bands.back().downconverter : bands.back().direct);
}

}  // namespace phasenoise
