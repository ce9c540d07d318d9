/*
 * Shared helpers for the drivers, kept with a set of global scratch buffers. OpenInstrument opens
 * a session from a driver's head and I/O block. QueryIdn leaves the model field of the last *IDN?
 * reply in model_string, and FormatCommand places the next command in cmd_string. Error texts go
 * through ErrorPopup, which echoes them to the trace when debug is set and always returns -1, so a
 * caller can return its result directly.
 */
#include "instrument.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "text.h"
#include "userint.h"
#include "utility.h"

int status = 0;
short i = 0;
char func_name[300];
char cmd_string[300];
char model_string[300];
char msg_string[200];
char msg_string2[100];
char file_path[260];

namespace {

const char* str(const char* s) { return s ? s : ""; }

}  // namespace

// The session lands in head.handle; the I/O block's comPort is passed by address, so a serial open
// uses the block's port number.
int OpenInstrument(InstrumentHead& head, InstrumentIoBlock& io) {
  return OpenVisaInstr(io.ioType, head.address, io.usbSerial, io.usbManufacturerId, io.usbModelCode, &io.comPort,
                       &head.handle);
}

void SetFuncName(const char* label) { platform::copy_text(func_name, sizeof func_name, str(label)); }

void DebugPrintf(const char* fmt, ...) {
  if (!debug) return;
  va_list ap;
  va_start(ap, fmt);
  std::string s = VStrPrintfC(fmt, ap);
  va_end(ap);
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

// The fixed form is kept only when parsing it back lands within a relative 1e-9 of value;
// otherwise, or when parsing fails, %.15g is used. For example, 1.5e-12 at 3 decimals prints
// "0.000", which parses to 0, so "1.5e-12" is returned, while 2.5 gives "2.500".
std::string FormatExact(double value, int decimals) {
  std::string fixed = StrPrintfC("%.*f", decimals, value);
  std::optional<double> back = platform::text::parse_number(fixed);
  if (value == 0.0 || (back && std::fabs(*back - value) <= 1e-9 * std::fabs(value))) return fixed;
  return StrPrintfC("%.15g", value);
}

int ErrorPopup(const char* title, const std::string& text) {
  if (debug) std::fputs(text.c_str(), stdout);
  MessagePopup(str(title), text.c_str());
  return -1;
}

std::string UnknownModelText(UnknownModelForm form, const char* name, int address) {
  static const char kUpdate[] = "and must be updated to enable use in the test stand\n";
  const std::string n = str(name);
  switch (form) {
    case UnknownModelForm::model_update: return n + ": Software cannot talk to this model instrument\n" + kUpdate;
    case UnknownModelForm::instrument: return n + ": Software cannot talk to this instrument\n";
    case UnknownModelForm::label_model_update: return n + " Software cannot talk to this model instrument\n" + kUpdate;
    case UnknownModelForm::label_libgpib: return n + ": libgpib cannot talk to this model instrument\n" + kUpdate;
    case UnknownModelForm::label_libgpib_software:
      return n + " libgpib software cannot talk to this model instrument\n" + kUpdate;
    case UnknownModelForm::label_colon_instrument: return n + ": Software cannot talk to this instrument\n";
    case UnknownModelForm::label_instrument: return n + " Software cannot talk to this instrument\n";
    case UnknownModelForm::label_address:
      return n + ": Software cannot talk to the instrument at address '" + std::to_string(address) + "'\n";
  }
  return n;
}

int UnknownModel(UnknownModelForm form, const char* name, int address) {
  return ErrorPopup("Error", UnknownModelText(form, name, address));
}

// The text only goes to the trace, and the caller's chosen result comes back instead of a popup
// and -1.
int RefuseModel(UnknownModelForm form, const char* name, int address, int result) {
  if (debug) std::fputs(UnknownModelText(form, name, address).c_str(), stdout);
  return result;
}

// Takes the second comma-separated field: "A,B,C,D" gives "B". A reply with no comma, or with a
// comma first, gives empty; with a single comma, everything after it is returned.
std::string IdnModelField(const char* reply) {
  std::string r = str(reply);
  std::size_t comma = r.find(',');
  if (comma == 0 || comma == std::string::npos) return {};
  std::size_t end = r.find(',', comma + 1);
  return r.substr(comma + 1, end == std::string::npos ? std::string::npos : end - comma - 1);
}

// GpibRead leaves blanks after a short reply in buf, so those blanks reach model_string when the
// reply has only one comma.
int QueryIdn(ViSession handle, const char* caller) {
  if (GpibQuery(handle, caller, "*IDN?", buf, sizeof buf) != 0) return -1;
  DebugPrintf("Raw IDN? string = '%s'\n", buf);
  FormatInto(model_string, IdnModelField(buf));
  return 0;
}

// The check leaves room for the NUL: a 299-character command fits, while a 300-character one is
// refused and cmd_string keeps the previous command.
int FormatCommand(const std::string& text) {
  if (text.size() < sizeof cmd_string) {
    FormatInto(cmd_string, text);
    return 0;
  }
  return ErrorPopup("Error", StrPrintfC("%s a command of %zu characters does not fit the %zu of the command buffer: "
                                        "it is not sent\n",
                                        func_name, text.size(), sizeof cmd_string - 1));
}

int IdnQueryError(const char* family) {
  std::string f = str(family);
  std::string title = f + " 'IDN?' Query Error";
  std::string text = f +
                     " did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
                     "fmin,fmax,pmin,pmax of this instrument.\n";
  return ErrorPopup(title.c_str(), text);
}
