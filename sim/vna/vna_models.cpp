/*
 * Holds the fixed table of simulated analyzer models and finds a row by its exact key with a
 * linear scan; the pointer returned refers into that table and stays valid for the rest of the
 * program.
 */
#include "vna_models.h"

namespace sim::vna {

const std::vector<VnaModel>& vna_models() {
  // A function-local static, so the vector is built once, on the first call, and every later call
  // returns the same object; rows that stop early leave pna_x, noise_tuner and step_sweep at their
  // false defaults.
  static const std::vector<VnaModel> models = {
      {"zvk", Language::zvk, "Rohde&Schwarz,ZVK,837386/011,1.52", 10e6, 40e9},
      {"zvr", Language::zvk, "Rohde&Schwarz,ZVR,1043.0009.41,3.52", 9e3, 4e9},
      {"e8361a", Language::pna, "Agilent Technologies,E8361A,US43140102,A.07.50.13", 10e6, 67e9},
      {"e8362b", Language::pna, "Agilent Technologies,E8362B,MY43021001,A.07.50.13", 10e6, 20e9},
      {"e8363b", Language::pna, "Agilent Technologies,E8363B,MY43021002,A.07.50.13", 10e6, 40e9},
      {"e8364b", Language::pna, "Agilent Technologies,E8364B,MY43021003,A.07.50.13", 10e6, 50e9},
      {"e8365a", Language::pna, "Agilent Technologies,E8365A,MY43021004,A.07.50.13", 10e6, 50e9},
      {"n5230a", Language::pna, "Agilent Technologies,N5230A,MY45000001,A.07.50.67", 300e3, 20e9},
      {"n5241a", Language::pna, "Agilent Technologies,N5241A,MY49000002,A.09.20.08", 10e6, 13.5e9, true},
      {"n5242a", Language::pna, "Agilent Technologies,N5242A,MY49000001,A.09.20.08", 10e6, 26.5e9, true, true},
      {"n5245a", Language::pna, "Agilent Technologies,N5245A,MY51000001,A.09.50.13", 10e6, 50e9, true},
      {"8510c", Language::hp8510, nullptr, 45e6, 50e9},
      {"8720d", Language::hp87xx, "HEWLETT PACKARD,8720D,0,7.68", 50e6, 20.05e9, false, false, true},
      {"8721a", Language::hp87xx, "HEWLETT PACKARD,8721A,0,1.00", 50e6, 20.05e9, false, false, true},
      {"8722es", Language::hp87xx, "Agilent Technologies,8722ES,US39170315,7.74", 50e6, 40.05e9, false, false,
       true},
      {"8753es", Language::hp87xx, "Agilent Technologies,8753ES,US39170315,7.74", 30e3, 6e9},
  };
  return models;
}

const VnaModel* find_vna_model(const std::string& key) {
  // The comparison is by content and is case-sensitive, so "E8364B" finds nothing; the first
  // matching row wins.
  for (const VnaModel& m : vna_models())
    if (key == m.key) return &m;
  return nullptr;
}

}  // namespace sim::vna
