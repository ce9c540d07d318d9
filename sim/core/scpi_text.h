#pragma once
// SCPI as the simulated instruments read it: messages split into commands, headers matched
// against their long and short forms, argument lists and numbers with units.
#include <functional>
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

// The pieces of a text split at `sep` outside quotes ("..." or '...'): as written, quotes kept,
// not trimmed, empty ones kept (one empty piece for an empty text).
std::vector<std::string> split_outside_quotes(std::string_view text, char sep);
// The commands of a message line, split at ';' outside quotes, trimmed (empty ones dropped).
std::vector<std::string> split_message(std::string_view line);
// Runs each command of a message line in turn; the reply is the last one a command gave.
std::optional<std::string> run_message(std::string_view line,
                                       const std::function<std::optional<std::string>(const std::string&)>& one);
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

// The answer to "SYSTem:ERRor?": the oldest entry of the queue, taken off it, or "+0,\"No error\"".
template <class Queue>
std::string next_error(Queue& queue) {
  if (queue.empty()) return "+0,\"No error\"";
  std::string e = queue.front();
  queue.erase(queue.begin());
  return e;
}

// A value in the form the instruments reply with ("+1.23450000E-03").
std::string reply_number(double value, int decimals = 8);

}  // namespace sim::scpi
