// Power-meter set-up, correction frequency and single readings.
#include <cmath>
#include <cstdio>
#include <string>

#include "instrument_steps.h"
#include "powermeter.h"
#include "powermeter_steps.h"
#include "powermeter_tables.h"
#include "text.h"
#include "utility.h"

using powermeter::Family;
using powermeter::kNoMeter;

namespace {
// Seconds the reset wait box stays up after *RST.
constexpr double kResetWaitS = 2.0;
}  // namespace

// status is cleared first. run_setup runs the family's setup lists (not hs_setup) and ends by
// setting mhz.
int SetUpPowerMeter(PowerMeterInstrument* pm, short channel, int mode, int reset, double mhz) {
  SetFuncName("SetUpPowerMeter:");
  status = 0;
  if (pm->type == kNoMeter) return 0;
  const Family* f = powermeter::family_or_popup(pm);
  if (!f) return -1;
  return powermeter::run_setup(pm, *f, f->setup, channel, mode, reset, kResetWaitS, mhz);
}

int SetPMFreq(PowerMeterInstrument* pm, double mhz, int channel) {
  SetFuncName("SetPMFreq:");
  if (pm->type == kNoMeter) return 0;
  const Family* f = powermeter::family_or_popup(pm);
  if (!f) return -1;
  // The channel indexes the record's limits, so it must name one of them even where the
  // command does not carry it.
  if (!powermeter::channel_ok(*f, f->freq.channels, channel) || channel > 4) return powermeter::illegal_channel();
  // The text comes from the row, so the e4419 row at 50 MHz on channel 1 gives "SENS1:FREQ
  // 50.000000MHZ". With the bus off it is built, but nothing is checked or written.
  if (FormatCommand(powermeter::format_freq(f->freq, channel, mhz)) != 0) return -1;
  if (!gGpib) return 0;
  // Out-of-range frequencies only warn, and the write still happens; the negated test also warns
  // for a NaN mhz. Example: fmax 6000 and 8000 MHz gives the popup, then the command.
  if (!(mhz <= pm->fmax[channel]))
    ErrorPopup("Error", StrPrintfC("%s %.3fMHz frequency out of power sensor range of %.1f.\n", func_name, mhz,
                                   pm->fmax[channel]));
  if (mhz < pm->fmin[channel])
    ErrorPopup("Error", StrPrintfC("%s %.3fMHz frequency out of power sensor range of %.1f.\n", func_name, mhz,
                                   pm->fmin[channel]));
  return GpibWrite(pm->handle, func_name, cmd_string) != 0 ? -1 : 0;
}

int MeasurePM(PowerMeterInstrument* pm, double* dbm, int channel) {
  SetFuncName("MeasurePM:");
  // The bus check comes before the type check, so with the bus off even kNoMeter reports 0.0. With
  // kNoMeter and the bus on, dbm is not written.
  if (!gGpib) {
    if (dbm) *dbm = 0.0;
    return 0;
  }
  if (pm->type == kNoMeter) return 0;
  const Family* f = powermeter::family_or_popup(pm);
  if (!f) return -1;
  return powermeter::take_reading(pm, *f, f->measure, channel, dbm);
}

int QueryPMFreq(PowerMeterInstrument* pm, double mhz, short channel) {
  SetFuncName("QueryPMFreq:");
  status = 0;
  if (pm->type == kNoMeter) return 0;
  const Family* f = powermeter::family_or_popup(pm);
  if (!f) return -1;
  const powermeter::FreqQuery& q = f->freq_query;
  // 1 means not confirmed. That covers families without a frequency query (the gt8652 row) and
  // replies away from mhz. Example: the e4419 row at 50 MHz expects 5e7 within 0.1.
  if (!q.query.fmt) return 1;
  if (!powermeter::channel_ok(*f, q.channels, channel)) return powermeter::illegal_channel(channel);
  char reply[300];
  std::string cmd = powermeter::format_cmd(q.query, channel);
  if (GpibQuery(pm->handle, func_name, cmd.c_str(), reply, sizeof reply) != 0) return -1;
  if (!gGpib) return 0;  // nothing was asked: success, as every operation reports with the bus off
  const std::optional<double> read = bus::leading_reading(reply);
  if (!read) return ErrorPopup("Error", StrPrintfC("%s no frequency in the power meter's reply\n", func_name));
  const double value = *read;
  // Compared in the meter's own unit.
  if (std::fabs(value - mhz * q.reply_per_mhz) > q.tolerance) {
    DebugPrintf("%s freq set to %.2f MHz\n", func_name, value);
    return 1;
  }
  return 0;
}

int SetPMSpeed(PowerMeterInstrument* pm, int fast) {
  SetFuncName("SetPMSpeed:");
  if (pm->type == kNoMeter) return 0;
  const Family* f = powermeter::family_or_popup(pm);
  if (!f) return -1;
  // Only families with a fast command (the nrp row) send anything; the others succeed.
  if (!f->speed.fast) return 0;
  return GpibWrite(pm->handle, func_name, fast ? f->speed.fast : f->speed.normal) != 0 ? -1 : 0;
}

// There is no type or family check, so this SCPI text goes to the handle for any meter type,
// kNoMeter included.
int SetPMRange(PowerMeterInstrument* pm, short channel, int range) {
  SetFuncName("SetPMRange:");
  status = 0;
  FormatInto(cmd_string, StrPrintfC("SENS%d:POW:AC:RANG %d", channel, range));
  return GpibWrite(pm->handle, func_name, cmd_string) != 0 ? -1 : 0;
}
