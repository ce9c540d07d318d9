// DC-supply readings, compliance, output state and the Keithley settings.
#include <optional>
#include <string>

#include "dcsupply.h"
#include "dcsupply_steps.h"
#include "dcsupply_tables.h"
#include "instrument_steps.h"
#include "text.h"

using dcsupply::Family;
using dcsupply::Reading;

namespace {

const char kParseError[] = "Error parsing Keithley 236 data string query.";

// Traces the unknown-model text for MeasSingleSupply and returns -1.
int cannot_read() {
  return dcsupply::trace_failure(UnknownModelText(UnknownModelForm::instrument, "MeasSingleSupply"));
}

// A reading of the record's family into *out (0 also when nothing was read: out untouched).
int measure(SingleChanDCInstrument* dc, Reading Family::*which, double* out) {
  const Family* f = dcsupply::find_family(dc->type);
  // Returns -2 when the family is unknown or lacks this reading, and leaves it to the caller to
  // report. read_value's 1 (bus off) becomes 0 here.
  if (!f || !(f->*which).defined) return -2;
  double x = 0.0;
  int st = dcsupply::read_value(dc, f->*which, &x);
  if (st < 0) return -1;
  if (st == 0 && out) *out = x;
  return 0;
}

// Only the 236 family's voltage reading has the via_236 reply.
bool reads_236(const SingleChanDCInstrument* dc) {
  const Family* f = dcsupply::find_family(dc->type);
  return f && f->volts.defined && f->volts.reply == dcsupply::Reply::via_236;
}

// The 236's reading: a data string such as "NSDCV+01.0000E+00,NMDCI+1.2345E-03" (source, then
// measure); a current source when it carries "SDCI" and not "SDCV".
int read_236(SingleChanDCInstrument* dc, const Reading& r, double* volts, double* milliamps) {
  if (!gGpib) return 0;
  // One write and one query return both values.
  if (GpibWrite(dc->handle, func_name, r.before.fmt) != 0) return -1;
  if (GpibQuery(dc->handle, func_name, r.query.fmt, buf, sizeof buf) != 0) return -1;
  std::vector<std::string> words = platform::text::words(buf);
  if (words.empty()) return ErrorPopup(func_name, kParseError);
  std::string word = words.front();
  // The source tags are checked before the letters in kDataLetters are blanked, because the
  // blanking removes them.
  const bool current_source = word.find(dcsupply::kCurrentSourceTag) != std::string::npos &&
                              word.find(dcsupply::kVoltageSourceTag) == std::string::npos;
  for (char& c : word)
    if (std::string_view(dcsupply::kDataLetters).find(c) != std::string_view::npos) c = ' ';
  std::size_t used = 0;
  std::optional<double> first = bus::leading_reading(word, &used);
  std::optional<double> second = first ? bus::leading_reading(std::string_view(word).substr(used)) : std::nullopt;
  if (!first || !second) return ErrorPopup(func_name, kParseError);
  // For the example string, first is the 1.0 V source and second the 1.2345E-03 A measured, so
  // volts gets 1.0 and milliamps 1.2345. A current source swaps the roles.
  const double v = current_source ? *second : *first;
  const double ma = (current_source ? *first : *second) * 1000.0;
  if (volts) *volts = v;
  if (milliamps) *milliamps = ma;
  return 0;
}

// The reply's leading integer ("%d"), or nothing.
std::optional<long long> leading_int(std::string_view s) {
  std::size_t k = 0;
  while (k < s.size() && platform::text::is_space(s[k])) ++k;
  std::size_t b = k;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
  std::size_t digits = k;
  while (k < s.size() && k - digits < 18 && s[k] >= '0' && s[k] <= '9') ++k;
  if (k == digits) return std::nullopt;
  return platform::text::parse_int(s.substr(b, k - b));
}

// Whether the reply says the limit has tripped; nothing for a reply that says neither.
std::optional<bool> tripped(const Family& f, const char* reply) {
  std::string_view r = reply;
  if (f.compliance == dcsupply::Compliance::leading_int) {
    std::optional<long long> n = leading_int(r);
    if (!n) return std::nullopt;
    return *n != 0;
  }
  if (r.rfind(dcsupply::kTripped, 0) == 0) return true;
  if (r.rfind(dcsupply::kNotTripped, 0) == 0) return false;
  return std::nullopt;
}

}  // namespace

int MeasSingleSupplyVolts(SingleChanDCInstrument* dc, double* volts) {
  SetFuncName("MeasSingleSupplyVolts:");
  if (dc->type == dcsupply::kNone) return 0;
  // The 236 is read through DCMeasDevice, which reads both values at once; the other value goes to
  // a scratch variable.
  if (reads_236(dc)) {
    double ma = 0.0;
    return DCMeasDevice(dc, volts, &ma, 0, 0);
  }
  int st = measure(dc, &Family::volts, volts);
  // A family without a voltage reading is traced and gives -1.
  return st == -2 ? cannot_read() : st;
}

int MeasSingleSupplyCurrent(SingleChanDCInstrument* dc, double* milliamps) {
  SetFuncName("MeasSingleSupplyCurrent:");
  if (dc->type == dcsupply::kNone) return 0;
  if (reads_236(dc)) {
    double v = 0.0;
    return DCMeasDevice(dc, &v, milliamps, 0, 0);
  }
  int st = measure(dc, &Family::milliamps, milliamps);
  return st == -2 ? cannot_read() : st;
}

// Only the 24xx and 26xx define an ohms reading; for any other family, status is also set to -1.
int MeasSingleSupplyResistance(SingleChanDCInstrument* dc, double* ohms) {
  SetFuncName("MeasSingleSupplyResistance:");
  if (dc->type == dcsupply::kNone) return 0;
  int st = measure(dc, &Family::ohms, ohms);
  if (st == -2) {
    status = -1;
    return cannot_read();
  }
  return st;
}

int DCMeasDevice(SingleChanDCInstrument* dc, double* volts, double* milliamps, short bias_type, short unused) {
  (void)unused;
  SetFuncName("DCMeasDevice:");
  if (bias_type != 0) return dcsupply::trace_failure("DCMeasDevice: illegal 'bias_type'\n");
  if (dc->type == dcsupply::kNone) return 0;
  // Calls read_236 directly rather than the single readings, which call back here for the 236.
  // reads_236 being true guarantees that find_family is not null.
  if (reads_236(dc)) return read_236(dc, dcsupply::find_family(dc->type)->volts, volts, milliamps);
  // Two separate transactions; a failure in either one traces a communication error.
  if (MeasSingleSupplyVolts(dc, volts) != 0 || MeasSingleSupplyCurrent(dc, milliamps) != 0)
    return dcsupply::trace_failure("DCMeasDevice: Error communicating with hardware\n");
  return 0;
}

// Families marked never return 0 without a query, and refused families return -1. For the others,
// -1 comes from a tripped limit or a reply that says neither state.
int CheckForCompliance(SingleChanDCInstrument* dc) {
  SetFuncName("CheckForCompliance:");
  if (dc->type == dcsupply::kNone) return 0;
  const Family* f = dcsupply::find_family(dc->type);
  if (!f) return dcsupply::trace_failure(UnknownModelText(UnknownModelForm::label_instrument, func_name));
  switch (f->compliance) {
    case dcsupply::Compliance::never: return 0;
    case dcsupply::Compliance::refused:
      // No query for the family: the supply cannot be asked, which is no "not tripped".
      return dcsupply::trace_failure(UnknownModelText(UnknownModelForm::label_instrument, func_name));
    case dcsupply::Compliance::leading_int:
    case dcsupply::Compliance::true_prefix: break;
  }
  if (GpibQuery(dc->handle, func_name, f->compliance_query, buf, sizeof buf) != 0) return -1;
  // With the bus off, the reply is not parsed.
  if (!gGpib) return 0;
  std::optional<bool> trip = tripped(*f, buf);
  if (!trip) {
    DebugPrintf("%s no compliance state in the reply '%s'\n", func_name, bus::trimmed(buf).c_str());
    return -1;
  }
  if (*trip) return dcsupply::trace_failure("CheckForCompliance: Overcurrent tripped.\n");
  return 0;
}

int SingleSupplyState(SingleChanDCInstrument* dc, short state) {
  SetFuncName("SingleSupplyState:");
  // Any other state returns -1, with no trace.
  if (state != 0 && state != 1) return -1;
  if (dc->type == dcsupply::kNone) return 0;
  const Family* f = dcsupply::find_family(dc->type);
  if (!f) return dcsupply::trace_failure(UnknownModelText(UnknownModelForm::label_instrument, func_name));
  dcsupply::Values v = dcsupply::values_of(dc);
  v.state = state;
  // Where on and off share one operation (every family but the 26xx and 236), v.state chooses
  // ON/OFF or 1/0 in the command.
  return dcsupply::run(dc, state ? f->output_on : f->output_off, false, v);
}

int PowerOffDevice(SingleChanDCInstrument* dc, short bias_type) {
  SetFuncName("PowerOffDevice:");
  // bias_type must be 0; the call then switches the output off.
  if (bias_type != 0) return dcsupply::trace_failure("PowerOffDevice: illegal 'bias_type'\n");
  if (SingleSupplyState(dc, 0) != 0)
    return dcsupply::trace_failure("PowerOffDevice: Error communicating with hardware\n");
  return 0;
}

namespace {

// A Keithley setting: 0 without traffic for a family that has no such command.
int keithley_setting(const SingleChanDCInstrument* dc, dcsupply::Cmd Family::*which) {
  const Family* f = dcsupply::find_family(dc->type);
  if (!f || !(f->*which).fmt) return 0;
  // The command receives the record's vmax and channel as its values.
  return dcsupply::send(dc, f->*which, dcsupply::values_of(dc));
}

}  // namespace

int SingleSupplySense(SingleChanDCInstrument* dc, int remote) {
  SetFuncName("SingleSupplySense:");
  // Only the 24xx and 26xx have sense commands; others return 0 with no traffic. Any nonzero
  // remote selects remote sense.
  return keithley_setting(dc, remote ? &Family::sense_remote : &Family::sense_local);
}

int TerminalSelection(SingleChanDCInstrument* dc, int selection) {
  SetFuncName("TerminalSelection:");
  // Only the 24xx has terminal commands. Selection 1 is the rear terminals, and any other value
  // the front.
  return keithley_setting(dc, selection == 1 ? &Family::terminals_rear : &Family::terminals_front);
}

// Only the 24xx defines a pulse; others return 0 with no traffic. The delay sent is period minus
// width: width 0.001 with period 0.01 gives 0.009.
int SetupSingleSupplyPulse(SingleChanDCInstrument* dc, double width, double period) {
  SetFuncName("SetupSingleSupplyPulse:");
  const Family* f = dcsupply::find_family(dc->type);
  if (!f || !f->pulse.defined) return 0;
  dcsupply::Values v = dcsupply::values_of(dc);
  v.width = width;
  v.period = period;
  return dcsupply::run(dc, f->pulse, false, v);
}
