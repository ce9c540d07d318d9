#pragma once
// The simulated DC supplies and source-measure units as data: each model's identification, the
// command language it speaks, its outputs and their own voltage and current ranges.
#include <string_view>
#include <vector>

namespace sim::dcsupply {

enum class Language {
  keithley_scpi,  // 24xx SourceMeter: SCPI, READ? with :FORM:ELEM, current protection trip query
  keithley_tsp,   // 26xx: script statements on smua ("smua.source.levelv = 1", "print(smua.measure.i())")
  keithley_236,   // 236: letter commands executed by X; every read gives the data string of G
  hp_arps,        // 663xA, 603xA: VSET, ISET, OVSET, OUT, VOUT?, IOUT?, ID?, CLR
  scpi_supply,    // E363x, E364x, 663xB, 665x: SCPI bench-supply commands
  n67xx,          // N67xx mainframe: SCPI with channel lists "(@n)" and *RDT?
};

struct OutputRange {
  double vmax;  // V, highest settable voltage (also the voltage compliance)
  double imax;  // A, highest settable current
};

struct DcModel {
  std::string_view key;  // bench kind: "k2400", "e3646a", "n6700b"
  Language language;
  std::string_view idn;  // "*IDN?" reply (236: none)
  std::string_view id;   // "ID?" reply (native HP models)
  bool reply_prefix;     // native replies led by their mnemonic: "VOUT 12.345" (603xA)
  bool starts_compatible;  // 665x: speaks the native language until "SYST:LANG TMSL"
  bool pulse;            // 2430: pulsed output
  bool outputs_together; // E364x, E3631A: OUTP switches every output
  std::vector<OutputRange> outputs;  // N67xx: filled from its modules
};

const std::vector<DcModel>& dc_models();
const DcModel* find_dc_model(std::string_view key);  // case-insensitive; nullptr when unknown

// N67xx power modules.
struct DcModule {
  std::string_view name;  // "N6732B"
  OutputRange range;
};
const DcModule* find_dc_module(std::string_view name);  // case-insensitive

}  // namespace sim::dcsupply
