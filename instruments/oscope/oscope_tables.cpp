/*
 * Builds the command table of every known oscilloscope family and the per-operation rules that the
 * driver's operations look up. common fills the shared commands; edge_defined and
 * level_with_source then override or add commands for the families that need them. build assembles
 * the list once, on the first find_family call, and every later lookup reads that list. rule and
 * the name lookups read fixed arrays, so an operation's rule and an index's name come straight
 * from their position.
 */
#include "oscope_tables.h"

#include <vector>

#include "oscope.h"

namespace oscope {
namespace {

Family common(int type, const char* prefix, const char* idn_text) {
  // The empty initializer sets every command not assigned below to nullptr. The operations test
  // for this, for example with c_acq_type_average and c_define_rising.
  Family f{};
  f.type = type;
  f.model_prefix = prefix;
  f.idn_text = idn_text;
  const char** c = f.cmd;
  c[c_reset] = "*RST";
  c[c_clear_display] = "CDISPLAY";
  c[c_timebase_delay] = ":TIMebase:DELay %fus";
  c[c_timebase_reference] = ":TIMebase:REFerence %s";
  c[c_trig_slope] = ":TRIG:EDGE:SLOP %s";
  c[c_trig_source] = ":TRIG:SOURce %s";
  c[c_trig_sweep] = ":TRIGger:SWEep %s";
  c[c_trig_coupling] = ":TRIGger:EDGE:COUP %s";
  c[c_time_scale] = ":TIM:SCAL %fus";
  c[c_acq_average] = ":ACQ:AVER %s";
  c[c_acq_count] = ":ACQ:COUN %i";
  c[c_autoscale] = ":AUToscale";
  c[c_impedance] = ":CHANnel%i:IMPedance %s;";
  c[c_mode] = ":SYSTem:MODE %s";
  c[c_wmem_display] = ":WMEMORY%i:DISPLAY ON";
  c[c_wmem_save] = ":WMEMORY%i:SAVE CHAN%i";
  c[c_chan_show] = "CHANnel%i:DISP ON";
  c[c_chan_ac] = "CHANnel%i:INPut AC";
  c[c_chan_dc50] = "CHANnel%i:INPut DC50";
  c[c_chan_dc] = "CHANnel%i:INPut DC";
  c[c_amp_scale] = ":CHAN%i:SCAL %f";
  c[c_amp_offset] = ":CHAN%i:OFFSet %f";
  c[c_setup_level] = ":TRIG:LEV %.3f";
  c[c_setup_slope] = ":TRIG:EDGE:SLOP %s";
  c[c_setup_source] = ":TRIG:SOUR %s";
  c[c_setup_time_scale] = ":TIM:SCAL %.12f";
  c[c_setup_chan_scale] = ":CHAN%i:SCAL %f";
  c[c_setup_chan_display] = ":CHAN%i:DISPlay ON";
  c[c_vpp_q] = "MEAS:VPP?";
  c[c_chan_vpp] = ":MEAS:VPP CHAN%i";
  c[c_chan_vpp_q] = ":MEAS:VPP? CHAN%i";
  c[c_vav] = ":MEAS:VAV DISP,CHAN%i";
  c[c_vav_q] = ":MEAS:VAV? DISP,CHAN%i";
  c[c_phase] = ":MEASure:PHASe CHAN%i, CHAN%i";
  c[c_phase_q] = ":MEASure:PHASe? CHAN%i, CHAN%i";
  c[c_rise_q] = "MEAS:RIS? CHAN%i";
  c[c_fall_q] = "MEAS:FALL? CHAN%i";
  c[c_freq_q] = "MEAS:FREQ? CHAN%i";
  c[c_meas] = ":MEAS:%s %s";
  c[c_meas_q] = ":MEAS:%s? %s";
  c[c_define_edges] = ":MEAS:DEF %s1, %s1";
  c[c_results_q] = ":MEAS:RESULTS?";
  c[c_results_clear] = ":MEAS:CLE";
  c[c_marker_state] = ":MARKer:STATe X%iY%i, MAN, TRACK;";
  c[c_marker_source] = ":MARKER:X%iY%iSOURCE CHANNEL%i";
  c[c_marker_x] = ":MARKER:X%iPOSITION %fus";
  c[c_marker_y_q] = ":MARKER:Y%iPOSITION?";
  c[c_meas_source] = ":MEAS:SOUR CHAN%i";
  c[c_thresholds] = ":MEAS:DEF THR,PERC,+%.1f,+%.1f,+%.1f";
  return f;
}

// The sampling and DSO80000 families: the edge trigger's own source command, the trigger level
// without a source, delta time defined by edge and threshold.
void edge_defined(Family& f) {
  f.cmd[c_trig_source] = ":TRIG:EDGE:SOURce %s";
  // The same format serves both the rising-only path and the chosen-edges path; it is filled with
  // two edge names, such as "RIS" and "RIS".
  f.cmd[c_define_rising] = ":MEAS:DEF DELT,%s,1,MIDD,%s,1,MIDD";
  f.cmd[c_define_edges] = ":MEAS:DEF DELT,%s,1,MIDD,%s,1,MIDD";
}

void level_with_source(Family& f) {
  // The flag and the format must change together, because SetUpOscope picks its StrPrintfC
  // arguments by the flag.
  f.level_names_source = true;
  f.cmd[c_setup_level] = ":TRIG:LEV %s, %.3f";
}

// The order does not matter to lookups, except that find_family returns the first family whose
// type matches.
std::vector<Family> build() {
  std::vector<Family> v;
  v.push_back(common(OSCOPE_TYPE_548, "548", "54831b"));
  Family f861 = common(OSCOPE_TYPE_861, "861", "86100");
  edge_defined(f861);
  v.push_back(f861);
  Family f5000 = common(OSCOPE_TYPE_5000, "DSO5", "DSO8xxx");  // the DSO80000's text, as ever
  level_with_source(f5000);
  f5000.cmd[c_acq_type_average] = ":ACQuire:TYPE AVERage";
  v.push_back(f5000);
  Family f8000 = common(OSCOPE_TYPE_8000, "DSO8", "DSO8xxx");
  edge_defined(f8000);
  level_with_source(f8000);
  v.push_back(f8000);
  return v;
}

// The entries must follow the Operation enum's order, because rule indexes this array by the
// operation's value. A null refusal makes an unfound family end the call with 0 and no popup; true
// in the last field refuses type 0 as well.
const OperationRule kRules[o_count] = {
    {"SetOscopeTrig:", "SetOscopeTrig", false},                       // o_setup
    {"OscopeClearDisplay:", nullptr, false},                          // o_clear_display
    {"OscopeTimebaseDelay:", nullptr, false},                         // o_timebase_delay
    {"OscopeTimebaseReference:", nullptr, false},                     // o_timebase_reference
    {"OscopeTimebaseReference:", nullptr, false},                     // o_trig_slope
    {"OscopeTrigSsource:", nullptr, false},                           // o_trig_source
    {"OscopeTrigSweep", nullptr, false},                              // o_trig_sweep
    {"OscopeTrigSweep", nullptr, false},                              // o_trig_coupling
    {"OscopeTimeScale:", nullptr, false},                             // o_time_scale
    {"OscopeAveraging:", "OscopeAutoscale", false},                   // o_averaging
    {"OscopeAutoscale:", "OscopeAutoscale", false},                   // o_autoscale
    {"OscopeImpedance:", "OscopeImpedance", false},                   // o_impedance
    {"OscopeMode:", "OscopeMode", false},                             // o_mode
    {"OscopeTraceToMemory:", "MeasOscopeDeltaPhase", false},          // o_trace_to_memory
    {"SetOscopeChanCouplImped:", "SetOscopeChanCouplImped", false},   // o_couple_imped
    {"OscopeAmplitudeScale:", nullptr, false},                        // o_amp_scale
    {"OscopeAmplitudeOffset:", nullptr, false},                       // o_amp_offset
    {"OscopeAutoSetAmplitudeOffset:", nullptr, false},                // o_auto_offset
    {"MeasOscopeVpp:", "MeasOscopeVpp", false},                       // o_vpp
    {"MeasOscopeVpp:", "MeasOscopeVpp", false},                       // o_chan_vpp
    {"MeasOscopeChanVave:", "MeasOscopeChanVave", false},             // o_chan_vave
    {"MeasOscopeDeltaPhase:", "MeasOscopeDeltaPhase", false},         // o_delta_phase
    {"MeasOscopeRise:", "MeasOscopeRise", false},                     // o_rise
    {"MeasOscopeFall:", "MeasOscopeFall", false},                     // o_fall
    {"MeasOscopeVpp:", "MeasOscopeFreq", false},                      // o_freq
    {"MeasOscope:", "MeasOscope", false},                             // o_meas
    {"MeasOscopeDeltaTime:", "MeasOscopeDeltaTime", false},           // o_delta_time
    {"MeasOscopeDeltaTimeOptions:", "MeasOscopeDeltaTimeOptions", false},  // o_delta_time_options
    {"MeasOscopeDelayOptions:", "MeasOscopeDelayOptions", false},     // o_delay_options
    {"GetOscopeStatistics:", "GetOscopeStatistics", false},           // o_statistics
    {"SetupOscopeMarker:", "SetupOscopeMarker", true},                // o_marker_setup
    {"SetOscopeXMarker:", "SetOscopeXMarker", true},                  // o_marker_x
    {"GetOscopeYMarker:", "GetOscopeYMarker", true},                  // o_marker_y
    {"SetOscopeThreshholds:", "SetOscopeThreshholds", true},          // o_thresholds
};

template <std::size_t N>
const char* name_at(const char* const (&table)[N], int index) {
  // The index is checked for being negative before the cast, so -1 cannot wrap into a large index.
  // Example: 8 on the eight trigger sources gives nullptr.
  return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : nullptr;
}

// The callers' index contract is the position in each table; for example trigger source 4 is
// "CHAN1" and slope 1 is "NEG".
const char* const kTrigSources[] = {"FPAN", "FRUN", "LMOD", "RMOD", "CHAN1", "CHAN2", "CHAN3", "CHAN4"};
const char* const kSlopes[] = {"POS", "NEG"};
const char* const kReferences[] = {"LEFT", "CENT"};
const char* const kImpedances[] = {"ONEMeg", "FIFTy"};
const char* const kModes[] = {"EYE", "OSC", "TDR", "JITT"};
const char* const kDeltaEdges[] = {"RIS", "FALL"};
const char* const kDelayEdges[] = {"+", "-"};

}  // namespace

const Family* find_family(int type) {
  // The list is built on the first call only. The returned pointers stay valid because the vector
  // is never changed after that.
  static const std::vector<Family> families = build();
  for (const Family& f : families)
    if (f.type == type) return &f;
  return nullptr;
}

const OperationRule& rule(Operation op) { return kRules[op]; }

const char* trig_source_name(int index) { return name_at(kTrigSources, index); }
const char* trig_slope_name(int index) { return name_at(kSlopes, index); }
const char* timebase_reference_name(int index) { return name_at(kReferences, index); }
const char* impedance_name(int index) { return name_at(kImpedances, index); }
const char* mode_name(int index) { return name_at(kModes, index); }
const char* delta_edge_name(int index) { return name_at(kDeltaEdges, index); }
const char* delay_edge_name(int index) { return name_at(kDelayEdges, index); }

}  // namespace oscope
