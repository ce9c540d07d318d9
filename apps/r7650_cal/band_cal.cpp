// Band calibration: reference powers, the level loop over 64 powers at every measurement
// frequency, and the band's EEPROM table interpolated onto its grid.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numeric>

#include "cal_run.h"
#include "ZorvaneR7650.h"
#include "files.h"
#include "genutil_text.h"
#include "gpib_bus.h"
#include "paths.h"
#include "powermeter.h"
#include "utility.h"
#include "waitbox.h"

double measfreqs[MAX_MEAS_FREQS];
int vva_meas[MAX_MEAS_FREQS][CAL_LEVELS];
int datt_20db_en = 0;
int datt_10db_en = 0;
unsigned short dacval = 0;

namespace {

using r7650::trace_both;
using r7650::trace_console;
using r7650::trace_log;

constexpr unsigned int kEepromBase = 0x82000000u;
constexpr double kSettle = 0.6;

double power_offset() {
  double offset = 0.0;
  GetCtrlVal(setuphandle, SETUP_PWR_OFFSET, &offset);
  return offset;
}

// One reference power; -1 after the popup, with RF off.
int reference(int unit, const char* fail_text, const char* trace, double offset, double* out) {
  Delay(kSettle);
  double reading = 0.0;
  if (MeasurePM(&pm, &reading, unit + 1) < 0) {
    MessagePopup("Error", fail_text);
    trace_both(fail_text);
    RFPowerOff(unit);
    return -1;
  }
  *out = reading + offset;
  trace_both(StrPrintfC(trace, *out));
  return 0;
}

// Levels of each band of the run that no search reached (Calibrate's closing texts).
int g_unreached[MAX_CAL_BANDS];
int g_levels[MAX_CAL_BANDS];

// The measured frequencies and their words in rising order of frequency, for the fill: the
// extra frequency is measured last wherever it lies, also inside the grid.
void sort_measured(int n) {
  int order[MAX_MEAS_FREQS];
  std::iota(order, order + n, 0);
  std::stable_sort(order, order + n, [](int a, int b) { return measfreqs[a] < measfreqs[b]; });
  double freqs[MAX_MEAS_FREQS];
  int words[MAX_MEAS_FREQS][CAL_LEVELS];
  for (int i = 0; i < n; ++i) {
    freqs[i] = measfreqs[order[i]];
    std::copy(std::begin(vva_meas[order[i]]), std::end(vva_meas[order[i]]), std::begin(words[i]));
  }
  for (int i = 0; i < n; ++i) {
    measfreqs[i] = freqs[i];
    std::copy(std::begin(words[i]), std::end(words[i]), std::begin(vva_meas[i]));
  }
}

}  // namespace

namespace r7650 {

int band_frequencies(int band) {
  if (band < 0 || band >= calbands) return -1;
  const CalParmRow& r = caltable[band];
  int n = 0;
  for (int k = 0; k < r.meas_points && n < MAX_MEAS_FREQS; ++k) measfreqs[n++] = r.meas_start_freq + k * r.meas_step_freq;
  if (r.extra_freq != 0.0) {
    if (n >= MAX_MEAS_FREQS) return -1;
    measfreqs[n++] = r.extra_freq;
  }
  if (r.meas_points > MAX_MEAS_FREQS) return -1;
  return n;
}

}  // namespace r7650

int GetDataFileName() {
  r7650::close_log();  // left open by a run that ended early
  if (!verbose) return 0;
  const std::string path = platform::host_path(VERBOSE_LOG);
  // A regular file only: a FIFO or a device in the log's place is refused, not waited on.
  std::string why;
  verfp = platform::open_regular_stream(path, "a", 0, nullptr, &why);
  if (!verfp) {
    MessagePopup("Error", StrPrintfC("GetDataFileName: Could not open '%s' for writing\n('%s': %s)\n", VERBOSE_LOG,
                                     path.c_str(), why.c_str())
                              .c_str());
    return -1;
  }
  r7650::log_opened();
  return 0;
}

int WriteHeaderFile() {
  r7650::write_log(StrPrintfC("R7650 cal, revision  %s \n", rev));
  r7650::write_log(StrPrintfC("R7650 cal, date  %s \n", getdatetime()));
  return 0;
}

int DoFillCal(int level, double freq, int count, int* word) {
  if (!r7650::level_ok("DoFillCal", level) || !r7650::index_ok("DoFillCal", "count", count, 1, MAX_MEAS_FREQS))
    return -1;
  auto w = [level](int i) { return vva_meas[i][level]; };
  if (count <= 1 || freq < measfreqs[0]) {
    *word = w(0);
    return 1;
  }
  if (freq > measfreqs[count - 1]) {
    *word = w(count - 1);
    return 1;
  }
  int j = 0;
  while (j < count - 2 && !(measfreqs[j + 1] > freq)) ++j;
  int w0 = w(j), w1 = w(j + 1);
  double f0 = measfreqs[j], f1 = measfreqs[j + 1];
  if ((w0 & 0xC000) == (w1 & 0xC000)) {
    // Two measurement frequencies that coincide give no slope: take the lower point's word.
    double step = (w1 - w0) / (f1 - f0) * (freq - f0);
    *word = w0 + (std::isfinite(step) ? static_cast<int>(std::trunc(step)) : 0);
  } else {
    *word = (f1 - freq > freq - f0) ? w0 : w1;
  }
  return 1;
}

int WriteAttenToEEPROM3(int band, int point, int level, double /*freq*/, int word, int /*enable*/, int unit) {
  const char* op = "WriteAttenToEEPROM3";
  if (!r7650::band_ok(op, band) || !r7650::index_ok(op, "grid point", point, 0, caltable[band].eeprom_points - 1) ||
      !r7650::level_ok(op, level) || !r7650::unit_ok(op, unit))
    return -1;
  int offset = ((caltable[band].eeprom_row + point) * 128) + 2 * level;
  if (SetEEPROMWriteOn(unit) < 0) return -1;
  ProcessSystemEvents();
  const int written = WriteDecimalCalData(&Synth[unit], static_cast<unsigned short>(word), static_cast<int>(kEepromBase), offset);
  if (debug)
    std::printf(
        "WriteCalData:Writing to EEPROM: data = %s word (decimal)= %d\n",
        StrPrintfC("w #h%x,%d\r\n", kEepromBase + static_cast<unsigned int>(offset), static_cast<unsigned short>(word))
            .c_str(),
        word);
  return written;
}

int CalibrateBand(int band, int unit) {
  if (!r7650::band_ok("CalibrateBand", band) || !r7650::unit_ok("CalibrateBand", unit)) return -1;
  SynthRecord* synth = &Synth[unit];
  const int channel = unit + 1;
  const CalParmRow& row = caltable[band];
  int n = r7650::band_frequencies(band);
  if (n < 1) {
    MessagePopup("Error", StrPrintfC("CalibrateBand: band %d has no measurement frequencies within 1 to %d\n", band,
                                     MAX_MEAS_FREQS)
                              .c_str());
    return -1;
  }
  // A generator that does not take a setting or answer a query ends the band: its popup, RF off.
  auto lost = [&](const std::string& where) {
    r7650::generator_failed("CalibrateBand: band " + std::to_string(band) + where);
    RFPowerOff(unit);
    return -1;
  };
  // A start code the look-up refused (its popup shown) is no search: the band ends, RF off.
  auto refused = [&] {
    RFPowerOff(unit);
    return -1;
  };
  double offset = power_offset();
  if (SetRemote(unit) < 0 || RFPowerOn(unit) < 0 || SetEEPROMWriteOff(unit) < 0) return lost("");

  for (int i = 0; i < n; ++i) {
    double f = measfreqs[i];
    const std::string at = StrPrintfC(" at %.2f MHz", f);
    if (SetDebugOff(unit) < 0) return lost(at);
    Delay(0.1);
    ProcessSystemEvents();
    if (SetSynthFreq(synth, f) < 0) return lost(at);
    if (pm.fmin[channel] >= f) {
      SetPMFreq(&pm, pm.fmin[channel], channel);
    } else if (f <= pm.fmax[channel]) {
      SetPMFreq(&pm, f, channel);
    } else {
      MessagePopup("Error", "CalibrateBand: Selected frequency is out of power sensor freq range");
      RFPowerOff(unit);
      return -1;
    }
    if (SetDebugOn(unit) < 0) return lost(at);
    Delay(0.1);
    ProcessSystemEvents();
    trace_both(StrPrintfC("*********    1      CalibrateBand: Frequency = %.2f\t**********\n", f));

    double pmin = 0, pmin_sa1 = 0, pmin_nosa = 0, pmax = 0;
    if (TurnOnDatt20(synth, &datt_20db_en) < 0 || TurnOnDatt10(synth, &datt_10db_en) < 0 ||
        Set_VVA_raw(synth, VVA_MAX_CODE) < 0)
      return lost(at);
    if (reference(unit, "LevelPowerSearch: Error measuring power\n",
                  "*********    2      CalibrateBand: Pmin = %.2f\t**********\n", offset, &pmin) < 0)
      return -1;
    if (TurnOffDatt10(synth, &datt_10db_en) < 0 || Set_VVA_raw(synth, 15899) < 0) return lost(at);
    if (reference(unit, "CalibrateBand: Error measuring power\n",
                  "*********    2      CalibrateBand: Pmin_sa1 = %.2f\t**********\n", offset, &pmin_sa1) < 0)
      return -1;
    if (TurnOffDatt20(synth, &datt_20db_en) < 0 || Set_VVA_raw(synth, 15899) < 0) return lost(at);
    if (reference(unit, "CalibrateBand: Error measuring power\n",
                  "*********    2      CalibrateBand: Pmin_nosa = %.2f\t**********\n", offset, &pmin_nosa) < 0)
      return -1;
    if (Set_VVA_raw(synth, row.mindac) < 0) return lost(at);
    if (reference(unit, "CalibrateBand: Error measuring power\n",
                  "*********    2      CalibrateBand: Pmax = %.2f\t**********\n", offset, &pmax) < 0)
      return -1;

    double loop_start = Timer();
    double target = 27.0;
    unsigned short previous = row.mindac;
    int searched = 0, above = 0, below = 0;  // levels searched, above Pmax, at or below Pmin
    for (int s = 0; s < CAL_LEVELS; ++s) {
      int word = 0;
      unsigned short start = 0;
      if (target > pmax) {
        word = row.mindac;
        ++above;
        trace_both(
            StrPrintfC("*********    2      CalibrateBand: Desired power %.2f is above Pmax %.2f, setting atten to "
                       "%d\t**********\n",
                       target, pmax, word));
        vva_meas[i][s] = word;
        target -= 1.0;
        continue;
      }
      if (target > pmin_nosa) {
        trace_console(
            StrPrintfC("*********    2      CalibrateBand: Desired power %f is above Pmin_nosa %f, beginning loop with "
                       "no step attenuators\t**********\n",
                       target, pmin_nosa));
        trace_log(
            StrPrintfC("*********    2      CalibrateBand: Desired power %.2f is above Pmin_nosa %.2f, beginning loop "
                       "with no step attenuators\t**********\n",
                       target, pmin_nosa));
        if (PredictNextDACVal(previous, &start) < 0) return refused();
      } else if (target > pmin_sa1) {
        trace_console(
            StrPrintfC("*********    2      CalibrateBand: Desired power %f is above Pmin_sa1 %f, beginning loop with "
                       "first step attenuator\t**********\n",
                       target, pmin_sa1));
        trace_log(
            StrPrintfC("*********    2      CalibrateBand: Desired power %.2f is above Pmin_sa1 %.2f, beginning loop "
                       "with first step attenuator\t**********\n",
                       target, pmin_sa1));
        if (datt_20db_en == 0) {
          if (TurnOnDatt20(synth, &datt_20db_en) < 0) return lost(at);
          Delay(kSettle);
          if (PredictNextDAC15Val(previous, &start) < 0) return refused();
        } else {
          if (PredictNextDACVal(previous, &start) < 0) return refused();
        }
      } else if (target > pmin) {
        trace_both(
            StrPrintfC("*********    2      CalibrateBand: Desired power %.2f is above Pmin %.2f, beginning loop with "
                       "both step attenuators\t**********\n",
                       target, pmin));
        if (datt_10db_en == 0) {
          if (TurnOnDatt10(synth, &datt_10db_en) < 0) return lost(at);
          Delay(kSettle);
          if (PredictNextDAC9Val(previous, &start) < 0) return refused();
        } else {
          if (PredictNextDACVal(previous, &start) < 0) return refused();
        }
      } else {
        word = 0xFFFF;
        ++below;
        trace_both(
            StrPrintfC("*********    2      CalibrateBand: Desired power %.2f is below Pmin %.2f, setting atten to "
                       "%d\t**********\n",
                       target, pmin, word));
        vva_meas[i][s] = word;
        target -= 1.0;
        continue;
      }
      ++searched;
      if (LevelPowerSearch(band, target, f, unit, start) == -1) return -1;
      // A code the generator did not report is no calibration word: the band's table is not written.
      if (Get_VVA(synth, &dacval) < 0) return lost(at);
      word = dacval;
      previous = dacval;
      if (datt_20db_en == 1) word += 0x8000;
      if (datt_10db_en == 1) word += 0x4000;
      if (word < row.mindac) word = row.mindac;
      trace_log(
          StrPrintfC("*********    2     CalibrateBand: Setting atten for %d, %d to %d\t**********\n", i, s, word));
      vva_meas[i][s] = word;
      target -= 1.0;
      ProcessSystemEvents();
      if (stopflag == 1) return 0;
    }
    trace_log(
        StrPrintfC("%s\n", StrPrintfC("Calibrate freq time = %.3f min\n", (Timer() - loop_start) / 60.0).c_str()));
    // Levels above Pmax take the unit's maximum power by design, as long as that reaches the
    // verification's level: where Pmax lies below it (a pad larger than the power offset says, no
    // signal at the meter) they are not reached, nor is any level at or below Pmin.
    const int short_of_pmax = pmax < VERIFY_LEVEL_DBM ? above : 0;
    const int unreached = short_of_pmax + below;
    g_unreached[band] += unreached;
    g_levels[band] += CAL_LEVELS;
    if (searched == 0) {
      PrintSub(StrPrintfC("CalibrateBand: band %d at %.2f MHz: no level could be levelled (Pmax %.2f dBm, Pmin "
                          "%.2f dBm): %d levels not reached\n",
                          band, f, pmax, pmin, unreached)
                   .c_str());
    } else {
      if (short_of_pmax > 0)
        PrintSub(StrPrintfC("CalibrateBand: band %d at %.2f MHz: %d levels above Pmax %.2f dBm not reached\n", band, f,
                            short_of_pmax, pmax)
                     .c_str());
      if (below > 0)
        PrintSub(StrPrintfC("CalibrateBand: band %d at %.2f MHz: %d levels at or below Pmin %.2f dBm not reached\n",
                            band, f, below, pmin)
                     .c_str());
    }
  }

  sort_measured(n);
  std::string begin = StrPrintfC("Begin write to EEPROM for buffer %d....wait\n", band);
  SetCtrlVal(panelmain, PANEL_STATUS, begin.c_str());
  int wait = 0;
  WaitMessageLibGpib(&wait, begin.c_str(), 1);
  // A table left written in part: EEPROM writing off and RF off as at the end of a run, and the
  // operator told which band to calibrate again (a stop also in the status lines, which say
  // nothing more of it than "Calibration Aborted").
  auto incomplete = [&](bool stopped, const std::string& why) {
    WaitMessageLibGpib(&wait, "", 0);
    SetAllRegOff(unit);
    const std::string text =
        why + StrPrintfC("The EEPROM table of band %d is incomplete: calibrate band %d again.\n", band, band);
    if (stopped) PrintSub(text.c_str());
    MessagePopup(stopped ? "Warning" : "Error", text.c_str());
  };
  for (int p = 0; p < row.eeprom_points; ++p) {
    double fe = row.eeprom_start_freq + p * row.eeprom_step_freq;
    for (int s = 0; s < CAL_LEVELS; ++s) {
      if (stopflag == 1) {
        incomplete(true, StrPrintfC("CalibrateBand: stopped while writing the EEPROM table of band %d.\n", band));
        return 0;
      }
      int word = 0;
      DoFillCal(s, fe, n, &word);
      if (WriteAttenToEEPROM3(band, p, s, fe, word, 1, unit) < 0) {
        incomplete(false, StrPrintfC("CalibrateBand: could not write the EEPROM table of band %d: %s\n", band,
                                     SynthFaultText()));
        return -1;
      }
    }
  }
  // EEPROM writing off; the table counts as written only once the words and that switch-off have
  // left the host and the unit has answered after the last of them: a line gone with words still
  // queued is the write failure it is (a pseudo-terminal or an adapter's own buffer drains at once;
  // the answer comes only from a unit that read them all).
  int done = 0;
  if (SetEEPROMWriteOff(unit) < 0 || FlushSynth(synth) < 0 || WaitCommand(synth, &done) < 0) {
    incomplete(false,
               StrPrintfC("CalibrateBand: could not write the EEPROM table of band %d: %s\n", band, SynthFaultText()));
    return -1;
  }
  WaitMessageLibGpib(&wait, "", 0);
  SetCtrlVal(panelmain, PANEL_STATUS, StrPrintfC("End write to EEPROM for buffer %d.\n", band).c_str());
  return 1;
}

int Calibrate() {
  r7650::RunInProgress running;
  r7650::run_started();
  stopflag = 0;
  ProcessSystemEvents();
  if (GetDataFileName() < 0) {
    MessagePopup("Warning", "CalibrateSynth: Data files must be selected before testing");
    return -1;
  }
  if (SetRemote(0) < 0 || RFPowerOn(0) < 0) {
    r7650::generator_failed("Calibrate");
    MessagePopup("Error", "Calibrate: could not complete calibration");
    return -1;
  }
  WriteHeaderFile();
  std::fill(std::begin(g_unreached), std::end(g_unreached), 0);
  std::fill(std::begin(g_levels), std::end(g_levels), 0);
  int calibrated = 0;
  for (int band = 0; band < calbands; ++band) {
    if (stopflag == 1) {
      PrintSub("Calibration Aborted\n");
      return 1;
    }
    int checked = 0;
    IsListItemChecked(verhandle, VERIFY_BANDS, band, &checked);
    if (!checked) continue;
    PrintSub(StrPrintfC("Calibrating band %d ...\n", band).c_str());
    const int r = CalibrateBand(band, 0);
    if (r < 0) {
      MessagePopup("Error", "Calibrate: could not complete calibration");
      return -1;
    }
    calibrated += r;
  }
  ProcessSystemEvents();
  if (stopflag == 1) {
    PrintSub("Calibration Aborted\n");
    return 1;
  }
  // Complete only when every band asked for was calibrated and every level reached; otherwise
  // the closing line says what was not done, and the verification goes on all the same.
  std::string not_done;
  if (calibrated == 0) {
    not_done = "no band was selected";
  } else {
    for (int band = 0; band < calbands; ++band)
      if (g_unreached[band] > 0)
        not_done += StrPrintfC("%sband %d: %d of %d levels", not_done.empty() ? "levels not reached: " : "; ", band,
                               g_unreached[band], g_levels[band]);
  }
  if (not_done.empty()) {
    PrintSub("Calibration Complete\n");  // each band's table was confirmed at its end
  } else {
    PrintSub(("Calibration not complete: " + not_done + "\n").c_str());
    MessagePopup("Error", ("Calibrate: calibration not complete: " + not_done + "\n").c_str());
  }
  const int cleared = SetAllRegOff(0);
  ProcessSystemEvents();
  r7650::close_log();  // from here on the log counts as closed, whatever the switch says now
  if (cleared < 0) return r7650::generator_failed("Calibrate: after the calibration");
  DisableLED(1);
  if (VerifySelectedBands() < 0) {
    MessagePopup("Error", "Calibrate:Error during Verify Selected Bands.");
    verify_count = 0;
  } else if (!not_done.empty() && r7650::last_verdict() == r7650::Verdict::passed) {
    // The unit passed at 0 dBm, but the run did not do what it was asked: its last word says so.
    r7650::failed();
    MessagePopup("Error", ("Calibrate: the R7650 passed verification, but its calibration is not complete: " +
                           not_done + "\n")
                              .c_str());
  }
  return 0;
}
