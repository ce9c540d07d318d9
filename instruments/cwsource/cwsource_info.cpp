// CW-source handles, close and identification.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "cwsource.h"
#include "cwsource_steps.h"
#include "cwsource_tables.h"
#include "instrument_steps.h"
#include "text.h"
#include "userint.h"
#include "utility.h"

using cwsource::Check;
using cwsource::Family;
using cwsource::IdnRule;
using cwsource::kNoSource;
using cwsource::SubModel;

namespace {

// Appended to the rule's text for both identification errors, the family mismatch and the unknown
// sub-model.
constexpr char kReplyTail[] =
    " did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
    "fmin,fmax,pmin,pmax of this instrument.\n";

// The caller returns ErrorPopup's result unchanged as GetCWSourceInfo's result.
int idn_error(const char* title, const char* text) {
  return ErrorPopup((std::string(title)).c_str(), std::string(text) + kReplyTail);
}

// The characters [pos, pos + len) of the field as a decimal number; nothing when they are not
// all digits or lie outside the field.
std::optional<int> digits_at(const std::string& s, long pos, long len) {
  // The bounds check keeps every index inside the string. For example, s "E8257D" with pos 1 and
  // len 2 reads '8' then '2', giving v 8 then 82.
  if (pos < 0 || len <= 0 || pos + len > static_cast<long>(s.size())) return std::nullopt;
  int v = 0;
  for (long k = pos; k < pos + len; ++k) {
    char c = s[static_cast<std::size_t>(k)];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Where the family's sub-model lies in the model field: the sub-model and the field's last
// character, or nothing for a field that is not the family's (too short, wrong digits), which
// `family_ok` tells apart from an unknown sub-model.
struct Parsed {
  bool family_ok = false;
  std::optional<int> sub;
  char last = 0;
  std::string digits;  // for the trace
};

// The field is taken by value, so the alias substitution and the 8647A rewrite never reach the
// caller's string.
Parsed parse_model(const IdnRule& f, std::string field) {
  Parsed p;
  // A field starting with the rule's alias_prefix is replaced whole by the rule's alias before any
  // check.
  if (f.alias_prefix && field.rfind(f.alias_prefix, 0) == 0) field = f.alias;
  // L is taken before the 8647A rewrite. That rewrite swaps five characters for five, so L stays
  // correct.
  const long L = static_cast<long>(field.size());
  switch (f.check) {
    case Check::hp8648: {
      if (auto at = field.find("8647A"); at != std::string::npos) field.replace(at, 5, "8648C");
      // A leading "HP" is skipped. For example, "HP8647A" becomes "HP8648C": from is 2, L is 7 and
      // meets from + 5, digits are "8648", and last is 'C'.
      const long from = field.rfind("HP", 0) == 0 ? 2 : 0;
      if (L < from + 5 || field.compare(static_cast<std::size_t>(from), 4, "8648") != 0) return p;
      p.family_ok = true;
      p.digits = field.substr(static_cast<std::size_t>(from), 4);
      p.last = field[static_cast<std::size_t>(from + 4)];
      // For this family the sub-model is the letter's character code, so the range lookup is keyed
      // by that letter.
      p.sub = static_cast<unsigned char>(p.last);
      return p;
    }
    // Each digit check compares fixed positions against the family number. A non-digit yields
    // nothing, which never equals the number, so the check fails.
    case Check::digits3: p.family_ok = digits_at(field, 0, 3) == f.number; break;
    case Check::digits12: p.family_ok = digits_at(field, 1, 2) == f.number; break;
    case Check::digits01: p.family_ok = digits_at(field, 0, 2) == f.number; break;
    case Check::prefix: p.family_ok = field.rfind(f.text, 0) == 0; break;
  }
  const long n = static_cast<long>(field.size());
  // Fields under three characters fail even when the prefix matched, because the sub-model reads
  // below need at least three.
  if (!p.family_ok || n < 3) {
    p.family_ok = false;
    return p;
  }
  p.last = field[static_cast<std::size_t>(n - 1)];
  p.digits = field.substr(0, static_cast<std::size_t>(n - 1));
  // Worked example: "E8257D" with two_before_last gives n 6, sub from positions 3 and 4 as 57, and
  // last 'D'. With none, sub is a present 0, so the range lookup still happens.
  switch (f.sub) {
    case SubModel::two_before_last:
    case SubModel::two_before_last_letter: p.sub = digits_at(field, n - 3, 2); break;
    case SubModel::before_last: p.sub = digits_at(field, n - 2, 1); break;
    case SubModel::none: p.sub = 0; break;
    case SubModel::letter: break;
  }
  return p;
}

void store(CWSourceInstrument* src, double fmin, double fmax, double pmin, double pmax) {
  src->fmin = fmin;
  src->fmax = fmax;
  src->pmin = pmin;
  src->pmax = pmax;
}

void trace_limits(const CWSourceInstrument* src) {
  DebugPrintf("GetCWSourceInfo: fmin = %f\n", src->fmin);
  DebugPrintf("GetCWSourceInfo: fmax = %f\n", src->fmax);
  DebugPrintf("GetCWSourceInfo: pmin = %f\n", src->pmin);
  DebugPrintf("GetCWSourceInfo: pmax = %f\n", src->pmax);
}

// E82xx: the source limits a setting to its own top frequency, so setting 99000 MHz and reading
// the frequency back gives it; the frequency of before is set again.
int probe_fmax(CWSourceInstrument* src) {
  // fmax is raised first so that SetCWFreq's fmin..fmax check accepts 99000. If a later step
  // fails, -1 is returned and fmax stays 100000.
  src->fmax = 100000.0;
  double saved = 0.0;
  // The present frequency is read first so it can be set back once the top has been found.
  if (QueryActualCWFreq(src, &saved) != 0) return -1;
  if (SetCWFreq(src, 99000.0) != 0) return -1;
  double top = 0.0;
  if (QueryActualCWFreq(src, &top) != 0) return -1;
  src->fmax = top;
  if (SetCWFreq(src, saved) != 0) return -1;
  return 0;
}

int identify_idn(CWSourceInstrument* src, const Family& row) {
  const IdnRule& f = row.idn;
  // The model field is read from the shared buf after QueryIdn succeeds.
  if (QueryIdn(src->handle, func_name) != 0) return -1;
  const std::string field = bus::trimmed(IdnModelField(buf));
  Parsed p = parse_model(f, field);
  // model_string gets the family digits on a match; otherwise it gets the field without its last
  // character, and an empty field stays empty.
  FormatInto(model_string, p.family_ok ? p.digits : (field.empty() ? field : field.substr(0, field.size() - 1)));
  if (f.sub == SubModel::letter)
    DebugPrintf("CW source model is %sX type = '%c'\n\n", model_string, p.family_ok ? p.last : ' ');
  else
    DebugPrintf("CW source model is type %s \n", model_string);
  if (!p.family_ok) return idn_error(f.check_title, f.check_text);
  // The range is looked up by type, sub-model and last character. A missing sub-model or an
  // unknown range gets the rule's second popup, separate from the family-mismatch popup.
  const cwsource::Range* r = p.sub ? cwsource::find_range(row.type, *p.sub, p.last) : nullptr;
  if (!r) return idn_error(f.sub_title, f.sub_text);
  store(src, r->fmin, r->fmax, r->pmin, r->pmax);
  // The probe runs only for ranges flagged for it. A probe failure returns -1 without a popup from
  // here.
  if (r->probe_fmax && probe_fmax(src) != 0) return -1;
  SetFuncName("GetCWSourceInfo:");
  trace_limits(src);
  return 0;
}

int native_field(const char* reply, cwsource::OiField at, const char* name, double* value) {
  std::string text(reply);
  // Takes width characters from column. A column past the reply's end gives an empty part, which
  // has no number, so the result is -1. A width running past the end is clipped by substr.
  std::string part = static_cast<std::size_t>(at.column) < text.size()
                         ? text.substr(static_cast<std::size_t>(at.column), static_cast<std::size_t>(at.width))
                         : std::string();
  part = bus::trimmed(part);
  DebugPrintf("%s = '%s'\n", name, part.c_str());
  const std::optional<double> v = platform::text::leading_number(part);
  if (!v) return -1;
  *value = *v;
  return 0;
}

int identify_native(CWSourceInstrument* src, const cwsource::Native& n) {
  // Commands go out in order, and the first failed send stops before the OI query.
  for (const cwsource::Command& c : n.to_native)
    if (cwsource::send(src, c) != 0) return -1;
  if (!n.to_native.empty()) DebugPrintf("change to native language\n");
  char reply[300];
  if (GpibQuery(src->handle, func_name, "OI", reply, sizeof reply) != 0) return -1;
  double fmin = 0, fmax = 0, pmin = 0, pmax = 0;
  // The || stops at the first field without a number. The popup shows the trimmed reply, and
  // nothing is stored.
  if (native_field(reply, cwsource::kOiFmin, "fmin", &fmin) != 0 ||
      native_field(reply, cwsource::kOiFmax, "fmax", &fmax) != 0 ||
      native_field(reply, cwsource::kOiPmin, "pmin", &pmin) != 0) {
    std::string r = bus::trimmed(reply);
    return ErrorPopup("Error",
                      StrPrintfC("%s no source limits in the reply to the OI query '%s'\n", func_name, r.c_str()));
  }
  // The reply's own pmax is printed only: the family's replaces it, a number or not.
  native_field(reply, cwsource::kOiPmax, "pmax", &pmax);
  // The frequency fields are scaled by 1000 into MHz; for example, fmin "0.01" and fmax "20"
  // become 10 and 20000. pmin is kept as read, and pmax comes from the family.
  store(src, fmin * 1000.0, fmax * 1000.0, pmin, n.pmax);
  trace_limits(src);
  return 0;
}

}  // namespace

// Type 0 passes both steps without opening anything. Each step's failure shows its own popup
// naming InitCWSource.
int InitCWSource(CWSourceInstrument* src) {
  if (GetCWSourceHandle(src) < 0) return ErrorPopup("Error", "InitCWSource: Could not get handle to RF Source.\n");
  if (GetCWSourceInfo(src) < 0) return ErrorPopup("Error", "InitCWSource: Error trying to identify RF Source.\n");
  return 0;
}

int GetCWSourceHandle(CWSourceInstrument* src) {
  status = 0;
  DebugPrintf("GetCWSourceHandle: instrument type = %d address = %d\n", src->type, src->address);
  // Type 0 succeeds before any family lookup or open.
  if (src->type == kNoSource) return 0;
  if (!cwsource::find_family(src->type)) {
    UnknownModel(UnknownModelForm::model_update, "GetCWSourceHandle");
    DebugPrintf("GetCWSourceHandle: inst type = %d, address = %d, handle = %d\n", src->type, src->address,
                static_cast<int>(src->handle));
    return -1;
  }
  // The record's I/O type is forced to GPIB, whatever it held, before OpenInstrument.
  src->ioType = IO_TYPE_GPIB;
  if (OpenInstrument(src) != 0) return -1;
  DebugPrintf("GetCWSourceHandle: inst type = %d, address = %d, handle = %d\n", src->type, src->address,
              static_cast<int>(src->handle));
  return 0;
}

int CloseCWSourceHandle(CWSourceInstrument* src) {
  SetFuncName("CloseCWSourceHandle:");
  if (src->type == kNoSource) return 0;
  const Family* f = cwsource::find_family(src->type);
  if (!f) return UnknownModel(UnknownModelForm::model_update, "CloseCWSourceHandle");
  // A family with a close command sends it first. If that write fails, the call returns -1 before
  // viClose.
  if (f->close && GpibWrite(src->handle, func_name, f->close) != 0) return -1;
  viClose(src->handle);
  return 0;
}

int GetCWSourceInfo(CWSourceInstrument* src) {
  // With gGpib 0, the call returns before setting the label or touching the record.
  if (!gGpib) return 0;
  SetFuncName("GetCWSourceInfo:");
  if (src->type == kNoSource) return 0;
  const Family* f = cwsource::find_family(src->type);
  // An unknown type is mapped to Identify::none, so both it and a known family that does not
  // identify reach UnknownModel.
  switch (f ? f->identify : cwsource::Identify::none) {
    case cwsource::Identify::idn: return identify_idn(src, *f);
    case cwsource::Identify::native: return identify_native(src, f->native);
    case cwsource::Identify::none: break;
  }
  return UnknownModel(UnknownModelForm::model_update, "GetCWSourceInfo");
}
