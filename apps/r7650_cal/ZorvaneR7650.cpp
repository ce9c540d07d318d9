#include "ZorvaneR7650.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "genutil_text.h"
#include "gpib_bus.h"
#include "userint.h"
#include "utility.h"

SynthRecord Synth[2];

namespace {

using platform::format;

void trace(const std::string& text) {
  if (debug) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

void send(SynthRecord* rec, const std::string& command) {
  ViUInt32 written = 0;
  viWrite(rec->handle, command.data(), static_cast<ViUInt32>(command.size()), &written);
}

// Reads at most max characters; the reply is what actually came (empty after a time-out).
std::string receive(SynthRecord* rec, ViUInt32 max) {
  std::string reply(max, '\0');
  ViUInt32 got = 0;
  viRead(rec->handle, reply.data(), max, &got);
  reply.resize(std::min(got, max));
  return reply;
}

// atoi of a reply after trimws.
int trimmed_value(std::string reply) {
  trimws(reply.data());
  return std::atoi(reply.c_str());
}

unsigned address(int base, int offset) { return static_cast<unsigned>(base) + static_cast<unsigned>(offset); }

// *whole (may be null): the reply came to its line feed.
int read_register(SynthRecord* rec, int* count, const std::string& command, int* value, bool* whole = nullptr) {
  send(rec, command);
  trace(format("ReadSynthRegister: '%s' ", command.c_str()));
  std::string reply = receive(rec, 159);
  if (count) *count = static_cast<int>(reply.size());
  if (whole) *whole = !reply.empty() && reply.back() == '\n';
  if (value) *value = trimmed_value(std::move(reply));
  Delay(0.05);
  return 0;
}

// Register 7 with the one attenuator set as asked and the other kept as the generator reports it.
int write_datt(SynthRecord* rec, int keep_mask, int set_bits) {
  int state = 0;
  Get_DATT_State(rec, keep_mask, &state);
  return WriteSynthRegisterDecimal(rec, 7, set_bits + (state ? keep_mask : 0));
}

}  // namespace

// ---- session ---------------------------------------------------------------------------------

int InitSynth(SynthRecord* rec) {
  const std::string resource = format("ASRL%d::INSTR", rec->comPort);
  rec->openStatus = 0;
  if (rec->opened == 1) return 0;

  ViSession rm = VI_NULL;
  int status = viOpenDefaultRM(&rm);
  ViSession handle = VI_NULL;
  status |= viOpen(rm, resource.c_str(), VI_LOAD_CONFIG, 0, &handle);
  rec->handle = handle;
  const std::pair<ViAttr, ViAttrState> settings[] = {
      {VI_ATTR_ASRL_BAUD, 115000},       {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
      {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE}, {VI_ATTR_ASRL_DATA_BITS, 8},
      {VI_ATTR_ASRL_DISCARD_NULL, VI_FALSE},      {VI_ATTR_TMO_VALUE, 2000},
      {VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR}, {VI_ATTR_ASRL_BREAK_LEN, 250},
      {VI_ATTR_TERMCHAR, 10},            {VI_ATTR_SEND_END_EN, VI_TRUE},
      {VI_ATTR_TERMCHAR_EN, VI_TRUE},    {VI_ATTR_SUPPRESS_END_EN, VI_FALSE},
      {VI_ATTR_IO_PROT, VI_PROT_NORMAL},
  };
  for (const auto& [attr, value] : settings) status |= viSetAttribute(rec->handle, attr, value);
  rec->openStatus = status;

  if (rec->openStatus != 0) {
    ViChar desc[VI_FIND_BUFLEN];
    viStatusDesc(rec->handle, rec->openStatus, desc);
    MessagePopup("RS232 Message", desc);
    // Nothing of the failed open stays open.
    if (handle != VI_NULL) viClose(handle);
    if (rm != VI_NULL) viClose(rm);
    return -1;
  }
  rec->opened = 1;
  rec->freq = 0.0;
  return 0;
}

int CloseSynth(SynthRecord* rec) {
  if (rec->opened == 1) viClose(rec->handle);
  rec->opened = 0;
  return 0;
}

// ---- registers -------------------------------------------------------------------------------

int WriteSynthRegisterDecimal(SynthRecord* rec, std::uint16_t reg, int value) {
  const std::string command = format("w %d,%d\r\n", reg, value);
  trace(format("WriteSynthRegisterDecimal:Writing to control reg : %s\n", command.c_str()));
  send(rec, command);
  return 0;
}

int WriteSynthRegister(SynthRecord* rec, std::uint16_t reg, int value) {
  const std::string command = format("w %d,#h%x\r\n", reg, static_cast<unsigned>(value));
  trace(format("WriteSynthRegister: %s\n", command.c_str()));
  send(rec, command);
  return 0;
}

int WriteSynthRegisterHex(SynthRecord* rec, std::uint16_t reg, int value) {
  const std::string command = format("w #h%x,#h%x\r\n", reg, static_cast<unsigned>(value));
  send(rec, command);
  trace(format("WriteSynthRegisterHex: %s\n", command.c_str()));
  return 0;
}

int ReadSynthRegister(SynthRecord* rec, int* count, std::uint16_t reg, int* value) {
  return read_register(rec, count, format("r %d\n", reg), value);
}

int ReadSynthRegisterHex(SynthRecord* rec, int* count, std::uint16_t reg, int* value) {
  return read_register(rec, count, format("r #h%x\n", reg), value);
}

int ReadSN(SynthRecord* rec, int* serialNumber) {
  send(rec, format("r %d\n", 11));
  const int sn = trimmed_value(receive(rec, 159));
  if (serialNumber) *serialNumber = sn;
  return 0;
}

int EEPROMWriteOn(SynthRecord* rec) {
  send(rec, format("w %d,%d\r\n", 0, SYNTH_RF_ON | SYNTH_EEPROM_WRITE));
  return 0;
}

int EnableCal(SynthRecord* rec) {
  for (int value : {SYNTH_REMOTE, SYNTH_REMOTE | SYNTH_RF_ON, SYNTH_REMOTE | SYNTH_RF_ON | SYNTH_CAL_ENABLE})
    send(rec, format("w %d,%d\r\n", 0, value));
  return 0;
}

int SetSynthRemote(SynthRecord* rec) {
  trace("SetSynthRemote:\n");
  send(rec, format("w %d,#h%x\r\n", 0, static_cast<unsigned>(SYNTH_REMOTE)));
  return 0;
}

int SetSynthLocal(SynthRecord* rec) {
  trace("SetSynthLocal:\n");
  send(rec, format("w %d,#h%x\r\n", 0, 0u));
  return 0;
}

// ---- VVA and step attenuators ----------------------------------------------------------------

int Set_VVA_raw(SynthRecord* rec, std::uint16_t code) {
  if (code > 16383) trace(format("Set_VVA_raw: dac value out of range, val  =  %d", code));
  const int value = std::clamp<int>(code, 0, 16383);
  Delay(0.1);
  trace(format("Set_VVA_raw:Set VVA reg (%d) = %d\n", 6, value));
  return WriteSynthRegisterDecimal(rec, 6, value);
}

int Set_VVA(SynthRecord* rec, std::uint16_t code, int threshold) {
  int flag = 0;  // the attenuator record of this call only
  int value;
  if (code > threshold) {
    TurnOnDatt20(rec, &flag);
    value = code - threshold;
  } else {
    TurnOffDatt20(rec, &flag);
    value = std::min<int>(code, threshold);
  }
  value = std::clamp(value, 0, 16383);
  Delay(0.1);
  trace(format("Set_VVA:Set VVA reg (%d) = %d\n", 6, value));
  return WriteSynthRegisterDecimal(rec, 6, value);
}

int Get_VVA(SynthRecord* rec, std::uint16_t* code) {
  int count = 0, value = 0;
  bool whole = false;
  read_register(rec, &count, format("r %d\n", 6), &value, &whole);
  if (code) *code = static_cast<std::uint16_t>(value & 0x3FFF);
  trace(format("Get_VVA: Register 6 val = %d\n", value));
  return whole ? 0 : -1;
}

int Get_DATT_State(SynthRecord* rec, int mask, int* state) {
  int count = 0, value = 0;
  ReadSynthRegister(rec, &count, 7, &value);
  const int s = (value & mask) ? 1 : 0;
  if (state) *state = s;
  trace(format("Get_DATT_State: bit = %d, dummy = %d, state = %d\n", mask, value, s));
  return 0;
}

int TurnOnDatt20(SynthRecord* rec, int* flag) {
  trace("Turn On DATT 20:\n");
  write_datt(rec, SYNTH_DATT10, SYNTH_DATT20);
  if (flag) *flag = 1;
  return 0;
}

int TurnOffDatt20(SynthRecord* rec, int* flag) {
  trace("Turn Off DATT 20:\n");
  write_datt(rec, SYNTH_DATT10, 0);
  if (flag) *flag = 0;
  return 0;
}

int TurnOnDatt10(SynthRecord* rec, int* flag) {
  trace("Turn On DATT 10:\n");
  write_datt(rec, SYNTH_DATT20, SYNTH_DATT10);
  if (flag) *flag = 1;
  return 0;
}

int TurnOffDatt10(SynthRecord* rec, int* flag) {
  trace("Turn Off DATT 10:\n");
  write_datt(rec, SYNTH_DATT20, 0);
  if (flag) *flag = 0;
  return 0;
}

// ---- EEPROM words ----------------------------------------------------------------------------

int WriteDecimalCalData(SynthRecord* rec, std::uint16_t word, int base, int offset) {
  const std::string command = format("w #h%x,%d\r\n", address(base, offset), word);
  trace(format("WriteDecimalCalData:Writing to EEPROM: data = %s \n", command.c_str()));
  send(rec, command);
  return 0;
}

int WriteCalData(SynthRecord* rec, std::uint16_t word, int base, int offset, int datt20, int datt10) {
  EEPROMWriteOn(rec);
  int w = word;
  if (datt20) w |= 0x8000;
  if (datt10) w |= 0x4000;
  const std::string command = format("w #h%x,%d\r\n", address(base, offset), w);
  trace(format("WriteCalData:Writing to EEPROM: data = %s word (decimal)= %d\n", command.c_str(), w));
  send(rec, command);
  return 0;
}

int WriteHexCalData(SynthRecord* rec, std::uint16_t word, int base, int offset) {
  const std::string command = format("w #h%x, #h%x\r\n", address(base, offset), word);
  trace(format("WriteHexCalData:Writing to EEPROM: data = %s word (decimal)= %d hex = %x\n", command.c_str(), word, word));
  send(rec, command);
  return 0;
}

int ReadCalData(SynthRecord* rec, int base, int offset, char* out) {
  EEPROMWriteOn(rec);
  const std::string command = format("r #h%x\r\n", address(base, offset));
  trace(format("ReadSynthRegister: '%s' \n", command.c_str()));
  send(rec, command);
  const std::string reply = receive(rec, 79);
  const std::string first = reply.substr(0, 5);
  if (out) platform::copy_text(out, 6, first);
  trace(format("ReadCalData:Read from EEPROM: buffer = '%s\t returned = %s' \n", reply.c_str(), first.c_str()));
  return 0;
}

// ---- SCPI ------------------------------------------------------------------------------------

int WaitCommand(SynthRecord* rec, int* done) {
  send(rec, "*OPC?\r\n");
  const std::string reply = receive(rec, 79);
  if (done) *done = std::atoi(reply.c_str());
  return 0;
}

int SetSynthFreq(SynthRecord* rec, double freqMHz) {
  rec->freq = freqMHz;
  const std::string command = format("FREQ %.2fMHz\r\n", freqMHz);
  send(rec, command);
  int done = 0;
  WaitCommand(rec, &done);
  trace(format("SetSynthFreq:%s\t done = %d\n", command.c_str(), done));
  return 0;
}

int SetSynthAmplitude(SynthRecord* rec, double powerDbm) {
  const std::string command = format("POW %.2f\r\n", powerDbm);
  send(rec, command);
  int done = 0;
  WaitCommand(rec, &done);
  trace(format("SetSynthAmplitude: %s \t done = %d\n", command.c_str(), done));
  return 0;
}

int SetSynthState(SynthRecord* rec, int on) {
  const std::string command = on ? "OUTP:STAT ON\r\n" : "OUTP:STAT OFF\r\n";
  send(rec, command);
  int done = 0;
  WaitCommand(rec, &done);
  trace(format("SetSynthState: %s \t done = %d\n", command.c_str(), done));
  return 0;
}

int SetSynthLocalSCPI(SynthRecord* rec) {
  const std::string command = "SYST:COMM:GTL\r\n";
  send(rec, command);
  trace(format("SetSynthStateLocal: %s\n", command.c_str()));
  return 0;
}

int GetSynthDetector(SynthRecord* rec, double value) {
  send(rec, format("A%.2f\r\n", value));
  Delay(0.01);
  return 0;
}
