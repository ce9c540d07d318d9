#pragma once
// Frequency-counter driver: the Agilent 53132 (type code 53132) on GPIB, and a counter of type
// code 625 that speaks "RESET" and "BA <channel>;RE <channel>". Readings in MHz.
//
// Calling order: set type, address and resetFirst -> GetCounterHandle -> GetCounterInfo ->
// SetCounter (channel) / SetChanImpedance -> ReadFreq ... -> CloseCounterHandle.
//
// The 625 has no handle operation (GetCounterHandle and CloseCounterHandle refuse it, and
// GetCounterInfo cannot identify it). Its session is opened by the caller through the bus layer
// and closed the same way:
//   CounterInstrument c{}; c.type = 625; c.address = 3; c.ioType = IO_TYPE_GPIB;
//   OpenInstrument(&c);            // instrument.h: OpenVisaInstr with the record's fields
//   SetCounter(&c, 1); ReadFreq(&c, &mhz);
//   CloseVisaHandle(&c.handle);    // gpib_bus.h
//
// Kept as test programs have always had it: the 53132 is told its channel in quotes
// ("CONF:FREQ '1'").
#include "instrument.h"

constexpr int COUNTER_TYPE_53132 = 53132;
constexpr int COUNTER_TYPE_625 = 625;

struct CounterFields : InstrumentHead {
  // flag (InstrumentHead) is not used by this class.
  int resetFirst;  // 1: SetCounter resets the counter before it chooses the channel
  double fmin;     // 0.0 and 20.0 after identification; read by nothing
  double fmax;
};
struct CounterInstrument : CounterFields, InstrumentIoBlock {};  // the I/O block last

int GetCounterHandle(CounterInstrument* counter);
int CloseCounterHandle(CounterInstrument* counter);
// "*RST", 2 s, "*IDN?". With gGpib 0: 0 at once.
int GetCounterInfo(CounterInstrument* counter);
// With gGpib 0: 0 at once.
int SetCounter(CounterInstrument* counter, int channel);
// 1 MOhm (highImpedance non-zero) or 50 ohm input; 53132 only. With gGpib 0: 0 at once.
int SetChanImpedance(CounterInstrument* counter, int channel, int highImpedance);
// The frequency in MHz. A reply that is no number gives -99.0 and -1 (also with gGpib 0, when
// nothing is read); the number of values scanned goes into the library's status.
int ReadFreq(CounterInstrument* counter, double* mhz);
