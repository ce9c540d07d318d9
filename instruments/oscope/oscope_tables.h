#pragma once
// The oscilloscope families as data: each type code's identification text and its command for
// every operation's step, the name tables of the index arguments, and every operation's label
// and answer to a type code it has no commands for.
#include <cstddef>

namespace oscope {

// A step of an operation; the command texts take the values in the order noted.
enum Cmd {
  c_reset,              // "*RST"
  c_clear_display,
  c_timebase_delay,     // us
  c_timebase_reference, // name
  c_trig_slope,         // name
  c_trig_source,        // text
  c_trig_sweep,         // text
  c_trig_coupling,      // text
  c_time_scale,         // us
  c_acq_type_average,   // nullptr: the family averages without choosing a type
  c_acq_average,        // "ON" / "OFF"
  c_acq_count,          // count
  c_autoscale,
  c_impedance,          // channel, name
  c_mode,               // name
  c_wmem_display,       // memory
  c_wmem_save,          // memory, channel
  c_chan_show,          // channel
  c_chan_ac,            // channel
  c_chan_dc50,          // channel
  c_chan_dc,            // channel
  c_amp_scale,          // channel, V/div
  c_amp_offset,         // channel, V
  c_setup_level,        // level, or source name and level (Family::level_names_source)
  c_setup_slope,        // name
  c_setup_source,       // name
  c_setup_time_scale,   // s
  c_setup_chan_scale,   // channel, V/div
  c_setup_chan_display, // channel
  c_vpp_q,
  c_chan_vpp,           // channel
  c_chan_vpp_q,         // channel
  c_vav,                // channel
  c_vav_q,              // channel
  c_phase,              // channel, channel
  c_phase_q,            // channel, channel
  c_rise_q,             // channel
  c_fall_q,             // channel
  c_freq_q,             // channel
  c_meas,               // measurement, sources
  c_meas_q,             // measurement, sources
  c_define_rising,      // edge, edge ("RIS" twice); nullptr: no delta time on the family
  c_define_edges,       // edge, edge
  c_results_q,
  c_results_clear,
  c_marker_state,       // marker, marker
  c_marker_source,      // marker, marker, channel
  c_marker_x,           // marker, us
  c_marker_y_q,         // marker
  c_meas_source,        // channel
  c_thresholds,         // three percentages
  c_count
};

struct Family {
  int type;
  const char* model_prefix;  // the trimmed model field must begin with it
  const char* idn_text;      // "<text> did not respond with an expected reply..."
  bool level_names_source;   // c_setup_level takes the source name before the level
  const char* cmd[c_count];
};

// nullptr for 0 and every code the driver does not know.
const Family* find_family(int type);

// The operations and how each meets a type code without commands.
enum Operation {
  o_setup, o_clear_display, o_timebase_delay, o_timebase_reference, o_trig_slope, o_trig_source, o_trig_sweep,
  o_trig_coupling, o_time_scale, o_averaging, o_autoscale, o_impedance, o_mode, o_trace_to_memory,
  o_couple_imped, o_amp_scale, o_amp_offset, o_auto_offset,
  o_vpp, o_chan_vpp, o_chan_vave, o_delta_phase, o_rise, o_fall, o_freq, o_meas, o_delta_time,
  o_delta_time_options, o_delay_options, o_statistics, o_marker_setup, o_marker_x, o_marker_y, o_thresholds,
  o_count
};

struct OperationRule {
  const char* label;      // copied into func_name (MeasOscope: passed to the bus calls only)
  const char* refusal;    // the name of the unknown-model popup; nullptr: 0 without a word
  bool refuses_type0;     // type 0 is refused like an unknown code
};
const OperationRule& rule(Operation op);

// The name tables; nullptr for an index outside.
const char* trig_source_name(int index);
const char* trig_slope_name(int index);
const char* timebase_reference_name(int index);
const char* impedance_name(int index);
const char* mode_name(int index);
const char* delta_edge_name(int index);
const char* delay_edge_name(int index);

}  // namespace oscope
