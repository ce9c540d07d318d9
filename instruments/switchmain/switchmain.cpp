// Switch-control mainframes: handles, identification, card checks and relays.
#include <cstring>
#include <string>

#include "instrument_steps.h"
#include "switchmain.h"
#include "switchmain_tables.h"
#include "userint.h"
#include "visa.h"

using switchmain::Mainframe;

namespace {

// The text names the slot and the type, for example "ResetCard:: Illegal slot number  - '6' for
// 3488 switch control"; the doubled colon comes from labels that already end in one. Callers
// return ErrorPopup's result unchanged.
int illegal_slot(int slot, int type) {
  return ErrorPopup("Error",
                    StrPrintfC("%s: Illegal slot number  - '%d' for %d switch control\n", func_name, slot, type));
}

// Shared by a missing command form and a slot out of range, so the text names neither the slot nor
// the cause, only the type.
int illegal_slot_or_type(int type) {
  return ErrorPopup("Error",
                    StrPrintfC("%s: Illegal slot number or switch type for %d switch control\n", func_name, type));
}

// Any nonzero result from GpibWrite becomes -1; the current func_name labels the bus layer's own
// error report.
int write(const SwitchControlInstrument* sw, const std::string& command) {
  return GpibWrite(sw->handle, func_name, command.c_str()) != 0 ? -1 : 0;
}

// A relay command of a form (slot, channel) for slots 1..max_slot; without a form or with
// another slot: the illegal-slot popup, nothing sent.
int relay(const SwitchControlInstrument* sw, const char* form, int max_slot, int slot, int channel) {
  // The form is checked before the slot, so the 34970's missing close form gets the same popup as
  // a bad slot, and nothing is formatted from a null form.
  if (!form || slot < 1 || slot > max_slot) return illegal_slot_or_type(sw->type);
  // The form takes the slot and then the channel: "OPEN %d0%d" with slot 1 and channel 5 gives
  // "OPEN 105", and ":CLOS (@%d!%d)" gives ":CLOS (@1!5)".
  return write(sw, StrPrintfC(form, slot, channel));
}

// The label is set here so that popups name the public entry point. The 3488 row is used whatever
// sw->type is; the type only has to be nonzero.
int relay_44471(SwitchControlInstrument* sw, const char* label, bool close, int slot, int channel) {
  SetFuncName(label);
  if (!gGpib || sw->type == 0) return 0;
  const Mainframe& m = switchmain::relay_card_44471();
  return relay(sw, close ? m.close_fmt : m.open_fmt, m.max_slot, slot, channel);
}

}  // namespace

int GetSwitchControlHandle(SwitchControlInstrument* sw) {
  SetFuncName("GetSwitchControlHandle:");
  if (!gGpib) return 0;
  // Type 0 is not in the table, so it gets this popup with the address, just like an unknown code.
  if (!switchmain::find_mainframe(sw->type))
    return UnknownModel(UnknownModelForm::label_address, func_name, sw->address);
  // The I/O type must be set before OpenInstrument so that a GPIB session is opened.
  sw->ioType = IO_TYPE_GPIB;
  return OpenInstrument(sw) < 0 ? -1 : 0;
}

int CloseSwitchControlHandle(SwitchControlInstrument* sw) {
  SetFuncName("CloseSwitchControlHandle:");
  if (!gGpib) return 0;
  // Type 0 and unknown codes are refused before viClose, so no session handle of theirs is closed.
  if (!switchmain::find_mainframe(sw->type)) return UnknownModel(UnknownModelForm::instrument, "CloseSwitchControlHandle");
  viClose(sw->handle);
  return 0;
}

int GetSwitchControlInfo(SwitchControlInstrument* sw) {
  SetFuncName("GetSwitchControlInfo:");
  status = 0;
  if (!gGpib) return 0;
  const Mainframe* m = switchmain::find_mainframe(sw->type);
  // Unknown codes, 0 among them, pass with 0 and nothing is queried.
  if (!m) return 0;
  if (GpibQuery(sw->handle, func_name, m->id_query, buf, sizeof buf) != 0) return -1;
  // For the 7001, " MODEL 7001 " from "KEITHLEY INSTRUMENTS INC., MODEL 7001 ,0,A06" is trimmed to
  // "MODEL 7001"; then id_at 6 and id_length 4 take "7001".
  const std::string text = m->id_model_field ? bus::trimmed(IdnModelField(buf)) : std::string(buf);
  // A text no longer than id_at leaves the model empty, which never equals id_text: the field
  // "7001" (4 characters, id_at 6) fails. The 3488's raw " HP3488A" yields " HP3488" at 0..7 and
  // fails too.
  const std::string model = text.size() > m->id_at ? text.substr(m->id_at, m->id_length) : std::string();
  if (m->id_model_field) {
    DebugPrintf("Raw IDN? string = '%s'\n", buf);
    DebugPrintf("MUX model is type %s \n", model.c_str());
  }
  if (model == m->id_text) return 0;
  // Raw-reply families print only the reply's first 8 characters.
  if (!m->id_model_field) DebugPrintf("%s ID string = '%.8s'\n", func_name, buf);
  MessagePopup(m->id_title, m->id_popup);
  return -1;
}

int ResetCard(SwitchControlInstrument* sw, int slot) {
  SetFuncName("ResetCard:");
  if (!gGpib || sw->type == 0) return 0;
  // The slot range is the 3488's 1..5 for every nonzero type: a 34970 with slot 4 sends "CRESET
  // 4".
  if (slot < 1 || slot > switchmain::relay_card_44471().max_slot) return illegal_slot(slot, sw->type);
  return write(sw, StrPrintfC(switchmain::kResetCard, slot));
}

int VerifyCardType(SwitchControlInstrument* sw, int slot, const char* card) {
  SetFuncName("VerifyCardType:");
  status = 0;
  if (!gGpib) return 0;
  const Mainframe* m = switchmain::find_mainframe(sw->type);
  if (!m) return 0;
  // Here the range is the mainframe's own, so a 7001 refuses slot 3 before any query.
  if (slot < 1 || slot > m->max_slot) return illegal_slot(slot, sw->type);
  // The slot fills the card query: a 34970 at slot 3 sends "SYST:CTYPE? 300", a 7001 at slot 2
  // sends ":CONF:SLOT2:CTYPE?".
  if (GpibQuery(sw->handle, func_name, StrPrintfC(m->card_query, slot).c_str(), buf, sizeof buf) != 0) return -1;
  std::string reply = buf;
  if (m->card_model_field) {
    DebugPrintf("Raw DAQ card ID string = '%s'\n", buf);
    reply = bus::trimmed(IdnModelField(buf));
    DebugPrintf("DAQ card model is type %s \n", reply.c_str());
  } else {
    DebugPrintf("%s switch card = '%s'\n", func_name, buf);
  }
  // A null card compares as the empty text.
  const char* expected = card ? card : "";
  // With the 3488's 16 characters, "44471 GENERAL PU" matches the reply "44471 GENERAL PURPOSE
  // RELAY", but "44471" stops at its terminator where the reply has a space.
  if (std::strncmp(reply.c_str(), expected, m->card_chars) == 0) return 0;
  DebugPrintf("%s slot number %d does not contain %s card\n", func_name, slot, expected);
  return -1;
}

int OpenSwitch44471(SwitchControlInstrument* sw, int slot, int channel) {
  return relay_44471(sw, "OpenSwitch44471:", false, slot, channel);
}

int CloseSwitch44471(SwitchControlInstrument* sw, int slot, int channel) {
  return relay_44471(sw, "CloseSwitch44471:", true, slot, channel);
}

int OpenSwitch(SwitchControlInstrument* sw, int slot, int channel) {
  SetFuncName("OpenSwitch:");
  if (!gGpib || sw->type == 0) return 0;
  const Mainframe* m = switchmain::find_mainframe(sw->type);
  // An unknown code has no form, so relay shows the illegal-slot-or-type popup.
  return relay(sw, m ? m->open_fmt : nullptr, m ? m->max_slot : 0, slot, channel);
}

int CloseSwitch(SwitchControlInstrument* sw, int slot, int channel) {
  SetFuncName("CloseSwitch:");
  // Only type 0 returns early; with gGpib 0 the slot is still checked in relay, and a valid one
  // reaches the bus layer, which then sends nothing.
  if (sw->type == 0) return 0;
  const Mainframe* m = switchmain::find_mainframe(sw->type);
  return relay(sw, m ? m->close_fmt : nullptr, m ? m->max_slot : 0, slot, channel);
}

int OpenAll(SwitchControlInstrument* sw) {
  SetFuncName("OpenAll:");
  if (!gGpib || sw->type == 0) return 0;
  const Mainframe* m = switchmain::find_mainframe(sw->type);
  // A null open_all (the 34970) and an unknown code both get the unknown-model popup and -1.
  if (!m || !m->open_all) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  // The 3488's empty string means success with nothing written.
  return *m->open_all ? write(sw, m->open_all) : 0;
}
