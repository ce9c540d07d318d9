/*
 * Noise-figure analyzer families, keyword tables and custom LO strings, kept as constant data with
 * linear lookups. find_family picks a family by type code and find_model picks one of its model
 * rows by key. The kind of key depends on the family's IdnRule: a digit character for
 * family_digit, an integer for number. The Words tables map an operation's index to a command
 * keyword, and nullptr stands for an index that has no keyword. find_lo_strings returns the custom
 * LO command pieces for an LO source's CW type code. Each lookup returns nullptr when no row
 * matches.
 */
#include "nfa_tables.h"

namespace nfa {
namespace {

// Used as the family's failure_text when identification cannot find a model row.
constexpr char kAt897Text[] =
    "AT897X did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
    "fmin,fmax of this instrument.\n";
constexpr char kE444Text[] =
    "HPE444X did not respond with an expected reply\nto the *IDN? query.  Unable to determine the\n"
    "Fmin and Fmax of this instrument.\n";

// The 897 family's keys are the characters '2' to '5', compared as ints with the model digit. The
// 444 family's keys are two-digit numbers read from the model field. Limits are in MHz, followed
// by the maximum input in dBm and the preset commands.
const std::vector<Family> kFamilies = {
    {kTypeN897x, IdnRule::family_digit, "897",
     {{'2', 10.0, 1500.0}, {'3', 10.0, 3000.0}, {'4', 10.0, 6700.0}, {'5', 10.0, 26500.0}}, 15.0, {"*RST"},
     "NFA 'IDN?' Query Error", "AT897X 'IDN?' Query Error", kAt897Text, true, false, true},
    // The E4448A goes to 50000 MHz here (the spectrum-analyzer driver has 50900).
    {kTypeE444x, IdnRule::number, nullptr,
     {{40, 3e-06, 26500.0}, {43, 3e-06, 6700.0}, {45, 3e-06, 13000.0}, {46, 3e-06, 44000.0}, {48, 3e-06, 50000.0}},
     30.0, {"*RST", ":POW:GAIN  OFF"}, nullptr, "HPE444X '*IDN?' Query Error", kE444Text, false, true, false},
};

const char* const kBandwidthWords[] = {"100KHZ", "200KHZ", "400KHZ", "1MHZ", "2MHZ", "4MHZ"};
const char* const kDutWords[] = {"AMPL", "DOWN", "UPC"};
const char* const kSidebandWords[] = {"DSB", "USB", "LSB"};
const char* const kContextWords[] = {"SYST", "UPC", "DOWN"};
const char* const kLoSweepWords[] = {"FIX", "VAR"};
const char* const kLoModeWords[] = {"SYST", "DUT"};
const char* const kLanguageWords[] = {"SCPI", "CUST"};
const char* const kStateWords[] = {"OFF", "ON"};
const char* const kLossWords[] = {"BEF", "AFT"};
const char* const kLossTableWords[] = {"AFTer", "BEFore"};
const char* const kAveragingWords[] = {"POIN", "SWE"};
const char* const kDisplayWords[] = {"GRAPH", "TABL", "MET"};

// N is deduced from the array, so count always matches the array's length, and Words::operator[]
// can return nullptr for an index outside it.
template <int N>
constexpr Words words(const char* const (&w)[N]) {
  return Words{w, N};
}

// Keyed by the LO source's type code. A source whose code is not listed gets nullptr from
// find_lo_strings, and LoLangConfigNFA refuses it.
const LoStrings kLoStrings[] = {
    {68, " RF1 ", " L1 ", "DM CLO", " CF1 ", "HZ CLO"},
    {836, "POW:STAT ON;FREQ:MODE CW;", "POW:LEV ", "DBM;", "FREQ:CW ", "HZ;"},
    {82, "POW:STAT ON;", "POW:LEV ", "DBM;", "FREQ:CW ", "HZ;"},
};

}  // namespace

// Each Words points into its array above and carries that array's length.
const Words kBandwidth = words(kBandwidthWords);
const Words kDutMode = words(kDutWords);
const Words kSideband = words(kSidebandWords);
const Words kContext = words(kContextWords);
const Words kLoSweepType = words(kLoSweepWords);
const Words kLoMode = words(kLoModeWords);
const Words kLoLanguage = words(kLanguageWords);
const Words kState = words(kStateWords);
const Words kLossPlace = words(kLossWords);
const Words kLossTablePlace = words(kLossTableWords);
const Words kAveragingMode = words(kAveragingWords);
const Words kDisplayFormat = words(kDisplayWords);

// Scans in table order and returns the first row whose type matches.
const Family* find_family(int type) {
  for (const Family& f : kFamilies)
    if (f.type == type) return &f;
  return nullptr;
}

// For family_digit, key is the digit character's code, so model '3' is looked up as the int value
// of '3', not 3.
const ModelRow* find_model(const Family& f, int key) {
  for (const ModelRow& m : f.models)
    if (m.key == key) return &m;
  return nullptr;
}

const LoStrings* find_lo_strings(int lo_type) {
  for (const LoStrings& s : kLoStrings)
    if (s.lo_type == lo_type) return &s;
  return nullptr;
}

}  // namespace nfa
