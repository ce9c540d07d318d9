// Power-meter zero and calibration against the meter's 50 MHz reference, with the operator's
// help: each family's sequence is a list of steps run by one small interpreter.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "powermeter.h"
#include "powermeter_tables.h"
#include "userint.h"
#include "utility.h"
#include "waitbox.h"

using powermeter::Arg;

namespace {

enum class Do {
  box,        // shows the wait box with `text` (nullptr: removes it)
  write,      // `text` with the channel (`arg`); a failure ends the sequence unless `ignore`
  query,      // `text` with the channel, reply of 300 characters
  read,       // the reply of the last write
  wait,       // `value` seconds
  wait_e93,   // `value` seconds when the channel's sensor is an E93xx
  err_check,  // "SYST:ERR?" must say 0; `ignore`: with gGpib 0 the sequence ends here with 0
  esr_check,  // "*ESR?" must read `value`
  set_50mhz,  // SetPMFreq with 50 MHz
  measure,    // MeasurePM into the reference reading
  ref_check,  // the reading within 0.1 dB of 0 dBm
  trace,      // `text` on the standard output with debug on
  done,       // 0
};

struct Step {
  Do what;
  const char* text = nullptr;
  Arg arg = Arg::none;
  bool ignore = false;
  double value = 0.0;
};

// What the question and the connect text are filled with.
enum class Fill { letter_address, address, letter };

struct CalFamily {
  std::vector<int> types;
  const char* question;
  Fill question_fill;
  const char* connect;
  Fill connect_fill;
  int declined;               // the result when the operator says No
  bool fixed_channel;         // works on channel 1 whatever the argument
  const char* ref_fail_text;  // nullptr: the usual one
  std::vector<Step> steps;
};

constexpr char kQuestion[] = "Do you want to zero/cal power sensor '%c'on the meter at address '%d' ?";
constexpr char kConnect15[] =
    "Connect power sensor '%c' to reference port\non the meter at address '%d'\nZero and Cal take about 15 sec\n"
    "Click 'OK' to continue \n";
constexpr char kZeroBox[] = "Wait for 'ZERO' to complete...";
constexpr char kCalBox[] = "Wait for 'CAL' to complete...";
constexpr char kRefBox[] = "Measuring 50 Mhz Reference Signal...";
constexpr char kRefFailed[] =
    "Cal/Zero has failed. Make sure sensor\nis connected to power meter reference\nport and re-start Calibration";
constexpr char kRefFailed4418[] =
    "Cal/Zero has failed. Make sure sensor\nis connected to power meter reference\nport and re-start cal";

constexpr char kStartZero[] = "CalPowerMeter: Start zero...\n";
constexpr char kZeroDone[] = "CalPowerMeter: Finished zero, starting cal...\n";
constexpr char kStartCal[] = "CalPowerMeter: Start cal...\n";
constexpr char kCalDone[] = "CalPowerMeter: Finished cal...\n";
constexpr char kStartBoth[] = "CalPowerMeter: Start zero and cal...\n";
constexpr char kBothDone[] = "CalPowerMeter: Finished zero and cal...\n";
constexpr char kStartAuto[] = "CalPowerMeter: Start Auto Cal...\n";
constexpr char kMeasureRef[] = "CalPowerMeter: Measure 50 MHZ reference...\n";

const Step kBoxOff{Do::box};

// The reference measurement of the families with "OUTP:ROSC:STAT", "RFCAL" or "OC": on, wait,
// measure, off (a failure of that write is ignored), check.
std::vector<Step> reference(const char* on, const char* off, double wait_s) {
  return {{Do::trace, kMeasureRef}, {Do::set_50mhz}, {Do::write, on},   {Do::box, kRefBox},
          {Do::wait, nullptr, Arg::none, false, wait_s}, {Do::measure}, kBoxOff,
          {Do::write, off, Arg::none, true},               {Do::ref_check}};
}

std::vector<Step> join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// E441x and N1912: the zero's reply is read after the E93xx wait; the E4417 does the same for
// the cal, the others query the cal at once.
std::vector<Step> epm_steps(bool cal_like_zero, double ref_wait_s, bool gpib_off_stop) {
  std::vector<Step> s = {
      {Do::trace, kStartZero},
      {Do::write, "*CLS"},
      {Do::box, kZeroBox},
      {Do::write, "CAL%d:ZERO:AUTO ONCE;*OPC?", Arg::number, true},
      {Do::wait_e93, nullptr, Arg::none, false, 10.0},
      {Do::read},
      kBoxOff,
      {Do::err_check, nullptr, Arg::none, gpib_off_stop},
      {Do::trace, kZeroDone},
      {Do::write, "*CLS"},
      {Do::trace, kStartCal},
      {Do::box, kCalBox},
  };
  if (cal_like_zero)
    s = join(s, {{Do::write, "CAL%d:AUTO ONCE;*OPC?", Arg::number, true},
                 {Do::wait_e93, nullptr, Arg::none, false, 10.0},
                 {Do::read}});
  else
    s.push_back({Do::query, "CAL%d:AUTO ONCE;*OPC?", Arg::number});
  s = join(s, {kBoxOff, {Do::err_check}, {Do::trace, kCalDone}});
  return join(s, reference("OUTP:ROSC:STAT 1", "OUTP:ROSC:STAT 0", ref_wait_s));
}

std::vector<CalFamily> build() {
  std::vector<CalFamily> f;
  f.push_back({{4417},
               "Do you want to zero/cal power sensor '%c' on the meter at address '%d' ?",
               Fill::letter_address,
               "Connect power sensor '%c' to reference porton the meter at address '%d'\nZero and Cal take about 15 "
               "sec\nClick 'OK' to continue \n",
               Fill::letter_address, 1, false, nullptr, epm_steps(true, 2.0, false)});
  f.push_back({{4419, 1912}, kQuestion, Fill::letter_address, kConnect15, Fill::letter_address, 1, false, nullptr,
               epm_steps(false, 1.0, true)});
  f.push_back({{4418},
               "Do you want to zero/cal the power sensor on the meterat address '%d' ?",
               Fill::address,
               "Connect power sensor to reference port on the meterat address '%d'Click 'OK' to continue \n",
               Fill::address, 1, true, kRefFailed4418,
               join({{Do::trace, kStartZero},
                     {Do::write, "*CLS"},
                     {Do::box, kZeroBox},
                     {Do::query, "CAL:ZERO:AUTO ONCE;*OPC?"},
                     kBoxOff,
                     {Do::err_check},
                     {Do::trace, kZeroDone},
                     {Do::write, "*CLS"},
                     {Do::trace, kStartCal},
                     {Do::box, kCalBox},
                     {Do::query, "CAL:AUTO ONCE;*OPC?"},
                     kBoxOff,
                     {Do::err_check},
                     {Do::trace, kCalDone}},
                    reference("OUTP:ROSC:STAT 1", "OUTP:ROSC:STAT 0", 1.0))});
  f.push_back({{1000}, kQuestion, Fill::letter_address, kConnect15, Fill::letter_address, 1, false, nullptr,
               join({{Do::trace, kStartZero},
                     {Do::write, "*CLS"},
                     {Do::box, kZeroBox},
                     {Do::query, "CAL%d:ZERO:AUTO ONCE;*OPC?", Arg::number},
                     kBoxOff,
                     {Do::err_check}},
                    reference("OUTP:ROSC:STAT ON", "OUTP:ROSC:STAT OFF", 1.0))});
  f.push_back({{2438}, kQuestion, Fill::letter_address, kConnect15, Fill::letter_address, 1, false, nullptr,
               join({{Do::trace, kStartZero},
                     {Do::write, "*CLS"},
                     {Do::box, kZeroBox},
                     {Do::query, "ZERO %c;*OPC?", Arg::letter},
                     {Do::wait, nullptr, Arg::none, false, 1.0},
                     kBoxOff,
                     {Do::esr_check, nullptr, Arg::none, false, 0},
                     {Do::trace, kZeroDone},
                     {Do::write, "*CLS"},
                     {Do::trace, kStartCal},
                     {Do::box, kCalBox},
                     {Do::query, "CAL %c;*OPC?", Arg::letter},
                     kBoxOff,
                     {Do::esr_check, nullptr, Arg::none, false, 0},
                     {Do::trace, kCalDone}},
                    reference("RFCAL ON", "RFCAL OFF", 1.0))});
  f.push_back({{8652}, kQuestion, Fill::letter_address, "Connect power sensor '%c' to Reference port\n\nClick 'OK' to continue \n",
               Fill::letter, 1, false, nullptr,
               join({{Do::trace, "CalPowerMeter:  starting zero and cal...\n"},
                     {Do::trace, kStartBoth},
                     {Do::box, "Wait for 'ZERO and CAL' to complete ( 2 minutes )..."},
                     {Do::write, "%cE CL EN", Arg::letter, true},
                     {Do::wait, nullptr, Arg::none, false, 120.0},
                     kBoxOff,
                     {Do::trace, kBothDone}},
                    {{Do::trace, kMeasureRef},
                     {Do::write, "OC1"},
                     {Do::box, kRefBox},
                     {Do::wait, nullptr, Arg::none, false, 1.0},
                     {Do::measure},
                     kBoxOff,
                     {Do::write, "OC0", Arg::none, true},
                     {Do::ref_check}})});
  f.push_back({{4532},
               kQuestion,
               Fill::letter_address,
               "Connect power sensor '%c' to reference port\non the meter at address '%d'\nZero and Cal take about 60 "
               "sec\nClick 'OK' to continue \n",
               Fill::letter_address, 0, false, nullptr,
               {{Do::trace, kStartAuto},
                {Do::write, "*CLS"},
                {Do::box, "Wait for 'Auto Cal' to complete..."},
                {Do::write, "CAL%i:INT:AUTOCAL", Arg::number, true},
                {Do::wait, nullptr, Arg::none, false, 85.0},
                kBoxOff,
                {Do::esr_check, nullptr, Arg::none, false, 1},
                {Do::done}}});
  return f;
}

const CalFamily* find(int type) {
  static const std::vector<CalFamily> families = build();
  for (const CalFamily& f : families)
    for (int t : f.types)
      if (t == type) return &f;
  return nullptr;
}

std::string fill(const char* fmt, Fill how, char letter, int address) {
  switch (how) {
    case Fill::letter_address: return StrPrintf(fmt, letter, address);
    case Fill::address: return StrPrintf(fmt, address);
    case Fill::letter: return StrPrintf(fmt, letter);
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
  std::string reply = error_string;
  if (std::size_t colon = reply.find(':'); colon != std::string::npos) reply.resize(colon);
  int number = 0;
  const bool got = std::sscanf(reply.c_str(), "%d", &number) == 1;
  // With the bus switched off there is no reply to judge.
  if (!got && !gGpib) return 0;
  if (got && number == expected) return 0;
  FormatInto(msg_string, StrPrintf("%s %s\n", "CalPowerMeter:", reply.c_str()));
  return ErrorPopup("Error", msg_string);
}

}  // namespace

int CalPowerMeter(PowerMeterInstrument* pm, int channel) {
  SetFuncName("CalPowerMeter:");
  if (pm->type == 0) return 0;
  const CalFamily* f = find(pm->type);
  if (!f) return 0;
  if (f->fixed_channel) {
    channel = 1;
  } else {
    const int highest = pm->type == 1000 ? 4 : 2;
    if (channel < 1 || channel > highest)
      return ErrorPopup("Error", StrPrintf("%s - Illegal channel value '%d'\n", func_name, channel));
  }
  const char letter = static_cast<char>('A' + channel - 1);

  if (!ConfirmPopup("Confirm", fill(f->question, f->question_fill, letter, pm->address).c_str())) {
    status = 0;
    return f->declined;
  }
  MessagePopup("Connect", fill(f->connect, f->connect_fill, letter, pm->address).c_str());

  Box box;
  double reading = 0.0;
  const bool e93 = std::strncmp(pm->sensor[channel - 1], "E93", 3) == 0;
  for (const Step& s : f->steps) {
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
        if (std::fabs(reading) > 0.1) return ErrorPopup("Error", f->ref_fail_text ? f->ref_fail_text : kRefFailed);
        return 0;
      case Do::trace: DebugPrintf("%s", s.text); break;
      case Do::done: return 0;
    }
  }
  return 0;
}
