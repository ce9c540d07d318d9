#pragma once
// The SCPI grammar of the simulated analyzers: headers in long or short form, optional nodes,
// numeric suffixes; arguments split at commas outside quotes; numbers with units. And the real
// numbers of the replies, in both languages.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::vna {

// Whether a header ("SENS1:FREQ:STAR", no '?') is of the pattern ("[SENSe#]:FREQuency:STARt":
// upper case the short form, lower case the rest of the long form, [NODE] optional, '#' a
// numeric suffix). The suffixes found (1 where none was written) go into *suffixes in order.
bool scpi_header_match(std::string_view pattern, std::string_view header, std::vector<int>* suffixes = nullptr);
// Arguments separated by commas, blanks around them and their quotes removed.
std::vector<std::string> scpi_arguments(std::string_view text);
// "1234.5MHZ" -> 1.2345e9; units HZ, KHZ, MHZ, GHZ, DB, DBM; nothing for another text.
std::optional<double> number_with_unit(const std::string& text);
// ON/OFF or 1/0.
std::optional<bool> on_off(const std::string& text);
// A real number as the analyzers reply it: "+1.50000000000E+09".
std::string real_reply(double v);

}  // namespace sim::vna
