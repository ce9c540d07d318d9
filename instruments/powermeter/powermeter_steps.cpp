/*
 * Shared steps that the power-meter operations run over a family row: finding the row with a
 * popup, checking a channel against a rule, sending a row's command lists in order, resetting
 * under a wait box, running a set-up and taking a reading. Each step reports through func_name,
 * which the calling operation sets first, and readings are queried into the shared buf. send_list
 * and run_setup call back into SetPMFreq, which sets func_name to its own name, so popups after
 * that call carry it.
 */
#include "powermeter_steps.h"

#include <cmath>
#include <cstdio>

#include "instrument_steps.h"
#include "text.h"
#include "utility.h"
#include "waitbox.h"

namespace powermeter {

namespace {
constexpr int kRecordChannels = 4;  // the record's limits: elements 1 to 4
}  // namespace

const Family* family_or_popup(const PowerMeterInstrument* pm) {
  const Family* f = find_family(pm->type);
  if (!f) UnknownModel(UnknownModelForm::label_model_update, func_name);
  return f;
}

// meter uses the row's own channel count, and record uses the four limit elements. any accepts
// every value, 0 and negatives included, for commands that name no channel.
bool channel_ok(const Family& f, Channels rule, int channel) {
  switch (rule) {
    case Channels::meter: return channel >= 1 && channel <= f.channels;
    case Channels::record: return channel >= 1 && channel <= kRecordChannels;
    case Channels::any: return true;
  }
  return false;
}

int illegal_channel(int channel) {
  return ErrorPopup("Error", StrPrintfC("%s - Illegal channel value '%d'\n", func_name, channel));
}

int illegal_channel() { return ErrorPopup("Error", StrPrintfC("%s Illegal channel value\n", func_name)); }

int send_list(PowerMeterInstrument* pm, const std::vector<Cmd>& list, int channel, int count) {
  for (const Cmd& c : list) {
    if (c.set_50mhz) {
      // A set_50mhz entry fails the list whenever SetPMFreq fails; ignore_failure applies only to
      // writes.
      if (SetPMFreq(pm, 50.0, channel) != 0) return -1;
      continue;
    }
    std::string cmd = format_cmd(c, channel, count);
    if (GpibWrite(pm->handle, func_name, cmd.c_str()) != 0 && !c.ignore_failure) return -1;
  }
  return 0;
}

// The wait runs even when the write failed, and the box is closed before the result is returned.
int reset_with_box(PowerMeterInstrument* pm, double wait_s) {
  int panel = 0;
  WaitMessageLibGpib(&panel, "Wait for Power Meter reset to complete...", 1);
  int st = GpibWrite(pm->handle, func_name, "*RST");
  Delay(wait_s);
  WaitMessageLibGpib(&panel, "", 0);
  return st != 0 ? -1 : 0;
}

int run_setup(PowerMeterInstrument* pm, const Family& f, const Setup& s, int channel, int mode, int reset,
              double reset_wait_s, double mhz) {
  // The reset comes before the channel check, so a bad channel still resets the meter.
  if (reset && reset_with_box(pm, reset_wait_s) != 0) return -1;
  if (!channel_ok(f, Channels::meter, channel)) return illegal_channel(channel);
  // Order: first, then the list for mode 1 or 2 (other modes add none), after, and after_mode2 for
  // mode 2. The final SetPMFreq overrides any 50 MHz set by a list. Example, e4419 row in mode 2:
  // INIT1:CONT OFF, OUTP:ROSC:STAT 0, 50 MHz, then mhz.
  if (send_list(pm, s.first, channel) != 0) return -1;
  if (mode == 1 && send_list(pm, s.mode1, channel) != 0) return -1;
  if (mode == 2 && send_list(pm, s.mode2, channel) != 0) return -1;
  if (send_list(pm, s.after, channel) != 0) return -1;
  if (mode == 2 && send_list(pm, s.after_mode2, channel) != 0) return -1;
  return SetPMFreq(pm, mhz, channel) != 0 ? -1 : 0;
}

namespace {

// The reading of a reply ("-1.234E+01"); after a status and a comma ("0,-1.234E+01", the status
// an integer with blanks before it) where the meter leads with one. SCPI's not-a-number and
// infinities are no reading.
std::optional<double> reading_of(std::string_view reply, bool status_first) {
  // Example: " 0,-1.234E+01" skips the blank, reads 0 and the comma, and leaves "-1.234E+01". "0
  // -1.2" and ",-1.2" give no reading.
  if (status_first) {
    std::size_t k = 0;
    while (k < reply.size() && platform::text::is_space(reply[k])) ++k;
    if (k < reply.size() && (reply[k] == '+' || reply[k] == '-')) ++k;
    const std::size_t digits = k;
    while (k < reply.size() && reply[k] >= '0' && reply[k] <= '9') ++k;
    if (k == digits || k >= reply.size() || reply[k] != ',') return std::nullopt;
    reply.remove_prefix(k + 1);
  }
  return bus::leading_reading(reply);
}

}  // namespace

int take_reading(PowerMeterInstrument* pm, const Family& f, const Reading& r, int channel, double* dbm) {
  if (!channel_ok(f, r.channels, channel)) return illegal_channel();
  // The n1912 row sends "ABOR1;" before "FETCH1?" and waits 0.3 s.
  if (r.pre.fmt) {
    if (GpibWrite(pm->handle, func_name, format_cmd(r.pre, channel).c_str()) != 0) return -1;
    if (r.pre_wait_s > 0.0) Delay(r.pre_wait_s);
  }
  std::string query = format_cmd(r.query, channel);
  if (GpibQuery(pm->handle, func_name, query.c_str(), buf, sizeof buf) != 0) return -1;
  const std::optional<double> value = reading_of(buf, r.status_first);
  if (!value) {
    // With the bus switched off nothing was read.
    if (!gGpib) {
      if (dbm) *dbm = 0.0;
      return 0;
    }
    return ErrorPopup("Error", StrPrintfC("%s no reading in the power meter's reply '%s'\n", func_name,
                                          without_line_ends(buf).c_str()));
  }
  if (dbm) *dbm = *value;
  return 0;
}

std::optional<int> status_number(const char* reply, std::string* head) {
  *head = reply;
  // sscanf skips leading blanks and reads the integer before any other text. With no number, head
  // still holds the text for the popup.
  if (std::size_t colon = head->find(':'); colon != std::string::npos) head->resize(colon);
  int number = 0;
  if (std::sscanf(head->c_str(), "%d", &number) != 1) return std::nullopt;
  return number;
}

std::string without_line_ends(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace powermeter
