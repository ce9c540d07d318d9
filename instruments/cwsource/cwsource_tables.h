#pragma once
// The CW-source families as data: one row per type code, holding all that the operations need
// to know about it, and the frequency and power ranges of every sub-model. The operations find
// the row of the record's type and act on its fields; none of them tests a type code of its own.
//
// How a row reads (Family):
//   type        the type code (kHp8648, ...). kNoSource has no row: its operations do nothing.
//   operable    false: the handle and close operations accept the code, the others refuse it.
//   cmd         the commands of the operations, indexed by Op, each with the wait after it.
//   freq_reply_per_mhz  the unit of the frequency read-back per MHz.
//   has_pad, pad_db     the external pad GetSourcePad gives (none: it refuses the code).
//   close       written before the session closes (nullptr: nothing).
//   identify    how GetCWSourceInfo learns the limits: from "*IDN?" by the rule `idn` and the
//               range table, or from the "OI" reply of a native-language source (`native`).
#include <vector>

namespace cwsource {

// The type codes.
constexpr int kNoSource = 0;
constexpr int kHp8648 = 8648;    // HP 8648 family; an 8647A is read as an 8648C
constexpr int kHp866x = 866;     // HP 866x
constexpr int kHp836xx = 836;    // HP 836xx
constexpr int kE443x = 44;       // E443x ESG
constexpr int kN518x = 51;       // N518x MXG
constexpr int kE82xx = 82;       // E82xx PSG
constexpr int kGt2400 = 24;      // Giga-tronics 2400
constexpr int kGt12000 = 12000;  // Giga-tronics 12000
constexpr int kMg369x = 36;      // a source switched to its native language
constexpr int kAnritsu68 = 68;   // Anritsu 68xxx, native language
constexpr int kR7650 = 7650;
constexpr int kHp8375 = 8375;    // opened and closed only

enum Op {
  op_reset,        // SetCWMode: the first command
  op_mode,         // SetCWMode: after the reset and its wait (none for most)
  op_freq,         // "%.6f" or "%.2f" MHz
  op_power,        // "%.2f" dBm
  op_freq_query,
  op_power_query,
  op_on,
  op_off,
  op_count
};

struct Command {
  const char* fmt = nullptr;  // nullptr: the family has no command for the operation
  double wait_s = 0.0;        // waited after the write
};

// How an "*IDN?" family recognises its model field and where its sub-model is read.
enum class Check {
  hp8648,     // "8647A" -> "8648C"; "HP" + "8648" + letter, or "8648" + letter
  digits3,    // characters 0 to 2 as a number equal `number`
  digits12,   // characters 1 and 2 as a number equal `number`
  digits01,   // characters 0 and 1 as a number equal `number`
  prefix,     // the field begins with `text`
};
enum class SubModel {
  letter,                  // 8648: the letter after the digits (the trace shows it)
  two_before_last,         // the two characters before the last, as a number
  two_before_last_letter,  // the same, and the last character
  before_last,             // the character before the last, as a digit
  none,
};

struct IdnRule {
  Check check = Check::prefix;
  int number = 0;
  const char* text = nullptr;
  // A field beginning with `alias_prefix` is read as `alias` (44: "ESG..." as "E4433").
  const char* alias_prefix = nullptr;
  const char* alias = nullptr;
  SubModel sub = SubModel::none;
  const char* check_title = nullptr;  // popups: "<title> 'IDN?' Query Error", "<text> did not respond ..."
  const char* check_text = nullptr;
  const char* sub_title = nullptr;
  const char* sub_text = nullptr;
};

// Native-language sources: the commands that switch the source to its native language before
// the "OI" query (none: it speaks it already), and the pmax that replaces the reply's own.
struct Native {
  std::vector<Command> to_native;
  double pmax = 0.0;
};

enum class Identify { none, idn, native };

struct Family {
  int type = kNoSource;
  bool operable = true;
  Command cmd[op_count];
  double freq_reply_per_mhz = 1.0;
  bool has_pad = false;
  double pad_db = 0.0;
  const char* close = nullptr;
  Identify identify = Identify::none;
  IdnRule idn;
  Native native;
};

// The row of a type code, or nullptr (kNoSource and unknown codes).
const Family* find_family(int type);

struct Range {
  int type;
  int sub;      // sub-model number, or the letter of an 8648
  char last;    // 866: the last character it needs (0: any)
  double fmin, fmax, pmin, pmax;
  bool probe_fmax;  // E82xx: fmax read from the source
};
// The first row of the type for the sub-model (and last character), or nullptr.
const Range* find_range(int type, int sub, char last);

// Native-language sources: the columns of the "OI" reply.
struct OiField {
  int column;
  int width;
};
constexpr OiField kOiFmin{4, 5}, kOiFmax{9, 5}, kOiPmin{14, 6}, kOiPmax{20, 4};

}  // namespace cwsource
