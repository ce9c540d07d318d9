#pragma once
// Reading the command text a host writes to a simulated meter: splitting a message into
// commands, matching them against a family's patterns, and reading their arguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::powermeter {

// Pattern language (matching ignores case):
//   #  an optional channel digit 1..9 (absent: channel 1)
//   %  a required channel digit
//   @  a required channel letter A..D (A is channel 1)
//   *  the argument: any text (trimmed); what follows * in the pattern must end the command
//   ' ' one or more blanks (or the end of the command before a final *)
//   ',' a comma with optional blanks around it; anything else: itself
struct Match {
  int channel = 0;  // 0: the pattern names no channel
  std::string arg;
};
bool match_pattern(std::string_view pattern, std::string_view command, Match& m);

// Splits a message at semicolons outside quotes; trims blanks and line ends; drops empty parts.
std::vector<std::string> split_message(std::string_view message);

// Without the blanks, tabs and line ends around it. A \v or \f stays part of the text, as the
// meters have always read their commands (platform::text::trim would take them too).
std::string strip_blanks(std::string_view s);
// Removes one pair of enclosing single or double quotes.
std::string unquote(std::string_view s);

// A plain decimal number, the whole text (blanks around it allowed).
std::optional<double> parse_number(std::string_view s);
// A number with an optional unit suffix (HZ, KHZ, MHZ, GHZ and the short KZ, MZ, GZ), in Hz.
// Without a suffix the number is in default_unit_hz.
std::optional<double> parse_frequency_hz(std::string_view s, double default_unit_hz);
// ON, OFF, 1, 0.
std::optional<bool> parse_bool(std::string_view s);
// Comma-separated items, each trimmed; an empty text gives no items.
std::vector<std::string> split_list(std::string_view s);

// Hz per unit name (HZ, KHZ, MHZ, GHZ, KZ, MZ, GZ); 0 for an unknown name.
double unit_hz(std::string_view unit);

// printf-style formatting of one number with a format the meter's data table holds.
std::string format_number(const char* fmt, double value);
std::string format_int(const char* fmt, int value);

}  // namespace sim::powermeter
