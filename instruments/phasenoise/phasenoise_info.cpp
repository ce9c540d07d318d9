// Phase-noise handles, close and identification.
#include <cstring>
#include <string>

#include "instrument_steps.h"
#include "phasenoise.h"
#include "phasenoise_steps.h"
#include "userint.h"
#include "utility.h"

using phasenoise::Family;
using phasenoise::Ident;
using phasenoise::IdentRule;

namespace {

// Gives the family only when its handles flag is set, so a known type whose family does not handle
// sessions is treated like an unknown type by the handle and info functions.
const Family* handled_family(int type) {
  const Family* f = phasenoise::find_family(type);
  return f && f->handles ? f : nullptr;
}

// Opens one VISA session at the given address with the instrument's I/O settings, and returns
// OpenVisaInstr's status, where nonzero means failure to the callers here. The COM port is passed
// by address, so the open may change it.
int open_box(PhaseNoiseInstrument* pn, int address, ViSession* session) {
  return OpenVisaInstr(pn->ioType, address, pn->usbSerial, pn->usbManufacturerId, pn->usbModelCode, &pn->comPort,
                       session);
}

// The model number of a model field: its third-last and second-last characters as digits;
// -1 when they are no digits.
int model_number(const std::string& field) {
  // The caller must guarantee at least three characters, since n - 3 is indexed unchecked; both
  // callers test field.size() < 3 first. A field ending in "52B" gives '5' and '2', so 52.
  const std::size_t n = field.size();
  char a = field[n - 3], b = field[n - 2];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

// Linear search in table order: the first model with the number wins, so a later duplicate is
// never used. Null sends the caller to the rule's model-error popup.
const phasenoise::ModelLimit* find_model(const IdentRule& r, int number) {
  for (const auto& m : r.models)
    if (m.number == number) return &m;
  return nullptr;
}

// Returns whatever ErrorPopup returns, so each identify path that refuses passes that value up
// unchanged.
int popup(const phasenoise::Popup& p) { return ErrorPopup(p.title, p.text); }

// Reads the identity, requires the rule's prefix at the start of the model field, and takes fmax
// from the model entry and fmin from the rule. It never touches identified. It sends a reset only
// after everything matched, and only when the rule asks for one.
int identify_e5052(PhaseNoiseInstrument* pn, const IdentRule& r) {
  if (r.handle_trace) DebugPrintf(r.handle_trace, static_cast<int>(pn->handle));
  if (QueryIdn(pn->handle, func_name) != 0) return -1;
  const std::string field = model_string;
  if (field.size() < 3) return -1;
  // Computed before the prefix test but used only after it passes. A -1 here means the two
  // characters were not digits, and it matches no model unless the table lists -1.
  const int number = model_number(field);
  if (field.rfind(r.prefix, 0) != 0) return popup(r.prefix_error);
  DebugPrintf(r.model_trace, model_string);
  DebugPrintf("stype = %d\n", number);
  const phasenoise::ModelLimit* m = find_model(r, number);
  if (!m) return popup(r.model_error);
  pn->fmin = r.fmin;
  pn->fmax = m->fmax;
  // The down-converter is the caller's to say: it stays as set.
  if (r.reset_after && GpibWrite(pn->handle, func_name, "*RST") != 0) return -1;
  return 0;
}

// Unlike the E5052 path, this keeps the identity text in idn, has no prefix test, and tracks
// identified. It then reads the analyzer's current mode and selects the rule's mode only when the
// reply differs, waiting mode_wait_s for the switch.
int identify_e444x(PhaseNoiseInstrument* pn, const IdentRule& r) {
  if (QueryIdn(pn->handle, func_name) != 0) {
    pn->identified = 0;
    return -1;
  }
  FormatInto(pn->idn, bus::trimmed(buf));
  const std::string field = model_string;
  if (field.size() < 3) {
    pn->identified = 0;
    return -1;
  }
  const int number = model_number(field);
  DebugPrintf(r.model_trace, model_string);
  DebugPrintf("stype = %d\n", number);
  pn->fmin = r.fmin;
  // Set before the model lookup and cleared again when the lookup fails. A bus failure in the mode
  // query below returns -1 with identified left at 1 and both limits already set.
  pn->identified = 1;
  const phasenoise::ModelLimit* m = find_model(r, number);
  if (!m) {
    pn->identified = 0;
    return popup(r.model_error);
  }
  pn->fmax = m->fmax;
  char reply[300];
  if (GpibQuery(pn->handle, func_name, r.mode_query, reply, sizeof reply) != 0) return -1;
  // The whole reply as read, padding and terminator included, must be the mode's name.
  if (std::strcmp(reply, r.mode) != 0) {
    if (GpibWrite(pn->handle, func_name, r.mode_select) != 0) return -1;
    Delay(r.mode_wait_s);
  }
  return 0;
}

// Checks only the prefix; both frequency limits come from the rule, with no model number involved.
int identify_sr785(PhaseNoiseInstrument* pn, const IdentRule& r) {
  if (r.handle_trace) DebugPrintf(r.handle_trace, static_cast<int>(pn->handle));
  if (QueryIdn(pn->handle, func_name) != 0) return -1;
  if (std::string(model_string).rfind(r.prefix, 0) != 0) return popup(r.prefix_error);
  pn->fmin = r.fmin;
  pn->fmax = r.fmax;
  return 0;
}

// Checks the main box and then the second, in that order: each gets a reset, the rule's wait and
// an identity query. Its trimmed model field must equal that box's expected name. A mismatch
// zeroes both limits, clears identified and shows that box's error. A bus failure returns -1 and
// leaves the fields as they were.
int identify_pair(PhaseNoiseInstrument* pn, const IdentRule& r) {
  // handle2 is meaningful only when GetPhaseNoiseHandle opened it, which it does for two-box
  // families.
  const ViSession sessions[2] = {pn->handle, pn->handle2};
  for (int box = 0; box < 2; ++box) {
    if (GpibWrite(sessions[box], func_name, "*RST") != 0) return -1;
    Delay(r.reset_wait_s);
    if (QueryIdn(sessions[box], func_name) != 0) return -1;
    if (bus::trimmed(model_string) != r.boxes[static_cast<std::size_t>(box)]) {
      pn->fmax = pn->fmin = 0.0;
      pn->identified = 0;
      return popup(r.box_errors[static_cast<std::size_t>(box)]);
    }
  }
  pn->fmax = r.fmax;
  pn->fmin = r.fmin;
  pn->identified = 1;
  return 0;
}

}  // namespace

// Sessions must be opened before identification, because every identify path queries through
// pn->handle.
int InitPhaseNoise(PhaseNoiseInstrument* pn) {
  if (GetPhaseNoiseHandle(pn) < 0)
    return ErrorPopup("Error", "InitPhaseNoisetype: Could not get handle to Phase Noise system.\n");
  if (GetPhaseNoiseInfo(pn) < 0)
    return ErrorPopup("Error", "InitPhaseNoisetype: Error trying to identify Phase Noise system.\n");
  return 0;
}

// Type 0 means no instrument: it succeeds without opening anything. The I/O type is forced to GPIB
// before opening. If the second box fails to open, the first session stays open.
int GetPhaseNoiseHandle(PhaseNoiseInstrument* pn) {
  SetFuncName("GetPhaseNoiseHandle:");
  status = 0;
  if (pn->type == 0) return 0;
  const Family* f = handled_family(pn->type);
  if (!f) return UnknownModel(UnknownModelForm::label_address, func_name, pn->address);
  pn->ioType = IO_TYPE_GPIB;
  if (open_box(pn, pn->address, &pn->handle) != 0) return -1;
  if (f->two_boxes && open_box(pn, pn->address2, &pn->handle2) != 0) return -1;
  return 0;
}

// The close results are not checked. identified is cleared only for two-box families.
int ClosePhaseNoiseHandle(PhaseNoiseInstrument* pn) {
  status = 0;
  if (pn->type == 0) return 0;
  const Family* f = handled_family(pn->type);
  if (!f) return UnknownModel(UnknownModelForm::instrument, "ClosePhaseNoiseHandle");
  viClose(pn->handle);
  if (f->two_boxes) {
    viClose(pn->handle2);
    pn->identified = 0;
  }
  return 0;
}

// Without a bus it reports success and leaves the instrument's fields untouched. The family must
// have an identification rule, and the rule's method picks the path. A method outside the four
// cases gives -1.
int GetPhaseNoiseInfo(PhaseNoiseInstrument* pn) {
  if (!gGpib) return 0;
  SetFuncName("GetPhaseNoiseInfo:");
  status = 0;
  if (pn->type == 0) return 0;
  const Family* f = handled_family(pn->type);
  if (!f || !f->ident) return UnknownModel(UnknownModelForm::label_colon_instrument, func_name);
  const IdentRule& r = *f->ident;
  switch (r.method) {
    case Ident::e5052: return identify_e5052(pn, r);
    case Ident::e444x: return identify_e444x(pn, r);
    case Ident::sr785: return identify_sr785(pn, r);
    case Ident::nts_pair: return identify_pair(pn, r);
  }
  return -1;
}
