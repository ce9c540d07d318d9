// The mnemonic analyzers: the HP 8510 and the 8720 family / 8753.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "c_locale.h"
#include "clock.h"
#include "sim_vna.h"
#include "text.h"
#include "vna_scpi.h"

namespace sim::vna {

using platform::text::upper;

namespace {

// Mnemonics of both languages, and of one only.
const std::vector<std::string> kCommon = {
    "OPC", "S11", "S21", "S12", "S22", "OUTPDATA", "WAIT", "SING", "CONT", "HOLD", "NUMG", "FORM", "STAR",
    "STOP", "CENT", "SPAN", "POIN", "OUTPACTI", "EDITLIST", "EDITDONE", "SADD", "SDON", "SEDI", "LISFREQ",
    "POWS", "CWFREQ", "POWE", "MARK1", "OUTPMARK", "DATI", "DISPDATA", "LOGM", "PHAS", "DEBUON", "CALIRESP",
    "STANC", "OUTPLEAS", "INPULEAS"};
// Mnemonics known only to the 8720/8753 language; k8510 holds those known only to the 8510. A
// lookup searches kCommon together with whichever of these two lists the model's language selects.
const std::vector<std::string> k87xx = {
    "*IDN", "*RST", "*CLS", "AVERO", "AVERFACT", "LINFREQ", "LOGFREQ", "CWTIME", "OUTPLIML", "CLEL", "SOUP",
    "IFBW", "DISPDDM", "PRES", "STEPSWP", "CALKUSED", "CALK35MC", "CALIRAI", "CALIS111", "CALIS221", "CALIFUL2",
    "CALIONE2", "RESPDONE", "OUTPCALC", "INPUCALC", "OUTPCALK", "INPUCALK", "SAVC", "SAVEUSEK", "KITD",
    "OUTPERRO"};
const std::vector<std::string> k8510 = {"FACTPRES", "CLES", "SWEM", "OUTPFREL", "NUMS", "CAL1", "DONE", "CALS1",
                                        "RAMP", "STEP", "SINP", "DISPMATH", "DIVI", "MENUDISP"};

// Each calibration type and its number of error-term arrays. The count sizes pending_cal_, and the
// name answers the calibration-type query.
const std::map<std::string, int> kCalArrays = {{"CALIRESP", 1}, {"CALIRAI", 2},  {"CALIS111", 3},
                                               {"CALIS221", 3}, {"CALIFUL2", 12}, {"CALIONE2", 12}};

// A number together with the unit that followed it; frequencies are already scaled to Hz.
struct Value {
  double v = 0.0;
  std::string unit;  // upper case: HZ, KHZ, MHZ, GHZ, DB, "" (none)
};

// Reads the leading number and treats the rest as the unit. "1.5GHZ" gives 1.5e9 with unit GHZ,
// while "5DB", "5HZ" and a bare "5" keep 5. Any other suffix, or no leading number, gives nothing.
std::optional<Value> value_of(const std::string& arg) {
  std::size_t used = 0;
  auto v = platform::text::leading_number(arg, &used);
  if (!v) return std::nullopt;
  Value out{*v, upper(arg.substr(used))};
  if (out.unit == "KHZ") out.v *= 1e3;
  else if (out.unit == "MHZ") out.v *= 1e6;
  else if (out.unit == "GHZ") out.v *= 1e9;
  else if (!out.unit.empty() && out.unit != "HZ" && out.unit != "DB") return std::nullopt;
  return out;
}

}  // namespace

// Removes blanks and folds the text to upper case, then takes the longest known mnemonic that
// begins it; what follows is the argument. For example "MARK1 1234.5 MHZ" becomes mnemonic MARK1
// with argument 1234.5MHZ.
void SimVna::legacy(const std::string& text, const std::string* block) {
  const bool hp8510 = model_.language == Language::hp8510;
  // Blanks carry no meaning in the mnemonics ("MARK1 1234.5  MHZ", "OPC? ").
  std::string t;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r') t += c;
  t = upper(t);
  // An empty text with a block is a bare data block. It is accepted only when the 8510 is waiting
  // for learn data after an INPULEAS with no block.
  if (t.empty() && block) {
    if (awaiting_learn_block_) {
      awaiting_learn_block_ = false;
      learn_ = *block;
      learn_size_ = static_cast<int>(block->size());
      decode_learn(learn_);
    } else {
      unknown("<block>");
    }
    return;
  }
  std::string mnemonic;
  for (const auto* list : {&kCommon, hp8510 ? &k8510 : &k87xx})
    for (const std::string& m : *list)
      if (t.rfind(m, 0) == 0 && m.size() > mnemonic.size()) mnemonic = m;
  // An unrecognised command also cancels any pending OPC?, so no "1" follows it.
  if (mnemonic.empty()) {
    opc_armed_ = false;
    return unknown(text);
  }
  const std::string arg = t.substr(mnemonic.size());
  const bool query = arg == "?";
  // The armed flag is read and cleared here, so an OPC? covers only the one command after it.
  const bool opc = opc_armed_;
  opc_armed_ = false;
  if (mnemonic == "OPC" && query) {
    opc_armed_ = true;
    return;
  }
  // Only an argument of exactly "?" makes a query. OPC? was handled above, and every other query
  // goes to legacy_query.
  if (query) return legacy_query(mnemonic, arg);

  // WAIT, SING and NUMG set this from complete_sweeps(); every other command counts as finished at
  // once.
  bool done = true;  // for an "OPC?" before it: whether the command finished
  auto value = [&]() { return value_of(arg); };
  // A bare frequency mnemonic makes itself the active function for OUTPACTI. With a value it
  // stores the Hz; a bad value reports unknown and leaves the field as it was.
  auto frequency = [&](double* field) {
    if (arg.empty()) {
      active_function_ = mnemonic;
      return;
    }
    auto v = value();
    if (!v) return unknown(text);
    *field = v->v;
  };
  // seg is the list segment being edited. edit_segment_ counts from 1 and 0 means none, and while
  // seg is set STAR, STOP and POIN write the segment instead of the sweep.
  Segment* seg = editing_list_ && edit_segment_ >= 1 && edit_segment_ <= static_cast<int>(edit_list_.size())
                     ? &edit_list_[static_cast<std::size_t>(edit_segment_ - 1)]
                     : nullptr;

  // The *IDN query was answered earlier, so *IDN without "?" is refused.
  if (mnemonic == "*IDN") {
    unknown(text);
  } else if (mnemonic == "S11" || mnemonic == "S21" || mnemonic == "S12" || mnemonic == "S22") {
    static const std::string kNames[] = {"S11", "S21", "S12", "S22"};
    // Index in SParams::s order: S11 0, S21 1, S12 2, S22 3.
    active_param_ = static_cast<int>(std::find(kNames, kNames + 4, mnemonic) - kNames);
    if (!arg.empty()) unknown(text);
  } else if (mnemonic == "FORM") {
    // FORM2 exists only on the 8510 and FORM5 only on the 8720/8753; any other argument is
    // refused.
    if (arg == "1") form_ = DataForm::form1;
    else if (arg == "2" && hp8510) form_ = DataForm::form2;
    else if (arg == "4") form_ = DataForm::ascii;
    else if (arg == "5" && !hp8510) form_ = DataForm::form5;
    else unknown(text);
  } else if (mnemonic == "OUTPDATA") {
    // When the sweeps are not complete it returns with no data and no OPC reply.
    if (!complete_sweeps()) return;
    // Form 5 and form 2 go out as a binary block; any other form goes out as the ASCII trace.
    if (form_ == DataForm::form5) send_block(hp_block(trace_bytes(active_param_, false, false)), block_lf_);
    else if (form_ == DataForm::form2) send_block(hp_block(trace_bytes(active_param_, true, false)), block_lf_);
    else reply(ascii_trace(active_param_));
  } else if (mnemonic == "WAIT") {
    done = complete_sweeps();
  } else if (mnemonic == "SING") {
    continuous_ = false;
    take_sweeps(1);
    done = complete_sweeps();
  } else if (mnemonic == "NUMG") {
    auto v = value();
    // The group count must be at least 1, and a fraction is truncated, so 2.7 takes 2 sweeps.
    if (!v || v->v < 1) return unknown(text);
    continuous_ = false;
    take_sweeps(static_cast<int>(v->v));
    done = complete_sweeps();
  } else if (mnemonic == "CONT") {
    continuous_ = true;
  } else if (mnemonic == "HOLD") {
    continuous_ = false;
  } else if (mnemonic == "AVERO") {
    if (arg == "ON" || arg == "1") averaging_ = true;
    else if (arg == "OFF" || arg == "0") averaging_ = false;
    else unknown(text);
  } else if (mnemonic == "AVERFACT") {
    auto v = value();
    if (!v || v->v < 1) return unknown(text);
    factor_ = static_cast<int>(v->v);
  } else if (mnemonic == "IFBW") {
    auto v = value();
    if (!v) return unknown(text);
    if_bw_ = static_cast<int>(v->v);
  } else if (mnemonic == "STAR" || mnemonic == "STOP") {
    auto v = value();
    const bool start = mnemonic == "STAR";
    // A value in DB sets an end of the power sweep, so "STAR-20DB" sets power_start_dbm to -20.
    // Any other value is a frequency for the segment being edited, or else for the sweep.
    if (v && v->unit == "DB") (start ? sweep_.power_start_dbm : sweep_.power_stop_dbm) = v->v;
    else if (seg) frequency(start ? &seg->start_hz : &seg->stop_hz);
    else frequency(start ? &sweep_.start_hz : &sweep_.stop_hz);
  } else if (mnemonic == "CENT") {
    // CENT writes the same field as CWFREQ.
    frequency(&sweep_.cw_hz);
  } else if (mnemonic == "SPAN") {
    if (!arg.empty()) unknown(text);
    active_function_ = mnemonic;
  } else if (mnemonic == "POIN") {
    if (arg.empty()) {
      active_function_ = mnemonic;
    } else if (auto v = value(); v && v->v >= 1 && v->v <= 1601) {
      (seg ? seg->points : sweep_.points) = static_cast<int>(v->v);
    } else {
      unknown(text);
    }
  } else if (mnemonic == "CWFREQ") {
    frequency(&sweep_.cw_hz);
  } else if (mnemonic == "OUTPERRO") {
    // The oldest error of the queue, taken off: its number and message.
    if (!arg.empty()) return unknown(text);
    if (native_errors_.empty()) return reply("0,\"NO ERRORS\"");
    const auto [code, message] = native_errors_.front();
    native_errors_.pop_front();
    reply(std::to_string(code) + ",\"" + message + "\"");
  } else if (mnemonic == "OUTPACTI") {
    if (active_function_.empty()) return unknown(text);
    // Replies with the value of the function that a bare mnemonic made active last.
    reply(real_reply(active_value(active_function_)));
  } else if (mnemonic == "LINFREQ") {
    sweep_.kind = SweepKind::linear;
  } else if (mnemonic == "LOGFREQ") {
    sweep_.kind = SweepKind::log;
  } else if (mnemonic == "LISFREQ") {
    // List frequency needs at least one saved segment; otherwise it reports an error and the sweep
    // kind stays the same.
    if (sweep_.segments.empty()) error("list empty");
    else sweep_.kind = SweepKind::segment;
  } else if (mnemonic == "CWTIME") {
    sweep_.kind = SweepKind::cw;
  } else if (mnemonic == "POWS") {
    sweep_.kind = SweepKind::power;
  } else if (mnemonic == "EDITLIST") {
    // Edits go to a copy of the segments and reach the sweep only at EDITDONE.
    editing_list_ = true;
    edit_list_ = sweep_.segments;
    edit_segment_ = 0;
  } else if (mnemonic == "CLEL") {
    if (editing_list_) edit_list_.clear();
  } else if (mnemonic == "SEDI") {
    auto v = value();
    // SEDI n accepts 1 up to one past the last segment. With 2 segments, SEDI3 appends a third
    // segment of one point at cw_hz and selects it.
    if (!editing_list_ || !v || v->v < 1 || v->v > static_cast<double>(edit_list_.size()) + 1) return unknown(text);
    edit_segment_ = static_cast<int>(v->v);
    if (edit_segment_ > static_cast<int>(edit_list_.size())) edit_list_.push_back(Segment{sweep_.cw_hz, sweep_.cw_hz, 1});
  } else if (mnemonic == "SADD") {
    if (!editing_list_) return unknown(text);
    edit_list_.push_back(Segment{sweep_.cw_hz, sweep_.cw_hz, 1});
    edit_segment_ = static_cast<int>(edit_list_.size());
  } else if (mnemonic == "SDON") {
    // Only deselects the segment; list editing stays on until EDITDONE.
    edit_segment_ = 0;
  } else if (mnemonic == "EDITDONE") {
    if (!editing_list_) return unknown(text);
    editing_list_ = false;
    edit_segment_ = 0;
    sweep_.segments = edit_list_;
  } else if (mnemonic == "POWE") {
    auto v = value();
    if (!v) return unknown(text);
    power_ = v->v;
  } else if (mnemonic == "SOUP") {
    if (arg == "ON") rf_on_ = true;
    else if (arg == "OFF") rf_on_ = false;
    else unknown(text);
  } else if (mnemonic == "MARK1") {
    auto v = value();
    if (!v) return unknown(text);
    marker_on_ = true;
    marker_hz_ = v->v;
  } else if (mnemonic == "OUTPMARK") {
    if (!marker_on_) return unknown(text);
    const Cplx s = dut_.at(marker_hz_).s[active_param_];
    // The phase format gives degrees, and any other format gives dB magnitude.
    const double v = phase_format_ ? std::arg(s) * 180.0 / std::acos(-1.0) : 20.0 * std::log10(std::abs(s));
    char b[96];
    // The reply is the value, a zero and the marker frequency, each with a sign in exponent form.
    SnPrintfC(b, sizeof b, "%+.6E, %+.6E, %+.6E", v, 0.0, marker_hz_);
    reply(b);
  } else if (mnemonic == "LOGM" || mnemonic == "PHAS") {
    phase_format_ = mnemonic == "PHAS";
  } else if (mnemonic == "DATI") {
    memory_ = true;
  } else if (mnemonic == "DISPDATA") {
    display_ = "data";
  } else if (mnemonic == "DISPDDM") {
    display_ = "data/memory";
  } else if (mnemonic == "DISPMATH") {
    display_ = "math";
  } else if (mnemonic == "DIVI") {
    if (display_ == "math") display_ = "data/memory";
  } else if (mnemonic == "DEBUON" || mnemonic == "MENUDISP" || mnemonic == "KITD" || mnemonic == "CAL1") {
  } else if (mnemonic == "PRES" || mnemonic == "FACTPRES" || mnemonic == "*RST") {
    // After the preset, FORM is set back to each language's default and the learn string is
    // rebuilt from the preset state.
    preset();
    form_ = hp8510 ? DataForm::form2 : DataForm::ascii;
    learn_ = encode_learn();
  } else if (mnemonic == "*CLS" || mnemonic == "CLES") {
    errors_.clear();
    native_errors_.clear();
    ++clears_;
  } else if (mnemonic == "STEPSWP") {
    if (!model_.step_sweep || arg != "ON") return unknown(text);
    step_ = true;
  } else if (mnemonic == "CALKUSED" || mnemonic == "CALK35MC") {
    kit_name_ = mnemonic.substr(4);
  } else if (kCalArrays.count(mnemonic)) {
    // The points come from the sweep as it is now, and the arrays are sized by type but start
    // empty until measured or loaded.
    pending_cal_ = Calibration{mnemonic, sweep_.total_points(), {}};
    pending_cal_.arrays.resize(static_cast<std::size_t>(kCalArrays.at(mnemonic)));
  } else if (mnemonic == "STANC") {
    platform::clock::spend(0.5);
    // Spends half a second of simulated time. With a calibration pending, each array is filled
    // with 6 bytes per point from pattern_bytes.
    if (!pending_cal_.type.empty())
      for (std::string& a : pending_cal_.arrays) a = pattern_bytes(static_cast<std::size_t>(6 * pending_cal_.points), 50);
  } else if (mnemonic == "RESPDONE" || mnemonic == "DONE") {
    // The response standard measured: the 8753 keeps the calibration now, the 8510 once it is
    // saved into a set (CALS1).
    if (pending_cal_.type != "CALIRESP" || pending_cal_.arrays.empty() || pending_cal_.arrays[0].empty())
      return unknown(text);
    if (mnemonic == "RESPDONE") cal_ = pending_cal_;
  } else if (mnemonic == "CALS1") {
    if (pending_cal_.type.empty()) return unknown(text);
    cal_ = pending_cal_;
  } else if (mnemonic == "OUTPLEAS") {
    // A stored learn string that begins with "VNALEAS1" is rebuilt from the current state; any
    // other string is sent as it was stored.
    if (learn_.rfind("VNALEAS1", 0) == 0) learn_ = encode_learn();
    send_block(hp_block(learn_), block_lf_);
  } else if (mnemonic == "INPULEAS") {
    // Without a block, the 8510 waits for the next bare block and the 8720/8753 refuses the
    // command.
    if (!block) {
      if (!hp8510) return unknown(text);
      awaiting_learn_block_ = true;
    } else {
      learn_ = *block;
      learn_size_ = static_cast<int>(block->size());
      decode_learn(learn_);
    }
  } else if (mnemonic == "OUTPCALC") {
    auto k = platform::text::parse_int32(arg);
    // The array number must be exactly two characters, so OUTPCALC03 sends array 3; a number of 0
    // or beyond the current calibration's arrays is refused.
    if (!k || arg.size() != 2 || *k < 1 || *k > static_cast<int>(cal_.arrays.size())) return unknown(text);
    send_block(hp_block(cal_.arrays[static_cast<std::size_t>(*k - 1)]), block_lf_);
  } else if (mnemonic == "INPUCALC") {
    auto k = platform::text::parse_int32(arg);
    if (!block || !k || arg.size() != 2 || *k < 1 || *k > static_cast<int>(pending_cal_.arrays.size()))
      return unknown(text);
    pending_cal_.arrays[static_cast<std::size_t>(*k - 1)] = *block;
  } else if (mnemonic == "SAVC") {
    // Saves only if a type is pending and every array holds 6 bytes per point; with 201 points
    // that is 1206 bytes per array.
    bool complete = !pending_cal_.type.empty();
    for (const std::string& a : pending_cal_.arrays)
      complete = complete && a.size() == static_cast<std::size_t>(6 * pending_cal_.points);
    if (!complete) return unknown(text);
    cal_ = pending_cal_;
  } else if (mnemonic == "OUTPCALK") {
    send_block(hp_block(kit_), block_lf_);
  } else if (mnemonic == "INPUCALK") {
    if (!block) return unknown(text);
    kit_ = *block;
  } else if (mnemonic == "SAVEUSEK") {
    user_kit_saved_ = true;
  } else if (mnemonic == "OUTPLIML") {
    std::vector<double> f = sweep_.frequencies();
    // With short_list_ set, the last frequency is left out.
    if (short_list_ && !f.empty()) f.pop_back();
    std::string lines;
    for (double hz : f) {
      char b[96];
      // Each line holds a frequency followed by three fixed values.
      SnPrintfC(b, sizeof b, "%+.11E, -1.00000E+00, +0.00000E+00, +0.00000E+00\n", hz);
      lines += b;
    }
    // Removes the final newline, so the lines are separated but not ended by one.
    if (!lines.empty()) lines.pop_back();
    reply(lines);
  } else if (mnemonic == "RAMP" || mnemonic == "STEP") {
    sweep_.kind = SweepKind::linear;
    // Both select a linear sweep; STEP sets step_, which SWEM? reads back.
    step_ = mnemonic == "STEP";
    sweep_mode_8510_ = mnemonic;
  } else if (mnemonic == "SINP") {
    sweep_.kind = SweepKind::cw;
  } else if (mnemonic == "OUTPFREL") {
    std::string bytes;
    // Sends each point frequency as a float in one block.
    for (double hz : sweep_.frequencies()) put_float(bytes, static_cast<float>(hz), true);
    send_block(hp_block(bytes), block_lf_);
  } else {
    unknown(text);
  }
  // Answers a preceding OPC? only when the command finished; the early returns above skip this.
  if (opc && done) reply("1");
}

// Answers the queries of the mnemonic languages. The argument is not used, and any query without a
// case here is reported as unknown.
void SimVna::legacy_query(const std::string& mnemonic, const std::string&) {
  auto flag = [&](bool v) { reply(v ? "1" : "0"); };
  // *IDN? is answered only when the model has an identity string; otherwise it falls through to
  // unknown.
  if (mnemonic == "*IDN" && model_.idn) return reply(model_.idn);
  if (mnemonic == "AVERO") return flag(averaging_);
  if (mnemonic == "AVERFACT") return reply(real_reply(factor_));
  if (mnemonic == "LINFREQ") return flag(sweep_.kind == SweepKind::linear);
  if (mnemonic == "LOGFREQ") return flag(sweep_.kind == SweepKind::log);
  if (mnemonic == "LISFREQ") return flag(sweep_.kind == SweepKind::segment);
  if (mnemonic == "CWTIME") return flag(sweep_.kind == SweepKind::cw);
  if (mnemonic == "POWS") return flag(sweep_.kind == SweepKind::power);
  if (mnemonic == "CWFREQ") return reply(real_reply(sweep_.cw_hz));
  // Gives the total over the segments during a segment sweep.
  if (mnemonic == "POIN") return reply(real_reply(sweep_.total_points()));
  // A calibration-type query gives 1 only when the calibration in force is that type.
  if (kCalArrays.count(mnemonic)) return flag(cal_.type == mnemonic);
  if (mnemonic == "NUMS") return reply("1");
  if (mnemonic == "SWEM") {
    switch (sweep_.kind) {
      case SweepKind::segment: return reply("\"FREQUENCY LIST\"");
      case SweepKind::cw: return reply("\"SINGLE POINT\"");
      case SweepKind::linear: return reply(step_ ? "\"STEP\"" : "\"RAMP\"");
      // Log and power sweeps both land here.
      default: return reply("\"POWER SWEEP\"");
    }
  }
  unknown(mnemonic + "?");
}

}  // namespace sim::vna
