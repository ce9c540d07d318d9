#pragma once
// The simulated network analyzers: one row per model, its command language, its identification
// reply and its stimulus range.
#include <string>
#include <vector>

namespace sim::vna {

enum class Language {
  pna,     // Agilent PNA / PNA-L / PNA-X SCPI, floats most significant byte first
  zvk,     // Rohde & Schwarz ZVx SCPI, floats least significant byte first
  hp8510,  // HP 8510 mnemonics, FORM2 floats most significant byte first
  hp87xx,  // HP 8720 family and 8753 mnemonics, FORM5 floats least significant byte first
};

struct VnaModel {
  const char* key;  // "e8364b"
  Language language;
  const char* idn;  // the "*IDN?" reply; nullptr: the analyzer has no such query
  double fmin_hz;
  double fmax_hz;
  bool pna_x = false;        // custom measurement classes and the noise receiver
  bool noise_tuner = false;  // the "Port1NoiseTuner" path element
  bool step_sweep = false;   // "STEPSWP ON" (8720 family)
};

const std::vector<VnaModel>& vna_models();
// The model of a key (lower case), or nullptr.
const VnaModel* find_vna_model(const std::string& key);

}  // namespace sim::vna
