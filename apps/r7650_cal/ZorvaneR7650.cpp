#include "ZorvaneR7650.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "ZorvaneR7650_ports.h"
#include "c_locale.h"
#include "clock.h"
#include "genutil_text.h"
#include "gpib_bus.h"
#include "instrument_steps.h"
#include "text.h"
#include "userint.h"
#include "utility.h"

SynthRecord Synth[2];

namespace {

void trace(const std::string& text) {
  if (debug) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

std::string g_fault;  // the last failed exchange, for SynthFaultText

// What each open serial session was opened with: its resource manager (closed with it), its COM
// port, and whether its line has gone since (a write, read or drain found the connection lost).
struct SessionInfo {
  ViSession rm = VI_NULL;
  int port = 0;
  bool lost = false;
  int control = -1;  // register 0 as last taken by the line; -1: not known
};
std::map<const SynthRecord*, SessionInfo>& sessions() {
  static std::map<const SynthRecord*, SessionInfo> open;
  return open;
}
// Register 0 as a write the line took has left it (the RF bit alone: rf_only).
void note_control(const SynthRecord* rec, int value, bool rf_only = false) {
  auto it = sessions().find(rec);
  if (it == sessions().end()) return;
  int& c = it->second.control;
  if (!rf_only) c = value;
  else if (c >= 0) c = (c & ~SYNTH_RF_ON) | (value ? SYNTH_RF_ON : 0);
}
void note_status(const SynthRecord* rec, ViStatus st) {
  if (st != VI_ERROR_CONN_LOST) return;
  if (auto it = sessions().find(rec); it != sessions().end()) it->second.lost = true;
}

// A command as the operator reads it: without its line end.
std::string command_shown(std::string_view command) {
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.remove_suffix(1);
  return std::string(command);
}

std::string link_status_text(SynthRecord* rec, ViStatus status) {
  ViChar desc[VI_FIND_BUFLEN];
  viStatusDesc(rec->handle, status, desc);
  return desc;
}

// The unit answers its queries in order, a line each. A reply that was not taken (a read that
// timed out, a reply cut short, one that held no number, an "*OPC?" not answered 1, a write the
// line did not take whole) may still come, or be on its way in part, and a serial line has no
// message boundaries to tell it from the next one's reply. From then on the port is out of step
// (kept per COM port: a session opened anew on it may still get that reply) until "*IDN?", whose
// answer looks like no other reply of the unit and comes only after everything it owed, has
// been answered.
std::map<int, bool>& out_of_step() {
  static std::map<int, bool> ports;
  return ports;
}
void lose_step(const SynthRecord* rec) { out_of_step()[rec->comPort] = true; }

// True when the bus took every byte of the command.
bool send(SynthRecord* rec, const std::string& command) {
  ViUInt32 written = 0;
  const ViStatus st = viWrite(rec->handle, command.data(), static_cast<ViUInt32>(command.size()), &written);
  if (st >= VI_SUCCESS && written == command.size()) return true;
  note_status(rec, st);
  lose_step(rec);
  if (st < VI_SUCCESS)
    g_fault = StrPrintfC("the R7650 did not take '%s' (%s)", command_shown(command).c_str(),
                         link_status_text(rec, st).c_str());
  else
    g_fault = StrPrintfC("the R7650 took only %u of the %zu bytes of '%s'", static_cast<unsigned>(written),
                         command.size(), command_shown(command).c_str());
  return false;
}

// Reads at most max characters; the reply is what actually came (empty after a time-out).
// *whole: it came to its line feed (otherwise g_fault says what came of the command's reply, and
// the port is out of step).
std::string receive(SynthRecord* rec, ViUInt32 max, const std::string& command, bool* whole) {
  std::string reply(max, '\0');
  ViUInt32 got = 0;
  const ViStatus st = viRead(rec->handle, reply.data(), max, &got);
  note_status(rec, st);
  reply.resize(std::min(got, max));
  *whole = !reply.empty() && reply.back() == '\n';
  if (!*whole) lose_step(rec);
  if (reply.empty())
    g_fault = StrPrintfC("the R7650 did not answer '%s' (%s)", command_shown(command).c_str(),
                         link_status_text(rec, st).c_str());
  else if (!*whole)
    g_fault = StrPrintfC("the R7650's reply '%s' to '%s' was cut short", bus::shown(command_shown(reply)).c_str(),
                         command_shown(command).c_str());
  return reply;
}

// Drops what has come on the line and was not read: the session's buffer and the port's input.
// A line that has gone is left to the write after this to report.
bool drop_pending(SynthRecord* rec, const std::string& command) {
  const ViStatus st = viFlush(rec->handle, VI_READ_BUF_DISCARD | VI_IO_IN_BUF_DISCARD);
  if (st >= VI_SUCCESS) return true;
  note_status(rec, st);
  if (st == VI_ERROR_CONN_LOST) return true;
  lose_step(rec);
  g_fault = StrPrintfC("what was pending on the line to the R7650 could not be dropped before '%s' (%s)",
                       command_shown(command).c_str(), link_status_text(rec, st).c_str());
  return false;
}

constexpr int kStepLines = 8;  // replies dropped at most while waiting for the "*IDN?" answer

// Puts an out-of-step port in step before command: "*IDN?", and every reply up to its answer
// dropped, within the session's time-out from the question (and kStepLines replies).
bool put_in_step(SynthRecord* rec, const std::string& command) {
  const std::string ask = "*IDN?\n";
  if (!drop_pending(rec, command) || !send(rec, ask)) return false;
  ViUInt32 timeout = 2000;
  viGetAttribute(rec->handle, VI_ATTR_TMO_VALUE, &timeout);
  const double deadline = platform::clock::now() + timeout / 1000.0;
  std::string last;
  ViStatus st = VI_ERROR_TMO;
  for (int n = 0; n < kStepLines; ++n) {
    const double left = deadline - platform::clock::now();
    if (left <= 0.0) break;
    viSetAttribute(rec->handle, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(std::ceil(left * 1000.0)));
    std::string reply(159, '\0');
    ViUInt32 got = 0;
    st = viRead(rec->handle, reply.data(), 159, &got);
    note_status(rec, st);
    reply.resize(std::min<ViUInt32>(got, 159));
    if (reply.empty()) break;
    if (reply.starts_with(R7650_IDN_PREFIX) && reply.back() == '\n') {
      viSetAttribute(rec->handle, VI_ATTR_TMO_VALUE, timeout);
      out_of_step()[rec->comPort] = false;
      return true;
    }
    last = reply;
  }
  viSetAttribute(rec->handle, VI_ATTR_TMO_VALUE, timeout);
  const std::string why = StrPrintfC("asked before '%s' to put the line in step after a failed exchange",
                                     command_shown(command).c_str());
  if (last.empty())
    g_fault = StrPrintfC("the R7650 did not answer '*IDN?', %s (%s)", why.c_str(), link_status_text(rec, st).c_str());
  else
    g_fault = StrPrintfC("the R7650 did not answer '*IDN?' with its identification, %s ('%s' came last)", why.c_str(),
                         bus::shown(command_shown(last)).c_str());
  return false;
}

// One query and its reply, with nothing older taken for it: the port put in step when it is not,
// what is pending dropped, the command sent, at most max characters read. Empty when the
// exchange failed (g_fault says how); *whole as for receive.
std::string query(SynthRecord* rec, const std::string& command, ViUInt32 max, bool* whole) {
  *whole = false;
  if (out_of_step()[rec->comPort] && !put_in_step(rec, command)) return {};
  if (!drop_pending(rec, command) || !send(rec, command)) return {};
  return receive(rec, max, command, whole);
}

// The number a whole reply holds: after trimws, a decimal whole number and nothing else. A reply
// that holds none (garbage, a blank line, digits with other text stuck to them) is a failed
// exchange, never a value of 0: g_fault says so, and the port is out of step.
std::optional<int> reply_value(const SynthRecord* rec, const std::string& reply, const std::string& command) {
  if (auto v = platform::text::parse_int32(bus::trimmed(reply))) return v;
  lose_step(rec);
  g_fault = StrPrintfC("the R7650's reply '%s' to '%s' holds no number", bus::shown(command_shown(reply)).c_str(),
                       command_shown(command).c_str());
  return std::nullopt;
}

unsigned address(int base, int offset) { return static_cast<unsigned>(base) + static_cast<unsigned>(offset); }

// 0, or -1 when the command was not taken or its reply did not come whole or held no number
// (*value is then 0).
int read_register(SynthRecord* rec, int* count, const std::string& command, int* value) {
  bool whole = false;
  std::string reply = query(rec, command, 159, &whole);
  trace(StrPrintfC("ReadSynthRegister: '%s' ", command.c_str()));
  if (count) *count = static_cast<int>(reply.size());
  const std::optional<int> v = whole ? reply_value(rec, reply, command) : std::nullopt;
  if (value) *value = v.value_or(0);
  Delay(0.05);
  return v ? 0 : -1;
}

// Register 7 with the one attenuator set as asked and the other kept as the generator reports it.
// Not written when the other attenuator's state did not come.
int write_datt(SynthRecord* rec, int keep_mask, int set_bits) {
  int state = 0;
  if (Get_DATT_State(rec, keep_mask, &state) < 0) return -1;
  return WriteSynthRegisterDecimal(rec, 7, set_bits + (state ? keep_mask : 0));
}

int link_result(bool ok) { return ok ? 0 : -1; }

// A register write's result; a write of register 0 the line took is noted.
int control_write(const SynthRecord* rec, int reg, int value, bool ok) {
  if (ok && reg == 0) note_control(rec, value);
  return link_result(ok);
}

}  // namespace

const char* SynthFaultText() { return g_fault.c_str(); }

int SynthControlSent(const SynthRecord* rec) {
  const auto it = sessions().find(rec);
  return rec->opened == 1 && it != sessions().end() ? it->second.control : -1;
}

bool SynthLineInStep(const SynthRecord* rec) {
  const auto it = out_of_step().find(rec->comPort);
  return it == out_of_step().end() || !it->second;
}

void ForgetSynthLines() { out_of_step().clear(); }

bool SynthSessionCurrent(const SynthRecord* rec) {
  if (rec->opened != 1) return false;
  const auto it = sessions().find(rec);
  return it != sessions().end() && it->second.port == rec->comPort && !it->second.lost;
}

// ---- session ---------------------------------------------------------------------------------

int InitSynth(SynthRecord* rec) {
  const std::string resource = StrPrintfC("ASRL%d::INSTR", rec->comPort);
  rec->openStatus = 0;
  if (rec->opened == 1) return 0;
  sessions().erase(rec);  // a record set closed without CloseSynth keeps nothing of its last open

  // The popup describes the first call that failed: an OR of several statuses is no status.
  std::string failed;
  ViStatus first = VI_SUCCESS;
  auto note = [&](ViStatus st, const std::string& what) {
    rec->openStatus |= st;
    if (st != VI_SUCCESS && first == VI_SUCCESS) {
      first = st;
      failed = what;
    }
    return st >= VI_SUCCESS;
  };
  ViSession rm = VI_NULL;
  ViSession handle = VI_NULL;
  if (note(viOpenDefaultRM(&rm), "Could not open the VISA resource manager"))
    note(viOpen(rm, resource.c_str(), VI_LOAD_CONFIG, 0, &handle), "Could not open " + resource);
  rec->handle = handle;
  struct Setting {
    const char* name;
    ViAttr attr;
    ViAttrState value;
  };
  const Setting settings[] = {
      {"VI_ATTR_ASRL_BAUD", VI_ATTR_ASRL_BAUD, 115000},
      {"VI_ATTR_ASRL_PARITY", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
      {"VI_ATTR_ASRL_STOP_BITS", VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
      {"VI_ATTR_ASRL_DATA_BITS", VI_ATTR_ASRL_DATA_BITS, 8},
      {"VI_ATTR_ASRL_DISCARD_NULL", VI_ATTR_ASRL_DISCARD_NULL, VI_FALSE},
      {"VI_ATTR_TMO_VALUE", VI_ATTR_TMO_VALUE, 2000},
      {"VI_ATTR_ASRL_END_IN", VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR},
      {"VI_ATTR_ASRL_BREAK_LEN", VI_ATTR_ASRL_BREAK_LEN, 250},
      {"VI_ATTR_TERMCHAR", VI_ATTR_TERMCHAR, 10},
      {"VI_ATTR_SEND_END_EN", VI_ATTR_SEND_END_EN, VI_TRUE},
      {"VI_ATTR_TERMCHAR_EN", VI_ATTR_TERMCHAR_EN, VI_TRUE},
      {"VI_ATTR_SUPPRESS_END_EN", VI_ATTR_SUPPRESS_END_EN, VI_FALSE},
      {"VI_ATTR_IO_PROT", VI_ATTR_IO_PROT, VI_PROT_NORMAL},
  };
  // Without a session there is nothing to set.
  if (handle != VI_NULL)
    for (const Setting& s : settings)
      note(viSetAttribute(handle, s.attr, s.value),
           StrPrintfC("Could not set %s to %lu on %s", s.name, static_cast<unsigned long>(s.value), resource.c_str()));

  if (rec->openStatus != 0) {
    const std::string text = failed + ": " + link_status_text(rec, first);
    MessagePopup("RS232 Message", text.c_str());
    // Nothing of the failed open stays open.
    if (handle != VI_NULL) viClose(handle);
    if (rm != VI_NULL) viClose(rm);
    return -1;
  }
  rec->opened = 1;
  rec->freq = 0.0;
  sessions()[rec] = SessionInfo{rm, rec->comPort, false};
  return 0;
}

int CloseSynth(SynthRecord* rec) {
  auto& open = sessions();
  const auto it = open.find(rec);
  if (rec->opened == 1) {
    viClose(rec->handle);
    if (it != open.end()) viClose(it->second.rm);
  }
  if (it != open.end()) open.erase(it);
  rec->opened = 0;
  return 0;
}

int FlushSynth(SynthRecord* rec) {
  const ViStatus st = viFlush(rec->handle, VI_WRITE_BUF);
  if (st >= VI_SUCCESS) return 0;
  note_status(rec, st);
  g_fault = StrPrintfC("the serial line did not pass on what was written to the R7650 (%s)",
                       link_status_text(rec, st).c_str());
  return -1;
}

// ---- registers -------------------------------------------------------------------------------

int WriteSynthRegisterDecimal(SynthRecord* rec, std::uint16_t reg, int value) {
  const std::string command = StrPrintfC("w %d,%d\r\n", reg, value);
  trace(StrPrintfC("WriteSynthRegisterDecimal:Writing to control reg : %s\n", command.c_str()));
  return control_write(rec, reg, value, send(rec, command));
}

int WriteSynthRegister(SynthRecord* rec, std::uint16_t reg, int value) {
  const std::string command = StrPrintfC("w %d,#h%x\r\n", reg, static_cast<unsigned>(value));
  trace(StrPrintfC("WriteSynthRegister: %s\n", command.c_str()));
  return control_write(rec, reg, value, send(rec, command));
}

int WriteSynthRegisterHex(SynthRecord* rec, std::uint16_t reg, int value) {
  const std::string command = StrPrintfC("w #h%x,#h%x\r\n", reg, static_cast<unsigned>(value));
  const bool ok = send(rec, command);
  trace(StrPrintfC("WriteSynthRegisterHex: %s\n", command.c_str()));
  return control_write(rec, reg, value, ok);
}

int ReadSynthRegister(SynthRecord* rec, int* count, std::uint16_t reg, int* value) {
  return read_register(rec, count, StrPrintfC("r %d\n", reg), value);
}

int ReadSynthRegisterHex(SynthRecord* rec, int* count, std::uint16_t reg, int* value) {
  return read_register(rec, count, StrPrintfC("r #h%x\n", reg), value);
}

int ReadSN(SynthRecord* rec, int* serialNumber) {
  const std::string command = StrPrintfC("r %d\n", 11);
  bool whole = false;
  const std::string reply = query(rec, command, 159, &whole);
  const std::optional<int> sn = whole ? reply_value(rec, reply, command) : std::nullopt;
  if (serialNumber) *serialNumber = sn.value_or(0);
  return link_result(sn.has_value());
}

int EEPROMWriteOn(SynthRecord* rec) {
  const int value = SYNTH_RF_ON | SYNTH_EEPROM_WRITE;
  return control_write(rec, 0, value, send(rec, StrPrintfC("w %d,%d\r\n", 0, value)));
}

int EnableCal(SynthRecord* rec) {
  for (int value : {SYNTH_REMOTE, SYNTH_REMOTE | SYNTH_RF_ON, SYNTH_REMOTE | SYNTH_RF_ON | SYNTH_CAL_ENABLE})
    if (control_write(rec, 0, value, send(rec, StrPrintfC("w %d,%d\r\n", 0, value))) < 0) return -1;
  return 0;
}

int SetSynthRemote(SynthRecord* rec) {
  trace("SetSynthRemote:\n");
  return control_write(rec, 0, SYNTH_REMOTE, send(rec, StrPrintfC("w %d,#h%x\r\n", 0, static_cast<unsigned>(SYNTH_REMOTE))));
}

int SetSynthLocal(SynthRecord* rec) {
  trace("SetSynthLocal:\n");
  return control_write(rec, 0, 0, send(rec, StrPrintfC("w %d,#h%x\r\n", 0, 0u)));
}

// ---- VVA and step attenuators ----------------------------------------------------------------

int Set_VVA_raw(SynthRecord* rec, std::uint16_t code) {
  if (code > 16383) trace(StrPrintfC("Set_VVA_raw: dac value out of range, val  =  %d", code));
  const int value = std::clamp<int>(code, 0, 16383);
  Delay(0.1);
  trace(StrPrintfC("Set_VVA_raw:Set VVA reg (%d) = %d\n", 6, value));
  return WriteSynthRegisterDecimal(rec, 6, value);
}

int Set_VVA(SynthRecord* rec, std::uint16_t code, int threshold) {
  int flag = 0;  // the attenuator record of this call only
  int value;
  int switched;
  if (code > threshold) {
    switched = TurnOnDatt20(rec, &flag);
    value = code - threshold;
  } else {
    switched = TurnOffDatt20(rec, &flag);
    value = std::min<int>(code, threshold);
  }
  if (switched < 0) return -1;
  value = std::clamp(value, 0, 16383);
  Delay(0.1);
  trace(StrPrintfC("Set_VVA:Set VVA reg (%d) = %d\n", 6, value));
  return WriteSynthRegisterDecimal(rec, 6, value);
}

// A code or a state the generator did not report is none: the caller's stays as it was.
int Get_VVA(SynthRecord* rec, std::uint16_t* code) {
  int count = 0, value = 0;
  const int r = read_register(rec, &count, StrPrintfC("r %d\n", 6), &value);
  if (code && r == 0) *code = static_cast<std::uint16_t>(value & 0x3FFF);
  trace(StrPrintfC("Get_VVA: Register 6 val = %d\n", value));
  return r;
}

int Get_DATT_State(SynthRecord* rec, int mask, int* state) {
  int count = 0, value = 0;
  const int r = ReadSynthRegister(rec, &count, 7, &value);
  const int s = (value & mask) ? 1 : 0;
  if (state && r == 0) *state = s;
  trace(StrPrintfC("Get_DATT_State: bit = %d, dummy = %d, state = %d\n", mask, value, s));
  return r;
}

// The caller's record of the attenuator changes only when register 7 was written.
int TurnOnDatt20(SynthRecord* rec, int* flag) {
  trace("Turn On DATT 20:\n");
  const int r = write_datt(rec, SYNTH_DATT10, SYNTH_DATT20);
  if (flag && r == 0) *flag = 1;
  return r;
}

int TurnOffDatt20(SynthRecord* rec, int* flag) {
  trace("Turn Off DATT 20:\n");
  const int r = write_datt(rec, SYNTH_DATT10, 0);
  if (flag && r == 0) *flag = 0;
  return r;
}

int TurnOnDatt10(SynthRecord* rec, int* flag) {
  trace("Turn On DATT 10:\n");
  const int r = write_datt(rec, SYNTH_DATT20, SYNTH_DATT10);
  if (flag && r == 0) *flag = 1;
  return r;
}

int TurnOffDatt10(SynthRecord* rec, int* flag) {
  trace("Turn Off DATT 10:\n");
  const int r = write_datt(rec, SYNTH_DATT20, 0);
  if (flag && r == 0) *flag = 0;
  return r;
}

// ---- EEPROM words ----------------------------------------------------------------------------

int WriteDecimalCalData(SynthRecord* rec, std::uint16_t word, int base, int offset) {
  const std::string command = StrPrintfC("w #h%x,%d\r\n", address(base, offset), word);
  trace(StrPrintfC("WriteDecimalCalData:Writing to EEPROM: data = %s \n", command.c_str()));
  return link_result(send(rec, command));
}

int WriteCalData(SynthRecord* rec, std::uint16_t word, int base, int offset, int datt20, int datt10) {
  if (EEPROMWriteOn(rec) < 0) return -1;
  int w = word;
  if (datt20) w |= 0x8000;
  if (datt10) w |= 0x4000;
  const std::string command = StrPrintfC("w #h%x,%d\r\n", address(base, offset), w);
  trace(StrPrintfC("WriteCalData:Writing to EEPROM: data = %s word (decimal)= %d\n", command.c_str(), w));
  return link_result(send(rec, command));
}

int WriteHexCalData(SynthRecord* rec, std::uint16_t word, int base, int offset) {
  const std::string command = StrPrintfC("w #h%x, #h%x\r\n", address(base, offset), word);
  trace(StrPrintfC("WriteHexCalData:Writing to EEPROM: data = %s word (decimal)= %d hex = %x\n", command.c_str(), word,
                   word));
  return link_result(send(rec, command));
}

int ReadCalData(SynthRecord* rec, int base, int offset, char* out) {
  const bool on = EEPROMWriteOn(rec) == 0;
  const std::string command = StrPrintfC("r #h%x\r\n", address(base, offset));
  trace(StrPrintfC("ReadSynthRegister: '%s' \n", command.c_str()));
  bool whole = false;
  const std::string reply = on ? query(rec, command, 79, &whole) : std::string();
  const std::string first = reply.substr(0, 5);
  if (out) platform::copy_text(out, 6, first);
  trace(StrPrintfC("ReadCalData:Read from EEPROM: buffer = '%s\t returned = %s' \n", reply.c_str(), first.c_str()));
  return link_result(whole);
}

// ---- SCPI ------------------------------------------------------------------------------------

int WaitCommand(SynthRecord* rec, int* done) {
  const std::string command = "*OPC?\r\n";
  bool whole = false;
  const std::string reply = query(rec, command, 79, &whole);
  const std::optional<int> d = whole ? platform::text::parse_int32(bus::trimmed(reply)) : std::nullopt;
  if (done) *done = d.value_or(0);
  if (whole && d != 1) {
    lose_step(rec);
    g_fault = StrPrintfC("the R7650 answered '%s' to '*OPC?', not 1", bus::shown(command_shown(reply)).c_str());
    return -1;
  }
  return link_result(whole);
}

namespace {
// A SCPI setting and its completion query; the query is not sent when the setting was not taken.
int scpi_setting(SynthRecord* rec, const std::string& command, int* done) {
  *done = 0;
  if (!send(rec, command)) return -1;
  return WaitCommand(rec, done);
}
}  // namespace

int SetSynthFreq(SynthRecord* rec, double freqMHz) {
  rec->freq = freqMHz;
  const std::string command = StrPrintfC("FREQ %.2fMHz\r\n", freqMHz);
  int done = 0;
  const int r = scpi_setting(rec, command, &done);
  trace(StrPrintfC("SetSynthFreq:%s\t done = %d\n", command.c_str(), done));
  return r;
}

int SetSynthAmplitude(SynthRecord* rec, double powerDbm) {
  const std::string command = StrPrintfC("POW %.2f\r\n", powerDbm);
  int done = 0;
  const int r = scpi_setting(rec, command, &done);
  trace(StrPrintfC("SetSynthAmplitude: %s \t done = %d\n", command.c_str(), done));
  return r;
}

// The output state counts as sent once the line took the command, whether or not "*OPC?" is
// answered after it.
int SetSynthState(SynthRecord* rec, int on) {
  const std::string command = on ? "OUTP:STAT ON\r\n" : "OUTP:STAT OFF\r\n";
  int done = 0, r = -1;
  if (send(rec, command)) {
    note_control(rec, on, true);
    r = WaitCommand(rec, &done);
  }
  trace(StrPrintfC("SetSynthState: %s \t done = %d\n", command.c_str(), done));
  return r;
}

int SetSynthLocalSCPI(SynthRecord* rec) {
  const std::string command = "SYST:COMM:GTL\r\n";
  const bool ok = send(rec, command);
  trace(StrPrintfC("SetSynthStateLocal: %s\n", command.c_str()));
  return link_result(ok);
}

int GetSynthDetector(SynthRecord* rec, double value) {
  const bool ok = send(rec, StrPrintfC("A%.2f\r\n", value));
  Delay(0.01);
  return link_result(ok);
}
