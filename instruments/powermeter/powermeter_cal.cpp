// Power-meter zero and calibration against the meter's 50 MHz reference, with the operator's
// help: each family's sequence (its row's `cal`) is a list of steps run by one small
// interpreter.
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "powermeter.h"
#include "powermeter_steps.h"
#include "powermeter_tables.h"
#include "userint.h"
#include "utility.h"
#include "waitbox.h"

using powermeter::Calibration;
using powermeter::Do;
using powermeter::Family;
using powermeter::Fill;
using powermeter::Step;

namespace {

std::string fill(const char* fmt, Fill how, char letter, int address) {
  switch (how) {
    case Fill::letter_address:
      return StrPrintfC(fmt, letter, address);
    case Fill::address:
      return StrPrintfC(fmt, address);
    case Fill::letter:
      return StrPrintfC(fmt, letter);
  }
  return fmt;
}

// The wait box of the running step; removed on every way out.
class Box {
 public:
  ~Box() { hide(); }
  void show(const char* text) {
    hide();
    WaitMessageLibGpib(&panel_, text, 1);
    shown_ = true;
  }
  void hide() {
    if (shown_) WaitMessageLibGpib(&panel_, "", 0);
    shown_ = false;
  }

 private:
  int panel_ = 0;
  bool shown_ = false;
};

// "SYST:ERR?" or "*ESR?" into error_string; the number at the start of the reply (cut at its
// first ':') must be `expected`. 0, or -1 after the meter's text in an "Error" popup.
int check_reply(PowerMeterInstrument* pm, const char* query, int expected, bool* bus_off) {
  if (GpibQuery(pm->handle, func_name, query, error_string, sizeof error_string) != 0) return -1;
  if (bus_off && !gGpib) {
    *bus_off = true;
    return 0;
  }
  std::string reply;
  const std::optional<int> number = powermeter::status_number(error_string, &reply);
  // With the bus switched off there is no reply to judge.
  if (!number && !gGpib) return 0;
  if (number == expected) return 0;
  FormatInto(msg_string, StrPrintfC("%s %s\n", "CalPowerMeter:", reply.c_str()));
  return ErrorPopup("Error", msg_string);
}

}  // namespace

int CalPowerMeter(PowerMeterInstrument* pm, int channel) {
  SetFuncName("CalPowerMeter:");
  const Family* row = powermeter::find_family(pm->type);
  if (!row || row->cal.steps.empty()) return 0;  // no meter, or no sequence
  const Calibration& cal = row->cal;
  if (cal.fixed_channel) {
    channel = 1;
  } else if (!powermeter::channel_ok(*row, powermeter::Channels::meter, channel)) {
    return powermeter::illegal_channel(channel);
  }
  const char letter = static_cast<char>('A' + channel - 1);

  if (!ConfirmPopup("Confirm", fill(cal.question, cal.question_fill, letter, pm->address).c_str())) {
    status = 0;
    return cal.declined;
  }
  MessagePopup("Connect", fill(cal.connect, cal.connect_fill, letter, pm->address).c_str());

  Box box;
  double reading = 0.0;
  const bool e93 = std::strncmp(pm->sensor[channel - 1], "E93", 3) == 0;
  for (const Step& s : cal.steps) {
    SetFuncName("CalPowerMeter:");
    switch (s.what) {
      case Do::box:
        if (s.text) box.show(s.text);
        else box.hide();
        break;
      case Do::write: {
        std::string cmd = powermeter::format_cmd({s.text, s.arg}, channel);
        if (GpibWrite(pm->handle, func_name, cmd.c_str()) != 0 && !s.ignore) return -1;
        break;
      }
      case Do::query: {
        std::string cmd = powermeter::format_cmd({s.text, s.arg}, channel);
        if (GpibQuery(pm->handle, func_name, cmd.c_str(), buf, sizeof buf) != 0) return -1;
        break;
      }
      case Do::read:
        if (GpibRead(pm->handle, func_name, buf, sizeof buf) != 0) return -1;
        break;
      case Do::wait: Delay(s.value); break;
      case Do::wait_e93:
        if (e93) Delay(s.value);
        break;
      case Do::err_check: {
        bool bus_off = false;
        if (check_reply(pm, "SYST:ERR?", 0, s.ignore ? &bus_off : nullptr) != 0) return -1;
        if (bus_off) return 0;
        break;
      }
      case Do::esr_check:
        if (check_reply(pm, "*ESR?", static_cast<int>(s.value), nullptr) != 0) return -1;
        break;
      case Do::set_50mhz:
        if (SetPMFreq(pm, 50.0, channel) != 0) return -1;
        break;
      case Do::measure:
        if (MeasurePM(pm, &reading, channel) != 0) return -1;
        break;
      case Do::ref_check:
        DebugPrintf("CalPowerMeter: Power = %.2f dbm\n", reading);
        if (std::fabs(reading) > 0.1) return ErrorPopup("Error", cal.ref_fail_text);
        return 0;
      case Do::trace: DebugPrintf("%s", s.text); break;
      case Do::done: return 0;
    }
  }
  return 0;
}
