#include "cwsource_tables.h"

#include <vector>

namespace cwsource {
namespace {

constexpr double kHz = 1e6;
constexpr double kMHz = 1.0;

Family scpi(int type, const char* freq, const char* power, const char* freq_q, const char* power_q, const char* on,
            const char* off, double pad, bool has_pad = true) {
  Family f{};
  f.type = type;
  f.cmd[op_reset] = {"*RST"};
  f.cmd[op_freq] = {freq};
  f.cmd[op_power] = {power};
  f.cmd[op_freq_query] = {freq_q};
  f.cmd[op_power_query] = {power_q};
  f.cmd[op_on] = {on, 0.05};
  f.cmd[op_off] = {off, 0.05};
  f.freq_reply_per_mhz = kHz;
  f.has_pad = has_pad;
  f.pad_db = pad;
  return f;
}

std::vector<Family> build() {
  std::vector<Family> v;
  for (int t : {36, 68}) {
    Family f = scpi(t, "CF0 %.6f mh CLO", "L0 %.2f dm clo", "OF0", "OL0", "RF1", "RF0", 16.0);
    f.freq_reply_per_mhz = kMHz;
    v.push_back(f);
  }
  for (int t : {24, 12000})
    v.push_back(scpi(t, "FREQ:CW %.6f MZ\n", "POW:AMPL %.2f\n", "FREQ:CW?", "POW:AMPL?\n", "OUTP:STAT ON",
                     "OUTP:STAT OFF", 20.0));
  v.push_back(scpi(8648, "FREQ:CW %.6f MHZ\n", "POW:AMPL %.2f DBM\n", "FREQ:CW?", "POW:AMPL?\n", "OUTP:STAT ON",
                   "OUTP:STAT OFF", 10.0));
  Family f866 = scpi(866, "FREQ:CW %.6f MHZ\n", ":AMPL %.2f DBM\n", "FREQ:CW?", ":AMPL?\n", "POW:STAT ON",
                     "POW:STAT OFF", 0.0, false);
  f866.cmd[op_reset].wait_s = 4.0;
  f866.cmd[op_mode] = {"FREQ:MODE CW"};
  v.push_back(f866);
  Family f836 = scpi(836, "FREQ:CW %.6f MHZ\n", "POW %.2f DBM\n", "FREQ:CW?", "POW?\n", "POW:STAT ON",
                     "POW:STAT OFF", 10.0);
  f836.cmd[op_reset].wait_s = 4.0;
  f836.cmd[op_mode] = {"FREQ:MODE CW"};
  f836.cmd[op_power].wait_s = 0.1;
  v.push_back(f836);
  v.push_back(scpi(82, "FREQ:CW %.6f MHZ\n", "POW %.2f DBM\n", "FREQ:CW?", "POW?\n", "OUTP:STAT ON",
                   "OUTP:STAT OFF", 20.0));
  for (int t : {51, 44})
    v.push_back(scpi(t, "FREQ:CW %.6f MHZ\n", "POW %.2f DBM\n", "FREQ:CW?", "POW?\n", "OUTP:STAT ON",
                     "OUTP:STAT OFF", 10.0));
  Family r = scpi(7650, "FREQ %.2fMHz", "POW %.2f DBM;", "FREQ?", "POW?", "OUTP:STAT ON", "OUTP:STAT OFF", 10.0);
  r.cmd[op_on].wait_s = r.cmd[op_off].wait_s = 0.0;
  v.push_back(r);
  return v;
}

const char kHp[] = "HP 'IDN?' Query Error";
const char kGiga[] = "Gigatronics 'IDN?' Query Error";

const std::vector<IdnFamily> kIdn = {
    {8648, Check::hp8648, 8648, nullptr, SubModel::letter, "HP864X 'IDN?' Query Error", "HP864X",
     "HP864X 'IDN?' Query Error", "HP864X"},
    {866, Check::digits3, 866, nullptr, SubModel::two_before_last_letter, kHp, "866XXX",
     "HP866XX 'IDN?' Query Error", "HP866XX"},
    {836, Check::digits3, 836, nullptr, SubModel::two_before_last, kHp, "836XXX", "HP836XX 'IDN?' Query Error",
     "HP836XX"},
    {44, Check::digits12, 44, nullptr, SubModel::before_last, kHp, "E443X", "E443X 'IDN?' Query Error", "E443X"},
    {51, Check::digits12, 51, nullptr, SubModel::before_last, kHp, "N518X", "N518X 'IDN?' Query Error", "N518X"},
    {82, Check::digits12, 82, nullptr, SubModel::before_last, kHp, "E82XXX", "E82XXX 'IDN?' Query Error",
     "E82XXX"},
    {24, Check::digits01, 24, nullptr, SubModel::two_before_last, kGiga, "24XXA",
     "Gigatronics 24XX 'IDN?' Query Error", "Gigatronics 12XXX"},
    {12000, Check::digits01, 12, nullptr, SubModel::two_before_last, kGiga, "12XXXA",
     "Gigatronics 12XXX 'IDN?' Query Error", "Gigatronics 12XXX"},
    {7650, Check::prefix, 0, "QRX-R7650", SubModel::none, "R7650 'IDN?' Query Error", "R7650", nullptr, nullptr},
};

std::vector<Range> ranges() {
  std::vector<Range> r = {
      {8648, 'A', 0, 0.1, 1000, -110, 20, false},
      {8648, 'B', 0, 0.009, 2000, -1106, 20, false},  // -1106 as the family has always had it
      {8648, 'C', 0, 0.009, 3200, -110, 20, false},
      {8648, 'D', 0, 0.009, 4000, -110, 20, false},
      {866, 64, 0, 0.1, 3000, -110, 18, false},
      {866, 65, 'A', 0.1, 4200, -110, 18, false},
      {866, 65, 0, 0.1, 6000, -110, 18, false},
  };
  for (int s : {20, 23}) r.push_back({836, s, 0, 10, 20000, -110, 18, false});
  for (int s : {22, 24}) r.push_back({836, s, 0, 2000, 20000, -110, 18, false});
  r.push_back({836, 30, 0, 10, 26500, -110, 18, false});
  r.push_back({836, 40, 0, 10, 40000, -110, 18, false});
  r.push_back({836, 50, 0, 10, 50000, -110, 18, false});
  const int esg_sub[] = {0, 1, 2, 3, 8};
  const double esg_fmax[] = {1000, 2000, 3000, 4000, 6000};
  for (int k = 0; k < 5; ++k) r.push_back({44, esg_sub[k], 0, 0.25, esg_fmax[k], -110, 20, false});
  for (int s : {1, 2}) r.push_back({51, s, 0, 0.25, 6000, -110, 17, false});
  r.push_back({51, 3, 0, 0.1, 40000, -110, 20, false});
  for (int s : {1, 4, 7}) r.push_back({82, s, 0, 0.25, 0.0, -110, 25, true});
  for (int t : {24, 12000}) {
    for (int s : {0, 20, 22}) r.push_back({t, s, 0, 10, 20000, -110, 20, false});
    r.push_back({t, 8, 0, 10, 8000, -110, 20, false});
    r.push_back({t, 28, 0, 2000, 8000, -110, 20, false});
  }
  r.push_back({7650, 0, 0, 10, 20000, -30, 25, false});
  return r;
}

}  // namespace

const Family* find_family(int type) {
  static const std::vector<Family> families = build();
  for (const Family& f : families)
    if (f.type == type) return &f;
  return nullptr;
}

bool handle_type(int type) { return type == 8375 || find_family(type) != nullptr; }

const IdnFamily* find_idn_family(int type) {
  for (const IdnFamily& f : kIdn)
    if (f.type == type) return &f;
  return nullptr;
}

const Range* find_range(int type, int sub, char last) {
  static const std::vector<Range> table = ranges();
  for (const Range& r : table)
    if (r.type == type && r.sub == sub && (r.last == 0 || r.last == last)) return &r;
  return nullptr;
}

double native_pmax(int type) { return type == 36 ? 30.0 : 20.0; }

}  // namespace cwsource
