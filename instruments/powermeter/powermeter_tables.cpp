#include "powermeter_tables.h"

#include <algorithm>
#include <cstring>

#include "instrument.h"

namespace powermeter {
namespace {

constexpr Cmd set50{nullptr, Arg::none, false, true};

std::vector<Family> build() {
  std::vector<Family> f;

  Family e441x{};
  e441x.setup_channels = 2;
  e441x.first = {{"INIT%d:CONT OFF", Arg::number}};
  e441x.mode2 = {{"OUTP:ROSC:STAT 0"}, set50};
  e441x.freq_channel_checked = true;
  e441x.freq = {"SENS%d:FREQ %fMHZ", Arg::number, 1.0};
  e441x.measure_channels = 2;
  e441x.freq_query = {"SENS%d:FREQ?", Arg::number};
  e441x.freq_reply_per_mhz = 1e6;
  e441x.freq_tolerance = 0.1;
  e441x.freq_query_channels = 2;
  e441x.sensor_read = SensorRead::pair;
  e441x.sensor_query = {"SERV:SENS%d:TYPE?", Arg::number};
  e441x.sensor_cut = SensorCut::first6;
  e441x.sensor_short_timeout = true;
  e441x.id_from_end = 3;

  Family x = e441x;
  x.type = 4417;
  x.idn_title = x.idn_text = "HPE4417";
  x.id_a = 17;
  x.id_b = 42;
  x.measure_query = {"READ%d:POW:AC?", Arg::number};
  f.push_back(x);

  x = e441x;
  x.type = 4419;
  x.idn_title = x.idn_text = "HPE4419";
  x.id_a = 19;
  x.id_b = 42;
  x.measure_query = {"READ%d?", Arg::number};
  f.push_back(x);

  x = e441x;
  x.type = 4418;
  x.idn_title = x.idn_text = "HPE4418";
  x.id_a = x.id_b = 18;
  x.first = {{"INIT:CONT OFF"}};
  x.freq_channel_checked = false;
  x.freq = {"FREQ %fMHZ", Arg::none, 1.0};
  x.measure_channels = 0;
  x.measure_query = {"READ?"};
  x.freq_query = {"SENS:FREQ?"};
  x.freq_query_channels = 4;
  x.sensor_read = SensorRead::single;
  x.sensor_query = {"SERV:SENS:TYPE?"};
  x.sensor_short_timeout = false;
  f.push_back(x);

  x = e441x;
  x.type = 1912;
  x.idn_title = x.idn_text = "HPN1912";
  x.id_a = x.id_b = 12;
  x.first = {{"INIT%d:CONT ON", Arg::number}};
  x.measure_pre = {"ABOR%d;", Arg::number};
  x.measure_wait_s = 0.3;
  x.measure_query = {"FETCH%d?", Arg::number};
  x.sensor_short_timeout = false;
  f.push_back(x);

  x = Family{};
  x.type = 1000;
  x.idn_title = "R+S";
  x.idn_text = "R+S power meter";
  x.id_from_end = 0;
  x.setup_channels = 4;
  x.first = {{"INIT:CONT OFF"}};
  x.mode2 = {{"OUTP:ROSC:STAT OFF"}, set50};
  x.freq_channel_checked = false;
  x.freq = {"SENS%d:FREQ %f", Arg::number, 1e6};
  x.measure_channels = 4;
  x.measure_query = {"READ%d?", Arg::number};
  x.freq_query = {"SENS%d:FREQ?", Arg::number};
  x.freq_reply_per_mhz = 1e6;
  x.freq_tolerance = 0.1;
  x.freq_query_channels = 4;
  x.sensor_read = SensorRead::nrp;
  x.sensor_query = {"SYST:SENS%d:INFO? 'Type'", Arg::number};
  x.sensor_cut = SensorCut::first9;
  f.push_back(x);

  x = Family{};
  x.type = 8652;
  x.idn_title = "Gigatronics";
  x.idn_text = "Gigatronics 8652";
  x.id_from_end = 3;
  x.id_a = x.id_b = 52;
  x.setup_channels = 2;
  x.mode1 = {{"%cE FM 2 EN", Arg::letter}};
  x.mode2 = {{"OC0"}, set50};
  x.freq_channel_checked = true;
  x.freq = {"%cE FR %f MZ", Arg::letter, 1.0};
  x.measure_channels = 2;
  x.measure_pre = {"%cP", Arg::letter};
  x.measure_query = {"TR2"};
  x.freq_query = {};
  x.freq_query_channels = 2;
  x.sensor_read = SensorRead::none;
  f.push_back(x);

  x = Family{};
  x.type = 2438;
  x.idn_title = "Anritsu";
  x.idn_text = "Anritsu 24xx";
  x.id_from_end = 5;
  x.id_a = x.id_b = 24;
  x.setup_channels = 2;
  x.first = {{"CHCFG %d,%c", Arg::number_letter}, {"OFFTYP %c, OFF", Arg::letter}};
  x.mode1 = {{"AVG %c, RPT, 16", Arg::letter}, {"TR0"}};
  x.mode2 = {{"AVG %c, RPT, 32", Arg::letter}, {"TR0"}, set50};
  x.freq_channel_checked = true;
  x.freq = {"CFFRQ %c,%fMHZ", Arg::letter, 1.0};
  x.measure_channels = 2;
  x.measure_query = {"TR2 %d", Arg::number};
  x.freq_query = {"CFFRQ %c?", Arg::letter};
  x.freq_reply_per_mhz = 1e6;
  x.freq_tolerance = 0.1;
  x.freq_query_channels = 2;
  x.sensor_read = SensorRead::anritsu;
  x.sensor_query = {"SENTYP %c", Arg::letter};
  x.sensor_cut = SensorCut::first_word;
  f.push_back(x);

  x = Family{};
  x.type = 4532;
  x.idn_title = x.idn_text = "4532";
  x.id_from_end = 2;
  x.id_a = x.id_b = 32;
  x.setup_channels = 2;
  x.mode1 = {{"SENS%d:FILT:TIM 0.02", Arg::number}};
  x.mode2 = {{"SENS%d:FILT:TIM 0.10", Arg::number}, set50};
  x.after = {{"INIT%d:CONT ON", Arg::number, true}};
  x.after_mode2 = {{"OUTP:INT:SIGNAL OFF"}, set50};
  x.freq_channel_checked = false;
  x.freq = {"SENS%d:CORR:FREQ %f", Arg::number, 1e-3};
  x.measure_channels = 2;
  x.measure_query = {"READ%d:CW:POW?", Arg::number};
  x.measure_status_first = true;
  x.freq_query = {"SENS%d:CORR:FREQ?", Arg::number};
  x.freq_reply_per_mhz = 1e-3;
  x.freq_tolerance = 0.5e-6;  // half the last digit the set command writes
  x.freq_query_channels = 4;
  x.sensor_read = SensorRead::fixed;
  x.sensor_fixed = "57540";
  f.push_back(x);

  return f;
}

const std::vector<Family>& families() {
  static const std::vector<Family> f = build();
  return f;
}

char letter(int channel) { return static_cast<char>('A' + channel - 1); }

}  // namespace

const Family* find_family(int type) {
  for (const Family& f : families())
    if (f.type == type) return &f;
  return nullptr;
}

std::string format_cmd(const Cmd& c, int channel) {
  switch (c.arg) {
    case Arg::none: return c.fmt;
    case Arg::number: return StrPrintf(c.fmt, channel);
    case Arg::letter: return StrPrintf(c.fmt, letter(channel));
    case Arg::number_letter: return StrPrintf(c.fmt, channel, letter(channel));
  }
  return c.fmt;
}

std::string format_freq(const FreqCmd& f, int channel, double mhz) {
  double v = mhz * f.per_mhz;
  switch (f.arg) {
    case Arg::none: return StrPrintf(f.fmt, v);
    case Arg::number: return StrPrintf(f.fmt, channel, v);
    case Arg::letter: return StrPrintf(f.fmt, letter(channel), v);
    case Arg::number_letter: break;
  }
  return StrPrintf(f.fmt, channel, v);
}

const std::vector<SensorRow>& sensor_table() {
  static const std::vector<int> epm = {4417, 4418, 4419};
  static const std::vector<SensorRow> rows = {
      {epm, "A", SensorMatch::first_char, 20.0, -30.0, 1.0, 0.0, true},
      {epm, "B", SensorMatch::first_char, 44.0, 0.0, 1.0, 0.0, true},
      {epm, "D", SensorMatch::first_char, -20.0, -70.0, 1.0, 0.0, true},
      {epm, "H", SensorMatch::first_char, 35.0, -10.0, 1.0, 0.0, true},
      {epm, "E4412", SensorMatch::prefix, 20.0, -70.0, 10.0, 18000.0, false},
      {epm, "E4413", SensorMatch::prefix, 20.0, -70.0, 50.0, 26500.0, false},
      {epm, "E9300A", SensorMatch::prefix, 20.0, -60.0, 10.0, 18000.0, false},
      {epm, "E9301A", SensorMatch::prefix, 20.0, -60.0, 10.0, 6000.0, false},
      {epm, "E9304A", SensorMatch::prefix, 20.0, -60.0, 0.009, 6000.0, false},
      {epm, "E9300B", SensorMatch::prefix, 44.0, -30.0, 10.0, 18000.0, false},
      {epm, "E9301B", SensorMatch::prefix, 20.0, -60.0, 10.0, 6000.0, false},
      {epm, "E9300H", SensorMatch::prefix, 30.0, -50.0, 10.0, 18000.0, false},
      {epm, "E9301H", SensorMatch::prefix, 30.0, -50.0, 10.0, 6000.0, false},
      {{1912}, "", SensorMatch::any, 20.0, -30.0, 10.0, 40000.0, false},
      {{8652}, "", SensorMatch::any, 33.0, -50.0, 10.0, 18000.0, false},
      {{4532}, "", SensorMatch::any, 20.0, -40.0, 10.0, 40000.0, false},
      {{2438}, "MA2472A", SensorMatch::prefix, 20.0, -70.0, 10.0, 18000.0, false},
      {{2438}, "MA2472D", SensorMatch::prefix, 20.0, -70.0, 10.0, 18000.0, false},
      {{2438}, "MA2473A", SensorMatch::prefix, 20.0, -70.0, 10.0, 32000.0, false},
      {{2438}, "MA2473D", SensorMatch::prefix, 20.0, -70.0, 10.0, 32000.0, false},
      {{2438}, "MA2474A", SensorMatch::prefix, 20.0, -70.0, 10.0, 40000.0, false},
      {{2438}, "MA2474D", SensorMatch::prefix, 20.0, -70.0, 10.0, 40000.0, false},
      {{2438}, "MA2475A", SensorMatch::prefix, 20.0, -70.0, 10.0, 50000.0, false},
      {{2438}, "MA2475D", SensorMatch::prefix, 20.0, -70.0, 10.0, 50000.0, false},
      {{2438}, "MA2424B", SensorMatch::prefix, 20.0, -30.0, 10.0, 40000.0, false},
      {{2438}, "MA2442D", SensorMatch::prefix, 20.0, -60.0, 10.0, 18000.0, false},
      {{2438}, "MA2444D", SensorMatch::prefix, 20.0, -60.0, 10.0, 40000.0, false},
      {{2438}, "MA2445D", SensorMatch::prefix, 20.0, -60.0, 10.0, 50000.0, false},
      {{2438}, "SC7853", SensorMatch::prefix, 30.0, -50.0, 10.0, 50000.0, false},
      {{1000}, "\"NRP-Z11\"", SensorMatch::exact, 23.0, -67.0, 10.0, 8000.0, false},
      {{1000}, "\"NRP-Z21\"", SensorMatch::exact, 23.0, -67.0, 10.0, 18000.0, false},
      {{1000}, "\"NRP-Z91\"", SensorMatch::exact, 23.0, -67.0, 0.009, 6000.0, false},
      {{1000}, "\"NRP-Z22\"", SensorMatch::exact, 33.0, -57.0, 10.0, 18000.0, false},
      {{1000}, "\"NRP-Z23\"", SensorMatch::exact, 42.0, -47.0, 10.0, 18000.0, false},
      {{1000}, "\"NRP-Z24\"", SensorMatch::exact, 44.0, -42.0, 10.0, 18000.0, false},
      {{1000}, "\"NRP-Z51\"", SensorMatch::exact, 20.0, -30.0, 0.0, 18000.0, false},
      {{1000}, "\"NRP-Z55\"", SensorMatch::exact, 20.0, -30.0, 0.0, 40000.0, false},
  };
  return rows;
}

const SensorRow* find_sensor_row(int type, const char* sensor) {
  const char* s = sensor ? sensor : "";
  for (const SensorRow& r : sensor_table()) {
    if (std::find(r.types.begin(), r.types.end(), type) == r.types.end()) continue;
    bool hit = false;
    switch (r.match) {
      case SensorMatch::any: hit = true; break;
      case SensorMatch::first_char: hit = s[0] != '\0' && s[0] == r.text[0]; break;
      case SensorMatch::prefix: hit = std::strncmp(s, r.text, std::strlen(r.text)) == 0; break;
      case SensorMatch::exact: hit = std::strcmp(s, r.text) == 0; break;
    }
    if (hit) return &r;
  }
  return nullptr;
}

}  // namespace powermeter
