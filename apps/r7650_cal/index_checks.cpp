// The index arguments of the program's operations, checked against the tables they index.
#include <iterator>

#include "cal_run.h"
#include "ZorvaneR7650.h"

namespace r7650 {

// Both bounds are inclusive: with lo 0 and hi 1, the values 0 and 1 pass, and 2 shows the popup
// and returns false.
bool index_ok(const char* op, const char* what, int value, int lo, int hi) {
  if (value >= lo && value <= hi) return true;
  MessagePopup("Error", StrPrintfC("%s: %s %d is outside %d to %d\n", op, what, value, lo, hi).c_str());
  return false;
}

// The highest unit is one less than Synth's element count, so a two-entry Synth admits units 0 and
// 1 only.
bool unit_ok(const char* op, int unit) { return index_ok(op, "unit", unit, 0, static_cast<int>(std::size(Synth)) - 1); }

// The bound is read from calbands at each call, so a band plan loaded later moves it, and a
// calbands of 0 refuses every band.
bool band_ok(const char* op, int band) {
  if (band >= 0 && band < calbands) return true;
  MessagePopup("Error", StrPrintfC("%s: band %d is not one of the band plan's %d bands\n", op, band, calbands).c_str());
  return false;
}

bool level_ok(const char* op, int level) { return index_ok(op, "level", level, 0, CAL_LEVELS - 1); }

}  // namespace r7650
