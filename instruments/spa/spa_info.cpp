// Spectrum-analyzer handles, close and identification.
#include <cstdio>
#include <cstring>
#include <string>

#include "spa.h"
#include "spa_steps.h"
#include "spa_tables.h"
#include "text.h"
#include "userint.h"
#include "utility.h"

using spa::Family;
using spa::Ident;

char cBufferInfo[10];
long lNumberBytes = 0;
int iSize = 0;
char cResult[5000];
int dTraceArray[401];

namespace {

constexpr double kMaxInputDbm = 30.0;

const spa::ModelRow* model_row(const Ident& id, int number) {
  for (const spa::ModelRow& r : id.models)
    if (r.number == number) return &r;
  return nullptr;
}

// The model number of an "*IDN?" model field: its third- and second-last characters as a
// decimal number (0 where they are not digits, as atoi reads them).
int idn_number(const std::string& model) {
  return spa::leading_int(model.substr(model.size() - 3, 2).c_str());
}

// "*IDN?" families: the model row, or -1 (after the family's popup where it has one).
int identify_idn(const SPAInstrument* spa, const Family& f, const spa::ModelRow** row) {
  const Ident& id = f.ident;
  DebugPrintf(id.handle_trace, spa->handle);
  // An old model text must not answer for a reply without a model field: cleared first.
  model_string[0] = '\0';
  if (QueryIdn(spa->handle, func_name) != 0) return -1;
  const std::string model = model_string;
  if (model.size() < 3) {
    // No model field at all is a reply the family does not give: its popup.
    if (model.empty()) return id.prefix ? ErrorPopup(id.prefix_title, id.prefix_text) : ErrorPopup(id.row_title, id.row_text);
    return -1;
  }
  if (id.prefix && model.rfind(id.prefix, 0) != 0) return ErrorPopup(id.prefix_title, id.prefix_text);
  const int number = idn_number(model);
  DebugPrintf(id.model_trace, model.c_str());
  DebugPrintf("stype = %d\n", number);
  *row = model_row(id, number);
  if (!*row) return ErrorPopup(id.row_title, id.row_text);
  return 0;
}

// "ID?" families: the sixth character of the reply selects the row.
int identify_id(const SPAInstrument* spa, const Family& f, const spa::ModelRow** row) {
  if (GpibQuery(spa->handle, func_name, "ID?", buf, sizeof buf) != 0) return -1;
  DebugPrintf("Raw ID? string = '%s'\n", platform::text::trim(buf).c_str());
  const char c = buf[5];
  *row = model_row(f.ident, static_cast<unsigned char>(c));
  if (!*row) return ErrorPopup(f.ident.row_title, f.ident.row_text);
  return 0;
}

// What a family does after its model row was taken.
int after_row(SPAInstrument* spa, const Ident& id) {
  if (id.select_sa_wait_s > 0.0) {
    char reply[300];
    const bool read = GpibQuery(spa->handle, func_name, ":INST?", reply, sizeof reply) == 0;
    if (!read && id.select_query_checked) return -1;
    // A reply that was not read says no mode: the analyzer is switched to be sure.
    if (!read || std::strncmp(reply, "SA", 2) != 0) {
      if (spa::write(spa, ":INST:SEL SA") != 0) return -1;
      Delay(id.select_sa_wait_s);
    }
  }
  if (id.probe_fmax) {
    if (spa::write(spa, "FREQ:STOP 100GHz") != 0) return -1;
    char reply[300];
    if (GpibQuery(spa->handle, func_name, "FREQ:STOP?", reply, sizeof reply) != 0) return -1;
    // A reply without a number keeps the table's value.
    if (auto hz = platform::text::leading_number(reply); hz && *hz > 0.0) spa->fmax = *hz / 1000000.0;
  }
  if (spa->fmax < id.reset_below_mhz && spa::write(spa, "*RST") != 0) return -1;
  if (id.cal_auto_off && spa::write(spa, "CAL:AUTO OFF") != 0) return -1;
  return 0;
}

}  // namespace

int InitSPA(SPAInstrument* spa) {
  if (GetSPAHandle(spa) < 0) return ErrorPopup("Error", "InitSPA: Could not get handle to Spectrum Analyzer.\n");
  if (GetSPAInfo(spa) < 0) return ErrorPopup("Error", "InitSPA: Error trying to identify Spectrum Analyzer.\n");
  return 0;
}

int GetSPAHandle(SPAInstrument* spa) {
  SetFuncName("GetSPAHandle:");
  status = 0;
  DebugPrintf("GetSPAHandle: instrument type = %d address = %d\n", spa->type, spa->address);
  if (!gGpib) return 0;
  if (spa->type == spa::kNone) return 0;
  if (!spa::known_family(spa)) return spa::refuse_popup(spa::cannot_talk("GetSPAHandle"));
  spa->ioType = IO_TYPE_GPIB;
  return OpenInstrument(spa) == -1 ? -1 : 0;
}

int GetSPAInfo(SPAInstrument* spa) {
  if (!gGpib) return 0;
  SetFuncName("GetSPAInfo:");
  status = 0;
  if (spa->type == spa::kNone) return 0;
  const Family* f = spa::known_family(spa);
  if (!f) return spa::refuse_popup(spa::cannot_talk("GetSPAInfo"));
  const spa::ModelRow* row = nullptr;
  int st = f->ident.how == spa::Identify::id ? identify_id(spa, *f, &row) : identify_idn(spa, *f, &row);
  if (st != 0) return -1;
  spa->fmin = row->fmin;
  spa->fmax = row->fmax;
  spa->maxInput = kMaxInputDbm;
  if (after_row(spa, f->ident) != 0) return -1;
  DebugPrintf("GetSPAInfo: fmin = %f\n", spa->fmin);
  DebugPrintf("GetSPAInfo: fmax = %f\n", spa->fmax);
  return 0;
}

int CloseSPAHandle(SPAInstrument* spa) {
  status = 0;
  if (!gGpib) return 0;
  if (spa->type == spa::kNone) return 0;
  const Family* f = spa::known_family(spa);
  if (!f) {
    SetFuncName("CloseSPAHandle:");
    return spa::refuse_popup(spa::cannot_talk("CloseSPAHandle"));
  }
  // The parting command goes with the label of the last operation, as it always has.
  if (f->close && GpibWrite(spa->handle, func_name, f->close) != 0) return -1;
  viClose(spa->handle);
  return 0;
}
