// CW-source operations: reset, frequency, power, output state, read-backs and the external pad.
#include <cmath>
#include <cstdio>
#include <string>

#include "cwsource.h"
#include "cwsource_steps.h"
#include "cwsource_tables.h"
#include "instrument_steps.h"
#include "text.h"
#include "userint.h"
#include "utility.h"

using cwsource::Family;
using cwsource::family_or_popup;
using cwsource::kNoSource;
using cwsource::send;

namespace {

constexpr double kTolerance = 0.1;  // MHz or dB

// Queries the read-back of an operation and scans its number. 0 with the value, -1 after a
// failed query or (with an "Error" popup) for a reply without a number (SCPI's not-a-number and
// infinities are none); with the bus switched off the blank reply gives 1: nothing was read.
int read_back(const CWSourceInstrument* src, const Family& f, cwsource::Op op, double* value) {
  char reply[300];
  if (GpibQuery(src->handle, func_name, f.cmd[op].fmt, reply, sizeof reply) != 0) return -1;
  const std::optional<double> v = bus::leading_reading(reply);
  if (!v) {
    if (!gGpib) return 1;
    return ErrorPopup("Error", StrPrintfC("%s no number in the RF source's reply '%s'\n", func_name,
                                          platform::text::trim(reply).c_str()));
  }
  *value = *v;
  return 0;
}

double to_mhz(const Family& f, double reply) { return reply / f.freq_reply_per_mhz; }

// What a read-back query got.
enum class Got { no_source, failed, nothing, value };

// The read-back of `op` (op_freq_query in MHz, op_power_query in dB) for the running operation:
// status cleared; nothing asked without a source; `nothing` when the bus is off (no number read).
Got read_setting(CWSourceInstrument* src, cwsource::Op op, double* value) {
  status = 0;
  if (src->type == kNoSource) return Got::no_source;
  const Family* f = family_or_popup(src);
  if (!f) return Got::failed;
  double v = 0.0;
  const int st = read_back(src, *f, op, &v);
  if (st < 0) return Got::failed;
  if (st > 0) return Got::nothing;
  *value = op == cwsource::op_freq_query ? to_mhz(*f, v) : v;
  return Got::value;
}

// Compares the read-back of `op` with what was set: 0 within the tolerance (or without a
// source), 1 otherwise ("<label> <what> set to <value> <unit>" with debug on), -1 after a failure.
int check_setting(CWSourceInstrument* src, cwsource::Op op, double expected, const char* what, const char* unit) {
  double v = 0.0;
  const Got got = read_setting(src, op, &v);
  if (got == Got::no_source) return 0;
  if (got != Got::value) return -1;
  if (std::fabs(v - expected) > kTolerance) {
    DebugPrintf("%s %s set to %.2f %s\n", func_name, what, v, unit);
    return 1;
  }
  return 0;
}

// Formats a command of the row with its one value into cmd_string and sends it.
int send_value(CWSourceInstrument* src, const cwsource::Command& c, double value) {
  if (FormatCommand(StrPrintfC(c.fmt, value)) != 0) return -1;
  return send(src, c, cmd_string);
}

// A "Warning" popup (the operation goes on or refuses quietly); printed too with debug on.
void warning(const std::string& text) {
  if (debug) std::fputs(text.c_str(), stdout);
  MessagePopup("Warning", text.c_str());
}

}  // namespace

int VerifyCWSource(double mhz, CWSourceInstrument src) {
  DebugPrintf("VerifyCWSource: freq = %.2f  source fmin = %.2f  fmax = %.2f\n", mhz, src.fmin, src.fmax);
  if (src.type == kNoSource) return 0;
  return mhz >= src.fmin && mhz <= src.fmax ? 0 : -1;
}

int SetCWMode(CWSourceInstrument* src) {
  SetFuncName("SetCWMode:");
  if (src->type == kNoSource) return 0;
  const Family* f = family_or_popup(src);
  if (!f) return -1;
  if (send(src, f->cmd[cwsource::op_reset]) != 0) return -1;
  if (f->cmd[cwsource::op_mode].fmt && send(src, f->cmd[cwsource::op_mode]) != 0) return -1;
  return 0;
}

int SetCWFreq(CWSourceInstrument* src, double mhz) {
  if (src->type == kNoSource) return 0;
  SetFuncName("SetCWFreq:");
  DebugPrintf("%s attempt to set to %.2f MHz\n", func_name, mhz);
  const Family* f = family_or_popup(src);
  if (!f) return -1;
  if (!(mhz >= src->fmin && mhz <= src->fmax)) {
    warning(StrPrintfC("%s RF source at address '%d' cannot be set to '%.2f' Mhz\n", func_name, src->address, mhz));
    return -1;
  }
  return send_value(src, f->cmd[cwsource::op_freq], mhz);
}

int SetCWPower(CWSourceInstrument* src, double dbm) {
  if (src->type == kNoSource) return 0;
  SetFuncName("SetCWPower:");
  DebugPrintf("%s attempt to set to %.2f dbm\n", func_name, dbm);
  const Family* f = family_or_popup(src);
  if (!f) return -1;
  // A level that is no number cannot be limited: refused like an unreachable one.
  if (!std::isfinite(dbm))
    return ErrorPopup(
        "Error", StrPrintfC("%s RF source at address '%d' cannot be set to '%.2f' db\n", func_name, src->address, dbm));
  double level = dbm;
  if (dbm > src->pmax) {
    warning(
        StrPrintfC("%s RF source at address '%d' cannot be set to '%.2f' db\n"
                   "RF source may not have enough power for this application",
                   func_name, src->address, dbm));
    level = src->pmax;
  } else if (dbm < src->pmin) {
    warning(
        StrPrintfC("%s RF source at address '%d' cannot be set to '%.2f' db\n"
                   "RF source may not have enough range for this application\n"
                   "setting power to pmin = '%.2f'\n",
                   func_name, src->address, dbm, src->pmin));
    level = src->pmin;
  }
  return send_value(src, f->cmd[cwsource::op_power], level);
}

int QueryCWFreq(CWSourceInstrument* src, double mhz) {
  if (!gGpib) return 0;
  SetFuncName("QueryCWFreq:");
  return check_setting(src, cwsource::op_freq_query, mhz, "CW", "MHz");
}

int QueryCWPower(CWSourceInstrument* src, double dbm) {
  if (!gGpib) return 0;
  SetFuncName("QueryCWPower:");
  return check_setting(src, cwsource::op_power_query, dbm, "Power", "db");
}

int QueryActualCWFreq(CWSourceInstrument* src, double* mhz) {
  SetFuncName("QueryActualCWFreq:");
  double v = 0.0;
  const Got got = read_setting(src, cwsource::op_freq_query, &v);
  if (got == Got::failed) return -1;
  // With the bus off nothing was read: 0.0 MHz, as the source would have said nothing.
  if (got != Got::no_source && mhz) *mhz = got == Got::value ? v : 0.0;
  return 0;
}

int QueryActualCWPower(CWSourceInstrument* src, double* dbm) {
  SetFuncName("QueryActualCWPower:");
  double v = 0.0;
  const Got got = read_setting(src, cwsource::op_power_query, &v);
  if (got == Got::failed) return -1;
  if (got == Got::value && dbm) *dbm = v;
  return 0;
}

int CWState(CWSourceInstrument* src, int on) {
  SetFuncName("CWState:");
  if (src->type == kNoSource) return 0;
  const Family* f = family_or_popup(src);
  if (!f) return -1;
  const cwsource::Command& c = f->cmd[on ? cwsource::op_on : cwsource::op_off];
  return send(src, c);
}

int GetSourcePad(CWSourceInstrument* src, double* db) {
  SetFuncName("GetSourcePad:");
  const Family* f = cwsource::find_family(src->type);
  if (!f || !f->has_pad) return UnknownModel(UnknownModelForm::label_libgpib, func_name);
  if (db) *db = f->pad_db;
  return 0;
}
