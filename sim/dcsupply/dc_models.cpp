/*
 * Holds the fixed catalogue of simulated supply models and N67xx power modules, and finds entries
 * by key or module name with a case-insensitive linear scan. Small helpers fill each DcModel's
 * positional fields for one command language, so the catalogue reads one line per model. Both
 * tables are static vectors, so the pointers the finders return stay valid while the program runs.
 */
#include "dc_models.h"

#include "text.h"

namespace sim::dcsupply {
namespace {

// Fields go in declaration order: key, language, idn, id, reply_prefix, starts_compatible, pulse,
// outputs_together, outputs; a 24xx has one output and no ID? reply, and only the 2430 entry
// passes pulse.
DcModel keithley(std::string_view key, std::string_view idn, double vmax, double imax, bool pulse = false) {
  return {key, Language::keithley_scpi, idn, {}, false, false, pulse, false, {{vmax, imax}}};
}

// Same shape as the 24xx helper, with the TSP language and no pulse option.
DcModel tsp(std::string_view key, std::string_view idn, double vmax, double imax) {
  return {key, Language::keithley_tsp, idn, {}, false, false, false, false, {{vmax, imax}}};
}

// Native HP models answer ID? but have no *IDN? string; prefix marks the models whose replies lead
// with the mnemonic.
DcModel native(std::string_view key, std::string_view id, bool prefix, double vmax, double imax) {
  return {key, Language::hp_arps, {}, id, prefix, false, false, false, {{vmax, imax}}};
}

DcModel scpi(std::string_view key, std::string_view idn, std::vector<OutputRange> outputs) {
  // Every multi-output model switches its outputs together: the E3631A's three and each E364x's
  // two.
  const bool together = outputs.size() > 1;
  return {key, Language::scpi_supply, idn, {}, false, false, false, together, std::move(outputs)};
}

// 665x: the native language of the 603x (replies led by their mnemonic) until switched to SCPI.
DcModel compatible(std::string_view key, std::string_view idn, std::string_view id, double vmax, double imax) {
  // Sets both reply_prefix and starts_compatible and fills both idn and id, since the 665x answers
  // in both languages.
  return {key, Language::scpi_supply, idn, id, true, true, false, false, {{vmax, imax}}};
}

// The 236 entry is written out in full because no helper builds its language; the N6700B has no
// outputs of its own.
const std::vector<DcModel> kModels = {
    keithley("k2400", "KEITHLEY INSTRUMENTS INC.,MODEL 2400,1187652,C30   Mar 17 2006 09:29:29/A02  /K/J", 210.0,
             1.05),
    keithley("k2410", "KEITHLEY INSTRUMENTS INC.,MODEL 2410,1045532,C33   Jul  8 2011 10:04:41/A02  /L/M", 1100.0,
             1.05),
    keithley("k2420", "KEITHLEY INSTRUMENTS INC.,MODEL 2420,1204110,C32   Oct  4 2010 14:20:11/A02  /K/J", 63.0,
             3.15),
    keithley("k2425", "KEITHLEY INSTRUMENTS INC.,MODEL 2425,1190236,C32   Oct  4 2010 14:20:11/A02  /K/J", 105.0,
             3.15),
    keithley("k2430", "KEITHLEY INSTRUMENTS INC.,MODEL 2430,1231877,C32   Oct  4 2010 14:20:11/A02  /K/J", 105.0,
             3.15, true),
    keithley("k2440", "KEITHLEY INSTRUMENTS INC.,MODEL 2440,1278890,C32   Oct  4 2010 14:20:11/A02  /K/J", 42.0,
             5.25),
    // A 2400 behind a converter that shortens its model field.
    keithley("k2400-bare", "KEITHLEY INSTRUMENTS INC.,2400,1187653,C30", 210.0, 1.05),
    tsp("k2601", "Keithley Instruments Inc., Model 2601, 1150744, 1.4.2", 40.4, 3.03),
    tsp("k2602", "Keithley Instruments Inc., Model 2602, 1150745, 1.4.2", 40.4, 3.03),
    tsp("k2611", "Keithley Instruments Inc., Model 2611, 1163321, 1.4.2", 202.0, 1.515),
    tsp("k2612", "Keithley Instruments Inc., Model 2612, 1163322, 1.4.2", 202.0, 1.515),
    tsp("k2636a", "Keithley Instruments Inc., Model 2636A, 1290012, 2.1.6", 202.0, 1.515),
    {"k236", Language::keithley_236, {}, {}, false, false, false, false, {{110.0, 0.1}}},
    native("6632a", "HP6632A", false, 20.475, 5.1188),
    native("6633a", "HP6633A", false, 51.188, 2.0475),
    native("6634a", "HP6634A", false, 102.38, 1.0238),
    native("6032a", "ID HP6032A", true, 61.425, 51.188),
    native("6033a", "ID HP6033A", true, 20.475, 30.712),
    scpi("66332a", "HEWLETT-PACKARD,66332A,0,A.03.01", {{20.475, 5.1188}}),
    scpi("66312a", "HEWLETT-PACKARD,66312A,0,A.03.01", {{20.475, 2.0475}}),
    scpi("6632b", "Agilent Technologies,6632B,0,A.03.01", {{20.475, 5.1188}}),
    scpi("6633b", "Agilent Technologies,6633B,0,A.03.01", {{51.188, 2.0475}}),
    scpi("6634b", "Agilent Technologies,6634B,0,A.03.01", {{102.38, 1.0238}}),
    compatible("6651a", "HEWLETT-PACKARD,6651A,0,A.00.04", "ID HP6651A", 8.19, 51.19),
    compatible("6652a", "HEWLETT-PACKARD,6652A,0,A.00.04", "ID HP6652A", 20.475, 25.59),
    compatible("6653a", "HEWLETT-PACKARD,6653A,0,A.00.04", "ID HP6653A", 35.831, 15.356),
    compatible("6654a", "HEWLETT-PACKARD,6654A,0,A.00.04", "ID HP6654A", 61.425, 9.2129),
    compatible("6655a", "HEWLETT-PACKARD,6655A,0,A.00.04", "ID HP6655A", 122.85, 4.0950),
    scpi("e3631a", "HEWLETT-PACKARD,E3631A,0,2.1-5.0-1.0", {{6.18, 5.15}, {25.75, 1.03}, {25.75, 1.03}}),
    scpi("e3632a", "Agilent Technologies,E3632A,0,1.1-5.0-1.0", {{30.9, 7.21}}),
    scpi("e3633a", "Agilent Technologies,E3633A,0,1.1-5.0-1.0", {{20.6, 20.6}}),
    scpi("e3634a", "Agilent Technologies,E3634A,0,1.1-5.0-1.0", {{51.5, 7.21}}),
    scpi("e3646a", "Agilent Technologies,E3646A,0,1.4-5.0-1.0", {{20.6, 3.09}, {20.6, 3.09}}),
    scpi("e3647a", "Agilent Technologies,E3647A,0,1.4-5.0-1.0", {{61.8, 0.824}, {61.8, 0.824}}),
    scpi("e3648a", "Agilent Technologies,E3648A,0,1.4-5.0-1.0", {{20.6, 5.15}, {20.6, 5.15}}),
    scpi("e3649a", "Agilent Technologies,E3649A,0,1.4-5.0-1.0", {{61.8, 1.442}, {61.8, 1.442}}),
    {"n6700b", Language::n67xx, "Agilent Technologies,N6700B,MY49001234,D.01.08", {}, false, false, false, false, {}},
};

// Each module's range is (vmax V, imax A): the N6731B gives 5.1 V and 10.2 A.
const std::vector<DcModule> kModules = {
    {"N6731B", {5.1, 10.2}},  {"N6732B", {8.16, 6.375}}, {"N6733B", {20.4, 2.55}},
    {"N6734B", {35.7, 1.53}}, {"N6735B", {61.2, 0.816}}, {"N6744B", {20.4, 5.1}},
};

}  // namespace

// Exposes the whole table, in the order written.
const std::vector<DcModel>& dc_models() { return kModels; }

// Returns the address of the first matching entry in kModels, or nullptr when none matches;
// "K2400" finds "k2400".
const DcModel* find_dc_model(std::string_view key) {
  for (const DcModel& m : kModels)
    if (platform::text::iequal(m.key, key)) return &m;
  return nullptr;
}

// Same scan over kModules; nullptr when no module name matches.
const DcModule* find_dc_module(std::string_view name) {
  for (const DcModule& m : kModules)
    if (platform::text::iequal(m.name, name)) return &m;
  return nullptr;
}

}  // namespace sim::dcsupply
