// Power-meter set-up, correction frequency and single readings.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "powermeter.h"
#include "powermeter_tables.h"
#include "utility.h"
#include "waitbox.h"

using powermeter::Cmd;
using powermeter::Family;

namespace {

// Sends a list of set-up commands; 0, or -1 at the first failure that counts.
int send_list(PowerMeterInstrument* pm, const std::vector<Cmd>& list, int channel) {
  for (const Cmd& c : list) {
    if (c.set_50mhz) {
      if (SetPMFreq(pm, 50.0, channel) != 0) return -1;
      continue;
    }
    std::string cmd = powermeter::format_cmd(c, channel);
    if (GpibWrite(pm->handle, func_name, cmd.c_str()) != 0 && !c.ignore_failure) return -1;
  }
  return 0;
}

int illegal_channel(const char* form, int channel) { return ErrorPopup("Error", StrPrintf(form, func_name, channel)); }

}  // namespace

int SetUpPowerMeter(PowerMeterInstrument* pm, short channel, int mode, int reset, double mhz) {
  SetFuncName("SetUpPowerMeter:");
  status = 0;
  if (pm->type == 0) return 0;
  const Family* f = powermeter::find_family(pm->type);
  if (!f) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  if (reset) {
    int panel = 0;
    WaitMessageLibGpib(&panel, "Wait for Power Meter reset to complete...", 1);
    int st = GpibWrite(pm->handle, func_name, "*RST");
    Delay(2.0);
    WaitMessageLibGpib(&panel, "", 0);
    if (st != 0) return -1;
  }
  if (channel < 1 || channel > f->setup_channels) return illegal_channel("%s - Illegal channel value '%d'\n", channel);

  if (send_list(pm, f->first, channel) != 0) return -1;
  if (mode == 1 && send_list(pm, f->mode1, channel) != 0) return -1;
  if (mode == 2 && send_list(pm, f->mode2, channel) != 0) return -1;
  if (send_list(pm, f->after, channel) != 0) return -1;
  if (mode == 2 && send_list(pm, f->after_mode2, channel) != 0) return -1;
  return SetPMFreq(pm, mhz, channel) != 0 ? -1 : 0;
}

int SetPMFreq(PowerMeterInstrument* pm, double mhz, int channel) {
  SetFuncName("SetPMFreq:");
  if (pm->type == 0) return 0;
  const Family* f = powermeter::find_family(pm->type);
  if (!f) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  // The channel indexes the record's limits, so it must name one of them even where the
  // command does not carry it.
  const int highest = f->freq_channel_checked ? 2 : 4;
  if (channel < 1 || channel > highest) return ErrorPopup("Error", StrPrintf("%s Illegal channel value\n", func_name));
  std::string cmd = powermeter::format_freq(f->freq, channel, mhz);
  FormatInto(cmd_string, cmd);
  if (!gGpib) return 0;
  if (!(mhz <= pm->fmax[channel]))
    ErrorPopup("Error", StrPrintf("%s %.3fMHz frequency out of power sensor range of %.1f.\n", func_name, mhz,
                                  pm->fmax[channel]));
  if (mhz < pm->fmin[channel])
    ErrorPopup("Error", StrPrintf("%s %.3fMHz frequency out of power sensor range of %.1f.\n", func_name, mhz,
                                  pm->fmin[channel]));
  return GpibWrite(pm->handle, func_name, cmd.c_str()) != 0 ? -1 : 0;
}

int MeasurePM(PowerMeterInstrument* pm, double* dbm, int channel) {
  SetFuncName("MeasurePM:");
  if (!gGpib) {
    if (dbm) *dbm = 0.0;
    return 0;
  }
  if (pm->type == 0) return 0;
  const Family* f = powermeter::find_family(pm->type);
  if (!f) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  if (f->measure_channels > 0 && (channel < 1 || channel > f->measure_channels))
    return ErrorPopup("Error", StrPrintf("%s Illegal channel value\n", func_name));
  if (f->measure_pre.fmt) {
    std::string pre = powermeter::format_cmd(f->measure_pre, channel);
    if (GpibWrite(pm->handle, func_name, pre.c_str()) != 0) return -1;
    if (f->measure_wait_s > 0.0) Delay(f->measure_wait_s);
  }
  std::string query = powermeter::format_cmd(f->measure_query, channel);
  if (GpibQuery(pm->handle, func_name, query.c_str(), buf, sizeof buf) != 0) return -1;
  double value = 0.0;
  int state = 0;
  bool ok = f->measure_status_first ? std::sscanf(buf, "%i,%lf", &state, &value) == 2
                                    : std::sscanf(buf, "%lf", &value) == 1;
  // A reply without a reading is a failed measurement, never a reading of 0 dBm.
  if (!ok || !std::isfinite(value)) {
    std::string reply = buf;
    while (!reply.empty() && (reply.back() == ' ' || reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    return ErrorPopup("Error", StrPrintf("%s no reading in the power meter's reply '%s'\n", func_name, reply.c_str()));
  }
  if (dbm) *dbm = value;
  return 0;
}

int QueryPMFreq(PowerMeterInstrument* pm, double mhz, short channel) {
  SetFuncName("QueryPMFreq:");
  status = 0;
  if (pm->type == 0) return 0;
  const Family* f = powermeter::find_family(pm->type);
  if (!f) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  if (!f->freq_query.fmt) return 1;
  if (channel < 1 || channel > f->freq_query_channels)
    return illegal_channel("%s - Illegal channel value '%d'\n", channel);
  char reply[300];
  std::string q = powermeter::format_cmd(f->freq_query, channel);
  if (GpibQuery(pm->handle, func_name, q.c_str(), reply, sizeof reply) != 0) return -1;
  double value = 0.0;
  if (std::sscanf(reply, "%lf", &value) != 1 || !std::isfinite(value)) {
    if (!gGpib) return -1;
    return ErrorPopup("Error", StrPrintf("%s no frequency in the power meter's reply\n", func_name));
  }
  // Compared in the meter's own unit.
  if (std::fabs(value - mhz * f->freq_reply_per_mhz) > f->freq_tolerance) {
    DebugPrintf("%s freq set to %.2f MHz\n", func_name, value);
    return 1;
  }
  return 0;
}

int SetPMSpeed(PowerMeterInstrument* pm, int fast) {
  SetFuncName("SetPMSpeed:");
  if (pm->type == 0) return 0;
  if (!powermeter::find_family(pm->type)) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  if (pm->type != 1000) return 0;  // only the NRP has a speed setting
  return GpibWrite(pm->handle, func_name, fast ? "SYST:SPE FAST" : "SYST:SPE NORM") != 0 ? -1 : 0;
}

int SetPMRange(PowerMeterInstrument* pm, short channel, int range) {
  SetFuncName("SetPMRange:");
  status = 0;
  FormatInto(cmd_string, StrPrintf("SENS%d:POW:AC:RANG %d", channel, range));
  return GpibWrite(pm->handle, func_name, cmd_string) != 0 ? -1 : 0;
}
