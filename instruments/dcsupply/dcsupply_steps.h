#pragma once
// What the DC-supply operations share: the values a family's commands take, running an operation
// of the table, reading a number from a reply, and the driver's message forms.
#include <string>

#include "dcsupply.h"
#include "dcsupply_tables.h"

namespace dcsupply {

// The values of one call, as the table's commands take them (Arg).
struct Values {
  double current = 0.0;
  double voltage = 0.0;
  double vmax = 0.0;
  double resistance = 0.0;
  double width = 0.0;
  double period = 0.0;
  int channel = 0;
  int state = 0;
  int voltage_code = 0;
  int current_code = 0;
};
Values values_of(const SingleChanDCInstrument* dc);

// The command with its values, as the instrument receives it.
std::string format_cmd(const Cmd& cmd, const Values& v);
// Writes the command (formatted into cmd_string) and waits its wait; 0 or -1.
int send(const SingleChanDCInstrument* dc, const Cmd& cmd, const Values& v);
// An operation of the table: the 236 range checks (their popups, nothing written on a refusal),
// the reset commands when `reset` is set, then the commands. The first failure ends it with -1.
int run(const SingleChanDCInstrument* dc, const Op& op, bool reset, Values& v);

// A reading of the table into *value (scaled by its per_unit). -1 after a failed write or query or
// for a reply that is no number, SCPI's not-a-number or an infinity (printed with debug on; *value
// untouched); 1 when nothing was read
// (bus off; *value untouched); 0 with the value.
int read_value(const SingleChanDCInstrument* dc, const Reading& r, double* value);

// The operation `which` of the record's family: 0 when there is nothing to do (type 0), -1 after
// the refusal (no commands for the type), 1 with *op set.
int pick(const SingleChanDCInstrument* dc, Op Family::*which, const Op** op);

// "<label> Software cannot talk to this instrument\n", printed with debug on (no popup); returns
// `result`.
int refuse(int result = -1);
// A failure text formatted into buf and printed with debug on; returns -1.
int trace_failure(const std::string& text);

// The leading decimal digits of a text as a number; 0 when it has none.
int leading_digits(const std::string& text);

}  // namespace dcsupply
