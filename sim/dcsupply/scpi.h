#pragma once
// The SCPI syntax the simulated supplies read: a program message unit "HEADER[?] [param,...]",
// headers matched against a pattern of long and short keyword forms with optional nodes, and the
// parameter forms (numbers, booleans, channel lists, quoted strings).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::dcsupply {

struct ScpiUnit {
  std::string header;  // without the leading ':' and the '?'
  bool query = false;
  std::vector<std::string> params;  // trimmed; commas inside "(...)" or quotes do not split
};

// One message unit (the text between ';'), or nothing for an empty one.
std::optional<ScpiUnit> scpi_unit(std::string_view text);
// The units of a program message ("A 1;B?").
std::vector<ScpiUnit> scpi_units(std::string_view message);

// Whether a header matches a pattern: nodes separated by ':', each written with its short form in
// capitals ("VOLTage" matches VOLT and VOLTAGE in any case), optional nodes in brackets:
// "[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]".
bool scpi_header_is(std::string_view pattern, std::string_view header);

// A decimal number in the C locale (".1", "-2.5E-3"); nothing for anything else.
std::optional<double> scpi_number(std::string_view param);
// ON, OFF, 1 or 0.
std::optional<bool> scpi_bool(std::string_view param);
// "(@1)", "(@1,3)", "(@1:3)": the channel numbers, or nothing.
std::optional<std::vector<int>> scpi_channels(std::string_view param);
// 'TEXT' or "TEXT": the text, or nothing.
std::optional<std::string> scpi_string(std::string_view param);

}  // namespace sim::dcsupply
