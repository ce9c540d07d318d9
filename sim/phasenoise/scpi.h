#pragma once
// The stand-ins' own reading of SCPI: headers of long and short mnemonics, numeric suffixes,
// optional nodes, values with units, and replies in the analyzers' number forms.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::phasenoise {

// One program message unit: "HEADER ARGS", the header without a leading ':'.
struct Unit {
  std::string header;  // upper case, '?' removed
  bool query = false;
  std::string args;    // as sent, trimmed
};
// The units of a line: split at ';' outside quoted strings.
std::vector<Unit> units_of(std::string_view line);

// What a matching header carried: the measurement kind of a "<KIND>" node and the numeric
// suffix of a node marked '#' (1 when none was sent).
struct Match {
  std::string kind;
  int suffix = 1;
};
// Whether a header matches a pattern: nodes separated by ':', each node written as its long
// form with the short form in upper case ("FREQuency"), "[NODE]" optional, "NODE#" with a
// numeric suffix, "<KIND>" one of PN, AM, SP, FP, TR.
bool matches(std::string_view pattern, const std::string& header, Match* m = nullptr);

// A number with an optional unit ("100 HZ", "2.5 kHz", "1e3"): the value times the unit's
// scale; `bare` is the scale without a unit. Nothing for a text that is no number or an
// unknown unit.
std::optional<double> value_hz(std::string_view arg, double bare = 1.0);
// ON/OFF/1/0.
std::optional<bool> boolean(std::string_view arg);
// A quoted string argument ("..." or '...'); nothing when it is not one.
std::optional<std::string> quoted(std::string_view arg);

// "+1.23456789E+002" as the analyzers answer numbers.
std::string number_reply(double v);
// Comma-separated values "%.6E".
std::string values_reply(const std::vector<double>& values);
// A 64-bit IEEE real, most significant byte first (swapped: least first).
std::string real64(double v, bool swapped);
// A definite block of 64-bit reals ("#<n><length><bytes>"), as FORMat:DATA REAL sends them.
std::string real64_block(const std::vector<double>& values, bool swapped);

// The simulated oscillator's single-sideband phase noise at an offset, dBc/Hz (a 1/f^3 and a
// 1/f^2 region to a -165 dBc/Hz floor), and its AM noise, 20 dB lower.
double oscillator_noise(double offset_hz);

}  // namespace sim::phasenoise
