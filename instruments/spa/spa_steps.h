#pragma once
// The steps the spectrum-analyzer operations share (internal to the driver). Each works in the
// running operation's label (func_name).
#include <string>

#include "spa.h"
#include "spa_tables.h"

namespace spa {

inline constexpr double kHzPerMHz = 1000000.0;
// What a reading holds when it could not be read.
inline constexpr double kNoReading = -999.0;

// Begins an operation: its label into func_name, status 0.
void begin(const char* label);

// The record's row, or nullptr.
inline const Family* family_of(const SPAInstrument* spa) { return find_family(spa->type); }
// The row of a code that GetSPAHandle and GetSPAInfo know (not 446 to 448), or nullptr.
const Family* known_family(const SPAInstrument* spa);

// A table's command text with its one value, in the C locale.
std::string command(const char* fmt);
std::string command(const char* fmt, double value);
std::string command(const char* fmt, int value);
std::string command(const char* fmt, const char* value);
std::string command(const char* fmt, double a, double b);

// Writes a command through cmd_string (cut to its size). 0 or -1.
int write(const SPAInstrument* spa, const std::string& text);
// Queries into a 300-character reply. 0 or -1.
int query(const SPAInstrument* spa, const std::string& text, char (&reply)[300]);
// Queries and reads the number at the start of the reply (C locale). A reply that holds none, or
// SCPI's not-a-number or an infinity, is refused with an "Error" popup ("<label> no number in the
// spectrum analyzer's reply to '<query>': '<reply>'\n"), *value untouched. With gGpib 0 nothing
// was read: 0.0, as the station's library had it. 0 or -1.
int query_value(const SPAInstrument* spa, const std::string& text, double* value);

// The integer at the start of a reply as atoi reads it: blanks, a sign, the leading digits
// (0 without any); a number beyond an int's range is held at its end.
int leading_int(const char* reply);

// The refusals. quiet: `text` into buf, printed with debug on, status -1, -1. soft: the same
// returning 0. popup: an "Error" popup with the text, -1.
int refuse_quiet(const std::string& text);
int refuse_soft(const std::string& text);
int refuse_popup(const std::string& text);
// "<name>: Software cannot talk to this instrument\n".
std::string cannot_talk(const char* name);

// A Warning popup (printed with debug on).
void warning(const std::string& text);

}  // namespace spa
