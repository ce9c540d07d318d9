#pragma once
// The simulated noise-figure analyzers as data: each model's identification, its own frequency
// range and what its command set leaves out.
#include <string_view>
#include <vector>

namespace sim::nfa {

enum class Family {
  n897x,  // noise-figure analyzers: always measuring noise figure, smart noise sources, LO control
  e444x,  // spectrum analyzers: "SA" mode until switched to "NFIGURE"; a preamplifier
};

struct NfaModel {
  std::string_view key;  // bench kind: "n8975a", "e4445a"
  Family family;
  std::string_view idn;  // "*IDN?" reply
  double fmin_hz, fmax_hz;
  bool bandwidth;        // "SENS:BWID:RES" known
  bool averaging_mode;   // "SENS:AVER:MODE" known
};

const std::vector<NfaModel>& nfa_models();
// Case-insensitive; nullptr for an unknown key.
const NfaModel* find_nfa_model(std::string_view key);

}  // namespace sim::nfa
