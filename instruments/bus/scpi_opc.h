#pragma once
// The "*OPC?" wait of the SCPI drivers: after a set-up, a driver asks the instrument whether it
// has finished and waits for its answer.
#include "gpib_bus.h"

// Queries "*OPC?" on the session (label: whatever func_name holds) into buf (300 characters).
// The read waits until the instrument answers, within the session's time-out; the reply itself
// is not looked at. 0, or -1 when the query failed (a failed write has shown its popup).
int ScpiOpComplete(ViSession session);
