#pragma once
// SCPI as the simulated instruments read it: messages split into commands, headers matched
// against their long and short forms, argument lists and numbers with units.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::scpi {

// One command of a message: its header in upper case without the leading ':' and without the
// '?', whether it was a query, and the argument text (trimmed).
struct Command {
  std::string header;
  bool query = false;
  std::string args;
};
Command parse_command(std::string_view text);

// The commands of a message line, split at ';' outside quotes (empty ones dropped).
std::vector<std::string> split_message(std::string_view line);
// Arguments split at ',' outside quotes and parentheses, each trimmed; none for an empty text.
std::vector<std::string> split_args(std::string_view args);

// Whether a header matches a pattern such as "[SENSe:]CURRent[:DC]:RANGe" or "CHANnel#:SCALe":
// each node matches its short form (the capitals) or its long form, without regard to case;
// nodes in brackets may be left out; '#' takes a number suffix (1 when none is written), which
// goes into *numbers in order.
bool match(std::string_view pattern, std::string_view header, std::vector<int>* numbers = nullptr);
// Whether a word is one of a keyword's forms ("POSitive": POS, POSITIVE).
bool is_word(std::string_view keyword, std::string_view word);

// A number with an optional unit: "2.5us" with unit "S" is 2.5e-6; "10 mV" with "V" is 0.01;
// "1MHZ" with "HZ" is 1e6. The bare number is taken in the unit. Nothing for a text that is not
// a finite number, or a suffix that is not the unit with a known prefix.
std::optional<double> number(std::string_view text, std::string_view unit = "");

// A value in the form the instruments reply with ("+1.23450000E-03").
std::string reply_number(double value, int decimals = 8);

}  // namespace sim::scpi
