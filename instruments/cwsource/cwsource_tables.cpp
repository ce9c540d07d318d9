/*
 * Builds the family rows and the sub-model range table as data and looks them up by type code.
 * scpi() fills a row with common SCPI commands, a Hz read-back and a pad; native(), with_idn() and
 * edits in build() override fields. Each table is built once, on its lookup's first call, and
 * never changed. Each lookup returns the first matching row in table order.
 */
#include "cwsource_tables.h"

#include <vector>

namespace cwsource {
namespace {

// Read-back units per MHz: SCPI replies come in Hz, native ones in MHz.
constexpr double kHz = 1e6;
constexpr double kMHz = 1.0;

// A SCPI source: reset, frequency, power, their read-backs (in Hz) and the output switch.
Family scpi(int type, const char* freq, const char* power, const char* freq_q, const char* power_q, const char* on,
            const char* off, double pad, bool has_pad = true) {
  // Commands not set stay with a null fmt, so SetCWMode sends no op_mode command for most rows.
  Family f{};
  f.type = type;
  f.cmd[op_reset] = {"*RST"};
  f.cmd[op_freq] = {freq};
  f.cmd[op_power] = {power};
  f.cmd[op_freq_query] = {freq_q};
  f.cmd[op_power_query] = {power_q};
  // 0.05 s is waited after each output switch; the 7650 row clears it.
  f.cmd[op_on] = {on, 0.05};
  f.cmd[op_off] = {off, 0.05};
  // A reply of +1.23450000000E+09 divided by 1e6 reads as 1234.5 MHz.
  f.freq_reply_per_mhz = kHz;
  f.has_pad = has_pad;
  f.pad_db = pad;
  return f;
}

const char kHp[] = "HP 'IDN?' Query Error";
const char kGiga[] = "Gigatronics 'IDN?' Query Error";

// Marks the row as identified from the *IDN? reply by `rule`.
Family with_idn(Family f, IdnRule rule) {
  f.identify = Identify::idn;
  f.idn = rule;
  return f;
}

// The native-language families: the limits from the "OI" reply.
Family native(int type, std::vector<Command> to_native, double pmax) {
  // Native rows take scpi()'s reset, native-language commands and a 16 dB pad, with read-backs in
  // MHz.
  Family f = scpi(type, "CF0 %.6f mh CLO", "L0 %.2f dm clo", "OF0", "OL0", "RF1", "RF0", 16.0);
  f.freq_reply_per_mhz = kMHz;
  f.identify = Identify::native;
  f.native = {std::move(to_native), pmax};
  return f;
}

std::vector<Family> build() {
  std::vector<Family> v;
  // Type 36 gets *RST (1 s wait) and the language switch (4 s wait) before OI; its pmax is 30
  // whatever the reply says.
  v.push_back(native(kMg369x, {{"*RST", 1.0}, {"SYST:LANG \"NATIVE\" ", 4.0}}, 30.0));
  // Type 68 is sent only the OI query.
  v.push_back(native(kAnritsu68, {}, 20.0));

  // Types 24 and 12000 differ only in the number the first two model characters must form and in
  // their popup texts.
  v.push_back(with_idn(scpi(kGt2400, "FREQ:CW %.6f MZ\n", "POW:AMPL %.2f\n", "FREQ:CW?", "POW:AMPL?\n",
                            "OUTP:STAT ON", "OUTP:STAT OFF", 20.0),
                       {.check = Check::digits01,
                        .number = 24,
                        .sub = SubModel::two_before_last,
                        .check_title = kGiga,
                        .check_text = "24XXA",
                        .sub_title = "Gigatronics 24XX 'IDN?' Query Error",
                        .sub_text = "Gigatronics 12XXX"}));
  v.push_back(with_idn(scpi(kGt12000, "FREQ:CW %.6f MZ\n", "POW:AMPL %.2f\n", "FREQ:CW?", "POW:AMPL?\n",
                            "OUTP:STAT ON", "OUTP:STAT OFF", 20.0),
                       {.check = Check::digits01,
                        .number = 12,
                        .sub = SubModel::two_before_last,
                        .check_title = kGiga,
                        .check_text = "12XXXA",
                        .sub_title = "Gigatronics 12XXX 'IDN?' Query Error",
                        .sub_text = "Gigatronics 12XXX"}));

  // The 8648 sub-model is the letter after the digits, matched against the 'A' to 'D' range rows.
  v.push_back(with_idn(scpi(kHp8648, "FREQ:CW %.6f MHZ\n", "POW:AMPL %.2f DBM\n", "FREQ:CW?", "POW:AMPL?\n",
                            "OUTP:STAT ON", "OUTP:STAT OFF", 10.0),
                       {.check = Check::hp8648,
                        .number = 8648,
                        .sub = SubModel::letter,
                        .check_title = "HP864X 'IDN?' Query Error",
                        .check_text = "HP864X",
                        .sub_title = "HP864X 'IDN?' Query Error",
                        .sub_text = "HP864X"}));

  // No pad, so GetSourcePad refuses this family; SetCWMode waits 4 s after *RST, then sends the CW
  // mode command.
  Family f866 = scpi(kHp866x, "FREQ:CW %.6f MHZ\n", ":AMPL %.2f DBM\n", "FREQ:CW?", ":AMPL?\n", "POW:STAT ON",
                     "POW:STAT OFF", 0.0, false);
  f866.cmd[op_reset].wait_s = 4.0;
  f866.cmd[op_mode] = {"FREQ:MODE CW"};
  v.push_back(with_idn(f866, {.check = Check::digits3,
                              .number = 866,
                              .sub = SubModel::two_before_last_letter,
                              .check_title = kHp,
                              .check_text = "866XXX",
                              .sub_title = "HP866XX 'IDN?' Query Error",
                              .sub_text = "HP866XX"}));

  Family f836 = scpi(kHp836xx, "FREQ:CW %.6f MHZ\n", "POW %.2f DBM\n", "FREQ:CW?", "POW?\n", "POW:STAT ON",
                     "POW:STAT OFF", 10.0);
  f836.cmd[op_reset].wait_s = 4.0;
  f836.cmd[op_mode] = {"FREQ:MODE CW"};
  // 0.1 s settling after each power write.
  f836.cmd[op_power].wait_s = 0.1;
  v.push_back(with_idn(f836, {.check = Check::digits3,
                              .number = 836,
                              .sub = SubModel::two_before_last,
                              .check_title = kHp,
                              .check_text = "836XXX",
                              .sub_title = "HP836XX 'IDN?' Query Error",
                              .sub_text = "HP836XX"}));

  v.push_back(with_idn(scpi(kE82xx, "FREQ:CW %.6f MHZ\n", "POW %.2f DBM\n", "FREQ:CW?", "POW?\n", "OUTP:STAT ON",
                            "OUTP:STAT OFF", 20.0),
                       {.check = Check::digits12,
                        .number = 82,
                        .sub = SubModel::before_last,
                        .check_title = kHp,
                        .check_text = "E82XXX",
                        .sub_title = "E82XXX 'IDN?' Query Error",
                        .sub_text = "E82XXX"}));
  v.push_back(with_idn(scpi(kN518x, "FREQ:CW %.6f MHZ\n", "POW %.2f DBM\n", "FREQ:CW?", "POW?\n", "OUTP:STAT ON",
                            "OUTP:STAT OFF", 10.0),
                       {.check = Check::digits12,
                        .number = 51,
                        .sub = SubModel::before_last,
                        .check_title = kHp,
                        .check_text = "N518X",
                        .sub_title = "N518X 'IDN?' Query Error",
                        .sub_text = "N518X"}));
  // A field beginning with ESG is read as E4433, so it gets the 4000 MHz row.
  v.push_back(with_idn(scpi(kE443x, "FREQ:CW %.6f MHZ\n", "POW %.2f DBM\n", "FREQ:CW?", "POW?\n", "OUTP:STAT ON",
                            "OUTP:STAT OFF", 10.0),
                       {.check = Check::digits12,
                        .number = 44,
                        .alias_prefix = "ESG",
                        .alias = "E4433",
                        .sub = SubModel::before_last,
                        .check_title = kHp,
                        .check_text = "E443X",
                        .sub_title = "E443X 'IDN?' Query Error",
                        .sub_text = "E443X"}));

  Family r = scpi(kR7650, "FREQ %.2fMHz", "POW %.2f DBM;", "FREQ?", "POW?", "OUTP:STAT ON", "OUTP:STAT OFF", 10.0);
  r.cmd[op_on].wait_s = r.cmd[op_off].wait_s = 0.0;
  r.close = "SYST:COMM:GTL";  // back to local operation
  v.push_back(with_idn(r, {.check = Check::prefix,
                           .text = "QRX-R7650",
                           .sub = SubModel::none,
                           .check_title = "R7650 'IDN?' Query Error",
                           .check_text = "R7650"}));

  // Type 8375 has a row only so handle and close accept its code; operable false makes the other
  // operations refuse it.
  Family hp8375{};
  hp8375.type = kHp8375;
  hp8375.operable = false;
  v.push_back(hp8375);
  return v;
}

std::vector<Range> ranges() {
  // 8665A matches the 65 'A' row (4200 MHz) first; 8665B skips it and takes the catch-all 65 row
  // (6000 MHz).
  std::vector<Range> r = {
      {kHp8648, 'A', 0, 0.1, 1000, -110, 20, false},
      {kHp8648, 'B', 0, 0.009, 2000, -1106, 20, false},  // -1106 as the family has always had it
      {kHp8648, 'C', 0, 0.009, 3200, -110, 20, false},
      {kHp8648, 'D', 0, 0.009, 4000, -110, 20, false},
      {kHp866x, 64, 0, 0.1, 3000, -110, 18, false},
      {kHp866x, 65, 'A', 0.1, 4200, -110, 18, false},
      {kHp866x, 65, 0, 0.1, 6000, -110, 18, false},
  };
  // 836 sub-models are the two digits before the last character: 83622B gives 22, whose range
  // starts at 2000 MHz.
  for (int s : {20, 23}) r.push_back({kHp836xx, s, 0, 10, 20000, -110, 18, false});
  for (int s : {22, 24}) r.push_back({kHp836xx, s, 0, 2000, 20000, -110, 18, false});
  r.push_back({kHp836xx, 30, 0, 10, 26500, -110, 18, false});
  r.push_back({kHp836xx, 40, 0, 10, 40000, -110, 18, false});
  r.push_back({kHp836xx, 50, 0, 10, 50000, -110, 18, false});
  // E4438C has digit 8 before its last character, hence the 6000 MHz row.
  const int esg_sub[] = {0, 1, 2, 3, 8};
  const double esg_fmax[] = {1000, 2000, 3000, 4000, 6000};
  for (int k = 0; k < 5; ++k) r.push_back({kE443x, esg_sub[k], 0, 0.25, esg_fmax[k], -110, 20, false});
  for (int s : {1, 2}) r.push_back({kN518x, s, 0, 0.25, 6000, -110, 17, false});
  r.push_back({kN518x, 3, 0, 0.1, 40000, -110, 20, false});
  // With probe_fmax set, identification reads the top frequency from the source rather than this
  // row.
  for (int s : {1, 4, 7}) r.push_back({kE82xx, s, 0, 0.25, 0.0, -110, 25, true});
  // 2408A and 12008A give sub-model 8 (8000 MHz); 2428A gives 28, whose range starts at 2000 MHz.
  for (int t : {kGt2400, kGt12000}) {
    for (int s : {0, 20, 22}) r.push_back({t, s, 0, 10, 20000, -110, 20, false});
    r.push_back({t, 8, 0, 10, 8000, -110, 20, false});
    r.push_back({t, 28, 0, 2000, 8000, -110, 20, false});
  }
  // Type 7650 has this single row, with a -30 power floor.
  r.push_back({kR7650, 0, 0, 10, 20000, -30, 25, false});
  return r;
}

}  // namespace

const Family* find_family(int type) {
  // Built on the first call and const afterwards, so returned pointers stay valid.
  static const std::vector<Family> families = build();
  for (const Family& f : families)
    if (f.type == type) return &f;
  return nullptr;
}

const Range* find_range(int type, int sub, char last) {
  static const std::vector<Range> table = ranges();
  for (const Range& r : table)
    if (r.type == type && r.sub == sub && (r.last == 0 || r.last == last)) return &r;
  return nullptr;
}

}  // namespace cwsource
