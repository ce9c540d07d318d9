// Noise-figure analyzer handles, identification, the ENR source, preset, clear and the error check.
#include <cstring>
#include <string>

#include "genutil_station.h"
#include "instrument_steps.h"
#include "nfa.h"
#include "nfa_tables.h"
#include "nfa_steps.h"
#include "paths.h"
#include "userint.h"
#include "utility.h"

using nfa::Family;

namespace {

// The label SetFuncName records here, so an unknown-model refusal from PresetNFA or ClearErrorNFA
// is reported under it.
constexpr char kPresetLabel[] = "CloseNFAHandle:";  // PresetNFA and ClearErrorNFA carry it too

// The ENR folder as the file dialog takes it: a host folder ending in a separator.
std::string enr_folder() {
  // An empty result gets a separator too: "" becomes "/", and "/data/enr" becomes "/data/enr/";
  // one already ending in '/' is kept as it is.
  std::string dir = platform::host_path(enr_folder_dir());
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The noise source's ENR table: a smart source's own, or a file the operator picks.
int find_enr_table(NFAInstrument* nfa, const Family& f) {
  // Only a smart-source family clears the id and asks the analyzer to load the source's own table;
  // the others go straight to the pause and the id query.
  if (f.smart_source) {
    if (nfa::write(nfa, nfa::cmd::kEnrIdClear) != 0) return -1;
    if (nfa::write(nfa, nfa::cmd::kEnrSmartLoad) != 0) return -1;
  }
  Delay(0.2);
  char reply[300];
  if (nfa::query(nfa, nfa::cmd::kEnrIdQuery, reply, sizeof reply) != 0) return -1;
  // The reply's first character is the quote mark that opens the id.
  if (std::strncmp(reply + 1, nfa::cmd::kSmartSourceId, std::strlen(nfa::cmd::kSmartSourceId)) == 0) return 0;

  // Reached when the id does not start with the smart-source id: the operator then picks an ENR
  // file from the ENR folder.
  char chosen[MAX_PATHNAME_LEN] = "";
  const std::string dir = enr_folder();
  status = FileSelectPopup(dir.c_str(), "*.*", "", "Select ENR Source File", VAL_LOAD_LABEL, 0, 0, 1, 0, chosen);
  // A cancelled dialog or a dialog error ends with -1, and no ENR table is loaded.
  if (status == VAL_NO_FILE_SELECTED || status < 0) return -1;
  ProcessDrawEvents();
  // The pick is kept in the shared file_path before loading, so file_path holds the last ENR file
  // chosen.
  platform::copy_text(file_path, sizeof file_path, chosen);
  // Only a negative result of LoadEnrFileNFA counts as a failure here.
  return LoadEnrFileNFA(nfa, file_path) < 0 ? -1 : 0;
}

// Called only after a model row is found: the row gives the frequency range (MHz), the family
// gives the input limit, and the analyzer is marked identified.
void set_limits(NFAInstrument* nfa, const Family& f, const nfa::ModelRow& m) {
  nfa->fmin = m.fmin_mhz;
  nfa->fmax = m.fmax_mhz;
  nfa->maxInput = f.max_input_dbm;
  nfa->identified = 1;
}

// The trimmed model field gives the family as its characters 1 to 3 and the model digit as
// character 4, e.g. "X123Y" gives family "123" and digit 'Y'; a shorter field gives an empty
// family or a '\0' digit.
int identify_by_digit(NFAInstrument* nfa, const Family& f) {
  if (nfa::query(nfa, nfa::cmd::kIdn, buf, sizeof buf) != 0) return -1;
  platform::copy_text(nfa->idn, sizeof nfa->idn, buf);
  const std::string field = bus::trimmed(IdnModelField(buf));
  const std::string family = field.size() >= 4 ? field.substr(1, 3) : std::string();
  nfa->modelDigit = field.size() >= 5 ? field[4] : '\0';
  FormatInto(model_string, family);
  DebugPrintf("Raw IDN? string = '%s'\n", buf);
  DebugPrintf("NFA model is %s type = '%c'\n\n", model_string, nfa->modelDigit);
  // A family mismatch leaves the range and identified flag as they were; only a model digit with
  // no row zeroes them.
  if (family != f.family_text) return ErrorPopup(f.family_title, f.failure_text);
  const nfa::ModelRow* m = nfa::find_model(f, static_cast<unsigned char>(nfa->modelDigit));
  if (!m) {
    nfa->fmin = nfa->fmax = 0.0;
    nfa->identified = 0;
    return ErrorPopup(f.model_title, f.failure_text);
  }
  set_limits(nfa, f, *m);
  return 0;
}

// The model number is the two characters just before the field's last one, e.g. "AB123X" gives 23;
// when either is not a digit, -1 goes to find_model.
int identify_by_number(NFAInstrument* nfa, const Family& f) {
  if (nfa::query(nfa, nfa::cmd::kIdn, buf, sizeof buf) != 0) return -1;
  platform::copy_text(nfa->idn, sizeof nfa->idn, buf);
  const std::string field = IdnModelField(buf);
  // A field under three characters fails with no popup and leaves the identified flag unchanged.
  if (field.size() < 3) return -1;
  const char hi = field[field.size() - 3], lo = field[field.size() - 2];
  const bool digits = hi >= '0' && hi <= '9' && lo >= '0' && lo <= '9';
  const int number = digits ? (hi - '0') * 10 + (lo - '0') : -1;
  FormatInto(model_string, std::string{hi, lo});
  DebugPrintf("Raw IDN? string = '%s'\n", buf);
  DebugPrintf("HPESA-E spectrum analyzer model is %s\n", field.c_str());
  DebugPrintf("stype = %d\n", number);
  const nfa::ModelRow* m = nfa::find_model(f, number);
  if (!m) {
    // Unlike identify_by_digit, the range (fmin, fmax) is kept; only the identified flag is
    // cleared.
    nfa->identified = 0;
    return ErrorPopup(f.model_title, f.failure_text);
  }
  set_limits(nfa, f, *m);
  return 0;
}

// A spectrum analyzer measures noise figure in its "NFIGURE" mode only.
int noise_figure_mode(const NFAInstrument* nfa) {
  char reply[300];
  // When the mode reply starts with the noise-figure reply, nothing is sent; otherwise the switch
  // command is written and its result returned.
  if (nfa::query(nfa, nfa::cmd::kInstQuery, reply, sizeof reply) != 0) return -1;
  if (std::strncmp(reply, nfa::cmd::kNfigureReply, std::strlen(nfa::cmd::kNfigureReply)) == 0) return 0;
  return nfa::write(nfa, nfa::cmd::kInstNfigure, 2.5);
}

}  // namespace

int GetNFAHandle(NFAInstrument* nfa) {
  SetFuncName("GetNFAHandle:");
  // The family is checked before opening, and the bus type is set to GPIB whatever it held; only
  // -1 from OpenVisaInstr counts as a failure.
  if (!nfa::find_family(nfa->type)) return UnknownModel(UnknownModelForm::label_address, func_name, nfa->address);
  nfa->ioType = IO_TYPE_GPIB;
  return OpenVisaInstr(nfa->ioType, nfa->address, nfa->usbSerial, nfa->usbManufacturerId, nfa->usbModelCode,
                       &nfa->comPort, &nfa->handle) == -1
             ? -1
             : 0;
}

int CloseNFAHandle(NFAInstrument* nfa) {
  SetFuncName("CloseNFAHandle:");
  if (!nfa::find_family(nfa->type)) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  // viClose's result is not checked: a known family always returns 0.
  viClose(nfa->handle);
  return 0;
}

int GetNFAInfo(NFAInstrument* nfa, int loadEnr) {
  // With the bus off, nothing is identified and 0 comes back at once.
  if (!gGpib) return 0;
  SetFuncName("GetNFAInfo:");
  const Family* f = nfa::find_family(nfa->type);
  if (!f) return UnknownModel(UnknownModelForm::model_update, "GetNFASourceInfo");
  // The order matters: identification sets the range and model digit, then the noise-figure mode
  // when the family needs it, then the ENR table only when loadEnr is nonzero; any nonzero step
  // gives -1.
  const int id = f->rule == nfa::IdnRule::family_digit ? identify_by_digit(nfa, *f) : identify_by_number(nfa, *f);
  if (id != 0) return -1;
  if (f->nf_mode && noise_figure_mode(nfa) != 0) return -1;
  if (loadEnr && find_enr_table(nfa, *f) != 0) return -1;
  DebugPrintf("GetNFAInfo: fmin = %f\n", nfa->fmin);
  DebugPrintf("GetNFAInfo: fmax = %f\n", nfa->fmax);
  return 0;
}

int PresetNFA(NFAInstrument* nfa) {
  SetFuncName(kPresetLabel);
  const Family* f = nfa::find_family(nfa->type);
  if (!f) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  // The family's preset commands go out in order; the first failed write stops the rest, and no
  // status check follows.
  for (const char* c : f->preset)
    if (nfa::write(nfa, c) != 0) return -1;
  return 0;
}

int ClearErrorNFA(NFAInstrument* nfa) {
  SetFuncName(kPresetLabel);
  if (!nfa::find_family(nfa->type)) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  return nfa::write(nfa, nfa::cmd::kClear);
}

int CheckStatusNFA(NFAInstrument* nfa) {
  SetFuncName("CheckStatusNFA:");
  // The error query runs even with the bus off, but its reply is used only when the bus is on.
  status = GpibQuery(nfa->handle, func_name, nfa::cmd::kError, error_string, sizeof error_string);
  if (status < 0) return -1;
  if (!gGpib) return 0;
  std::string reply = nfa::reply_text(error_string);
  const std::size_t colon = reply.find(':');
  // The reply is cut at its first colon before the number is read, e.g. "-222,Data out of range:
  // x" becomes "-222,Data out of range" and returns -222 after the popup; "+0,No error" returns 0.
  if (colon != std::string::npos) reply.resize(colon);
  const std::optional<int> number = nfa::leading_int(reply);
  if (number && *number == 0) return 0;
  ErrorPopup("Error", StrPrintfC("%s %s\n", func_name, reply.c_str()));
  // A reply without an error number is a failure of its own.
  return number ? *number : -1;
}
