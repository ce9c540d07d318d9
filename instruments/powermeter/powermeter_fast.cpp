// Power-meter high-speed set-up and fetch, the speed check, and the NRP's buffered and
// triggered mode.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "powermeter.h"
#include "powermeter_tables.h"
#include "utility.h"
#include "waitbox.h"

using powermeter::Arg;
using powermeter::Cmd;

namespace {

constexpr Cmd set50{nullptr, Arg::none, false, true};

// The high-speed set-up of a family: the commands before the mode's, of mode 1 and mode 2, and
// after them (always, and for mode 2).
struct HsSetup {
  std::vector<int> types;
  int channels;
  std::vector<Cmd> first, mode1, mode2, after, after_mode2;
};

const std::vector<HsSetup>& hs_setups() {
  static const std::vector<HsSetup> t = {
      {{4418}, 2, {{"INIT:CONT ON"}}, {{"SENS:SPE 200"}}, {{"OUTP:ROSC:STAT 0"}, set50}, {}, {}},
      {{4417, 4419, 1912},
       2,
       {},
       {{"SENS%d:SPE 200", Arg::number}},
       {},
       {{"INIT%d:CONT ON", Arg::number}},
       {{"OUTP:ROSC:STAT 0"}, set50}},
      {{1000}, 4, {{"INIT:ALL:CONT ON", Arg::none, true}, {"SENS%d:AVER:STAT OFF", Arg::number, true}}, {}, {}, {}, {}},
      {{8652}, 2, {}, {{"%cE FM 0 EN", Arg::letter}}, {{"OC0"}, set50}, {}, {}},
      {{2438},
       2,
       {{"CHCFG 1,A"}, {"CHCFG 2,B"}, {"OFFTYP %c, OFF", Arg::letter}},
       {{"AVG %c, OFF, RPT, 8", Arg::letter}, {"TR0"}, {"DISP OFF"}},
       {{"AVG %c, RPT, 16", Arg::letter}, {"TR0"}, set50},
       {},
       {}},
      {{4532},
       2,
       {},
       {{"SENS%i:FILT:TIM 0.01", Arg::number}},
       {{"SENS%i:FILT:TIM 0.05", Arg::number}, set50},
       {{"INIT%d:CONT ON", Arg::number, true}},
       {{"OUTP:INT:SIGNAL OFF"}, set50}},
  };
  return t;
}

const HsSetup* find_hs(int type) {
  for (const HsSetup& s : hs_setups())
    for (int t : s.types)
      if (t == type) return &s;
  return nullptr;
}

// The high-speed fetch: channels accepted (0: any), a command before the query, the query, and
// whether the reply leads with a status number.
struct HsFetch {
  int type;
  int channels;
  Cmd pre;
  Cmd query;
  bool status_first;
};

const HsFetch* find_fetch(int type) {
  static const std::vector<HsFetch> t = {
      {4417, 2, {}, {"FETC%d:POW:AC?", Arg::number}, false},
      {4418, 0, {}, {"FETC?"}, false},
      {4419, 2, {}, {"FETC%d?", Arg::number}, false},
      {1912, 2, {}, {"FETC%d?", Arg::number}, false},
      {1000, 4, {}, {"FETC%d?", Arg::number}, false},
      {8652, 2, {"%cP", Arg::letter}, {"TR3"}, false},
      {2438, 2, {}, {"TR1 %d", Arg::number}, false},
      {4532, 2, {}, {"FETC%d:CW:POW?", Arg::number}, true},
  };
  for (const HsFetch& f : t)
    if (f.type == type) return &f;
  return nullptr;
}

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

// Writes whose failure the bus layer has shown and the operation goes past.
void write_all(PowerMeterInstrument* pm, const std::vector<std::string>& cmds) {
  for (const std::string& c : cmds) GpibWrite(pm->handle, func_name, c.c_str());
}

int illegal_channel(int channel) {
  return ErrorPopup("Error", StrPrintf("%s - Illegal channel value '%d'\n", func_name, channel));
}

int reset_with_box(PowerMeterInstrument* pm, double wait_s) {
  int panel = 0;
  WaitMessageLibGpib(&panel, "Wait for Power Meter reset to complete...", 1);
  int st = GpibWrite(pm->handle, func_name, "*RST");
  Delay(wait_s);
  WaitMessageLibGpib(&panel, "", 0);
  return st != 0 ? -1 : 0;
}

std::string without_line_ends(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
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
  if (pm->type == 0) return 0;
  const HsSetup* s = find_hs(pm->type);
  if (!s) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  if (reset && reset_with_box(pm, 5.0) != 0) return -1;
  if (channel < 1 || channel > s->channels) return illegal_channel(channel);
  if (send_list(pm, s->first, channel) != 0) return -1;
  if (mode == 1 && send_list(pm, s->mode1, channel) != 0) return -1;
  if (mode == 2 && send_list(pm, s->mode2, channel) != 0) return -1;
  if (send_list(pm, s->after, channel) != 0) return -1;
  if (mode == 2 && send_list(pm, s->after_mode2, channel) != 0) return -1;
  return SetPMFreq(pm, mhz, channel) != 0 ? -1 : 0;
}

int MeasurePMHS(PowerMeterInstrument* pm, double* dbm, int channel) {
  SetFuncName("MeasurePMHS:");
  const HsFetch* f = find_fetch(pm->type);
  if (!f) return 0;  // type 0 and codes without a fetch
  if (f->channels > 0 && (channel < 1 || channel > f->channels))
    return ErrorPopup("Error", StrPrintf("%s Illegal channel value\n", func_name));
  if (f->pre.fmt && GpibWrite(pm->handle, func_name, powermeter::format_cmd(f->pre, channel).c_str()) != 0) return -1;
  std::string query = powermeter::format_cmd(f->query, channel);
  if (GpibQuery(pm->handle, func_name, query.c_str(), buf, sizeof buf) != 0) return -1;
  double value = 0.0;
  int state = 0;
  bool ok = f->status_first ? std::sscanf(buf, "%i,%lf", &state, &value) == 2 : std::sscanf(buf, "%lf", &value) == 1;
  if (!ok || !std::isfinite(value)) {
    // With the bus switched off nothing was read: a reading of 0.0, as MeasurePM gives.
    if (!gGpib) {
      if (dbm) *dbm = 0.0;
      return 0;
    }
    return ErrorPopup("Error", StrPrintf("%s no reading in the power meter's reply '%s'\n", func_name,
                                         without_line_ends(buf).c_str()));
  }
  if (dbm) *dbm = value;
  return 0;
}

int QueryPowerMeterHSMode(PowerMeterInstrument* pm, short channel, int speed) {
  SetFuncName("QueryPowerMeterHSMode:");
  status = 0;
  std::string query;
  switch (pm->type) {
    case 4418: query = "SENS:SPE?"; break;
    case 4417:
    case 4419:
    case 1912:
      if (channel < 1 || channel > 2) return illegal_channel(channel);
      query = StrPrintf("SENS%d:SPE?", channel);
      break;
    default: return 0;  // no speed setting
  }
  GpibQuery(pm->handle, func_name, query.c_str(), buf, sizeof buf);
  int value = 0;
  if (std::sscanf(buf, "%d", &value) != 1) return gGpib ? -1 : 0;
  return value != speed ? -1 : 0;
}

int SetUpPowerMeterHSRohde(PowerMeterInstrument* pm, int reset) {
  SetFuncName("SetUpPowerMeterHSRohde:");
  status = 0;
  if (pm->type == 0) return 0;
  if (reset && reset_with_box(pm, 4.0) != 0) return -1;
  if (pm->type == 1000) write_all(pm, {"INIT:ALL:CONT OFF"});
  return 0;
}

int ResetPowerMeterRohde(PowerMeterInstrument* pm) {
  SetFuncName("ResetPowerMeterRohde:");
  status = 0;
  if (pm->type == 0) return 0;
  // Interface clear and device clear reach the meter whatever the bus switch says.
  viGpibSendIFC(pm->handle);
  viClear(pm->handle);
  status = GpibWrite(pm->handle, func_name, "*RST");
  return 0;
}

int SetUpPowerMeterTrigBuffMode(PowerMeterInstrument* pm) {
  SetFuncName("SetUpPowerMeterTrigBuffMode:");
  status = 0;
  if (pm->type == 1000)
    write_all(pm, {"TRIG:ALL:SLOP POS", "TRIG:ALL:DEL 100US", "TRIG:ALL:SOUR EXT", "TRIG:ALL:SYNC ON"});
  return 0;
}

int SetUpPowerMeterInternalTrigBuffMode(PowerMeterInstrument* pm) {
  SetFuncName("SetUpPowerMeterInternalTrigBuffMode:");
  status = 0;
  if (pm->type == 1000)
    write_all(pm, {"TRIG:ALL:SLOP POS", "TRIG:ALL:DEL 20US", "TRIG:ALL:SOUR BUS", "TRIG:ALL:SYNC ON"});
  return 0;
}

int SetUpPowerMeterChanBuff(PowerMeterInstrument* pm, short channel, double mhz, int size) {
  SetFuncName("SetUpPowerMeterChanBuff:");
  status = 0;
  if (pm->type == 0) return 0;
  if (pm->type == 1000) {
    if (channel < 1 || channel > pm->channels || channel > 4) return illegal_channel(channel);
    const int c = channel;
    write_all(pm, {StrPrintf("SENS%d:FUNC 'POW:AVG'", c), StrPrintf("CONF%d:ARR:POW:AVG (%d),DEF,3,(@%d)", c, size, c),
                   StrPrintf("SENS%d:POW:APER 100 US", c), StrPrintf("UNIT%d:POW DBM", c),
                   StrPrintf("SENS%d:AVER:STAT OFF", c), "SENS:POW:AVG:SMO:STATE OFF",
                   StrPrintf("SENS%d:POW:AVG:BUFF:SIZE %d", c, size), StrPrintf("SENS%d:POW:AVG:BUFF:STAT ON", c)});
  }
  return SetPMFreq(pm, mhz, channel) != 0 ? -1 : 0;
}

int ArmPowerMeterTrig(PowerMeterInstrument* pm) {
  SetFuncName("ArmPowerMeterTrig:");
  status = 0;
  if (pm->type == 0) return 0;
  if (pm->type != 1000)
    return ErrorPopup("Error", StrPrintf("%s - Power meter does not accept trigger commnad\n", func_name));
  write_all(pm, {"*WAI", "INIT:ALL"});
  return 0;
}

int TrigPowerMeterInternal(PowerMeterInstrument* pm) {
  SetFuncName("TrigPowerMeterInternal:");
  status = 0;
  if (pm->type == 0) return 0;
  if (pm->type != 1000)
    return ErrorPopup("Error", StrPrintf("%s - Power meter does not accept trigger commnad\n", func_name));
  write_all(pm, {"TRIG:ALL:IMM"});
  return 0;
}

int GetPowerMeterBuffer(PowerMeterInstrument* pm, short channel, int count, double* values) {
  SetFuncName("GetPowerMeterBuffer:");
  status = 0;
  if (pm->type != 1000) return 0;
  if (channel < 1 || channel > pm->channels || channel > 4) return illegal_channel(channel);
  if (count < 0) count = 0;
  if (count > 0 && !values) return ErrorPopup("Error", StrPrintf("%s no room for the readings\n", func_name));

  // Each reading takes a few tens of characters; a reply far beyond that is not a buffer.
  const std::size_t limit = 65536 + static_cast<std::size_t>(count) * 64;
  std::string reply;
  const double start = Timer();
  int st = query_all(pm, StrPrintf("FETCH%d?", channel).c_str(), limit, &reply);
  DebugPrintf("GetPowerMeterBuffer: fetch time = %.4f sec\n", Timer() - start);
  if (st == -1) return -1;
  if (st == -2) return ErrorPopup("Error", StrPrintf("%s the power meter's reply has no end\n", func_name));
  if (!gGpib) return 0;

  // The readings, comma-separated; an empty reply holds none.
  std::vector<std::string> fields;
  const std::string text = without_line_ends(reply);
  for (std::size_t pos = 0; !text.empty() && pos <= text.size();) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    fields.push_back(text.substr(pos, comma - pos));
    pos = comma + 1;
  }
  if (static_cast<int>(fields.size()) < count)
    return ErrorPopup("Error", StrPrintf("%s the power meter returned %d readings, %d expected\n", func_name,
                                         static_cast<int>(fields.size()), count));
  for (int k = 0; k < count; ++k) {
    const std::string& field = fields[static_cast<std::size_t>(k)];
    char* end = nullptr;
    double v = std::strtod(field.c_str(), &end);
    if (end == field.c_str() || std::string(end).find_first_not_of(" \t") != std::string::npos)
      return ErrorPopup("Error", StrPrintf("%s reading %d of the power meter's reply is no number: '%s'\n", func_name,
                                           k + 1, field.c_str()));
    values[k] = v;
  }
  return 0;
}
