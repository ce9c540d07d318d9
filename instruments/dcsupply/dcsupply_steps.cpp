/*
 * Turns the family tables into bus traffic. values_of starts a Values from the record's vmax and
 * channel, and callers fill in the rest. format_cmd turns each of a command's up to three Args
 * into a printf argument through value_of, and send formats into cmd_string, writes it and waits.
 * run carries out an Op: range checks that store the 236's range codes in the Values, then the
 * reset commands when asked, then the commands. read_value sends a reading's preceding command,
 * queries, skips a leading word when the reply form asks, and scales the number, with func_name,
 * buf and cmd_string shared across these calls.
 */
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dcsupply_steps.h"
#include "instrument_steps.h"
#include "text.h"
#include "userint.h"
#include "utility.h"

namespace dcsupply {
namespace {

// One printf argument of a command.
struct Value {
  // '-' marks the value returned for Arg::none.
  char kind;  // 'd' double, 'i' int, 'l' long, 's' text
  double d = 0.0;
  long l = 0;
  const char* s = "";
};

// abs_voltage turns -5 into 5. range_current divides the resistance by 100000, so 200000 becomes
// 2.0. pulse_delay is period minus width.
Value value_of(Arg a, const Values& v) {
  switch (a) {
    case Arg::current: return {'d', v.current};
    case Arg::voltage: return {'d', v.voltage};
    case Arg::abs_voltage: return {'d', v.voltage < 0.0 ? -v.voltage : v.voltage};
    case Arg::vmax: return {'d', v.vmax};
    case Arg::resistance: return {'d', v.resistance};
    case Arg::range_current: return {'d', v.resistance / 100000.0};
    case Arg::pulse_width: return {'d', v.width};
    case Arg::pulse_delay: return {'d', v.period - v.width};
    case Arg::zero: return {'d', 0.0};
    case Arg::zero_long: return {'l', 0.0, 0};
    case Arg::channel: return {'i', 0.0, v.channel};
    case Arg::voltage_code: return {'i', 0.0, v.voltage_code};
    case Arg::current_code: return {'i', 0.0, v.current_code};
    case Arg::state_number: return {'i', 0.0, v.state};
    case Arg::state_text: return {'s', 0.0, 0, v.state ? "ON" : "OFF"};
    case Arg::none: break;
  }
  return {'-'};
}

// Narrows the long to int for the %d and %i conversions.
int as_int(const Value& x) { return static_cast<int>(x.l); }

}  // namespace

// Only vmax and channel come from the record; every other value is 0 until the caller sets it.
Values values_of(const SingleChanDCInstrument* dc) {
  Values v;
  v.vmax = dc->vmax;
  v.channel = dc->channel;
  return v;
}

// The kinds string picks the printf call whose arguments match the format. The 236 bias
// "B%lf,%d,%ldX" with zero, voltage_code and zero_long gives "dil", and the N67xx "VOLT %f,(@%i)"
// gives "di". A command with no values is sent as its bare format.
std::string format_cmd(const Cmd& cmd, const Values& v) {
  std::vector<Value> args;
  for (Arg a : {cmd.a, cmd.b, cmd.c})
    if (a != Arg::none) args.push_back(value_of(a, v));
  std::string kinds;
  for (const Value& x : args) kinds += x.kind;
  const char* f = cmd.fmt;
  if (kinds.empty()) return f;
  if (kinds == "d") return StrPrintfC(f, args[0].d);
  if (kinds == "i") return StrPrintfC(f, as_int(args[0]));
  if (kinds == "s") return StrPrintfC(f, args[0].s);
  if (kinds == "di") return StrPrintfC(f, args[0].d, as_int(args[1]));
  if (kinds == "si") return StrPrintfC(f, args[0].s, as_int(args[1]));
  if (kinds == "dil") return StrPrintfC(f, args[0].d, as_int(args[1]), args[2].l);
  return f;  // no family's command takes other values
}

int send(const SingleChanDCInstrument* dc, const Cmd& cmd, const Values& v) {
  if (FormatCommand(format_cmd(cmd, v)) != 0) return -1;
  if (GpibWrite(dc->handle, func_name, cmd_string) != 0) return -1;
  if (cmd.wait_s > 0.0) Delay(cmd.wait_s);
  return 0;
}

// Every check runs before anything is written, so an out-of-range value returns the popup's result
// with no traffic. v is written because the range codes are stored in it for the commands that
// follow.
int run(const SingleChanDCInstrument* dc, const Op& op, bool reset, Values& v) {
  for (const RangeCheck& c : op.checks) {
    const double x = value_of(c.from, v).d;
    if (c.code == Code::voltage) {
      std::optional<int> code = voltage_range_code(x);
      if (!code) return ErrorPopup(func_name, StrPrintfC("Voltage argument '%lf' out of range.", x));
      v.voltage_code = *code;
    } else {
      std::optional<int> code = current_range_code(x, c.accept_top);
      if (!code) return ErrorPopup("Error", StrPrintfC("%s MaxCurrent argument '%lf' out of range", func_name, x));
      v.current_code = *code;
    }
  }
  if (reset)
    for (const Cmd& c : op.reset)
      if (send(dc, c, v) != 0) return -1;
  for (const Cmd& c : op.cmds)
    if (send(dc, c, v) != 0) return -1;
  return 0;
}

int read_value(const SingleChanDCInstrument* dc, const Reading& r, double* value) {
  const Values v = values_of(dc);
  if (r.before.fmt && send(dc, r.before, v) != 0) return -1;
  if (GpibQuery(dc->handle, func_name, format_cmd(r.query, v).c_str(), buf, sizeof buf) != 0) return -1;
  if (!gGpib) return 1;
  std::string_view text = buf;
  // Skips the first whitespace-delimited word: "ABC 5.01" is read from " 5.01". A one-word reply
  // leaves nothing, which gives -1.
  if (r.reply == Reply::word_then_number) {
    std::size_t b = 0;
    while (b < text.size() && platform::text::is_space(text[b])) ++b;
    std::size_t e = b;
    while (e < text.size() && !platform::text::is_space(text[e])) ++e;
    text = e > b ? text.substr(e) : std::string_view();
  }
  std::optional<double> x = bus::leading_reading(text);
  if (!x) {
    DebugPrintf("%s no number in the reply '%s'\n", func_name, bus::trimmed(buf).c_str());
    return -1;
  }
  *value = *x * r.per_unit;
  return 0;
}

int pick(const SingleChanDCInstrument* dc, Op Family::*which, const Op** op) {
  if (dc->type == kNone) return 0;
  const Family* f = find_family(dc->type);
  if (!f || !(f->*which).defined) return refuse();
  *op = &(f->*which);
  return 1;
}

int refuse(int result) { return RefuseModel(UnknownModelForm::label_instrument, func_name, 0, result); }

int trace_failure(const std::string& text) {
  FormatInto(buf, text);
  DebugPrintf("%s", buf);
  return -1;
}

int leading_digits(const std::string& text) {
  int n = 0;
  // Stops after 9 digits so n stays within int: "6732A" gives 6732.
  for (std::size_t k = 0; k < text.size() && k < 9 && text[k] >= '0' && text[k] <= '9'; ++k)
    n = n * 10 + (text[k] - '0');
  return n;
}

}  // namespace dcsupply
