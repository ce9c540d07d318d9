// The BERT: handle, identification and signal set-up.
#include <string>

#include "bert.h"
#include "fgen_steps.h"
#include "fgen_tables.h"
#include "scpi_opc.h"
#include "userint.h"
#include "visa.h"

// Only the code the BERT table holds gets a handle; any other, 0 included, ends in an UnknownModel
// popup with the address, and status is cleared first.
int GetBertHandle(BertInstrument* bert) {
  SetFuncName("GetBertHandle:");
  status = 0;
  if (!fgen::find_bert(bert->type)) return UnknownModel(UnknownModelForm::label_address, func_name, bert->address);
  bert->ioType = IO_TYPE_GPIB;
  return OpenInstrument(bert) < 0 ? -1 : 0;
}

int CloseBertHandle(BertInstrument* bert) {
  SetFuncName("CloseBertHandle:");
  if (!fgen::find_bert(bert->type)) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  viClose(bert->handle);
  return 0;
}

// With gGpib 0 this returns before the type is checked; fmax is set only when the reply's model
// field starts with the table's five-character model.
int GetBertInfo(BertInstrument* bert) {
  SetFuncName("GetBertInfo:");
  if (!gGpib) return 0;
  const fgen::Bert* b = fgen::find_bert(bert->type);
  if (!b) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  std::string model;
  if (fgen::identify(bert->handle, bert->idn, sizeof bert->idn, &model) != 0) return -1;
  if (model.size() >= 5 && model.compare(0, 5, b->model) == 0) {
    bert->fmax = b->fmax;
    return 0;
  }
  return ErrorPopup("GetFgenInfo '*IDN?' Query Error", b->idn_text);
}

// Unlike the handle operations, type 0 returns 0 here.
int SetUpBertSignal(BertInstrument* bert, double offset1, double amplitude1, double offset2, double amplitude2,
                    double rateMhz) {
  SetFuncName("SetUpBertSignal:");
  if (!gGpib || bert->type == 0) return 0;
  const fgen::Bert* b = fgen::find_bert(bert->type);
  if (!b) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  // Ordered as the table's value indexes, so the step with index 4 takes rateMhz: 12.5 goes out as
  // "12.500000E+6".
  const double values[] = {offset1, amplitude1, offset2, amplitude2, rateMhz};
  for (const fgen::BertStep& s : b->signal)
    if (GpibWrite(bert->handle, func_name, StrPrintfC(s.fmt, values[s.value]).c_str()) != 0) return -1;
  return ScpiOpComplete(bert->handle);
}
