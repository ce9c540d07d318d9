/*
 * Finds the source level that makes a power meter read a target power, and also offers a sensor
 * range check and a one-shot path measurement. Each public search fills a Search record with the
 * ways it differs from the plain search and passes it to search(). search() sets the frequency and
 * level, switches the source on, waits 0.2 s and reads the meter. It then steps the level by 0.8
 * of the error until the reading falls within tolerance or the tries run out. A failed instrument
 * step goes through fail or quit_silently, which switch the source off first; running out of tries
 * shows a popup and leaves the source on.
 */
#include "powerpath.h"

#include <cmath>
#include <string>

#include "userint.h"
#include "utility.h"

namespace {

// Seconds waited after the meter frequency is set and before each reading, so the source output
// can settle.
constexpr double kSettleS = 0.2;
// Each correction is this share of the absolute error. On a linear path the error shrinks fivefold
// per try. Example with a path of -5 dB, a start of -10 and a target of -10: the meter reads -15,
// the error is 5, the step is 4 and the level goes to -6. It then reads -11, the step is 0.8 and
// the level goes to -5.2. It then reads -10.2, which is within 0.25.
constexpr double kStepFactor = 0.8;

// How a search differs from the plain one.
struct Search {
  const char* label;          // the prefix of its texts: "GetPMpower:", "GetPowerOffsetAmp:", ...
  bool bus_test = true;       // returns 0 at once with gGpib 0
  bool query_power = true;    // QueryCWPower must agree (no text of its own)
  bool two_sensors = false;   // both channels read; "Cannot set RF source" when the read-back fails or differs
  double offset = 0.0;        // added to each reading
  // Gates the ceiling check, so the default ceiling of 0.0 limits nothing unless it is switched
  // on.
  bool ceiling_on = false;
  double ceiling = 0.0;       // highest level allowed
  // Only the success path reads this flag. Failed steps switch the source off anyway through fail
  // or quit_silently.
  bool off_on_success = false;
  double* reading_out = nullptr;  // each try's reading without the offset
  // Appended to the label when MeasurePM fails. The amplifier searches replace it with "Error
  // measuring power".
  const char* measure_text = "Error measuring peak power\n";
};

// The source is switched off before the popup, so each failing step that uses this leaves the
// output off. The result is whatever ErrorPopup returns.
int fail(CWSourceInstrument* src, const std::string& text) {
  CWState(src, 0);
  return ErrorPopup("Error", text);
}

// Used when a read-back fails or the user picks Quit. The source goes off, -1 is returned and no
// popup is shown.
int quit_silently(CWSourceInstrument* src) {
  CWState(src, 0);
  return -1;
}

// "Quit" (the default for Enter and Escape) or "Continue"; true for Quit.
bool damage_warning(const std::string& text) {
  int button = GenericMessagePopup("DAMAGE WARNING", text.c_str(), "Quit", "Continue", nullptr, nullptr, 0, 0,
                                   VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN1);
  // Only an explicit Continue (button 2) lets the search go on. Any other way of closing the popup
  // counts as Quit.
  return button != VAL_GENERIC_POPUP_BTN2;
}

// Called before any instrument command, so an illegal channel leaves the source untouched.
int bad_channel(const char* label, int channel) {
  return ErrorPopup("Error", StrPrintfC("%s Illegal channel value '%d'\n", label, channel));
}

// The amplifier searches: no bus test, no power read-back, the offset added to each reading, the
// level held under the ceiling, the source off once the target is met.
Search offset_amp(const char* label, double offset, double ceiling) {
  // Aggregate initialisation sets only the label; every other member keeps the plain search's
  // default.
  Search s{label};
  s.bus_test = false;
  s.query_power = false;
  s.offset = offset;
  s.ceiling_on = true;
  s.ceiling = ceiling;
  s.off_on_success = true;
  s.measure_text = "Error measuring power\n";
  return s;
}

// The channel is the meter channel (1 to 4). With two_sensors it only chooses the feedback
// reading: 1 picks channel 1 and any other value picks channel 2. *level_out is written only on
// success. The stop test comes after a try, so a tries value of 0 or less still makes exactly one
// try.
int search(CWSourceInstrument* src, PowerMeterInstrument* pm, const Search& s, double mhz, double target,
           double tolerance, int tries, double* level_out, int channel, double start) {
  // Returns before any instrument command, leaving *level_out as it was.
  if (s.bus_test && !gGpib) return 0;
  const std::string p = s.label;
  if (!s.two_sensors && (channel < 1 || channel > 4)) return bad_channel(s.label, channel);
  double level = start;
  int made = 0;
  while (true) {
    ++made;
    if (SetCWFreq(src, mhz) != 0) return fail(src, StrPrintfC("%s freq  %.3f MHz \n", s.label, mhz));
    // The check runs before the level is sent, so a stepped level above the ceiling is never
    // applied. Example: start 5, target 15, path 0 dB. The meter reads 5, the error is 10 and the
    // step is 8, so the level becomes 13. The next try stops here with 13 never set.
    if (s.ceiling_on && level > s.ceiling) {
      CWState(src, 0);
      return ErrorPopup("Error", StrPrintfC("%s Output power of signal generator is restricted to %.2f dbm\n\n"
                                            "to protect test instruments in this setup. Shutting down signal "
                                            "generator\n",
                                            s.label, s.ceiling));
    }
    if (SetCWPower(src, level) != 0) return fail(src, StrPrintfC("%s Error trying to set %.3f db \n", s.label, level));
    // A failed frequency read-back ends every search silently, with the source off.
    if (QueryCWFreq(src, mhz) != 0) return quit_silently(src);
    if (s.query_power) {
      // The two-sensor search names a read-back that failed or differs; the others are silent.
      if (QueryCWPower(src, level) != 0) {
        if (!s.two_sensors) return quit_silently(src);
        return fail(src, StrPrintfC("%s Cannot set RF source to %.1fdBm.\n", s.label, level));
      }
    }
    // The output is switched on only after the level and both read-backs have succeeded. A failed
    // read-back therefore never turns the source on.
    if (CWState(src, 1) != 0) return fail(src, p + " Error enabling source\n");
    const int first = s.two_sensors ? 1 : channel;
    const int last = s.two_sensors ? 2 : channel;
    for (int ch = first; ch <= last; ++ch)
      if (SetPMFreq(pm, mhz, ch) != 0) return fail(src, p + " Error setting power meter freq\n");
    Delay(kSettleS);
    // Indexed by the channel: elements 1 to 4, as the record's limits.
    double r[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    for (int ch = first; ch <= last; ++ch)
      if (MeasurePM(pm, &r[ch], ch) != 0) return fail(src, p + " " + s.measure_text);

    // In two-sensor mode the feedback reading comes from r[1] or r[2]; otherwise it comes from the
    // checked channel.
    const double raw = s.two_sensors ? (channel == 1 ? r[1] : r[2]) : r[channel];
    // Written on every try before the success test, so after running out of tries it holds the
    // last reading.
    if (s.reading_out) *s.reading_out = raw;
    // The offset only shifts the comparison with the target. The damage check below uses the raw
    // reading.
    const double m = raw + s.offset;
    const double e = std::fabs(m - target);
    if (e <= tolerance) {
      if (level_out) *level_out = level;
      if (s.off_on_success) CWState(src, 0);
      return 0;
    }
    const double step = kStepFactor * e;
    if (m < target) {
      level += step;
      DebugPrintf("%s incrementing power by %.2f  pin = %.2f\n", s.label, step, level);
      bool danger = false;
      std::string text;
      if (s.two_sensors) {
        // Assumes both sensors rise by the same step as the level. The warning names sensor A when
        // channel 1 reads at least as high as channel 2, and B otherwise.
        danger = r[1] + step > pm->pmax[1] || r[2] + step > pm->pmax[2];
        text = StrPrintfC("WARNING - Approaching damage threshold of Power Sensor '%c'\n", r[1] >= r[2] ? 'A' : 'B');
      } else {
        // Example: a +27 dB path at -10 dBm reads 17, the target is 22 and the step is 4. Since 17
        // + 4 = 21 exceeds a 20 dBm limit, the warning appears before the new level is sent.
        danger = raw + step > pm->pmax[channel];
        text = "WARNING - Approaching damage threshold of Power Sensor\n";
      }
      if (danger && damage_warning(text)) return quit_silently(src);
    } else {
      // Only increases are checked against the sensor limit.
      level -= step;
      DebugPrintf("%s decrementing power by %.2f  pin = %.2f\n", s.label, step, level);
    }
    // The level has already been stepped here, but a try that stops the loop never sends it.
    if (made >= tries) break;
  }
  // Out of tries: the source stays on at its last level.
  return ErrorPopup("Error", StrPrintfC("%s Could not reach %.3f in %d tries\n\n", s.label, target, tries));
}

}  // namespace

// fmin is never checked; only fmax bounds the frequency.
int VerifyPM(PowerMeterInstrument* pm, double pmax, double pmin, double mhz, int channel) {
  DebugPrintf("VerifyPM: pmax = %.2f  pmin = %.2f  freq = %.2f\n", pmax, pmin, mhz);
  // Rejects the channel before it indexes the per-channel arrays, which are used at indices 1 to
  // 4.
  if (channel < 1 || channel > 4) return -1;
  DebugPrintf("VerifyPM: meterpmax = %.2f meterpmin = %.2f meterfmax = %.2f\n", pm->pmax[channel], pm->pmin[channel],
              pm->fmax[channel]);
  if (pmax > pm->pmax[channel] || pmin < pm->pmin[channel] || mhz > pm->fmax[channel]) return -1;
  return 0;
}

// No failure path here switches the source off. After a successful call the source is left on at
// the given level.
int GetPathOffset(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double level, double* reading,
                  int channel) {
  if (channel < 1 || channel > 4) return bad_channel("CalSetup:", channel);
  if (SetCWFreq(src, mhz) != 0) return ErrorPopup("Error", StrPrintfC("CalSetup: freq  %.3f MHz \n", mhz));
  if (SetCWPower(src, level) != 0)
    return ErrorPopup("Error", StrPrintfC("CalSetup: Error trying to set %.3f db \n", level));
  // A failed read-back returns -1 with no popup and leaves the source's state as it was.
  if (QueryCWFreq(src, mhz) != 0 || QueryCWPower(src, level) != 0) return -1;
  if (CWState(src, 1) != 0) return ErrorPopup("Error", "CalSetup: Error enabling source\n");
  if (SetPMFreq(pm, mhz, channel) != 0) return ErrorPopup("Error", "CalSetup: Error setting power meter freq\n");
  Delay(kSettleS);
  if (MeasurePM(pm, reading, channel) != 0) return ErrorPopup("Error", "CalSetup: Error measuring peak power\n");
  return 0;
}

int GetPMpowerPin(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double target, double tolerance,
                  int tries, double* level, int channel, double start) {
  Search s{"GetPMpower:"};
  return search(src, pm, s, mhz, target, tolerance, tries, level, channel, start);
}

// Always starts at -10 dBm. It differs from GetPMpowerPin only in switching the source off on
// success.
int GetPMpower(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double target, double tolerance,
               int tries, double* level, int channel) {
  Search s{"GetPMpower:"};
  s.off_on_success = true;
  return search(src, pm, s, mhz, target, tolerance, tries, level, channel, -10.0);
}

int GetPMpower_TwoSensors(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double target,
                          double tolerance, int tries, double* level, int feedback_channel) {
  // This check runs before the pad warnings and the extra level command, so a call with the bus
  // off shows nothing.
  if (!gGpib) return 0;
  double start = -50.0;
  if (src->type == 68) {
    start = -10.0;
    // The flag lives in the source record, so the warning appears once for each record rather than
    // once for each call.
    if (src->flag == 0) {
      MessagePopup("Warning",
                   "When using an Anritsu 68XXX signal generator\nwith an external amplifier, make sure the signal\n"
                   "generator output is padded with an external 30db \nof attenuation before the amplifier\n");
      src->flag = 1;
    }
    // This -10 dBm setting comes before the search sets the same start level again, so the source
    // receives the level twice on each call.
    if (SetCWPower(src, -10.0) != 0) return fail(src, StrPrintfC("GetPMpower: Error trying to set %.3f db \n", -10.0));
  } else if (src->type == 82) {
    start = -20.0;
    MessagePopup("Warning",
                 "When using an Agilent 82xx signal generator\nwith an external amplifier, make sure the signal\n"
                 "generator output is padded with an external 30db \nof attenuation before the amplifier\n");
  }
  // bus_test stays on, but the bus has already been checked above.
  Search s{"GetPMpower:"};
  s.two_sensors = true;
  s.off_on_success = true;
  return search(src, pm, s, mhz, target, tolerance, tries, level, feedback_channel, start);
}

int GetPowerOffsetAmp(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double target, double start,
                      double tolerance, double offset, double ceiling, int tries, double* level, int channel) {
  const Search s = offset_amp("GetPowerOffsetAmp:", offset, ceiling);
  return search(src, pm, s, mhz, target, tolerance, tries, level, channel, start);
}

int GetPowerOffsetAmp2(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double target, double start,
                       double tolerance, double offset, double ceiling, int tries, double* level, double* reading,
                       int channel) {
  Search s = offset_amp("GetPowerOffsetAmp2:", offset, ceiling);
  s.reading_out = reading;
  return search(src, pm, s, mhz, target, tolerance, tries, level, channel, start);
}
