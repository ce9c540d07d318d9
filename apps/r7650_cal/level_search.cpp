// VVA level search: the VVA code that makes the power meter read a target power within 0.1 dB.
#include <cmath>
#include <limits>

#include "cal_run.h"
#include "ZorvaneR7650.h"
#include "powermeter.h"
#include "utility.h"

// Seconds waited after each VVA write before the meter is read.
double vva_delay = 0.3;

namespace {

using r7650::trace_both;
using r7650::trace_console;
using r7650::trace_log;

constexpr int kUnset = 16388;  // a point's code while the point is unset
constexpr int kMaxTries = 20;
// The search stops as soon as a reading lies within kTolerance; after the loop, an error up to
// kAcceptance is still accepted.
constexpr double kTolerance = 0.1;
constexpr double kAcceptance = 0.3;

// a and b are the two ends the next step is computed from: a code and the corrected power read at
// it.
struct Point {
  int code = kUnset;
  double power = 0.0;
  bool set() const { return code != kUnset; }
};

// trunc toward zero; a quotient that is no finite number in the int range is no step.
int to_step(double q) {
  // Casting a NaN or out-of-range double to int is undefined, so such quotients give 0, and a step
  // below 1 ends the search.
  if (!std::isfinite(q) || q >= static_cast<double>(std::numeric_limits<int>::max()) ||
      q <= static_cast<double>(std::numeric_limits<int>::min()))
    return 0;
  return static_cast<int>(std::trunc(q));
}

int secant_step(const Point& a, const Point& b, double target) {
  // ratio is the share of the last code distance still to go. Example: a at 1000 reads 5 dBm, b at
  // 1625 reads 4, target 2: ratio |(2-4)/(5-4)| = 2, so step 625*2 = 1250. Powers within 0.01 dB
  // take 2 rather than a near-zero divisor, and the cap keeps a jump at twice the last distance.
  double ratio = std::fabs(a.power - b.power) <= 0.01 ? 2.0 : std::fabs((target - b.power) / (a.power - b.power));
  if (ratio > 2.0) ratio = 2.0;
  return to_step(std::abs(b.code - a.code) * ratio);
}

}  // namespace

int PredictNextDACVal(unsigned short code, unsigned short* next) {
  if (!r7650::index_ok("PredictNextDACVal", "code", code, 0, VVA_MAX_CODE)) return -1;
  *next = DacVal1DB[code];
  return 0;
}

int PredictNextDAC9Val(unsigned short code, unsigned short* next) {
  if (!r7650::index_ok("PredictNextDAC9Val", "code", code, 0, VVA_MAX_CODE)) return -1;
  *next = DacVal9DB[code];
  return 0;
}

int PredictNextDAC15Val(unsigned short code, unsigned short* next) {
  if (!r7650::index_ok("PredictNextDAC15Val", "code", code, 0, VVA_MAX_CODE)) return -1;
  *next = DacVal15DB[code];
  return 0;
}

int LevelPowerSearch(int band, double target, double freq, int unit, unsigned short start) {
  // Both indexes are checked before anything is sent to the generator or meter.
  if (!r7650::band_ok("LevelPowerSearch", band) || !r7650::unit_ok("LevelPowerSearch", unit)) return -1;
  trace_console(StrPrintfC(" *** TargetPower = %.2f\n", target));
  double offset = 0.0;
  GetCtrlVal(setuphandle, SETUP_PWR_OFFSET, &offset);
  // A generator that does not take its settings is no search: its popup, RF off, -1.
  auto lost = [&] {
    r7650::generator_failed(StrPrintfC("LevelPowerSearch: %.2f dBm at %.2f MHz", target, freq));
    RFPowerOff(unit);
    return -1;
  };
  if (SetDebugOn(unit) < 0) return lost();
  Delay(0.1);

  const int mindac = caltable[band].mindac;
  // Without step attenuators the code stays within mindac to 15899. With the 20 dB one in, the
  // floor is 0. With both in, the code can run from 0 to VVA_MAX_CODE.
  int lowest = mindac, highest = 15899;
  if (datt_20db_en && datt_10db_en) {
    lowest = 0;
    highest = VVA_MAX_CODE;
  } else if (datt_20db_en) {
    lowest = 0;
  }

  int current = start;
  Point a, b;
  int bracketing = 0, ridders_due = 1, step = 0, tries = 0;
  double p = 0.0, e = 0.0;

  for (;;) {
    ProcessSystemEvents();
    // A stop returns 0 rather than -1 and leaves the VVA at its last code.
    if (stopflag == 1) return 0;
    trace_both(StrPrintfC("*********      1   LevelPowerSearch: set dac to = %d\t**********\n", current));
    if (!datt_20db_en && !datt_10db_en && current < mindac) {
      current = mindac;
      trace_both(StrPrintfC("*********      Mindac override: set dac to = %d\t**********\n", current));
    }
    if (Set_VVA_raw(&Synth[unit], static_cast<unsigned short>(current)) < 0) return lost();
    Delay(vva_delay);

    double reading = 0.0;
    if (MeasurePM(&pm, &reading, unit + 1) < 0) {
      MessagePopup("Error", "LevelPowerSearch: Error measuring power\n");
      trace_console("LevelPowerSearch: Error measuring power\n");
      RFPowerOff(unit);
      return -1;
    }
    // The panel's power offset corrects every reading, and e, the distance from the target, drives
    // all the checks below.
    p = reading + offset;
    trace_both(StrPrintfC("*********    2      LevelPowerSearch: Corrected power = %.2f\t**********\n", p));
    e = std::fabs(p - target);
    trace_console(StrPrintfC("*********    3     LevelPowerSearch: Diff power = %.2f\t**********\n", e));
    trace_log(StrPrintfC("*********    3      LevelPowerSearch: Diff power = %.2f\t**********\n", e));
    if (e < kTolerance) {
      ++tries;
      break;
    }

    const double dp = p - target;
    bool midpoint = false;
    // For the first move, the step is scaled from the 1 dB table. If DacVal1DB gives current + 625
    // and e is 1.5, the step is trunc(1.5 * 625) = 937; from e 2 up it is 1250. b takes this power
    // but keeps the unset code.
    if (!a.set()) {
      a = {current, p};
      b.power = p;  // b keeps the unset code
      int n = DacVal1DB[std::min(current, VVA_MAX_CODE)];
      step = e < 2.0 ? to_step(e * (n - current)) : 2 * (n - current);
    } else if (bracketing && ridders_due) {
      double d = dp * dp - (b.power - target) * (a.power - target);
      if (d != 0.0) {
        double s = std::sqrt(d);
        ridders_due = 0;
        double q = a.power < b.power
                       ? std::fabs(a.power - b.power) * (current - a.code) * dp / (s * (a.power - b.power))
                       : std::fabs(a.power - b.power) * (current - b.code) * dp / (s * (b.power - a.power));
        step = to_step(q);
        // The end whose error is opposite in sign to this reading's is kept as a, so a and b keep
        // the target between them.
        if (dp * (b.power - target) < 0) a = b;
        step = std::abs(step);
        b = {current, p};
      } else {
        midpoint = true;
      }
    } else if (bracketing) {
      midpoint = true;
    } else if ((p - b.power) * static_cast<double>(current - b.code) > 0) {
      b = {current, p};
      step = secant_step(a, b, target);
    } else if (std::fabs(b.power - target) < e && (b.power - target) * dp < 0) {
      if (b.set()) a = b;
      b = {current, p};
      bracketing = 1;
      ridders_due = 1;
      step = step / 2;
    } else {
      if (b.set()) {
        if (dp * (b.power - target) < 0)
          a = b;
        else if (dp * (a.power - target) > 0 && std::fabs(b.power - target) < std::fabs(a.power - target))
          a = b;
      }
      b = {current, p};
      step = secant_step(a, b, target);
    }
    if (midpoint) {
      ridders_due = 1;
      if (dp * (b.power - target) < 0) a = b;
      b = {current, p};
      // b now holds current, so this is the distance to the midpoint of a and b. With a at 2000
      // and current at 3000, the step is 2500 - 3000 in size, 500.
      step = std::abs((b.code + a.code) / 2 - current);
    }

    if (step < 1) {
      trace_both("*********     LevelPowerSearch: MIN STEP - quit  ********\n");
      break;
    }
    // Power above the target raises the code (more attenuation), clamped to highest; at highest
    // already, nothing is left to try.
    if (p > target) {
      if (current >= highest) {
        trace_both("*********     LevelPowerSearch: MAX ATTEN - quit  ********\n");
        break;
      }
      current = std::min(current + step, highest);
      trace_both(StrPrintfC("*********    4     LevelPowerSearch: increase atten = %d\t**********\n", current));
    } else {
      if (current <= lowest) {
        trace_both("*********     LevelPowerSearch: MIN ATTEN - quit  ********\n");
        break;
      }
      current = std::max(current - step, lowest);
      trace_both(StrPrintfC("*********    4     LevelPowerSearch: decrease atten = %d\t**********\n", current));
    }
    ++tries;
    // Twenty moves are allowed; the limit ends the loop.
    if (tries > kMaxTries) break;
  }

  // This check applies to every exit: MIN STEP, MAX/MIN ATTEN and the try limit.
  if (e > kAcceptance) {
    PrintSub(
        StrPrintfC("LevelPowerSearch: Could not reach %.3f (+/- %.3f) db in %d tries...\n", target, kAcceptance, tries)
            .c_str());
    PrintSub("LevelPowerSearch: Aborting calibration due to excessive error. \n\n");
    trace_console("LevelPowerSearch: Aborting calibration due to excessive error. \n\n");
    return -1;
  }
  // Reaching the try limit gives -1 even when the last reading was within kAcceptance.
  if (tries > kMaxTries) {
    trace_console(StrPrintfC("LevelPowerSearch: ...closest power set to  %.3f, atten (hex) = %x \n\n", p, current));
    return -1;
  }
  trace_console(StrPrintfC("LevelPowerSearch: freq = %.2f, power level set at %.3f, atten (hex) = %x in %d tries\n\n",
                           freq, p, current, tries));
  ProcessSystemEvents();
  return 0;
}
