#pragma once
// Switch-control mainframe driver: relay mainframes on GPIB named by their type codes 3488
// (HP 3488A with 44471 general-purpose relay cards, slots 1..5), 7001 (Keithley 7001, slots
// 1..2) and 34970 (Agilent 34970, slots 1..3). A relay is addressed by slot and channel; the
// channel is not checked and is written as a decimal number.
//
// Calling order: set type and address -> GetSwitchControlHandle -> GetSwitchControlInfo ->
// VerifyCardType / ResetCard / OpenSwitch / CloseSwitch / OpenAll ... -> CloseSwitchControlHandle.
//
// The handle and close operations refuse type 0 like an unknown code (popup, -1); identification
// and the card check pass it (and every code they do not know) with 0; the relay operations
// return 0 for type 0. With gGpib 0 every operation but CloseSwitch returns 0 at once;
// CloseSwitch still checks its slot.
//
// Kept as test programs have always had them: ResetCard, OpenSwitch44471 and CloseSwitch44471
// speak the 3488's syntax ("CRESET 1", "OPEN 105") whatever the type and check only the slot
// (1..5); the channel follows a "0" whatever its digits (channel 12 in slot 1 is "OPEN 1012").
// The 34970 has an open form only, and it is the 7001's ":OPEN (@slot!channel)".
#include "instrument.h"

constexpr int SWITCH_TYPE_3488 = 3488;
constexpr int SWITCH_TYPE_7001 = 7001;
constexpr int SWITCH_TYPE_34970 = 34970;

struct SwitchControlInstrument : InstrumentHead, InstrumentIoBlock {
  // flag (InstrumentHead) is not used by this class; the record holds no identification text.
};

int GetSwitchControlHandle(SwitchControlInstrument* sw);
int CloseSwitchControlHandle(SwitchControlInstrument* sw);
// 7001 and 34970: "*IDN?"; 3488: "ID?". 0, or -1 after the family's popup.
int GetSwitchControlInfo(SwitchControlInstrument* sw);

// "CRESET <slot>" for slot 1..5.
int ResetCard(SwitchControlInstrument* sw, int slot);
// 0 when the slot holds the card: the first characters of the mainframe's card-type reply
// (7001: 5 of the raw reply; 34970: 5 of its second field, trimmed; 3488: 16 of the raw reply)
// equal the expected text as far as the compare reaches (a shorter expected text must also end
// there). A mismatch is -1 without a popup (printed when debug is on).
int VerifyCardType(SwitchControlInstrument* sw, int slot, const char* card);

int OpenSwitch44471(SwitchControlInstrument* sw, int slot, int channel);
int CloseSwitch44471(SwitchControlInstrument* sw, int slot, int channel);
// One relay in the mainframe's own syntax: 3488 "OPEN 105" / "CLOSE 105", 7001 ":OPEN (@1!5)" /
// ":CLOS (@1!5)", 34970 ":OPEN (@1!5)" (no close form: refused).
int OpenSwitch(SwitchControlInstrument* sw, int slot, int channel);
int CloseSwitch(SwitchControlInstrument* sw, int slot, int channel);
// Every relay open: 7001 ":OPEN ALL"; the 3488 needs nothing (0). Other codes have no form: the
// unknown-model popup and -1, nothing sent.
int OpenAll(SwitchControlInstrument* sw);
