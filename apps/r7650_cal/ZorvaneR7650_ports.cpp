/*
 * Checks the R7650's LAN and GPIB ports and its external trigger, and sets its LAN address over
 * the serial session that InitSynth opens. LanCheck and GPIB_Check repeat the same round
 * R7650_PORT_CHECK_ITERATIONS times: open a resource manager and the port's resource into the
 * record's lanHandle or gpibHandle, apply set_up, ask "*IDN?" and accept only a reply starting
 * with R7650_IDN_PREFIX. TriggerCheck sets the generator sweeping on an external trigger over
 * GPIB, drives a DAQ digital port, and judges by the "FREQ?" reply. A Sessions object in each
 * check closes whatever it opened on every return.
 */
#include "ZorvaneR7650_ports.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "daq.h"
#include "gpib_bus.h"
#include "instrument.h"
#include "utility.h"

namespace {

// The sessions of one check or iteration: whatever was opened is closed on every way out.
class Sessions {
 public:
  Sessions() = default;
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;
  // Closing in the destructor covers every early return; copying is deleted because two copies
  // would close the same sessions twice.
  ~Sessions() { close(); }

  ViStatus open_rm() { return viOpenDefaultRM(&rm_); }
  // Opens the resource into the record's field, which is closed with the resource manager.
  ViStatus open(const char* resource, ViAccessMode mode, ViSession* into) {
    ViStatus st = viOpen(rm_, resource, mode, 0, into);
    // The instrument is remembered only when its open succeeds, so after a failed open, close has
    // only the resource manager to close.
    if (st >= VI_SUCCESS) instr_ = into;
    return st;
  }
  void close() {
    // Both members are reset after closing, so the destructor's close after an explicit one does
    // nothing.
    if (instr_) viClose(*instr_);
    instr_ = nullptr;
    if (rm_ != VI_NULL) viClose(rm_);
    rm_ = VI_NULL;
  }

 private:
  ViSession rm_ = VI_NULL;
  ViSession* instr_ = nullptr;
};

// The settings of a check's session: 10 s time-out, reads ending at a line feed, no END sent.
void set_up(ViSession s) {
  viSetAttribute(s, VI_ATTR_TMO_VALUE, 10000);
  viSetAttribute(s, VI_ATTR_TERMCHAR, 10);
  viSetAttribute(s, VI_ATTR_TERMCHAR_EN, 1);
  viSetAttribute(s, VI_ATTR_SEND_END_EN, 0);
  viClear(s);
}

// Reads up to max characters into a text (GpibRead keeps one byte of its buffer for the NUL).
ViStatus read_reply(ViSession s, const char* caller, std::string& reply, int max) {
  reply.assign(static_cast<std::size_t>(max) + 1, '\0');
  ViStatus st = GpibRead(s, caller, reply.data(), max + 1);
  // The text ends at the first NUL: with max 72 the buffer is 73 bytes, which holds at most 72
  // reply characters plus the NUL. The status is passed on untouched, and the text may hold part
  // of a reply even when the status is negative.
  reply.resize(std::strlen(reply.c_str()));
  return st;
}

}  // namespace

int SetLanCommunicationConstants(SynthRecord* rec) {
  static const char caller[] = "SetLanCommunicationConstants";
  DebugPrintf("SetLanCommunicationConstants:Set ethernet port,netmask,gateway etc...\r\n");
  // This runs on the serial session, so InitSynth must have opened it first; a failed write here
  // returns -3, the same code as a failed address write.
  if (GpibWrite(rec->handle, caller, "*IDN?\n") != 0) {
    DebugPrintf("SetLanCommunicationConstants: Write to R7650 USB port Failed\n");
    return -3;
  }
  std::string idn;
  // The identification is only printed; a failed or empty read does not stop the settings.
  read_reply(rec->handle, caller, idn, 255);
  std::printf("*idn? = %s\n", idn.c_str());
  std::fflush(stdout);

  struct Setting {
    const char* format;
    const char* value;
    const char* failed;
    int code;
  };
  static const Setting settings[] = {
      {"SYST:COMM:ETH:ADDR %s\n", R7650_IP_ADDRESS, "SetLanCommunicationConstants:Error writing ethernet address\n", -3},
      {"SYST:COMM:ETH:NETMASK %s\n", R7650_NET_MASK, "SetLanCommunicationConstants:Error writing netmask\n", -4},
      {"SYST:COMM:ETH:GATEWAY %s\n", R7650_GATEWAY, "SetLanCommunicationConstants:Error writing gateway address\n", -5},
      {"SYST:COMM:ETH:PORT %s\n", R7650_SOCKET_PORT, "SetLanCommunicationConstants:Error writing port number\n", -6},
      {"SYST:COMM:ETH:DHCP OFF\n", nullptr, "SetLanCommunicationConstants:Error disabling DHCP\n", -7},
  };
  for (const Setting& s : settings) {
    std::string command = s.format;
    // The value takes the place of the format's %s; the DHCP entry has no value and is sent as
    // written.
    if (s.value) command.replace(command.find("%s"), 2, s.value);
    if (GpibWrite(rec->handle, caller, command.c_str()) != 0) {
      DebugPrintf("%s", s.failed);
      return s.code;
    }
    // Each setting is followed by a 1 s pause before the next one is written.
    Delay(1.0);
  }
  return 0;
}

int LanCheck(SynthRecord* rec) {
  static const char caller[] = "LanCheck";
  const std::string resource = std::string("TCPIP::") + R7650_IP_ADDRESS + "::" + R7650_SOCKET_PORT + "::SOCKET";
  DebugPrintf("R7650 Ethernet port Quick Test..\r\n");
  for (int i = 0; i < R7650_PORT_CHECK_ITERATIONS; ++i) {
    // Declared inside the loop, so each iteration opens and closes its own sessions.
    Sessions sessions;
    if (sessions.open_rm() < VI_SUCCESS) {
      DebugPrintf("LanCheck: viOpenDefaultRM failed, iteration = %d\n", i);
      return -1;
    }
    DebugPrintf("%s\n", resource.c_str());
    if (ViStatus st = sessions.open(resource.c_str(), VI_LOAD_CONFIG, &rec->lanHandle); st < VI_SUCCESS) {
      DebugPrintf("LanCheck: could not get handle to LAN, err = %d, iteration = %d\n", static_cast<int>(st), i);
      return -2;
    }
    set_up(rec->lanHandle);
    if (GpibWrite(rec->lanHandle, caller, "*IDN?\n") != 0) {
      DebugPrintf("LanCheck: Write to R7650 Ethernet port Failed, iteration = %d\n", i);
      return -3;
    }
    std::string reply;
    // Only a negative status fails here; a positive completion code goes on to the prefix test.
    if (ViStatus st = read_reply(rec->lanHandle, caller, reply, 256); st < 0) {
      DebugPrintf("LanCheck: Read from R7650 Ethernet port Failed\n");
      DebugPrintf("LanCheck: err = %d, buff = '%s' iteration = %d\n", static_cast<int>(st), reply.c_str(), i);
      return -4;
    }
    if (!reply.starts_with(R7650_IDN_PREFIX)) {
      DebugPrintf("LanCheck: R7650 Ethernet port Quick Test Failed, iteration = %d\n", i);
      return -5;
    }
    // Closed before the pause, so no session stays open between iterations.
    sessions.close();
    Delay(0.5);
  }
  DebugPrintf("LanCheck: R7650 Ethernet port Quick \"Passed\"\n");
  return 0;
}

int GPIB_Check(SynthRecord* rec) {
  static const char caller[] = "GPIB_Check";
  // For example, address 5 gives "GPIB::5::INSTR".
  const std::string resource = "GPIB::" + std::to_string(rec->gpibAddress) + "::INSTR";
  DebugPrintf("GPIB_Check:R7650 GPIB port Quick Test..\r\n");
  for (int i = 0; i < R7650_PORT_CHECK_ITERATIONS; ++i) {
    Sessions sessions;
    if (sessions.open_rm() < VI_SUCCESS) {
      DebugPrintf("GPIB_Check:Failed to open VI..r\n");
      return -1;
    }
    DebugPrintf("%s\n", resource.c_str());
    if (sessions.open(resource.c_str(), VI_NO_LOCK, &rec->gpibHandle) < VI_SUCCESS) {
      DebugPrintf("GPIB_Check:Failed to open R7650 GPIB port\n");
      return -2;
    }
    set_up(rec->gpibHandle);
    if (GpibWrite(rec->gpibHandle, caller, "*IDN?\n") != 0) {
      DebugPrintf("GPIB_Check:Write to R7650 GPIB port Failed\n");
      return -3;
    }
    std::string reply;
    if (read_reply(rec->gpibHandle, caller, reply, 72) < 0) {
      DebugPrintf("GPIB_Check:Read from R7650 GPIB port Failed\n");
      return -4;
    }
    if (!reply.starts_with(R7650_IDN_PREFIX)) {
      DebugPrintf("GPIB_Check:R7650 Ethernet port Quick Test Failed\n");
      return -5;
    }
    sessions.close();
    Delay(0.5);
  }
  DebugPrintf("GPIB_Check:R7650 GPIB port Quick Passed\n");
  return 0;
}

int TriggerCheck(SynthRecord* rec) {
  static const char caller[] = "TriggerCheck";
  DebugPrintf("TriggerCheck:R7650 External Trigger Quick Test..\r\n");
  Sessions sessions;
  sessions.open_rm();
  const std::string resource = "GPIB::" + std::to_string(rec->gpibAddress) + "::INSTR";
  // The statuses of these opens, of the DAQ set-up and of the writes below are not checked; the
  // outcome rests only on the "FREQ?" reply.
  sessions.open(resource.c_str(), VI_NO_LOCK, &rec->gpibHandle);

  std::int16_t code = 0;
  Init_DA_Brds(R7650_TRIGGER_DAQ_DEVICE, &code);
  DIG_Prt_Config(R7650_TRIGGER_DAQ_DEVICE, R7650_TRIGGER_DAQ_PORT, DAQ_NO_HANDSHAKE, DAQ_PORT_OUTPUT);
  DIG_Out_Port(R7650_TRIGGER_DAQ_DEVICE, R7650_TRIGGER_DAQ_PORT, 0);

  // Resets the unit, then sets a sweep from 2e9 to 3e9 in steps of 1e8 (11 points), dwelling 0.1 s
  // on each and stepping on the external trigger.
  for (const char* command : {"*RST\n", "FREQ:MODE SWEEP\n", "SWEEP:DWELL 0.1\n", "FREQ:START 2e9;STOP 3e9;STEP 1e8\n",
                              "TRIG:SOUR EXT\n", "INIT\n"})
    GpibWrite(rec->gpibHandle, caller, command);

  Delay(0.1);
  // The port goes to 255 0.1 s after INIT, is held for 1 s, then returns to 0, its value before
  // the sweep commands.
  DIG_Out_Port(R7650_TRIGGER_DAQ_DEVICE, R7650_TRIGGER_DAQ_PORT, 255);
  Delay(1.0);
  DIG_Out_Port(R7650_TRIGGER_DAQ_DEVICE, R7650_TRIGGER_DAQ_PORT, 0);

  GpibWrite(rec->gpibHandle, caller, "FREQ?\n");
  std::string reply;
  const ViStatus st = read_reply(rec->gpibHandle, caller, reply, 72);
  if (!reply.starts_with(R7650_SWEEP_ANSWER)) {
    DebugPrintf("TriggerCheck:External Trigger Test FAILED\n");
    sessions.close();
    return -1;
  }
  DebugPrintf("TriggerCheck:External Trigger Test \"PASSED\"\n");
  sessions.close();
  // A pass returns the read's status rather than 0.
  return st;
}
