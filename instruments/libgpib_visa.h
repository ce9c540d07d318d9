#pragma once
// libgpib_visa: the bus layer and every instrument driver, so a station program needs one
// include. The platform layers the drivers stand on (sessions, the clock, the user interface)
// come with them; the DAQ and FTDI layers have headers of their own (daq.h, ftd2xx.h).
#include "gpib_bus.h"
#include "instrument.h"

#include "cwsource.h"
#include "powermeter.h"
#include "powerpath.h"
#include "rfswitch.h"
#include "waitbox.h"
