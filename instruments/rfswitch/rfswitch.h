#pragma once
// RF switch/attenuator driver on GPIB (HP/Agilent 11713 family, type code 11713; 0: none). It
// routes test paths by closing and opening numbered relays: a raw write, eight fixed input paths,
// and a 10-bit relay word sent as native commands or as SCPI route lists.
//
// Relay word: bit 9 (0x200) is relay 0, bits 0 to 8 are relays 1 to 9; a set bit closes the relay.
#include "instrument.h"

struct RfSwitchFields : InstrumentHead {
  char idn[300];  // not filled
};
struct RfSwitchInstrument : RfSwitchFields, InstrumentIoBlock {};  // the I/O block last

int InitRfSwitch(RfSwitchInstrument* sw);
int GetRfSwitchHandle(RfSwitchInstrument* sw);
int CloseRfSwitchHandle(RfSwitchInstrument* sw);
// Writes the command as given; 0, or -1 when the write failed.
int WriteRfSwitch(RfSwitchInstrument* sw, const char* command);
// Paths 0 to 7: "B1234A1" ... "B5678A8". -1 for another path or a failed write; nothing is sent
// for a record without an instrument (type 0).
int inputswitch(RfSwitchInstrument* sw, int path);
// Mode 2: "ROUTe:CLOS (@2xx,...)" then "ROUTe:OPEN (@2xx,...)", each only when it has channels;
// any other mode: one native text "A0;B1;..." for relays 0 to 9. Type 11713 only (others: 0,
// nothing sent). 0, or -1 when a write failed.
int WriteRfSwitchWord(RfSwitchInstrument* sw, int mode, int word);
