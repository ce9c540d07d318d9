// Power-meter high-speed set-up and fetch, the speed check, and the buffered and triggered mode.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "instrument_steps.h"
#include "powermeter.h"
#include "powermeter_steps.h"
#include "powermeter_tables.h"
#include "text.h"
#include "utility.h"

using powermeter::Family;
using powermeter::kNoMeter;

namespace {

constexpr double kHsResetWaitS = 5.0;
constexpr double kBufferedResetWaitS = 4.0;

// The row of a meter with the buffered mode, or nullptr.
const Family* buffered_family(const PowerMeterInstrument* pm) {
  const Family* f = powermeter::find_family(pm->type);
  return f && f->buffered.supported ? f : nullptr;
}

// The buffered mode's channels: those the record counts, four at most.
bool buffer_channel_ok(const PowerMeterInstrument* pm, int channel) {
  return channel >= 1 && channel <= pm->channels && channel <= 4;
}

int no_trigger() {
  return ErrorPopup("Error", StrPrintfC("%s - Power meter does not accept trigger commnad\n", func_name));
}

// The whole reply of a query, however long (the fetch of a large buffer): read in pieces until
// a piece ends the reply (shorter than asked, or ending in a line feed). At most `limit` bytes.
int query_all(PowerMeterInstrument* pm, const char* command, std::size_t limit, std::string* reply) {
  reply->clear();
  if (GpibWrite(pm->handle, func_name, command) != 0) return -1;
  std::vector<char> piece(4096);
  while (true) {
    int count = 0;
    if (GpibReadBinChar(pm->handle, func_name, piece.data(), static_cast<int>(piece.size()), &count) < 0) return -1;
    if (count <= 0) break;
    reply->append(piece.data(), static_cast<std::size_t>(count));
    if (static_cast<std::size_t>(count) < piece.size() || reply->back() == '\n') break;
    if (reply->size() > limit) return -2;
  }
  return 0;
}

}  // namespace

int SetUpPowerMeterHS(PowerMeterInstrument* pm, short channel, int mode, int reset, double mhz) {
  SetFuncName("SetUpPowerMeterHS:");
  status = 0;
  if (pm->type == kNoMeter) return 0;
  const Family* f = powermeter::family_or_popup(pm);
  if (!f) return -1;
  return powermeter::run_setup(pm, *f, f->hs_setup, channel, mode, reset, kHsResetWaitS, mhz);
}

int MeasurePMHS(PowerMeterInstrument* pm, double* dbm, int channel) {
  SetFuncName("MeasurePMHS:");
  const Family* f = powermeter::find_family(pm->type);
  if (!f) return 0;  // no meter, and codes without a row
  return powermeter::take_reading(pm, *f, f->fetch, channel, dbm);
}

int QueryPowerMeterHSMode(PowerMeterInstrument* pm, short channel, int speed) {
  SetFuncName("QueryPowerMeterHSMode:");
  status = 0;
  const Family* f = powermeter::find_family(pm->type);
  if (!f || !f->speed.query.fmt) return 0;  // no speed setting
  if (!powermeter::channel_ok(*f, f->speed.query_channels, channel)) return powermeter::illegal_channel(channel);
  std::string query = powermeter::format_cmd(f->speed.query, channel);
  GpibQuery(pm->handle, func_name, query.c_str(), buf, sizeof buf);
  int value = 0;
  if (std::sscanf(buf, "%d", &value) != 1) return gGpib ? -1 : 0;
  return value != speed ? -1 : 0;
}

int SetUpPowerMeterHSRohde(PowerMeterInstrument* pm, int reset) {
  SetFuncName("SetUpPowerMeterHSRohde:");
  status = 0;
  if (pm->type == kNoMeter) return 0;
  if (reset && powermeter::reset_with_box(pm, kBufferedResetWaitS) != 0) return -1;
  const Family* f = buffered_family(pm);
  return f ? powermeter::send_list(pm, f->buffered.setup, 0) : 0;
}

int ResetPowerMeterRohde(PowerMeterInstrument* pm) {
  SetFuncName("ResetPowerMeterRohde:");
  status = 0;
  if (pm->type == kNoMeter) return 0;
  // Interface clear and device clear reach the meter whatever the bus switch says.
  viGpibSendIFC(pm->handle);
  viClear(pm->handle);
  status = GpibWrite(pm->handle, func_name, "*RST");
  return 0;
}

int SetUpPowerMeterTrigBuffMode(PowerMeterInstrument* pm) {
  SetFuncName("SetUpPowerMeterTrigBuffMode:");
  status = 0;
  const Family* f = buffered_family(pm);
  return f ? powermeter::send_list(pm, f->buffered.ext_trigger, 0) : 0;
}

int SetUpPowerMeterInternalTrigBuffMode(PowerMeterInstrument* pm) {
  SetFuncName("SetUpPowerMeterInternalTrigBuffMode:");
  status = 0;
  const Family* f = buffered_family(pm);
  return f ? powermeter::send_list(pm, f->buffered.bus_trigger, 0) : 0;
}

int SetUpPowerMeterChanBuff(PowerMeterInstrument* pm, short channel, double mhz, int size) {
  SetFuncName("SetUpPowerMeterChanBuff:");
  status = 0;
  if (pm->type == kNoMeter) return 0;
  if (const Family* f = buffered_family(pm)) {
    if (!buffer_channel_ok(pm, channel)) return powermeter::illegal_channel(channel);
    if (powermeter::send_list(pm, f->buffered.channel, channel, size) != 0) return -1;
  }
  return SetPMFreq(pm, mhz, channel) != 0 ? -1 : 0;
}

int ArmPowerMeterTrig(PowerMeterInstrument* pm) {
  SetFuncName("ArmPowerMeterTrig:");
  status = 0;
  if (pm->type == kNoMeter) return 0;
  const Family* f = buffered_family(pm);
  return f ? powermeter::send_list(pm, f->buffered.arm, 0) : no_trigger();
}

int TrigPowerMeterInternal(PowerMeterInstrument* pm) {
  SetFuncName("TrigPowerMeterInternal:");
  status = 0;
  if (pm->type == kNoMeter) return 0;
  const Family* f = buffered_family(pm);
  return f ? powermeter::send_list(pm, f->buffered.trigger, 0) : no_trigger();
}

int GetPowerMeterBuffer(PowerMeterInstrument* pm, short channel, int count, double* values) {
  SetFuncName("GetPowerMeterBuffer:");
  status = 0;
  const Family* f = buffered_family(pm);
  if (!f) return 0;
  if (!buffer_channel_ok(pm, channel)) return powermeter::illegal_channel(channel);
  if (count < 0) count = 0;
  if (count > 0 && !values) return ErrorPopup("Error", StrPrintfC("%s no room for the readings\n", func_name));

  // Each reading takes a few tens of characters; a reply far beyond that is not a buffer.
  const std::size_t limit = 65536 + static_cast<std::size_t>(count) * 64;
  std::string reply;
  const double start = Timer();
  int st = query_all(pm, powermeter::format_cmd(f->buffered.fetch, channel).c_str(), limit, &reply);
  DebugPrintf("GetPowerMeterBuffer: fetch time = %.4f sec\n", Timer() - start);
  if (st == -1) return -1;
  if (st == -2) return ErrorPopup("Error", StrPrintfC("%s the power meter's reply has no end\n", func_name));
  if (!gGpib) return 0;

  // The readings, comma-separated; an empty reply holds none.
  const std::string text = powermeter::without_line_ends(reply);
  const std::vector<std::string> fields = text.empty() ? std::vector<std::string>{} : platform::text::split(text, ',');
  if (static_cast<int>(fields.size()) < count)
    return ErrorPopup("Error", StrPrintfC("%s the power meter returned %d readings, %d expected\n", func_name,
                                          static_cast<int>(fields.size()), count));
  for (int k = 0; k < count; ++k) {
    const std::string& field = fields[static_cast<std::size_t>(k)];
    std::size_t used = 0;
    // SCPI's not-a-number or an infinity is no reading either.
    const std::optional<double> v = bus::leading_reading(field, &used);
    if (!v || field.find_first_not_of(" \t", used) != std::string::npos)
      return ErrorPopup("Error", StrPrintfC("%s reading %d of the power meter's reply is no number: '%s'\n", func_name,
                                            k + 1, field.c_str()));
    values[k] = *v;
  }
  return 0;
}
