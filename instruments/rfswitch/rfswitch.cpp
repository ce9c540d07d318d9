/*
 * Drives the 11713 RF switch over GPIB: it opens and closes the session, sends raw text, sends
 * eight fixed input-path strings, and turns a relay word into either native A/B text or SCPI route
 * lists. Each function first sets the name used in its messages. Every write goes through
 * GpibWrite on the handle that GetRfSwitchHandle opened, so InitRfSwitch must run before any
 * write. A record of type 0 stands for no instrument: the handle, close, path and word functions
 * return 0 for it and send nothing.
 */
#include "rfswitch.h"

#include <cstdio>
#include <string>

namespace {

constexpr int kType = 11713;
constexpr int kRelays = 10;

// The relays in the order they are sent: 0 first, then 1 to 9; with the bit of each.
int relay_bit(int relay) { return relay == 0 ? 0x200 : 1 << (relay - 1); }

// Indexed by path number; inputswitch checks the range 0 to 7 before it indexes.
const char* const kPaths[] = {"B1234A1", "B1234A2", "B1234A3", "B1234A4",
                              "B5678A5", "B5678A6", "B5678A7", "B5678A8"};

}  // namespace

int InitRfSwitch(RfSwitchInstrument* sw) {
  // GetRfSwitchHandle returns 0 for type 0, so this popup appears only when the model is unknown
  // or the open fails.
  if (GetRfSwitchHandle(sw) != 0) return ErrorPopup("Error", "InitRfSwitch: Could not get handle to Switch Driver.\n");
  return 0;
}

int GetRfSwitchHandle(RfSwitchInstrument* sw) {
  SetFuncName("GetRfSwitchHandle:");
  DebugPrintf("GetRfSwitchHandle: instrument type = %d address = %d\n", sw->type, sw->address);
  if (sw->type == 0) return 0;
  if (sw->type != kType) return UnknownModel(UnknownModelForm::model_update, "GetRfSwitchHandle");
  sw->ioType = IO_TYPE_GPIB;
  return OpenInstrument(sw) != 0 ? -1 : 0;
}

int CloseRfSwitchHandle(RfSwitchInstrument* sw) {
  SetFuncName("CloseRfSwitchHandle:");
  if (sw->type == 0) return 0;
  if (sw->type != kType) return UnknownModel(UnknownModelForm::model_update, "CloseRfSwitchHandle");
  viClose(sw->handle);
  return 0;
}

int WriteRfSwitch(RfSwitchInstrument* sw, const char* command) {
  SetFuncName("WriteRfSwitch:");
  // A null command is sent as an empty string.
  return GpibWrite(sw->handle, func_name, command ? command : "") != 0 ? -1 : 0;
}

int inputswitch(RfSwitchInstrument* sw, int path) {
  SetFuncName("inputswitch:");
  if (path < 0 || path > 7) {
    std::printf("%s - illegal path value '%d'\n", func_name, path);
    return -1;
  }
  if (sw->type == 0) return 0;  // no session to write to
  return GpibWrite(sw->handle, func_name, kPaths[path]) != 0 ? -1 : 0;
}

int WriteRfSwitchWord(RfSwitchInstrument* sw, int mode, int word) {
  SetFuncName("WriteRfSwitchWord:");
  if (sw->type != kType) return 0;
  // Mode 2 example: word 0x005 has bits 0 and 2 set, which are relays 1 and 3, giving "ROUTe:CLOS
  // (@201,203)" followed by an open list of the other eight channels.
  if (mode == 2) {
    std::string close = "ROUTe:CLOS (@", open = "ROUTe:OPEN (@";
    bool any_close = false, any_open = false;
    for (int r = 0; r < kRelays; ++r) {
      const bool closed = (word & relay_bit(r)) != 0;
      (closed ? close : open) += "20" + std::to_string(r) + ",";
      (closed ? any_close : any_open) = true;
    }
    if (any_close) {
      // The trailing comma becomes the closing parenthesis; this runs only after a channel was
      // appended, since otherwise back() would overwrite the '@'.
      close.back() = ')';
      if (WriteRfSwitch(sw, close.c_str()) != 0) return -1;
    }
    if (any_open) {
      open.back() = ')';
      if (WriteRfSwitch(sw, open.c_str()) != 0) return -1;
    }
    return 0;
  }
  std::string text;
  for (int r = 0; r < kRelays; ++r) {
    // Native form example: word 0x201 gives "A0;A1;B2;B3;B4;B5;B6;B7;B8;B9;".
    text += (word & relay_bit(r)) ? 'A' : 'B';
    text += std::to_string(r);
    text += ';';
  }
  return WriteRfSwitch(sw, text.c_str()) != 0 ? -1 : 0;
}
