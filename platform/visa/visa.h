#pragma once
// The instrument I/O layer: VISA-style sessions over GPIB, USB (usbtmc), serial, TCP sockets and
// simulated instruments. Types, values and calls follow the VISA conventions the library relies on.
// Which transport serves a resource is chosen by the resource map (visa_map.h).
#include <cstddef>
#include <cstdint>

using ViInt8 = std::int8_t;
using ViUInt8 = std::uint8_t;
using ViInt16 = std::int16_t;
using ViUInt16 = std::uint16_t;
using ViInt32 = std::int32_t;
using ViUInt32 = std::uint32_t;
using ViUInt64 = std::uint64_t;
using ViBoolean = ViUInt16;
using ViChar = char;
using ViByte = unsigned char;
using ViPBuf = ViByte*;
using ViBuf = ViByte*;
using ViConstBuf = const ViByte*;
using ViString = char*;
using ViConstString = const char*;
using ViRsrc = ViString;
using ViConstRsrc = ViConstString;
using ViStatus = ViInt32;
using ViSession = ViInt32;  // session numbers are small positive integers; 0 is none
using ViObject = ViSession;
using ViAttr = ViUInt32;
using ViAttrState = ViUInt64;
using ViAccessMode = ViUInt32;

constexpr ViSession VI_NULL = 0;
constexpr ViBoolean VI_TRUE = 1;
constexpr ViBoolean VI_FALSE = 0;
constexpr std::size_t VI_FIND_BUFLEN = 256;  // viStatusDesc writes at most this many bytes

// Access modes and time-outs
constexpr ViAccessMode VI_NO_LOCK = 0;
constexpr ViAccessMode VI_EXCLUSIVE_LOCK = 1;
constexpr ViAccessMode VI_SHARED_LOCK = 2;
constexpr ViAccessMode VI_LOAD_CONFIG = 4;
constexpr ViUInt32 VI_TMO_IMMEDIATE = 0;
constexpr ViUInt32 VI_TMO_INFINITE = 0xFFFFFFFFu;

// Completion and warning codes
constexpr ViStatus VI_SUCCESS = 0;
constexpr ViStatus VI_SUCCESS_TERM_CHAR = 0x3FFF0005;
constexpr ViStatus VI_SUCCESS_MAX_CNT = 0x3FFF0006;
constexpr ViStatus VI_WARN_CONFIG_NLOADED = 0x3FFF0077;
constexpr ViStatus VI_WARN_NULL_OBJECT = 0x3FFF0082;
constexpr ViStatus VI_WARN_NSUP_ATTR_STATE = 0x3FFF0084;

// Error codes
constexpr ViStatus VI_ERROR_SYSTEM_ERROR = static_cast<ViStatus>(0xBFFF0000u);
constexpr ViStatus VI_ERROR_INV_OBJECT = static_cast<ViStatus>(0xBFFF000Eu);
constexpr ViStatus VI_ERROR_RSRC_LOCKED = static_cast<ViStatus>(0xBFFF000Fu);
constexpr ViStatus VI_ERROR_RSRC_NFOUND = static_cast<ViStatus>(0xBFFF0011u);
constexpr ViStatus VI_ERROR_INV_RSRC_NAME = static_cast<ViStatus>(0xBFFF0012u);
constexpr ViStatus VI_ERROR_INV_ACC_MODE = static_cast<ViStatus>(0xBFFF0013u);
constexpr ViStatus VI_ERROR_TMO = static_cast<ViStatus>(0xBFFF0015u);
constexpr ViStatus VI_ERROR_CLOSING_FAILED = static_cast<ViStatus>(0xBFFF0016u);
constexpr ViStatus VI_ERROR_NSUP_ATTR = static_cast<ViStatus>(0xBFFF001Du);
constexpr ViStatus VI_ERROR_NSUP_ATTR_STATE = static_cast<ViStatus>(0xBFFF001Eu);
constexpr ViStatus VI_ERROR_ATTR_READONLY = static_cast<ViStatus>(0xBFFF001Fu);
constexpr ViStatus VI_ERROR_INV_SETUP = static_cast<ViStatus>(0xBFFF003Au);
constexpr ViStatus VI_ERROR_ALLOC = static_cast<ViStatus>(0xBFFF003Cu);
constexpr ViStatus VI_ERROR_IO = static_cast<ViStatus>(0xBFFF003Eu);
constexpr ViStatus VI_ERROR_NLISTENERS = static_cast<ViStatus>(0xBFFF005Fu);
constexpr ViStatus VI_ERROR_INV_MASK = static_cast<ViStatus>(0xBFFF0065u);
constexpr ViStatus VI_ERROR_NSUP_OPER = static_cast<ViStatus>(0xBFFF0067u);
constexpr ViStatus VI_ERROR_ASRL_PARITY = static_cast<ViStatus>(0xBFFF006Au);
constexpr ViStatus VI_ERROR_ASRL_FRAMING = static_cast<ViStatus>(0xBFFF006Bu);
constexpr ViStatus VI_ERROR_ASRL_OVERRUN = static_cast<ViStatus>(0xBFFF006Cu);
constexpr ViStatus VI_ERROR_USER_BUF = static_cast<ViStatus>(0xBFFF0071u);
constexpr ViStatus VI_ERROR_RSRC_BUSY = static_cast<ViStatus>(0xBFFF0072u);
constexpr ViStatus VI_ERROR_INV_PARAMETER = static_cast<ViStatus>(0xBFFF0078u);
constexpr ViStatus VI_ERROR_INV_MODE = static_cast<ViStatus>(0xBFFF0091u);
constexpr ViStatus VI_ERROR_LIBRARY_NFOUND = static_cast<ViStatus>(0xBFFF009Eu);
constexpr ViStatus VI_ERROR_FILE_ACCESS = static_cast<ViStatus>(0xBFFF00A1u);
constexpr ViStatus VI_ERROR_FILE_IO = static_cast<ViStatus>(0xBFFF00A2u);
constexpr ViStatus VI_ERROR_CONN_LOST = static_cast<ViStatus>(0xBFFF00A6u);

// Attributes
constexpr ViAttr VI_ATTR_RSRC_NAME = 0xBFFF0002u;        // read only, text
constexpr ViAttr VI_ATTR_SEND_END_EN = 0x3FFF0016u;
constexpr ViAttr VI_ATTR_TERMCHAR = 0x3FFF0018u;
constexpr ViAttr VI_ATTR_TMO_VALUE = 0x3FFF001Au;
constexpr ViAttr VI_ATTR_IO_PROT = 0x3FFF001Cu;
constexpr ViAttr VI_ATTR_ASRL_BAUD = 0x3FFF0021u;
constexpr ViAttr VI_ATTR_ASRL_DATA_BITS = 0x3FFF0022u;
constexpr ViAttr VI_ATTR_ASRL_PARITY = 0x3FFF0023u;
constexpr ViAttr VI_ATTR_ASRL_STOP_BITS = 0x3FFF0024u;
constexpr ViAttr VI_ATTR_ASRL_FLOW_CNTRL = 0x3FFF0025u;
constexpr ViAttr VI_ATTR_SUPPRESS_END_EN = 0x3FFF0036u;
constexpr ViAttr VI_ATTR_TERMCHAR_EN = 0x3FFF0038u;
constexpr ViAttr VI_ATTR_ASRL_DISCARD_NULL = 0x3FFF00B0u;
constexpr ViAttr VI_ATTR_ASRL_END_IN = 0x3FFF00B3u;
constexpr ViAttr VI_ATTR_ASRL_END_OUT = 0x3FFF00B4u;
constexpr ViAttr VI_ATTR_INTF_TYPE = 0x3FFF0171u;         // read only
constexpr ViAttr VI_ATTR_GPIB_PRIMARY_ADDR = 0x3FFF0172u;  // read only
constexpr ViAttr VI_ATTR_GPIB_SECONDARY_ADDR = 0x3FFF0173u;  // read only
constexpr ViAttr VI_ATTR_ASRL_BREAK_LEN = 0x3FFF01BDu;

// Attribute values
constexpr ViUInt16 VI_INTF_GPIB = 1;
constexpr ViUInt16 VI_INTF_ASRL = 4;
constexpr ViUInt16 VI_INTF_TCPIP = 6;
constexpr ViUInt16 VI_INTF_USB = 7;
constexpr ViUInt16 VI_ASRL_PAR_NONE = 0;
constexpr ViUInt16 VI_ASRL_PAR_ODD = 1;
constexpr ViUInt16 VI_ASRL_PAR_EVEN = 2;
constexpr ViUInt16 VI_ASRL_PAR_MARK = 3;
constexpr ViUInt16 VI_ASRL_PAR_SPACE = 4;
constexpr ViUInt16 VI_ASRL_STOP_ONE = 10;
constexpr ViUInt16 VI_ASRL_STOP_ONE5 = 15;
constexpr ViUInt16 VI_ASRL_STOP_TWO = 20;
constexpr ViUInt16 VI_ASRL_FLOW_NONE = 0;
constexpr ViUInt16 VI_ASRL_FLOW_XON_XOFF = 1;
constexpr ViUInt16 VI_ASRL_FLOW_RTS_CTS = 2;
constexpr ViUInt16 VI_ASRL_FLOW_DTR_DSR = 4;
constexpr ViUInt16 VI_ASRL_END_NONE = 0;
constexpr ViUInt16 VI_ASRL_END_LAST_BIT = 1;
constexpr ViUInt16 VI_ASRL_END_TERMCHAR = 2;
constexpr ViUInt16 VI_ASRL_END_BREAK = 3;
constexpr ViUInt16 VI_PROT_NORMAL = 1;
constexpr ViUInt16 VI_PROT_FDC = 2;
constexpr ViUInt16 VI_PROT_HS488 = 3;
constexpr ViUInt16 VI_PROT_4882_STRS = 4;
constexpr ViUInt16 VI_PROT_USBTMC_VENDOR = 5;

// viFlush masks
constexpr ViUInt16 VI_READ_BUF = 1;
constexpr ViUInt16 VI_WRITE_BUF = 2;
constexpr ViUInt16 VI_READ_BUF_DISCARD = 4;
constexpr ViUInt16 VI_WRITE_BUF_DISCARD = 8;
constexpr ViUInt16 VI_IO_IN_BUF = 16;
constexpr ViUInt16 VI_IO_OUT_BUF = 32;
constexpr ViUInt16 VI_IO_IN_BUF_DISCARD = 64;
constexpr ViUInt16 VI_IO_OUT_BUF_DISCARD = 128;
constexpr ViUInt16 VI_ASRL_IN_BUF = VI_IO_IN_BUF;
constexpr ViUInt16 VI_ASRL_OUT_BUF = VI_IO_OUT_BUF;
constexpr ViUInt16 VI_ASRL_IN_BUF_DISCARD = VI_IO_IN_BUF_DISCARD;
constexpr ViUInt16 VI_ASRL_OUT_BUF_DISCARD = VI_IO_OUT_BUF_DISCARD;

// viGpibControlREN modes
constexpr ViUInt16 VI_GPIB_REN_DEASSERT = 0;
constexpr ViUInt16 VI_GPIB_REN_ASSERT = 1;
constexpr ViUInt16 VI_GPIB_REN_DEASSERT_GTL = 2;
constexpr ViUInt16 VI_GPIB_REN_ASSERT_ADDRESS = 3;
constexpr ViUInt16 VI_GPIB_REN_ASSERT_LLO = 4;
constexpr ViUInt16 VI_GPIB_REN_ASSERT_ADDRESS_LLO = 5;
constexpr ViUInt16 VI_GPIB_REN_ADDRESS_GTL = 6;

// Opens a new resource-manager session. Loads the resource map on first use; a bad map gives
// VI_ERROR_INV_SETUP and viStatusDesc names the file and line.
ViStatus viOpenDefaultRM(ViSession* vi);
// Opens a session to a resource ("GPIB0::13::INSTR", "ASRL1::INSTR", ...) of a resource manager.
// The open time-out (for locks) is accepted and ignored.
ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViSession* vi);
// Closes a session; closing a resource manager closes every session opened from it.
ViStatus viClose(ViObject vi);
// Reads at most count bytes: ends on END (VI_SUCCESS), the termination character when enabled
// (VI_SUCCESS_TERM_CHAR), the count (VI_SUCCESS_MAX_CNT) or the time-out (VI_ERROR_TMO, with the
// bytes read so far counted).
ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViUInt32* retCount);
// Writes count bytes, with END after the last one when VI_ATTR_SEND_END_EN is on.
ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViUInt32* retCount);
ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value);
// value points to a variable of the attribute's type (ViUInt32 for time-outs and baud rates,
// ViUInt16 for flags and modes, ViUInt8 for the termination character, ViInt16 for GPIB
// addresses, a char[256] for VI_ATTR_RSRC_NAME).
ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value);
// Device clear; drops input not yet read.
ViStatus viClear(ViSession vi);
// VI_WRITE_BUF, VI_IO_OUT_BUF: waits, within the session's time-out, until what was written has
// left the host (a serial line's output queue is empty: tcdrain); a line that has gone fails
// (VI_ERROR_CONN_LOST), one that does not empty in time is VI_ERROR_TMO. Other transports keep no
// queue of their own: done at once. The write-discard masks have nothing to drop.
// VI_READ_BUF, VI_READ_BUF_DISCARD: what the session holds of replies not read goes;
// VI_IO_IN_BUF, VI_IO_IN_BUF_DISCARD (VI_ASRL_IN_BUF...): that, and what has come to the host
// (a socket's or a serial line's input, a stand-in's outputs), with no wait for more. Two flags
// for one buffer in one call, or other bits: VI_ERROR_INV_MASK.
ViStatus viFlush(ViSession vi, ViUInt16 mask);
// A text for every status (at most VI_FIND_BUFLEN bytes with the terminating NUL). Errors of
// opening carry what went wrong ("resource map visa.map line 3: missing '='").
ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);
ViStatus viGpibControlREN(ViSession vi, ViUInt16 mode);
ViStatus viGpibSendIFC(ViSession vi);

// Text buffers without casts.
inline ViStatus viRead(ViSession vi, char* buf, ViUInt32 count, ViUInt32* retCount) {
  return viRead(vi, reinterpret_cast<ViPBuf>(buf), count, retCount);
}
inline ViStatus viWrite(ViSession vi, const char* buf, ViUInt32 count, ViUInt32* retCount) {
  return viWrite(vi, reinterpret_cast<ViConstBuf>(buf), count, retCount);
}
