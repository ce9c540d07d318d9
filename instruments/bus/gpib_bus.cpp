/*
 * Implements the bus calls over VISA. Each open first goes through open_rm, which opens the
 * default resource manager once and caches it in rscr_handle, then builds a resource string from
 * the I/O type and passes it to viOpen. On the open and write paths, a failing status becomes
 * DisplayVisaError's popup and -1; reads hand the status back instead and count
 * VI_SUCCESS_TERM_CHAR and VI_SUCCESS_MAX_CNT as success. In most calls the gGpib check comes
 * after the trace line, so traces still print with the bus off, and GpibRead still pre-fills its
 * buffer.
 */
#include "gpib_bus.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "userint.h"
#include "utility.h"

ViSession rscr_handle = -1;
int gGpib = 1;
int debug = 0;
// QueryIdn also reads its *IDN? reply into this buffer, so a later DisplayVisaError title
// overwrites that reply.
char buf[300];
char error_string[300];

namespace {

// Maps a null string to empty, so the formatting and concatenation below never dereference null.
const char* text(const char* s) { return s ? s : ""; }

// A read that stopped on the termination character, or on a full buffer, counts as complete here
// even though VISA reports these with their own success codes.
bool read_ok(ViStatus st) { return st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR || st == VI_SUCCESS_MAX_CNT; }

// An unknown ioType gives an empty string, which both open calls turn into the "Unknown I/O type."
// popup; address 13 gives "GPIB::13::0::INSTR", a null comPort gives "ASRL0::INSTR", and a null
// USB field leaves an empty field between its "::" separators.
std::string resource_for(int ioType, int address, const char* serial, const char* manufacturer, const char* model,
                         const int* comPort) {
  switch (ioType) {
    case IO_TYPE_GPIB: return "GPIB::" + std::to_string(address) + "::0::INSTR";
    case IO_TYPE_USB:
      return std::string("USB0::") + text(manufacturer) + "::" + text(model) + "::" + text(serial) + "::INSTR";
    case IO_TYPE_SERIAL: return "ASRL" + std::to_string(comPort ? *comPort : 0) + "::INSTR";
  }
  return {};
}

// The session is stored only on exactly VI_SUCCESS; any other status is returned and rscr_handle
// stays -1, so the next open tries again.
ViStatus open_rm() {
  if (rscr_handle != -1) return VI_SUCCESS;
  ViSession rm = -1;
  ViStatus st = viOpenDefaultRM(&rm);
  if (st == VI_SUCCESS) rscr_handle = rm;
  return st;
}

// Shared by both binary reads, which differ only in the trace text and whether the byte count is
// traced. *count is written even when viRead fails, so the caller sees how much arrived before an
// error; with gGpib 0 it is left untouched.
ViStatus read_bin(const char* trace, bool count_trace, ViSession session, void* buffer, int length, int* count) {
  if (debug) std::printf(trace, static_cast<int>(session));
  if (!gGpib) return VI_SUCCESS;
  // A null buffer is accepted only for a zero-length read.
  if (length < 0 || (!buffer && length > 0)) return VI_ERROR_USER_BUF;
  ViUInt32 n = 0;
  ViStatus st = viRead(session, static_cast<ViPBuf>(buffer), static_cast<ViUInt32>(length), &n);
  if (count) *count = static_cast<int>(n);
  if (!read_ok(st)) return st;
  if (count_trace && debug) std::printf("GpibReadBinInt: read %d bytes\n", static_cast<int>(n));
  return VI_SUCCESS;
}

}  // namespace

// The title goes into the shared buf and is cut by snprintf to its 299 characters; error_string
// gets VISA's description of status.
int DisplayVisaError(ViStatus status, ViSession session, const char* name) {
  viStatusDesc(session, status, error_string);
  std::snprintf(buf, sizeof buf, "Error in '%s'", text(name));
  MessagePopup(buf, error_string);
  return -1;
}

// A resource-manager failure shows its popup even with gGpib 0, because open_rm runs before the
// bus check. With the bus off, the call returns 0 and leaves *session unchanged.
int OpenVisaInstr(int ioType, int address, const char* usbSerial, const char* usbManufacturerId,
                  const char* usbModelCode, int* comPort, ViSession* session) {
  char failure[300];
  switch (ioType) {
    case IO_TYPE_GPIB:
      std::snprintf(failure, sizeof failure, "OpenVisaInstrument: Could not open GPIB instrument at address '%i'",
                    address);
      break;
    case IO_TYPE_USB:
      std::snprintf(failure, sizeof failure, "OpenVisaInstrument: Could not open USB instrument SN '%s'",
                    text(usbSerial));
      break;
    case IO_TYPE_SERIAL:
      std::snprintf(failure, sizeof failure, "OpenVisaInstrument: Could not open USB instrument at commport '%i'",
                    comPort ? *comPort : 0);
      break;
    default: std::snprintf(failure, sizeof failure, "OpenVisaInstrument"); break;
  }
  ViStatus st = open_rm();
  if (st != VI_SUCCESS) return DisplayVisaError(st, rscr_handle, failure);
  if (!gGpib) return 0;
  std::string rsrc = resource_for(ioType, address, usbSerial, usbManufacturerId, usbModelCode, comPort);
  if (rsrc.empty()) {
    MessagePopup("Error", "Unknown I/O type.");
    return -1;
  }
  ViSession sess = -1;
  st = viOpen(rscr_handle, rsrc.c_str(), VI_NO_LOCK, 0, &sess);
  if (st != VI_SUCCESS) return DisplayVisaError(st, sess, failure);
  // With nowhere to put the session, it is closed again and -1 comes back without a popup.
  if (!session) {
    viClose(sess);
    return -1;
  }
  *session = sess;
  // *session is already set here, so the caller holds the open session even when the time-out
  // setting then fails with -1.
  st = GpibTimeout(sess, 10000);
  if (st != VI_SUCCESS) return DisplayVisaError(st, sess, failure);
  return 0;
}

// Still shows a popup for an unknown ioType and returns -1 there rather than a VISA status.
ViStatus OpenVisaInstrNoError(int ioType, int address, const char* usbSerial, const char* usbManufacturerId,
                              const char* usbModelCode, int* comPort, ViSession* session) {
  ViStatus st = open_rm();
  if (st != VI_SUCCESS) return st;
  if (!gGpib) return 0;
  std::string rsrc = resource_for(ioType, address, usbSerial, usbManufacturerId, usbModelCode, comPort);
  if (rsrc.empty()) {
    MessagePopup("Error", "Unknown I/O type.");
    return -1;
  }
  if (!session) return VI_ERROR_USER_BUF;
  return viOpen(rscr_handle, rsrc.c_str(), VI_NO_LOCK, 0, session);
}

int CloseVisaHandle(ViSession* session) {
  if (!session) return 0;
  viClose(*session);
  *session = 0;
  return 0;
}

// The enable flag's status is dropped; only the status of setting the character is returned. The
// cast keeps bytes above 127 in 128 to 255.
ViStatus GpibEOS(ViSession session, char terminator) {
  if (!gGpib) return 0;
  viSetAttribute(session, VI_ATTR_TERMCHAR_EN, terminator != 0 ? VI_TRUE : VI_FALSE);
  return viSetAttribute(session, VI_ATTR_TERMCHAR, static_cast<unsigned char>(terminator));
}

ViStatus GpibTimeout(ViSession session, int milliseconds) {
  if (!gGpib) return 0;
  if (milliseconds < 0) return VI_ERROR_NSUP_ATTR_STATE;
  return viSetAttribute(session, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(milliseconds));
}

int GpibRemote(ViSession session) {
  if (!gGpib) return 0;
  ViStatus st = viGpibControlREN(session, VI_GPIB_REN_ASSERT);
  if (st != VI_SUCCESS) return DisplayVisaError(st, session, "GpibRemote");
  return 0;
}

// Sends strlen bytes, so a command ends at its first NUL, and a null command writes zero bytes.
int GpibWrite(ViSession session, const char* caller, const char* command) {
  (void)caller;
  const char* cmd = text(command);
  if (debug) std::printf("GpibWrite(): write to handle '%d', command '%s'\n", static_cast<int>(session), cmd);
  if (!gGpib) return 0;
  ViUInt32 n = 0;
  ViStatus st = viWrite(session, cmd, static_cast<ViUInt32>(std::strlen(cmd)), &n);
  if (st != VI_SUCCESS) return DisplayVisaError(st, session, "GpibWrite");
  return 0;
}

// The pre-fill runs before the gGpib check, so with the bus off the caller still gets a blank,
// terminated buffer. The byte count is discarded: with length 300, a 5-byte reply is followed by
// blanks through index 91 before the first NUL.
ViStatus GpibRead(ViSession session, const char* caller, char* reply, int length) {
  (void)caller;
  if (!reply || length <= 0) return gGpib ? VI_ERROR_USER_BUF : VI_SUCCESS;
  int blanks = length < 92 ? length : 92;
  std::memset(reply, ' ', static_cast<std::size_t>(blanks));
  std::memset(reply + blanks, 0, static_cast<std::size_t>(length - blanks));
  int room = length;
  if (length > 1) {
    reply[length - 1] = '\0';
    room = length - 1;
  }
  if (debug) std::printf("GpibRead(): Reading from handle '%d'\n", static_cast<int>(session));
  if (!gGpib) return VI_SUCCESS;
  ViUInt32 n = 0;
  ViStatus st = viRead(session, reply, static_cast<ViUInt32>(room), &n);
  return read_ok(st) ? VI_SUCCESS : st;
}

ViStatus GpibReadBinInt(ViSession session, const char* caller, void* buffer, int length, int* count) {
  (void)caller;
  return read_bin("GpibReadBinInt: Reading from handle '%d'\n", true, session, buffer, length, count);
}

ViStatus GpibReadBinChar(ViSession session, const char* caller, void* buffer, int length, int* count) {
  (void)caller;
  return read_bin("GpibReadBinChar: Reading from handle '%d'\n", false, session, buffer, length, count);
}

// Bad arguments are checked only with the bus on and are shown like a failed write. *count is set
// even when viWrite fails.
int GpibWriteBinChar(ViSession session, const char* caller, const void* bytes, int length, int* count) {
  (void)caller;
  if (debug) std::printf("GpibWriteBinChar: writing to handle '%d'\n", static_cast<int>(session));
  if (!gGpib) return 0;
  if (length < 0 || (!bytes && length > 0)) return DisplayVisaError(VI_ERROR_USER_BUF, session, "GpibWriteBinChar");
  ViUInt32 n = 0;
  ViStatus st = viWrite(session, static_cast<ViConstBuf>(bytes), static_cast<ViUInt32>(length), &n);
  if (count) *count = static_cast<int>(n);
  if (st != VI_SUCCESS) return DisplayVisaError(st, session, "GpibWriteBinChar");
  return 0;
}

// A failed write skips the read, so reply keeps its old contents. A read status counts as failure
// only when negative, and it comes without a popup.
int GpibQuery(ViSession session, const char* caller, const char* command, char* reply, int length) {
  if (GpibWrite(session, caller, command) < 0) return -1;
  if (GpibRead(session, caller, reply, length) < 0) return -1;
  return 0;
}

int GpibQueryCount(ViSession session, const char* caller, const char* command, void* buffer, int length,
                   int* count) {
  if (GpibWrite(session, caller, command) < 0) return -1;
  if (GpibReadBinChar(session, caller, buffer, length, count) < 0) return -1;
  return 0;
}
