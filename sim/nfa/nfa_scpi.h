#pragma once
// The SCPI grammar of the simulated analyzers: a message split into commands, a command's
// header matched against the long form of its nodes (either the short form, the capitals of the
// long form, or the whole long form, in any case), and its parameters read as numbers with
// units, keywords and quoted texts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::nfa::scpi {

// The commands of a message: split at semicolons outside quoted texts, each trimmed; empty
// pieces are dropped.
std::vector<std::string> split_message(std::string_view message);

struct Command {
  std::string header;  // without a leading ':' and without the '?'
  bool query = false;
  std::string args;    // the text after the header, trimmed
};
Command parse_command(std::string_view text);

// Whether the header matches a pattern of long-form nodes: "SENSe:CORRection:COLLect[:ACQuire]",
// "[SENSe:]FREQuency:MODE". Each node of the header is the node's short form (its capitals) or
// its long form; a node in brackets may be left out.
bool header_is(std::string_view header, std::string_view pattern);
// One word as a keyword of that form ("TABLe": "TABL" or "TABLE", any case).
bool word_is(std::string_view word, std::string_view long_form);

// The parameters of a command: split at commas outside quoted texts, each trimmed.
std::vector<std::string> split_args(std::string_view args);
// The content of a quoted text ("..." or '...', a doubled quote standing for one), or nothing
// when the text is not one quoted text.
std::optional<std::string> unquote(std::string_view text);

// A number followed by an optional unit out of `units` (matched without regard to case, with or
// without blanks between), scaled by the unit's factor; a bare number is scaled by `bare`.
struct Unit {
  std::string_view name;
  double factor;
};
std::optional<double> number(std::string_view text, const std::vector<Unit>& units = {}, double bare = 1.0);
const std::vector<Unit>& frequency_units();  // HZ, KHZ, MHZ, GHZ
// ON/OFF/1/0.
std::optional<bool> boolean(std::string_view text);

// Reply forms.
std::string nr1(long long v);       // "+11", "-3"
std::string nr3(double v);          // "+1.00000000000E+09"
std::string quoted(std::string_view text);

}  // namespace sim::nfa::scpi
