#pragma once
// The bus layer of the instrument library: sessions to instruments on GPIB, USB and serial
// resources, command writes, replies, counted binary transfers, time-outs and terminators, and the
// operator's popup for a VISA error. Every driver talks to its instrument through these calls;
// they keep the Gpib prefix whatever the bus.
//
// Opening, writing and GpibRemote show a popup and return -1 on failure; reads, time-out and
// terminator settings return the raw VISA status without a popup. Nothing is retried. With
// gGpib 0 no call reaches an instrument (the resource manager excepted) and each reports success.
#include "visa.h"

// I/O types of an instrument record and the resource each opens.
constexpr int IO_TYPE_GPIB = 0;    // "GPIB::%i::0::INSTR"       (GPIB primary address)
constexpr int IO_TYPE_USB = 1;     // "USB0::%s::%s::%s::INSTR"  (manufacturer id, model code, serial)
constexpr int IO_TYPE_SERIAL = 2;  // "ASRL%d::INSTR"            (COM port)

// The default resource-manager session; -1 until the first OpenVisaInstr opens it. Never closed.
extern ViSession rscr_handle;
// Bus enable (1). With 0 the calls skip all instrument I/O and report success.
extern int gGpib;
// Trace switch (0): non-zero prints the calls' trace lines on the standard output.
extern int debug;
// Shared message buffer; DisplayVisaError formats its popup title here.
extern char buf[300];
// The last VISA status description (also "SYST:ERR?" replies of the drivers).
extern char error_string[300];

// Shows "Error in '<name>'" with the status's description; returns -1.
int DisplayVisaError(ViStatus status, ViSession session, const char* name);

// Opens the instrument's session into *session (with a 10000 ms time-out); 0 or -1 after a popup.
int OpenVisaInstr(int ioType, int address, const char* usbSerial, const char* usbManufacturerId,
                  const char* usbModelCode, int* comPort, ViSession* session);
// The same without popups for VISA errors and without the time-out; returns the VISA status.
ViStatus OpenVisaInstrNoError(int ioType, int address, const char* usbSerial, const char* usbManufacturerId,
                              const char* usbModelCode, int* comPort, ViSession* session);
// Closes *session (also with gGpib 0) and sets it to 0. Returns 0.
int CloseVisaHandle(ViSession* session);

// Termination character for reads: 0 disables it. Returns the status of setting it.
ViStatus GpibEOS(ViSession session, char terminator);
ViStatus GpibTimeout(ViSession session, int milliseconds);
// Asserts remote enable; 0 or -1 after a popup.
int GpibRemote(ViSession session);

// Writes the command text as it is (no terminator added); 0 or -1 after a popup.
int GpibWrite(ViSession session, const char* caller, const char* command);
// Reads a reply of at most length - 1 bytes into reply, which holds length bytes: first blanks
// to min(length, 92), NULs after, and a NUL always at reply[length - 1]; so a reply that fills
// the whole buffer is still a terminated text (length 1 reads one byte, not terminated).
// Returns 0 for a successful read, else the raw VISA status.
ViStatus GpibRead(ViSession session, const char* caller, char* reply, int length);
// Binary reads of at most length bytes (no pre-fill); the number read goes into *count.
ViStatus GpibReadBinInt(ViSession session, const char* caller, void* buffer, int length, int* count);
ViStatus GpibReadBinChar(ViSession session, const char* caller, void* buffer, int length, int* count);
// Writes exactly length bytes; the number written goes into *count. 0 or -1 after a popup.
int GpibWriteBinChar(ViSession session, const char* caller, const void* bytes, int length, int* count);
// GpibWrite then GpibRead (reply left blank-prefilled and untrimmed); -1 when either fails.
int GpibQuery(ViSession session, const char* caller, const char* command, char* reply, int length);
// GpibWrite then GpibReadBinChar; -1 when either fails, else 0 with the byte count in *count.
int GpibQueryCount(ViSession session, const char* caller, const char* command, void* buffer, int length,
                   int* count);
