/*
 * Builds the driver's table of spectrum-analyzer families once and answers lookups by type code.
 * Each family function starts from a default Family, fills its dialect's single commands through
 * dialect_commands, then applies shared groups (span, start/stop queries, marker reads, SCPI
 * set-ups, the int32 trace, phase-noise mode) and finally its own settings, so a later assignment
 * replaces an earlier one. build collects the rows; find_family creates them on its first call in
 * a function-local const static vector and returns pointers into it, which stay valid for the
 * program's life. detector_word maps the two detector indices to their command words.
 */
#include "spa_tables.h"

#include "spa.h"

namespace spa {
namespace {

// The identification-error texts: "<name> did not respond with an expected reply\nto the
// <query> query.  Unable to determine the\n<what> of this instrument.\n".
#define SPA_NO_REPLY(name, query, what) \
  name " did not respond with an expected reply\nto the " query " query.  Unable to determine the\n" what \
       " of this instrument.\n"

// The single commands each dialect shares.
void dialect_commands(Family& f) {
  // c aliases f.cmd so each case fills only the slots its dialect has; every other slot keeps the
  // nullptr from the array's value-initialisation, which the operations read as "the family has
  // none" (the ssa dialect, for one, has no op_peak_excursion or op_att_auto_on).
  auto& c = f.cmd;
  // The switch covers all three Dialect values, so every family that calls this gets exactly one
  // dialect's command set.
  switch (f.dialect) {
    case Dialect::scpi:
      c[op_preset] = "*RST;";
      c[op_continuous] = "INIT:CONT ON;";
      c[op_vid_avg_count] = "SENS:AVER:COUN %i";
      c[op_vid_avg_on] = "SENS:AVER ON";
      c[op_vid_avg_off] = "SENS:AVER OFF";
      c[op_peak_excursion] = ":CALCulate:MARKer:PEAK:EXCursion %.1f dB";
      c[op_peak_threshold] = ":CALC:MARK:PEAK:THR %.1f dBm";
      c[op_att_auto_on] = "SENSE:POW:ATT:AUTO ON";
      c[op_att_auto_off] = "SENSE:POW:ATT:AUTO OFF";
      c[op_atten] = "SENSE:POW:ATT %i dB";
      c[op_atten_query] = "SENSE:POW:ATT?";
      c[op_ref_level] = "DISP:WIND:TRAC:Y:RLEV %f";
      c[op_ref_level_query] = "DISP:WIND:TRAC:Y:RLEV?";
      c[op_sweep_time_query] = "SENS:SWE:TIME?";
      c[op_trigger] = "INIT:IMM";
      c[op_trigger_wait] = "*OPC?";
      c[op_average_count] = "AVER:COUNT %d";
      c[op_marker_on] = ":CALC:MARK1:STAT ON";
      c[op_marker_x] = ":CALC:MARK1:X %.1f MHZ";
      c[op_marker_y_query] = ":CALC:MARK1:Y?";
      c[op_marker_x_query] = ":CALC:MARK1:X?";
      c[op_peak_search] = ":CALC:MARK1:MAX;";
      c[op_next_peak] = ":CALC:MARK1:MAX:NEXT;";
      c[op_marker_normal] = "CALC:MARK:FUNC OFF";
      c[op_marker_noise] = "CALC:MARK:FUNC NOISE";
      c[op_centre_query] = "SENS:FREQ:CENT?";
      c[op_centre] = "SENS:FREQ:CENT %f MHZ";
      break;
    case Dialect::ssa:
      c[op_preset] = "*RST;";
      c[op_continuous] = "INIT:CONT ON;";
      c[op_vid_avg_count] = "SENS:SP:AVER:COUN %i";
      c[op_vid_avg_on] = "SENS:SP:AVER:STAT ON";
      c[op_vid_avg_off] = "SENS:SP:AVER:STAT OFF";
      c[op_atten] = ":SENSe:ATTenuation:LEVel %i";
      c[op_atten_query] = ":SENSe:ATTenuation:LEVel?";
      c[op_ref_level] = ":SENS:SP:POW:RLEV %f";
      c[op_ref_level_query] = ":SENS:SP:POW:RLEV?";
      c[op_sweep_time_query] = "SENS:SWE:TIME?";
      c[op_trigger] = "INIT:SP:IMM";
      c[op_trigger_wait] = "*OPC?";
      c[op_marker_on] = ":CALCulate:SP:TRACe:MARKer:STAT ON";
      c[op_marker_x] = ":CALCulate:SP:TRACe:MARKer:X %.1f MHZ";
      c[op_marker_y_query] = ":CALCulate:SP:TRACe:MARKer:Y?";
      c[op_marker_x_query] = ":CALCulate:SP:TRACe:MARKer:X?";
      c[op_peak_search] = ":CALCulate:SP:TRACe:MARKer:SEARch:EXECute:PEAK;";
      c[op_centre_query] = ":SENSe:SP:FREQuency:CENTer?";
      c[op_centre] = ":SENSe:SP:FREQuency:CENTer %f";
      // The ssa op_centre text has no unit, so centre_per_mhz 1e6 makes the written value Hz: a
      // 1500 MHz centre goes out as 1500000000.
      f.centre_per_mhz = 1e6;
      // The ssa dialect has no span or start/stop commands; fails makes those operations return -1
      // (status 0) instead of the default silent 0.
      f.span_refusal = Refusal::fails;
      f.marker_type_warning = "Update software to change marker type";
      break;
    case Dialect::legacy:
      c[op_preset] = "IP;";
      c[op_continuous] = "CONTS;";
      c[op_vid_avg_count] = "VAVG %i";
      c[op_vid_avg_off] = "VAVG OFF";
      c[op_peak_excursion] = "MKPX %.1f dB";
      c[op_att_auto_on] = "AT AUTO";
      c[op_att_auto_off] = "AT MAN";
      c[op_atten] = "AT %i dB";
      c[op_atten_query] = "AT?";
      c[op_ref_level] = "RL %f DBM";
      c[op_ref_level_query] = "RL?";
      c[op_sweep_time_query] = "ST?";
      // The legacy wait clears trace A, sweeps and asks DONE? in one string, and op_trigger stays
      // nullptr so nothing is written first; op_multi_wait is the same without the clear.
      c[op_trigger_wait] = "CLRW TRA;TS;DONE?";
      c[op_multi_wait] = "TS;DONE?";
      c[op_marker_x] = "MKF %.1f MHZ";
      c[op_marker_y_query] = "MKA?";
      c[op_marker_x_query] = "MKF?";
      // The peak search is folded into the level queries themselves ("MKPK HI" or "MKPK NH", then
      // "MKA?"), so op_peak_search and op_next_peak stay nullptr.
      c[op_peak_level_query] = "MKPK HI;MKA?";
      c[op_next_level_query] = "MKPK NH;MKA?";
      c[op_centre_query] = "CF?";
      c[op_centre] = "CF %f MHZ";
      c[op_span] = "SP %f Hz";
      c[op_start_stop] = "FA %fMHZ;FB %fMHZ;";
      c[op_start_query] = "FA?";
      c[op_stop_query] = "FB?";
      c[op_mark_place] = "MKTYPE PSN;MKF %f Mhz";
      c[op_mark_first_query] = "TDF P;MKF?";
      c[op_mark_second_query] = "MKTYPE AMP;MKA?";
      // Here the first marker query reads the frequency and the second the amplitude, the reverse
      // of scpi_mark_read, where Y is asked first.
      f.mark_freq_first = true;
      f.mark_debug = true;
      f.yig = Yig::centre;
      f.yig_commands[0] = "MKPK HI;";
      f.yig_commands[1] = "PP;";
      // Legacy trace commands take no number: fmt and max stay empty and the text is chosen
      // between the trace-A and trace-B strings.
      f.clear_trace = {nullptr, 0, "CLRW TRA;", "CLRW TRB;"};
      f.max_hold = {nullptr, 0, "MXMH TRA;", "MXMH TRB;"};
      f.marker_type_warning = "Cannot change marker type on this Spectrum Analyzer";
      break;
  }
}

// The span, start/stop and marker-read commands of the SCPI analyzers (and of 446 to 448).
void scpi_span(Family& f) {
  // Span is in Hz but start and stop in MHz, matching the Op comments; the 447 and 448 rows reuse
  // these through frequency_only.
  f.cmd[op_span] = "SENSE:FREQ:SPAN %f Hz";
  f.cmd[op_start] = "SENS:FREQ:START %fMHz";
  f.cmd[op_stop] = "SENS:FREQ:STOP %fMHz";
}
void scpi_start_stop_query(Family& f) {
  f.cmd[op_start_query] = "SENS:FREQ:START?";
  f.cmd[op_stop_query] = "SENS:FREQ:STOP?";
}
void scpi_mark_read(Family& f) {
  f.cmd[op_mark_on] = "CALC:MARK1:STAT ON";
  f.cmd[op_mark_place] = "CALC:MARK1:X %f MHZ";
  f.cmd[op_mark_first_query] = "CALC:MARK1:Y?";
  f.cmd[op_mark_second_query] = "CALC:MARK1:X?";
}

// The SCPI set-ups of 440, 444 and 902: 32-bit integer traces, little-endian, single sweep.
void scpi_setups(Family& f) {
  // head is shared by setup_full and setup_auto_st, which differ only in the sweep time setup_full
  // adds before continuous sweep is switched off. Each valued step takes the rule of its Val:
  // atten_db is reference + 10 dB, so a -20 dBm reference writes "SENSE:POW:ATT -10.000000 dB".
  const Steps head = {{"SENSE:BAND:RES %f Hz", Val::rbw_hz},
                      {"SENSE:BAND:VID %f Hz", Val::vbw_hz},
                      {"SENSE:POW:ATT %f dB", Val::atten_db},
                      {"DISP:WIND:TRAC:Y:RLEV %f dBm", Val::ref_dbm},
                      {"SENSE:FREQ:SPAN %f Hz", Val::span_hz},
                      {"FORM:DATA INT,32;"},
                      {"FORM:BORD SWAP;"},
                      {"CALC:MARK:STAT OFF;"}};
  f.setups[setup_full] = head;
  f.setups[setup_full].push_back({"SENS:SWE:TIME %.3f S", Val::sweep_s});
  f.setups[setup_full].push_back({"INIT:CONT OFF;"});
  f.setups[setup_auto_st] = head;
  f.setups[setup_auto_st].push_back({"INIT:CONT OFF;"});
}
// The bandwidth set-up of the SCPI analyzers; `block_format`: it selects the 32-bit integer
// trace (not on a 932, whose trace is read as text).
void scpi_bw_setup(Family& f, bool block_format) {
  // This set-up sends only bandwidths and span, with no attenuation, reference level or sweep
  // time.
  f.setups[setup_bw] = {{"SENSE:BAND:RES %f Hz", Val::rbw_hz},
                        {"SENSE:BAND:VID %f Hz", Val::vbw_hz},
                        {"SENSE:FREQ:SPAN %f Hz", Val::span_hz}};
  if (block_format) {
    f.setups[setup_bw].push_back({"FORM:DATA INT,32;"});
    f.setups[setup_bw].push_back({"FORM:BORD SWAP;"});
  }
  f.setups[setup_bw].push_back({"CALC:MARK:STAT OFF;"});
  f.setups[setup_bw].push_back({"INIT:CONT OFF;"});
}

// The trace of the SCPI block analyzers.
Trace int32_trace(TraceFormat format, const char* family) {
  // Only the SCPI query and sweep texts are filled; each caller then sets its own point count,
  // read size and capacity.
  Trace t;
  t.format = format;
  t.start_query = "SENS:FREQ:STAR?;";
  t.stop_query = "SENS:FREQ:STOP?;";
  t.sweep = "INIT:IMM";
  t.sweep_wait = "*OPC?";
  t.data = "TRAC:DATA? TRACE1;";
  t.family = family;
  return t;
}

// The phase-noise mode of 902 (and of the types SetSPA_Mode treats as 902).
void mode_as_902(Family& f) {
  // Non-empty mode lists make SetSPA_Mode accept the type; the PN entry also selects the log-plot
  // view.
  f.pn.mode_sa = {":INST:SEL SA"};
  f.pn.mode_pn = {":INST:SEL PNOISE", ":CONF:LPL"};
}

// The log-plot phase-noise commands of 444 and 902.
void log_plot(Family& f) {
  // Carrier in MHz, offsets and marker in kHz; sweep_known lets Trig_SPA_PN_Sweep accept the type.
  f.pn.carrier = ":SENS:FREQ:CARR %f MHZ";
  f.pn.carrier_search = "SENS:FREQ:CARR:SEAR";
  f.pn.offset_start = ":SENS:LPL:FREQ:OFFS:STAR %f KHZ";
  f.pn.offset_stop = ":SENS:LPL:FREQ:OFFS:STOP %f KHZ";
  f.pn.sweep_known = true;
  f.pn.marker_x = ":CALC:LPL:MARK:X %f KHZ";
  f.pn.marker_y = ":CALC:LPL:MARK:Y?";
  f.pn.vector_query = ":READ:WAV0?;";
}

Family esa() {
  Family f;
  f.type = SPA_TYPE_ESA;
  f.dialect = Dialect::scpi;
  dialect_commands(f);
  // An *IDN? reply whose model number matches none of these rows brings up the row_title popup
  // with row_text.
  f.ident = {.how = Identify::idn,
             .handle_trace = "GetSPAHandle: E4407B handle value = %d\n",
             .model_trace = "HPESA-E spectrum analyzer model is %s\n",
             .row_title = "HPE44XX '*IDN?' Query Error",
             .row_text = SPA_NO_REPLY("HPE44XX", "*IDN?", "Fmin and Fmax"),
             .models = {{1, 0.009, 1500}, {2, 0.009, 3000}, {4, 0.009, 6700}, {5, 0.009, 13200}, {7, 0.009, 26500}}};
  f.close = "CAL:AUTO ON";
  scpi_setups(f);
  scpi_bw_setup(f, true);
  scpi_span(f);
  scpi_start_stop_query(f);
  scpi_mark_read(f);
  f.yig = Yig::centre;
  // The preselector is centred only between yig_above_mhz (3000 by default) and 50500 MHz.
  f.yig_below_mhz = 50500.0;
  f.yig_commands[0] = ":POW:PCEN";
  f.yig_wait = true;
  // Fixed block: 401 points of 4 bytes give a 1604-byte capacity, while 1701 bytes are read.
  f.trace = int32_trace(TraceFormat::int32_block_fixed, "HPESA-E");
  f.trace.points = 401;
  f.trace.read_size = 1701;
  f.trace.capacity_bytes = 401 * 4;
  mode_as_902(f);
  f.pn.align = {"CAL:ALL"};
  return f;
}

Family psa() {
  Family f;
  f.type = SPA_TYPE_PSA;
  f.dialect = Dialect::scpi;
  dialect_commands(f);
  // "%s" is filled with detector_word's result, "NORM" or "AVER"; the text is used exactly as
  // written.
  f.cmd[op_detector] = ":SENSe:DETector:FUNCtion  %s";
  // After the model row, in the Ident order: ":INST?" with a 2 s wait and a switch to SA when
  // needed, "*RST" while fmax is below 67000, then calibration turned off.
  f.ident = {.how = Identify::idn,
             .handle_trace = "GetSPAHandle: E444xA handle value = %d\n",
             .model_trace = "HPESA-E spectrum analyzer model is %s\n",
             .row_title = "HPE444X '*IDN?' Query Error",
             .row_text = SPA_NO_REPLY("HPE444X", "*IDN?", "Fmin and Fmax"),
             .models = {{40, 0.000003, 26500},
                        {43, 0.000003, 6700},
                        {45, 0.000003, 13000},
                        {46, 0.000003, 44000},
                        {48, 0.000003, 50900}},
             .select_sa_wait_s = 2.0,
             .reset_below_mhz = 67000.0,
             .cal_auto_off = true};
  f.close = "CAL:AUTO ON";
  scpi_setups(f);
  scpi_bw_setup(f, true);
  // SetUpSpaPhaseNoise goes to the phase-noise driver for this type.
  f.phase_noise_setup = true;
  scpi_span(f);
  scpi_start_stop_query(f);
  scpi_mark_read(f);
  f.yig = Yig::centre;
  f.yig_below_mhz = 50500.0;
  f.yig_commands[0] = ":POW:PCEN";
  f.yig_wait = true;
  // Trace numbers 1 to 3 fill "%d": trace 2 writes "TRAC2:MODE WRIT".
  f.clear_trace = {"TRAC%d:MODE WRIT", 3};
  f.max_hold = {"TRAC%d:MODE MAXH", 3};
  f.trace = int32_trace(TraceFormat::int32_block, "HPE444X");
  // The point count is queried and refused outside 101..SPA_MAX_TRACE_POINTS; capacity allows 4
  // bytes per point.
  f.trace.points_query = "SENS:SWE:POIN?;";
  f.trace.min_points = 101;
  f.trace.max_points = SPA_MAX_TRACE_POINTS;
  f.trace.read_size = 65536;
  f.trace.capacity_bytes = SPA_MAX_TRACE_POINTS * 4;
  // psa sets its own mode lists without mode_as_902, so selecting phase noise sends no
  // ":CONF:LPL".
  f.pn.mode_sa = {":INST:SEL SA"};
  f.pn.mode_pn = {":INST:SEL PNOISE"};
  log_plot(f);
  f.pn.ref_level = ":SENS:LPL:DIAG:GRAP:Y:REF %f";
  // The sequence SetupSpaPhaseMeasurment writes, beginning with the demodulation mode and its
  // preset.
  f.pn.waveform = {":INST DMODULATION;",
                   ":SYSTem:PRESet:TYPE MODE",
                   "*RST;",
                   ":CONFigure:WAVeform",
                   ":WAVeform:SWE:TIME 28 US;",
                   ":WAVeform:AVER:COUN 1;",
                   ":WAVeform:AVERage:TYPE SCAL",
                   ":WAVeform:BAND:RESolution:TYPE FLAT",
                   ":WAVeform:BAND:RESolution 10 HZ",
                   ":WAVeform:ADC:FILTer ON",
                   ":WAVeform:IFGain 12"};
  return f;
}

Family ssa() {
  Family f;
  f.type = SPA_TYPE_SSA;
  f.dialect = Dialect::ssa;
  dialect_commands(f);
  // The model field must begin with "E505", else the prefix popup appears; reset_below_mhz 1e300
  // puts any finite fmax below it, so "*RST" is always sent.
  f.ident = {.how = Identify::idn,
             .handle_trace = "GetSPAHandle: E444xA handle value = %d\n",
             .model_trace = "Agilent SSA model is %s\n",
             .prefix = "E505",
             .prefix_title = "Agilent SSA 'IDN?' Query Error",
             .prefix_text = SPA_NO_REPLY("Agilent SSA", "IDN?", "vd_max,id_max"),
             .row_title = "Agilent SSA '*IDN?' Query Error",
             .row_text = SPA_NO_REPLY("Agilent SSA", "*IDN?", "Fmin and Fmax"),
             .models = {{52, 0.000003, 7000}},
             .reset_below_mhz = 1e300};
  f.close = "CAL:AUTO ON";
  // Common to the auto-sweep-time and bandwidth set-ups: window SP1, float64 data, little-endian
  // order, single sweep, then the resolution bandwidth.
  const Steps display = {{":DISPlay:WINDow:ACTive SP1"}, {":DISPlay:MAXimize ON"}, {":DISPlay:SP:STATe ON"},
                         {":FORMat:DATA REAL64"},        {":FORM:BORD SWAP;"},     {":TRIGger:MODE SP1"},
                         {":INIT:SP:CONT OFF;"},         {":TRIGger:SOPC"},        {":SENS:SP:BAND:RES %f", Val::rbw_hz}};
  // The full set-up is one delegated step: SetUpSpaAutoST with the same reference level, span and
  // bandwidths, so no sweep time is sent.
  f.setups[setup_full] = {{nullptr, Val::none, StepKind::auto_st}};
  f.setups[setup_auto_st] = display;
  // Attenuation and reference go through SetSpaAtten and SetSpaRefLevel; attenuation is reference
  // + 10 dB truncated toward zero, so -25.5 dBm gives -15.
  f.setups[setup_auto_st].push_back({nullptr, Val::none, StepKind::atten_call});
  f.setups[setup_auto_st].push_back({nullptr, Val::none, StepKind::ref_call});
  f.setups[setup_auto_st].push_back({":SENS:SP:FREQ:SPAN %f", Val::span_hz});
  f.setups[setup_bw] = display;
  f.setups[setup_bw].push_back({":SENS:SP:FREQ:SPAN %f", Val::span_hz});
  // Among the rows built here only this one fills setup_transient; the reset waits 1.5 s before
  // the next step.
  f.setups[setup_transient] = {{"*RST;", Val::none, StepKind::write, 1.5},
                               {":DISPlay:WINDow:ACTive TR1"},
                               {":DISPlay:MAXimize ON"},
                               {":DISPlay:TR:STATe ON"},
                               {":FORMat:DATA ASCII"},
                               {":FORM:BORD SWAP;"},
                               {":TRIGger:MODE TR1"},
                               {":INIT:TR:CONT OFF;"},
                               {":SENSe:TR1:NARRow:TIME:SPAN %f", Val::time_span},
                               {":SENSe:TR1:NARRow:TIME:OFFSet %f", Val::time_offset},
                               {":SENSe:TR1:NARRow:FREQuency:TARGet %f", Val::target_hz}};
  f.phase_noise_setup = true;
  f.phase_noise_trace = true;
  f.yig = Yig::none;
  // Levels and frequencies come as separate 8-byte float64 blocks read in pieces; no sweep or
  // sweep_wait command is set.
  f.trace.format = TraceFormat::real64_blocks;
  f.trace.min_points = 1;
  f.trace.max_points = SPA_MAX_TRACE_POINTS;
  f.trace.points_query = ":SENSe:SP:SWEep:POINts?";
  f.trace.data = ":CALCulate:SP:TRAC:DATA:FDATa?;";
  f.trace.xdata = ":CALCulate:SP:DATA:XDATa?";
  f.trace.read_size = 65536;
  f.trace.capacity_bytes = SPA_MAX_TRACE_POINTS * 8;
  f.trace.family = "Agilent SSA";
  mode_as_902(f);
  return f;
}

// points fixes the trace length; divisions and top scale the display words into dBm.
Family legacy(int type, const char* family, const char* row_title, const char* row_text,
              std::vector<ModelRow> models, int points, double divisions, double top) {
  Family f;
  f.type = type;
  f.dialect = Dialect::legacy;
  dialect_commands(f);
  // With Identify::id each row's number is a character of the "ID?" reply, as the '0', '1' entries
  // in build show.
  f.ident = {.how = Identify::id, .row_title = row_title, .row_text = row_text, .models = std::move(models)};
  f.setups[setup_full] = {{"SP %f Hz", Val::span_hz},  {"RB %f HZ;", Val::rbw_hz}, {"VB %f HZ", Val::vbw_hz},
                          {"AT %f dB", Val::atten_db}, {"RL %f DBM", Val::ref_dbm}, {"ST %f S", Val::sweep_s},
                          {"SNGLS;"}};
  f.setups[setup_auto_st] = {{"SP %f Hz", Val::span_hz},  {"RB %f HZ;", Val::rbw_hz}, {"VB %f HZ", Val::vbw_hz},
                             {"AT %f dB", Val::atten_db}, {"RL %f DBM", Val::ref_dbm}, {"SNGLS;"}};
  f.setups[setup_bw] = {{"SP %f Hz", Val::span_hz}, {"RB %f HZ;", Val::rbw_hz}, {"VB %f HZ", Val::vbw_hz}, {"SNGLS;"}};
  // Level = ref + scale * divisions * (word / top - 1): on an HP856X (10 divisions, top 600) with
  // 10 dB per division, word 300 gives ref + 100 * (0.5 - 1) = ref - 50 dB.
  f.trace.format = TraceFormat::display_words;
  f.trace.points = points;
  f.trace.start_query = "FA?;";
  f.trace.stop_query = "FB?;";
  f.trace.ref_query = "RL?;";
  f.trace.scale_query = "LG?;";
  f.trace.sweep_wait = "CLRW TRA;TS;DONE?";
  f.trace.data = "TDF B;TRA?;";
  // Two bytes per 16-bit word: the HP856X's 601 points read 1202 bytes.
  f.trace.read_size = 2 * points;
  f.trace.capacity_bytes = 2 * points;
  f.trace.divisions = divisions;
  f.trace.top = top;
  f.trace.family = family;
  // Legacy types take 902's mode commands, so SetSPA_Mode accepts them.
  mode_as_902(f);
  return f;
}

Family mxa() {
  Family f;
  f.type = SPA_TYPE_MXA;
  f.dialect = Dialect::scpi;
  dialect_commands(f);
  // The MXA's detector command differs from psa's; the same detector words fill it.
  f.cmd[op_detector] = "DET:TRAC %s";
  // A failed ":INST?" ends identification here; fmax is then probed by setting the stop to 100 GHz
  // and reading it back in Hz, and "*RST" always follows.
  f.ident = {.how = Identify::idn,
             .handle_trace = "GetSPAHandle: MXA handle value = %d\n",
             .model_trace = "MXA spectrum analyzer model is %s\n",
             .prefix = "N90",
             .prefix_title = "Spectrum ANA 'IDN?' Query Error",
             .prefix_text = SPA_NO_REPLY("MXA/EXA", "IDN?", "fmin,fmax"),
             .row_title = "MXA '*IDN?' Query Error",
             .row_text = SPA_NO_REPLY("MXA", "*IDN?", "Fmin and Fmax"),
             .models = {{20, 0.000002, 26500}, {10, 0.000009, 13600}},
             .select_sa_wait_s = 1.5,
             .select_query_checked = true,
             .probe_fmax = true,
             .reset_below_mhz = 1e300};
  // No close command is set, so nothing is written before the session closes.
  scpi_setups(f);
  scpi_bw_setup(f, true);
  scpi_span(f);
  scpi_start_stop_query(f);
  scpi_mark_read(f);
  f.yig = Yig::centre;
  f.yig_below_mhz = 50500.0;
  f.yig_commands[0] = ":POW:PCEN";
  f.yig_wait = true;
  // Trace numbers 1 to 6; clearing uses TRAC:CLE rather than a write mode.
  f.clear_trace = {"TRAC:CLE TRACE%d", 6};
  f.max_hold = {"TRAC%d:TYPE MAXH", 6};
  f.trace = int32_trace(TraceFormat::int32_block, "MXA");
  f.trace.points_query = "SENS:SWE:POIN?;";
  f.trace.min_points = 101;
  f.trace.max_points = SPA_MAX_TRACE_POINTS;
  f.trace.read_size = 65536;
  f.trace.capacity_bytes = SPA_MAX_TRACE_POINTS * 4;
  mode_as_902(f);
  log_plot(f);
  f.pn.ref_level = ":DISP:LPL:VIEW:WIND:TRAC:Y:SCAL:RLEV %f";
  // With a restart command the phase-noise sweep does something; on psa it stays nullptr and the
  // sweep does nothing.
  f.pn.sweep_restart = ":INIT:REST";
  f.pn.marker_mode = ":CALC:LPL:MARK:MODE POS";
  f.pn.waveform = {":INST BASIC;",
                   ":SYSTem:PRESet:TYPE MODE",
                   "*RST;",
                   ":CONFigure:WAVeform",
                   ":WAVeform:SWE:TIME 10 US;",
                   ":WAVeform:AVER:COUN 1;",
                   ":WAVeform:AVER ON;",
                   ":WAVeform:BAND:RESolution:TYPE FLAT"};
  return f;
}

// No close, preselector or phase-noise mode is set: yig stays refused and the empty mode lists
// make SetSPA_Mode refuse.
Family n932x() {
  Family f;
  f.type = SPA_TYPE_N932X;
  f.dialect = Dialect::scpi;
  dialect_commands(f);
  f.ident = {.how = Identify::idn,
             .handle_trace = "GetSPAHandle: EXA handle value = %d\n",
             .model_trace = "MXA spectrum analyzer model is %s\n",
             .prefix = "N932",
             .prefix_title = "Spectrum ANA 'IDN?' Query Error",
             .prefix_text = SPA_NO_REPLY("N93xx", "IDN?", "fmin,fmax"),
             .row_title = "MXA '*IDN?' Query Error",
             .row_text = SPA_NO_REPLY("MXA", "*IDN?", "Fmin and Fmax"),
             .models = {{20, 0.000009, 3000}}};
  // The full set-up first delegates to SetUpSpaAutoST, then writes the sweep time.
  f.setups[setup_full] = {{nullptr, Val::none, StepKind::auto_st}, {"SENS:SWE:TIME %.3f S", Val::sweep_s}};
  f.setups[setup_auto_st] = {{"SENSE:BAND:RES %f Hz", Val::rbw_hz},       {"SENSE:BAND:VID %f Hz", Val::vbw_hz},
                             {"SENSE:POW:ATT %f dB", Val::atten_db},      {"DISP:WIND:TRAC:Y:RLEV %f dBm", Val::ref_dbm},
                             {"SENSE:FREQ:SPAN %f Hz", Val::span_hz},     {"INIT:CONT OFF;"}};
  // false: the trace is read as text, so the int32 format and byte-order commands are left out.
  scpi_bw_setup(f, false);
  scpi_span(f);
  scpi_start_stop_query(f);
  scpi_mark_read(f);
  f.clear_trace = {"TRAC%d:MODE WRIT", 4};
  f.max_hold = {"TRAC%d:MODE MAXH", 4};
  // Text trace of 401 comma-separated values, 24 bytes each: 9624 bytes read and held.
  f.trace = int32_trace(TraceFormat::text, "N93xx");
  f.trace.points = 401;
  f.trace.read_size = 401 * 24;
  f.trace.capacity_bytes = 401 * 24;
  return f;
}

// 446 to 448: only some frequency operations know them.
Family frequency_only(int type, bool span) {
  // known is false and no dialect, identification, set-up or trace is filled; only span (447 and
  // 448), start/stop queries and marker reads exist.
  Family f;
  f.type = type;
  f.known = false;
  if (span) scpi_span(f);
  scpi_start_stop_query(f);
  scpi_mark_read(f);
  return f;
}

// find_family returns the first row whose type matches, so this order decides between rows sharing
// a code.
std::vector<Family> build() {
  std::vector<Family> v;
  v.push_back(esa());
  v.push_back(psa());
  v.push_back(ssa());
  v.push_back(legacy(SPA_TYPE_HP856X, "HP856X", "HP856X 'ID?' Query Error",
                     SPA_NO_REPLY("HP856X", "ID?", "Fmin and Fmax"),
                     {{'0', 0.00003, 2900}, {'1', 0.00003, 6500}, {'3', 0.009, 26500}, {'4', 0.009, 40000},
                      {'5', 0.009, 50000}},
                     601, 10.0, 600.0));
  v.push_back(legacy(SPA_TYPE_HP859X, "HP859X", "HP859X 'ID?' Query Error",
                     SPA_NO_REPLY("HP859X", "ID?", "Fmin and Fmax"),
                     {{'0', 0.009, 1800}, {'1', 0.009, 1800}, {'2', 0.009, 22000}, {'3', 2750, 22000},
                      {'4', 0.009, 2900}, {'5', 0.009, 6500}, {'6', 0.009, 12800}},
                     401, 8.0, 8000.0));
  // back() is the HP859X row just pushed; only it gets this two-step alignment.
  v.back().pn.align = {"CAL ALL;", "CAL STORE;"};
  v.push_back(mxa());
  v.push_back(n932x());
  v.push_back(frequency_only(SPA_TYPE_446, false));
  v.push_back(frequency_only(SPA_TYPE_447, true));
  v.push_back(frequency_only(SPA_TYPE_448, true));
  return v;
}

#undef SPA_NO_REPLY

}  // namespace

const Family* find_family(int type) {
  // Built on the first call; the vector is const, so pointers returned from it stay valid.
  static const std::vector<Family> families = build();
  for (const Family& f : families)
    if (f.type == type) return &f;
  // Any code with no row yields nullptr.
  return nullptr;
}

const char* detector_word(int detector) {
  static const char* const words[] = {"NORM", "AVER"};
  // Index 0 gives "NORM", 1 gives "AVER"; negatives and anything from 2 up give nullptr.
  return detector >= 0 && detector < 2 ? words[detector] : nullptr;
}

}  // namespace spa
