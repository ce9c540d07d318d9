#pragma once
// What every instrument driver of the library shares: the head and tail of the instrument
// records, the type-code rule, the library's shared buffers, and the message forms of unknown
// models and failed identification.
//
// A record of a class begins with InstrumentHead and ends with InstrumentIoBlock, its own fields
// between them, so a program that initialises a record field by field in that order gets what it
// wrote:
//   struct PowerMeterFields : InstrumentHead { ...class fields...; char idn[300]; };
//   struct PowerMeterInstrument : PowerMeterFields, InstrumentIoBlock {};
// and a driver writes rec->handle, rec->type, rec->address, rec->ioType, rec->comPort.
// (Records that order their head otherwise declare their own first fields in their Fields
// record.) Type code 0 means no instrument: operations return 0 at once.
//
// Status rule: 0 success; -1 failure after the operator has been told (or a failed read, which
// shows nothing); comparisons of a queried value return 1 for "differs".
#include <cstddef>
#include <string>

#include "c_locale.h"
#include "gpib_bus.h"

struct InstrumentHead {
  ViSession handle;  // written by OpenVisaInstr; closed by the class's close operation
  int type;          // type code of the model
  int flag;          // meaning is the class's own
  int address;       // GPIB primary address, set by the caller
};

struct InstrumentIoBlock {
  int ioType;                   // IO_TYPE_GPIB, IO_TYPE_USB or IO_TYPE_SERIAL
  char usbSerial[256];          // third field of the USB resource
  char usbManufacturerId[40];   // first field
  char usbModelCode[40];        // second field
  int comPort;                  // COM port of IO_TYPE_SERIAL
};

// Shared scratch of the drivers (no value is carried between operations).
extern int status;
extern short i;
extern char func_name[300];    // the running operation's label ("MeasurePM:")
extern char cmd_string[300];   // commands with values are formatted here
extern char model_string[300]; // model field of the last "*IDN?" reply
extern char msg_string[200];
extern char msg_string2[100];
extern char file_path[260];

// Opens the record's session with its I/O fields (the handle operation's OpenVisaInstr call).
int OpenInstrument(InstrumentHead& head, InstrumentIoBlock& io);
template <class Record>
int OpenInstrument(Record* rec) {
  return OpenInstrument(static_cast<InstrumentHead&>(*rec), static_cast<InstrumentIoBlock&>(*rec));
}

// Copies an operation's label into func_name.
void SetFuncName(const char* label);

// Commands, file lines and popup texts with numbers are formatted with StrPrintfC (c_locale.h),
// in the C locale whatever locale the program set.
// printf on the standard output when debug is on (numbers in the C locale too).
void DebugPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats a command into cmd_string whole. 0, or -1 when it is longer than the buffer's 299
// characters: an "Error" popup led by the running operation's label, and nothing is to be sent
// (a command cut short would lose its unit or its end).
int FormatCommand(const std::string& text);

// Formats into a fixed buffer, cut to fit and terminated (msg_string, model_string, ...).
template <std::size_t N>
void FormatInto(char (&dst)[N], const std::string& text) {
  std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(dst, n);
  dst[n] = '\0';
}

// A number for a command: with `decimals` decimals ("%.*f") where that shows the value to a part
// in 1e9, else in the general form with 15 significant digits ("%.15g", "3e-07"), so that no
// value is sent as zero or loses its precision to the fixed form.
std::string FormatExact(double value, int decimals);

// A failure shown to the operator: the text is printed too when debug is on. Returns -1.
int ErrorPopup(const char* title, const std::string& text);

// The unknown-model message forms ("Error" popup, printed with debug on).
enum class UnknownModelForm {
  // "<name>: Software cannot talk to this model instrument\nand must be updated to enable use in the test stand\n"
  model_update,
  // "<name>: Software cannot talk to this instrument\n"
  instrument,
  // "<label> Software cannot talk to this model instrument\nand must be updated ..."
  label_model_update,
  // "<label>: libgpib cannot talk to this model instrument\nand must be updated ..."
  label_libgpib,
  // "<label> libgpib software cannot talk to this model instrument\nand must be updated ..."
  label_libgpib_software,
  // "<label>: Software cannot talk to this instrument\n"
  label_colon_instrument,
  // "<label> Software cannot talk to this instrument\n"
  label_instrument,
  // "<label>: Software cannot talk to the instrument at address '<address>'\n"
  label_address,
};
// The text of a form; name is the operation's name (first two forms) or the label in func_name.
std::string UnknownModelText(UnknownModelForm form, const char* name, int address = 0);
// Shows the form as an "Error" popup (and prints it with debug on); returns -1.
int UnknownModel(UnknownModelForm form, const char* name, int address = 0);
// The refusal printed only with debug on (no popup); returns `result` (-1 or 0).
int RefuseModel(UnknownModelForm form, const char* name, int address = 0, int result = -1);

// Queries "*IDN?" into buf (300) and puts its second comma-separated field into model_string
// (emptied when the reply has none). Prints "Raw IDN? string = '%s'\n" with debug on.
// 0, or -1 when the query failed.
int QueryIdn(ViSession handle, const char* caller);
// The model field of an identification reply ("%*[^,],%[^,]"), "" when there is none.
std::string IdnModelField(const char* reply);

// The identification-error popup of a family ("HPE4418"): title "<family> 'IDN?' Query Error",
// text "<family> did not respond with an expected reply\nto the IDN? query.  Unable to determine
// the\nfmin,fmax,pmin,pmax of this instrument.\n". Returns -1.
int IdnQueryError(const char* family);
