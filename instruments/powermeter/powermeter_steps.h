#pragma once
// The steps the power-meter operations share, over a family row (powermeter_tables.h). Each
// works in the running operation's name (func_name).
#include <optional>
#include <string>
#include <vector>

#include "powermeter.h"
#include "powermeter_tables.h"

namespace powermeter {

// The record's row, or nullptr after the "<func_name> Software cannot talk to this model
// instrument ..." popup.
const Family* family_or_popup(const PowerMeterInstrument* pm);

// Whether the operation's rule accepts the channel.
bool channel_ok(const Family& f, Channels rule, int channel);
// The refusals of a channel: "<func_name> - Illegal channel value '<channel>'\n" and
// "<func_name> Illegal channel value\n". Both return -1.
int illegal_channel(int channel);
int illegal_channel();

// Sends a list of a row in order, the channel (and buffer size) filled in; a set_50mhz entry
// is SetPMFreq with 50 MHz. 0, or -1 at the first failure that counts.
int send_list(PowerMeterInstrument* pm, const std::vector<Cmd>& list, int channel, int count = 0);

// "*RST" with the reset wait box standing for wait_s seconds. 0, or -1 when the write failed.
int reset_with_box(PowerMeterInstrument* pm, double wait_s);

// SetUpPowerMeter and SetUpPowerMeterHS: the reset (when asked), the channel (the meter's),
// the row's lists for the mode, then the frequency.
int run_setup(PowerMeterInstrument* pm, const Family& f, const Setup& s, int channel, int mode, int reset,
              double reset_wait_s, double mhz);

// MeasurePM and MeasurePMHS: the channel, the command before the query and its wait, the query
// into buf and its reading. A reply without a reading is a failure with an "Error" popup (with
// the bus switched off: a reading of 0.0), never a reading of 0 dBm; dbm is left as it was.
int take_reading(PowerMeterInstrument* pm, const Family& f, const Reading& r, int channel, double* dbm);

// The number at the start of an error-queue or status reply ("-222,\"Data out of range:FREQ\""),
// read up to its first ':'. `head` receives that part, which the popups show.
std::optional<int> status_number(const char* reply, std::string* head);

// Without the blanks and line ends at its end.
std::string without_line_ends(std::string s);

}  // namespace powermeter
