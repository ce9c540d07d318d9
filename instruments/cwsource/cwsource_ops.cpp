// CW-source operations: reset, frequency, power, output state, read-backs and the external pad.
#include <cmath>
#include <cstdio>
#include <string>

#include "cwsource.h"
#include "cwsource_steps.h"
#include "cwsource_tables.h"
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
// failed query or (with an "Error" popup) for a reply without a number; with the bus switched
// off the blank reply gives 1: nothing was read.
int read_back(const CWSourceInstrument* src, const Family& f, cwsource::Op op, double* value) {
  char reply[300];
  if (GpibQuery(src->handle, func_name, f.cmd[op].fmt, reply, sizeof reply) != 0) return -1;
  double v = 0.0;
  if (std::sscanf(reply, "%lf", &v) != 1 || !std::isfinite(v)) {
    if (!gGpib) return 1;
    return ErrorPopup("Error", StrPrintf("%s no number in the RF source's reply '%s'\n", func_name,
                                         platform::text::trim(reply).c_str()));
  }
  *value = v;
  return 0;
}

double to_mhz(const Family& f, double reply) { return reply / f.freq_reply_per_mhz; }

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
    warning(StrPrintf("%s RF source at address '%d' cannot be set to '%.2f' Mhz\n", func_name, src->address, mhz));
    return -1;
  }
  const cwsource::Command& c = f->cmd[cwsource::op_freq];
  FormatInto(cmd_string, StrPrintf(c.fmt, mhz));
  return send(src, c, cmd_string);
}

int SetCWPower(CWSourceInstrument* src, double dbm) {
  if (src->type == kNoSource) return 0;
  SetFuncName("SetCWPower:");
  DebugPrintf("%s attempt to set to %.2f dbm\n", func_name, dbm);
  const Family* f = family_or_popup(src);
  if (!f) return -1;
  // A level that is no number cannot be limited: refused like an unreachable one.
  if (!std::isfinite(dbm))
    return ErrorPopup("Error",
                      StrPrintf("%s RF source at address '%d' cannot be set to '%.2f' db\n", func_name, src->address, dbm));
  double level = dbm;
  if (dbm > src->pmax) {
    warning(StrPrintf("%s RF source at address '%d' cannot be set to '%.2f' db\n"
                      "RF source may not have enough power for this application",
                      func_name, src->address, dbm));
    level = src->pmax;
  } else if (dbm < src->pmin) {
    warning(StrPrintf("%s RF source at address '%d' cannot be set to '%.2f' db\n"
                      "RF source may not have enough range for this application\n"
                      "setting power to pmin = '%.2f'\n",
                      func_name, src->address, dbm, src->pmin));
    level = src->pmin;
  }
  const cwsource::Command& c = f->cmd[cwsource::op_power];
  FormatInto(cmd_string, StrPrintf(c.fmt, level));
  return send(src, c, cmd_string);
}

int QueryCWFreq(CWSourceInstrument* src, double mhz) {
  if (!gGpib) return 0;
  SetFuncName("QueryCWFreq:");
  status = 0;
  if (src->type == kNoSource) return 0;
  const Family* f = family_or_popup(src);
  if (!f) return -1;
  double v = 0.0;
  int st = read_back(src, *f, cwsource::op_freq_query, &v);
  if (st != 0) return -1;
  v = to_mhz(*f, v);
  if (std::fabs(v - mhz) > kTolerance) {
    DebugPrintf("%s CW set to %.2f MHz\n", func_name, v);
    return 1;
  }
  return 0;
}

int QueryCWPower(CWSourceInstrument* src, double dbm) {
  if (!gGpib) return 0;
  SetFuncName("QueryCWPower:");
  status = 0;
  if (src->type == kNoSource) return 0;
  const Family* f = family_or_popup(src);
  if (!f) return -1;
  double v = 0.0;
  if (read_back(src, *f, cwsource::op_power_query, &v) != 0) return -1;
  if (std::fabs(v - dbm) > kTolerance) {
    DebugPrintf("%s Power set to %.2f db\n", func_name, v);
    return 1;
  }
  return 0;
}

int QueryActualCWFreq(CWSourceInstrument* src, double* mhz) {
  SetFuncName("QueryActualCWFreq:");
  status = 0;
  if (src->type == kNoSource) return 0;
  const Family* f = family_or_popup(src);
  if (!f) return -1;
  double v = 0.0;
  int st = read_back(src, *f, cwsource::op_freq_query, &v);
  if (st < 0) return -1;
  // With the bus off nothing was read: 0.0 MHz, as the source would have said nothing.
  if (mhz) *mhz = st == 0 ? to_mhz(*f, v) : 0.0;
  return 0;
}

int QueryActualCWPower(CWSourceInstrument* src, double* dbm) {
  SetFuncName("QueryActualCWPower:");
  status = 0;
  if (src->type == kNoSource) return 0;
  const Family* f = family_or_popup(src);
  if (!f) return -1;
  double v = 0.0;
  int st = read_back(src, *f, cwsource::op_power_query, &v);
  if (st < 0) return -1;
  if (st == 0 && dbm) *dbm = v;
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
