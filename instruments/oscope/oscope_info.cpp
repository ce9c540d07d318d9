// Oscilloscope handles, identification and the steps the operations share.
#include <cstring>
#include <optional>

#include "genutil_text.h"
#include "instrument_steps.h"
#include "oscope_steps.h"
#include "text.h"
#include "userint.h"
#include "utility.h"
#include "visa.h"

namespace oscope {

// Sets the label first so that a popup raised below already carries this operation's name. A null
// return ends the caller at once with *result: 0 for a type 0 record that the rule does not
// refuse, 0 for an unfound family whose rule has no refusal name, otherwise UnknownModel's answer.
// Type 0 under a refusing rule goes through find_family like any other code.
const Family* begin(const OscopeInstrument* scope, Operation op, int* result, bool set_label) {
  const OperationRule& r = rule(op);
  if (set_label) SetFuncName(r.label);
  *result = 0;
  if (scope->type == 0 && !r.refuses_type0) return nullptr;
  const Family* f = find_family(scope->type);
  // A rule with a null refusal leaves *result at 0, so the caller ends quietly as if it had
  // succeeded.
  if (!f && r.refusal) *result = UnknownModel(UnknownModelForm::model_update, r.refusal);
  return f;
}

int write(const OscopeInstrument* scope, const char* caller, const std::string& command) {
  // Any nonzero answer from GpibWrite becomes -1; the bus layer has already reported it.
  return GpibWrite(scope->handle, caller, command.c_str()) != 0 ? -1 : 0;
}

int query_number(const OscopeInstrument* scope, const char* caller, const std::string& command, double* value) {
  char reply[300];
  if (GpibQuery(scope->handle, caller, command.c_str(), reply, sizeof reply) != 0) return -1;
  // With the bus off, GpibQuery succeeds without filling reply, so it must not be parsed.
  if (!gGpib) return 0;  // nothing was read: the value stays as it was
  std::optional<double> v = platform::text::leading_number(reply);
  if (!v) {
    DebugPrintf("%s no number in the reply '%s'\n", caller, platform::text::trim(reply).c_str());
    return -1;
  }
  *value = *v;
  return 0;
}

bool text_ok(const char* label, const char* text) {
  // A null text fails as well. Only ';' is passed as extra forbidden text, so commas stay allowed.
  if (text && bus::sendable(text, ";")) return true;
  ErrorPopup("Error", StrPrintfC("%s A text sent to the instrument must not hold ';' or control characters.\n", label));
  return false;
}

int bad_index(const char* label, const char* what, int index) {
  return ErrorPopup("Error", StrPrintfC("%s Unknown %s - '%i'.\n", label, what, index));
}

}  // namespace oscope

int InitOscopeType(OscopeInstrument* scope) {
  // Needs this order: the identification query in GetOscopeInfo goes through the handle opened
  // here.
  if (GetOscopeHandle(scope) < 0) return ErrorPopup("Error", "InitOscopeType: Could not get handle to Oscilloscope.\n");
  if (GetOscopeInfo(scope) < 0) return ErrorPopup("Error", "InitOscopeType: Error trying to identify Oscilloscope.\n");
  return 0;
}

int GetOscopeHandle(OscopeInstrument* scope) {
  SetFuncName("GetOscopeHandle:");
  // Clears the shared status before any step can set it.
  status = 0;
  // Type 0 means no oscilloscope is configured, so nothing is opened and the call succeeds.
  if (scope->type == 0) return 0;
  if (!oscope::find_family(scope->type))
    return UnknownModel(UnknownModelForm::label_address, func_name, scope->address);
  // The connection is always set to GPIB before OpenInstrument runs.
  scope->ioType = IO_TYPE_GPIB;
  return OpenInstrument(scope) < 0 ? -1 : 0;
}

int CloseOscopeHandle(OscopeInstrument* scope) {
  SetFuncName("CloseOscopeHandle:");
  if (scope->type == 0) return 0;
  if (!oscope::find_family(scope->type)) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  viClose(scope->handle);
  return 0;
}

int GetOscopeInfo(OscopeInstrument* scope) {
  SetFuncName("GetOscopeInfo:");
  // With the bus off nothing can be queried, so the record is left unidentified and the call
  // succeeds.
  if (!gGpib) return 0;
  if (scope->type == 0) return 0;
  const oscope::Family* f = oscope::find_family(scope->type);
  if (!f) return UnknownModel(UnknownModelForm::model_update, "GetOscopeSourceInfo");
  char reply[300];
  if (GpibQuery(scope->handle, func_name, "*IDN?", reply, sizeof reply) != 0) return -1;
  // Keeps the whole raw reply in the record, cut to the size of idn.
  platform::copy_text(scope->idn, sizeof scope->idn, reply);
  std::string model = IdnModelField(reply);
  // The added terminator lets trimws trim in place; copying through c_str then keeps only the
  // trimmed text.
  model.push_back('\0');
  trimws(model.data());
  // Keeps only as many characters as the family's prefix. Example: trimmed field "86100C" with
  // prefix "861" keeps "861", which then matches.
  FormatInto(model_string, std::string(model.c_str()).substr(0, std::strlen(f->model_prefix)));
  DebugPrintf("Raw IDN? string = '%s'\n", reply);
  DebugPrintf("Oscilloscope model is %s.\n\n", model.c_str());
  if (std::strcmp(model_string, f->model_prefix) == 0) return 0;
  return ErrorPopup("Oscillscope 'IDN?' Query Error",
                    std::string(f->idn_text) + " did not respond with an expected reply\nto the IDN? query.\n");
}
