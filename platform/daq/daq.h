#pragma once
// The DAQ board layer: the digital-port calls the station programs make on a data-acquisition
// board. Devices are numbered from 1; each board has 8-line digital ports numbered from 0, bit n
// of a pattern being line n. Which board serves a device number is chosen by the resource map's
// "DAQ::N = ..." lines (daq_boards.h, README.md).
//
// Every call returns 0 or one of the negative statuses below; DAQ_StatusText describes a status
// and platform::daq::last_error() says what went wrong in detail. A device is initialised on its
// first call if Init_DA_Brds was not called for it.
#include <cstdint>

using DaqStatus = std::int16_t;

constexpr DaqStatus DAQ_NO_ERROR = 0;
constexpr DaqStatus DAQ_ERR_NO_DEVICE = -101;    // no board is named for the device number
constexpr DaqStatus DAQ_ERR_BAD_TARGET = -102;   // the map's line for the device is not understood
constexpr DaqStatus DAQ_ERR_OPEN = -103;         // the board could not be opened
constexpr DaqStatus DAQ_ERR_BAD_PORT = -104;     // the board has no such port
constexpr DaqStatus DAQ_ERR_BAD_MODE = -105;     // latch mode or direction not supported
constexpr DaqStatus DAQ_ERR_NOT_OUTPUT = -106;   // the port is not configured as an output
constexpr DaqStatus DAQ_ERR_BAD_PATTERN = -107;  // the pattern does not fit the port's lines
constexpr DaqStatus DAQ_ERR_IO = -108;           // the board refused the operation
constexpr DaqStatus DAQ_ERR_NO_BACKEND = -109;   // built without the board's driver library

// Board kinds Init_DA_Brds reports.
constexpr std::int16_t DAQ_BOARD_SIM = 1;
constexpr std::int16_t DAQ_BOARD_COMEDI = 2;

// Digital port directions and latch modes.
constexpr std::int16_t DAQ_PORT_INPUT = 0;
constexpr std::int16_t DAQ_PORT_OUTPUT = 1;
constexpr std::int16_t DAQ_NO_HANDSHAKE = 0;

// Opens the board of a device, or re-initialises it when open: every port an input, driving
// nothing. *deviceCode (may be null) receives the board's kind.
DaqStatus Init_DA_Brds(std::int16_t device, std::int16_t* deviceCode);
// Configures a port: latch mode DAQ_NO_HANDSHAKE only; direction DAQ_PORT_INPUT or
// DAQ_PORT_OUTPUT. An output port starts with all lines low.
DaqStatus DIG_Prt_Config(std::int16_t device, std::int16_t port, std::int16_t latchMode, std::int16_t direction);
// Drives an output port's lines with the pattern (0..255 on an 8-line port).
DaqStatus DIG_Out_Port(std::int16_t device, std::int16_t port, std::int32_t pattern);

// A text for every status ("unknown DAQ status" for others).
const char* DAQ_StatusText(DaqStatus status);
