// Temperature-controller handles, set-point and reading.
#include "tempctrl.h"

#include <cstring>
#include <string>

#include "tempctrl_tables.h"
#include "text.h"
#include "userint.h"
#include "visa.h"

using tempctrl::Family;

namespace {

// CloseTempControlHandle writes this set-point before it closes the session.
constexpr double kParkingDegrees = 25.0;  // set before the session is closed

// The label is passed explicitly; any nonzero GpibWrite result becomes -1.
int write(const TempControlInstrument* tc, const char* label, const std::string& command) {
  return GpibWrite(tc->handle, label, command.c_str()) != 0 ? -1 : 0;
}

}  // namespace

int InitTempControl(TempControlInstrument* tc) {
  // For an unknown code the handle's popup comes first and then this one, so the caller sees two
  // popups.
  if (GetTempControlHandle(tc) < 0)
    return ErrorPopup("Error", "InitHardware: Could not get handle to temperature controller.\n");
  return 0;
}

int GetTempControlHandle(TempControlInstrument* tc) {
  SetFuncName("GetTempControlHandle:");
  status = 0;
  // Type 0 means no controller: success without opening a session.
  if (tc->type == 0) return 0;
  if (!tempctrl::find_family(tc->type)) return UnknownModel(UnknownModelForm::label_address, func_name, tc->address);
  tc->ioType = IO_TYPE_GPIB;
  return OpenInstrument(tc) < 0 ? -1 : 0;
}

int CloseTempControlHandle(TempControlInstrument* tc) {
  SetFuncName("CloseTempControlHandle:");
  status = 0;
  if (tc->type == 0) return 0;
  if (!tempctrl::find_family(tc->type))
    return UnknownModel(UnknownModelForm::instrument, "CloseTempControlHandle");
  // The set-point comes before viClose, so a failed write returns -1 and the session stays open.
  if (SetTempControl(tc, kParkingDegrees) != 0) return -1;
  viClose(tc->handle);
  return 0;
}

int SetTempControl(TempControlInstrument* tc, double degrees) {
  const char* label = "SetTempControl";
  SetFuncName(label);
  if (tc->type == 0) return 0;
  const Family* f = tempctrl::find_family(tc->type);
  if (!f) return UnknownModel(UnknownModelForm::instrument, label);
  // Type 4's "SI\r\n" is written before everything else, a cold-start pulse included.
  if (f->before_set && write(tc, label, f->before_set) != 0) return -1;
  // The comparison is strict: the 489 at 19.5 degrees pulses its compressor, but at 20.0 it does
  // not.
  if (degrees < f->cold_below)
    for (const char* c : f->cold_first)
      if (c && write(tc, label, c) != 0) return -1;
  // Type 4's "GT %6.1f\r\n" turns 25.0 into "GT   25.0\r\n"; the 489 turns 19.5 into "W 300,
  // 19.50".
  return write(tc, label, StrPrintfC(f->set_fmt, degrees));
}

int GetTempControl(TempControlInstrument* tc, double* degrees) {
  const char* label = "GetTempControl";
  SetFuncName(label);
  if (tc->type == 0) return 0;
  const Family* f = tempctrl::find_family(tc->type);
  if (!f) return UnknownModel(UnknownModelForm::instrument, label);
  char reply[300];
  if (GpibQuery(tc->handle, label, f->read_query, reply, sizeof reply) != 0) return -1;
  // gGpib is checked only after the query, so the query still goes through the bus layer.
  if (!gGpib) {
    // Nothing was read: the blank reply reads as 0.0.
    *degrees = 0.0;
    return 0;
  }
  std::optional<double> t;
  // read_at characters are skipped first: type 4 (read_at 2) reads "T1 +25.3" as 25.3 and "12.5"
  // as 0.5. A reply no longer than read_at, such as "T1" or an empty one, gives no number.
  if (std::strlen(reply) > f->read_at) t = platform::text::leading_number(reply + f->read_at);
  if (!t) {
    DebugPrintf("%s: no temperature in the reply '%s'\n", label, platform::text::trim(reply).c_str());
    return -1;
  }
  *degrees = *t;
  return 0;
}
