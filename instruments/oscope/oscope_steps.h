#pragma once
// The steps every oscilloscope operation shares (internal).
#include <string>

#include "oscope.h"
#include "oscope_tables.h"

namespace oscope {

inline constexpr double kUs = 1e6;  // s -> us

// The family's command `c`.
inline const char* cmd(const Family* f, Cmd c) { return f->cmd[c]; }

// Starts an operation: its label into func_name (set_label false: left as it is), then the
// record's family; nullptr when the operation ends here, with *result its answer (0 for type 0
// or a silent refusal, -1 after the unknown-model popup).
const Family* begin(const OscopeInstrument* scope, Operation op, int* result, bool set_label = true);

// Writes a command; 0 or -1 (the bus layer has shown the failure).
int write(const OscopeInstrument* scope, const char* caller, const std::string& command);
// Queries a command and reads its reply as one number into *value. -1 with *value untouched for a
// failed query or a reply that is not a number (printed when debug is on, no popup); with gGpib 0
// nothing is read: 0, *value untouched.
int query_number(const OscopeInstrument* scope, const char* caller, const std::string& command, double* value);

// Whether a caller's text may go into a command (no ';', no control character); otherwise an
// "Error" popup.
bool text_ok(const char* label, const char* text);
// The popup for an index outside its name table; returns -1.
int bad_index(const char* label, const char* what, int index);

}  // namespace oscope
