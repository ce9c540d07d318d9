// Network-analyzer handles, close, identification and the raw transfers.
#include <cstring>
#include <string>
#include <vector>

#include "instrument_steps.h"
#include "vna.h"
#include "vna_steps.h"
#include "vna_tables.h"

using vna::Family;

namespace {

// The character after the prefix as a one-character number: a character that is not a digit
// (or none) counts as 0.
int digit_after(const std::string& field, std::size_t at) {
  // For field "ABC5" and a prefix of length 3 this gives 5, while "ABC" or "ABCx" gives 0, so a
  // row asking for digit 0 matches those too.
  if (at >= field.size()) return 0;
  const char c = field[at];
  return c >= '0' && c <= '9' ? c - '0' : 0;
}

// flag 1 marks a range taken from a table row, and 0 one that was not.
void set_range(VnaInstrument* vna, double fmax, double fmin, int flag) {
  vna->fmax = fmax;
  vna->fmin = fmin;
  vna->flag = flag;
}

// Range rows are tried in order and the first prefix match wins; a row with a negative digit skips
// the digit test. A model under sub_prefix gets a zero range and a popup. Any other reply gets the
// family popup, keeps the old range only when keep_range is set, and returns -1.
int identify_idn(VnaInstrument* vna, const vna::Ident& id) {
  if (QueryIdn(vna->handle, func_name) != 0) return -1;
  FormatInto(vna->idn, buf);
  const std::string field = bus::trimmed(IdnModelField(buf));
  DebugPrintf("GetVnaInfo: model = '%s'\n", field.c_str());
  for (const vna::RangeRow& r : id.ranges) {
    const std::size_t n = std::strlen(r.prefix);
    if (field.compare(0, n, r.prefix) != 0) continue;
    if (r.digit >= 0 && digit_after(field, n) != r.digit) continue;
    set_range(vna, r.fmax, r.fmin, 1);
    return 0;
  }
  if (id.sub_prefix && field.rfind(id.sub_prefix, 0) == 0) {
    set_range(vna, 0.0, 0.0, 0);
    return ErrorPopup("Error", StrPrintfC(id.sub_text, func_name));
  }
  const std::string family = id.family;
  ErrorPopup((family + " 'IDN?' Query Error").c_str(),
             family + " did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
                      "v_max, and imax of this instrument.\n");
  if (!id.keep_range) {
    vna->fmax = id.miss_fmax;
    vna->fmin = id.miss_fmin;
    vna->flag = 0;
  }
  return -1;
}

}  // namespace

// Opens the handle, then identifies; each failure returns what ErrorPopup returns.
int InitVna(VnaInstrument* vna) {
  if (GetVnaHandle(vna) < 0) return ErrorPopup("Error", "InitVna: Could not get handle to Network Analyzer.\n");
  if (GetVnaInfo(vna) < 0)
    return ErrorPopup("Error",
                      StrPrintfC("InitVna: Error trying to identify Network Analyzer at address %d\n", vna->address));
  return 0;
}

// kNoAnalyzer succeeds without opening anything, and the length order is set up only when gGpib is
// on.
int GetVnaHandle(VnaInstrument* vna) {
  status = 0;
  SetFuncName("GetVnaHandle:");
  if (vna->type == vna::kNoAnalyzer) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || !f->openable) return UnknownModel(UnknownModelForm::label_address, func_name, vna->address);
  vna->ioType = IO_TYPE_GPIB;
  if (OpenInstrument(vna) != 0) return -1;
  if (gGpib) vna::ExpectLengthOrder(vna);
  return 0;
}

int CloseVnaHandle(VnaInstrument* vna) {
  status = 0;
  SetFuncName("CloseVnaHandle:");
  if (vna->type == vna::kNoAnalyzer) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || !f->openable) return UnknownModel(UnknownModelForm::instrument, "CloseVnaHandle");
  viClose(vna->handle);
  return 0;
}

// Families not identified by IDN? get their fixed identity text, are sent their init string and
// take the first range row.
int GetVnaInfo(VnaInstrument* vna) {
  status = 0;
  if (!gGpib) return 0;
  SetFuncName("GetVnaInfo:");
  if (vna->type == vna::kNoAnalyzer) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || f->ident.ranges.empty()) return vna::CannotTalk();
  const vna::Ident& id = f->ident;
  if (id.how == vna::Identify::idn) return identify_idn(vna, id);
  FormatInto(vna->idn, id.fixed_idn);
  Wrtana(vna->handle, id.init);
  set_range(vna, id.ranges[0].fmax, id.ranges[0].fmin, 1);
  return 0;
}

// A null text is sent as an empty write. The return is 0 or -1, not the byte count.
int Wrtana(ViSession handle, const char* text) {
  const char* t = text ? text : "";
  int count = 0;
  return GpibWriteBinChar(handle, func_name, t, static_cast<int>(std::strlen(t)), &count) != 0 ? -1 : 0;
}

// The buffer must hold count + 1 bytes, since a NUL goes after the n bytes read and n may equal
// count.
int Rdana(ViSession handle, char* buffer, int count) {
  if (!buffer || count < 0) return -1;
  // Read apart from the caller's buffer, which a failed read leaves as it was.
  char small[256];
  std::vector<char> big;
  char* got = small;
  if (count > static_cast<int>(sizeof small)) {
    big.resize(static_cast<std::size_t>(count));
    got = big.data();
  }
  int n = 0;
  if (GpibReadBinChar(handle, func_name, got, count, &n) != 0) return -1;
  if (n < 0 || n > count) return -1;
  std::memcpy(buffer, got, static_cast<std::size_t>(n));
  buffer[n] = '\0';
  return n;
}
