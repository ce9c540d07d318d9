/*
 * Keeps the per-model data as constant tables behind lookups that return a pointer into static
 * storage, or nullptr for any code they lack, 0 included. The burst lists and the BERT record are
 * function-local statics built on first call and held for the program's life. Name lookups bound
 * the index on both sides, so callers refuse a bad index by testing for nullptr.
 */
#include "fgen_tables.h"

#include <cstddef>

#include "bert.h"
#include "fgen.h"
#include "freq_counter.h"

namespace fgen {
namespace {

const Generator kGenerators[] = {
    {FGEN_TYPE_33220, "33220", 20.0, "33220 did not respond with an expected reply\nto the IDN? query.\n"},
    {FGEN_TYPE_33250, "33250", 80.0, "33250 did not respond with an expected reply\nto the IDN? query.\n"},
};

const char* const kFunctions[] = {"SIN", "SQU", "RAMP", "PULS", "NOIS", "DC", "USER"};
const char* const kStates[] = {"OFF", "ON"};

// With the seven functions, index 7 or -1 gives nullptr and 3 gives "PULS".
template <std::size_t N>
const char* name_at(const char* const (&table)[N], int index) {
  return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : nullptr;
}

// The 53132 opens a handle and identifies itself; the 625 does neither, has no impedance command,
// and reads by writing "RESET\n" and then reading a trimmed reply. The 625's channel format uses
// the channel twice, while the 53132's uses only the first of the two arguments it gets.
const Counter kCounters[] = {
    {COUNTER_TYPE_53132, true, true, "53132", "*RST\n", "CONF:FREQ '%d'", "INP%d:IMP %d OHM", nullptr, "READ?", false,
     "ReadFreq: raw frequncy = '%s' Mhz\n"},
    {COUNTER_TYPE_625, false, false, nullptr, "RESET\n", "BA %d;RE %d\n", nullptr, "RESET\n", nullptr, true,
     "ReadFreq: raw freq reading = '%s' Hz.\n"},
};

}  // namespace

const Generator* find_generator(int type) {
  for (const Generator& g : kGenerators)
    if (g.type == type) return &g;
  return nullptr;
}

const std::vector<BurstStep>& pulse_burst() {
  // Levels first, then a triggered one-cycle burst switched on, then the function with its period
  // and width, the external rising-edge trigger and, last, the output.
  static const std::vector<BurstStep> steps = {
      {"VOLT:LOW %f", BurstArg::low},       {"VOLT:HIGH %f", BurstArg::high},     {"BURST:MODE TRIG", BurstArg::none},
      {"BURST:NCYC 1", BurstArg::none},     {"BURST:STAT ON", BurstArg::none},    {"FUNC %s", BurstArg::function},
      {"PULS:PER %s", BurstArg::period_s},  {"PULS:WIDT %s", BurstArg::width_s},  {"TRIG:SOUR EXT", BurstArg::none},
      {"TRIG:SLOP POS", BurstArg::none},    {"OUTP %s", BurstArg::output_on},
  };
  return steps;
}

const std::vector<BurstStep>& waveform_burst() {
  // Like the pulse list, except that the cycle count and burst state come from the caller and
  // there is no width step.
  static const std::vector<BurstStep> steps = {
      {"VOLT:LOW %f", BurstArg::low},         {"VOLT:HIGH %f", BurstArg::high},  {"BURST:MODE TRIG", BurstArg::none},
      {"BURST:NCYC %i", BurstArg::cycles},    {"BURST:STAT %s", BurstArg::burst_state},
      {"FUNC %s", BurstArg::function},        {"PULS:PER %s", BurstArg::period_s},
      {"TRIG:SOUR EXT", BurstArg::none},      {"TRIG:SLOP POS", BurstArg::none}, {"OUTP %s", BurstArg::output_on},
  };
  return steps;
}

const char* function_name(int index) { return name_at(kFunctions, index); }
const char* output_state(int state) { return name_at(kStates, state); }

const Bert* find_bert(int type) {
  // The rate is written first although its value sits last (index 4), and each output's amplitude
  // goes before its offset.
  static const Bert kBert = {BERT_TYPE_4901,
                             "N4901",
                             10.9,
                             "4901 did not respond with an expected reply\nto the IDN? query.\n",
                             {{"SOURce9:FREQuency  %fE+6", 4},
                              {"SOURce1:VOLTage:AMPL  %f", 1},
                              {"SOURce1:VOLTage:OFFSet  %f", 0},
                              {"SOURce2:VOLTage:AMPL  %f", 3},
                              {"SOURce2:VOLTage:OFFSet  %f", 2}}};
  // Only 4901 matches, so 0 and every other code give nullptr.
  return type == kBert.type ? &kBert : nullptr;
}

const Counter* find_counter(int type) {
  for (const Counter& c : kCounters)
    if (c.type == type) return &c;
  return nullptr;
}

}  // namespace fgen
