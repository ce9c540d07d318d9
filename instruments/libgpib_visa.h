#pragma once
// libgpib_visa: the bus layer and every instrument driver, so a station program needs one
// include. The platform layers the drivers stand on (sessions, the clock, the user interface)
// come with them; the DAQ and FTDI layers have headers of their own (daq.h, ftd2xx.h).
#include "gpib_bus.h"
#include "instrument.h"

#include "bert.h"
#include "cwsource.h"
#include "dcsupply.h"
#include "fgen.h"
#include "freq_counter.h"
#include "multimeter.h"
#include "nfa.h"
#include "oscope.h"
#include "phasenoise.h"
#include "powermeter.h"
#include "powerpath.h"
#include "rfswitch.h"
#include "scpi_opc.h"
#include "spa.h"
#include "screen_image.h"
#include "switchmain.h"
#include "tempctrl.h"
#include "vna.h"
#include "waitbox.h"
