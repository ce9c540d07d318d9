#pragma once
// The CW-source families as data: each type code's commands indexed by operation, the unit of
// its frequency read-back and its external pad; the identification rule of each "*IDN?" family
// with its popup texts; and the frequency and power ranges of every sub-model.
namespace cwsource {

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

struct Family {
  int type;
  Command cmd[op_count];
  double freq_reply_per_mhz;  // the read-back's unit per MHz: 1e6 (Hz) or 1 (MHz)
  bool has_pad;
  double pad_db;
};

// The family of a type code that the operations know, or nullptr (0, 8375 and unknown codes).
const Family* find_family(int type);
// Whether the handle and close operations accept the code (every family and 8375).
bool handle_type(int type);

// How an "*IDN?" family recognises its model field and where its sub-model is read.
enum class Check {
  hp8648,     // "8647A" -> "8648C"; "HP" + "8648" + letter, or "8648" + letter
  digits3,    // characters 0 to 2 as a number equal `number`
  digits12,   // characters 1 and 2 as a number equal `number` (44: "ESG..." read as "E4433")
  digits01,   // characters 0 and 1 as a number equal `number`
  prefix,     // the field begins with `text`
};
enum class SubModel {
  letter,                  // 8648: the letter after the digits
  two_before_last,         // the two characters before the last, as a number
  two_before_last_letter,  // the same, and the last character
  before_last,             // the character before the last, as a digit
  none,
};

struct IdnFamily {
  int type;
  Check check;
  int number;
  const char* text;
  SubModel sub;
  const char* check_title;  // popups: "<title> 'IDN?' Query Error", "<text> did not respond ..."
  const char* check_text;
  const char* sub_title;
  const char* sub_text;
};
// nullptr for the native-language types and every code without an "*IDN?" rule.
const IdnFamily* find_idn_family(int type);

struct Range {
  int type;
  int sub;      // sub-model number, or the letter of an 8648
  char last;    // 866: the last character it needs (0: any)
  double fmin, fmax, pmin, pmax;
  bool probe_fmax;  // E82xx: fmax read from the source
};
// The first row of the type for the sub-model (and last character), or nullptr.
const Range* find_range(int type, int sub, char last);

// Native-language sources: the columns of the "OI" reply and the pmax that replaces its own.
struct OiField {
  int column;
  int width;
};
constexpr OiField kOiFmin{4, 5}, kOiFmax{9, 5}, kOiPmin{14, 6}, kOiPmax{20, 4};
double native_pmax(int type);

}  // namespace cwsource
