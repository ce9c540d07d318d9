// DC-supply handles, close and identification.
#include <string>

#include "dcsupply.h"
#include "dcsupply_steps.h"
#include "dcsupply_tables.h"
#include "genutil_text.h"
#include "instrument_steps.h"
#include "utility.h"

using dcsupply::Ident;
using dcsupply::IdnText;
using dcsupply::IdnTrace;

namespace {

// Shows the popup's title over the text that popup_text builds from its name, query and what.
int idn_popup(const dcsupply::IdnPopup& p) { return ErrorPopup(p.title, dcsupply::popup_text(p)); }

// The characters [pos, pos + len) of a text, positions from 1, as far as the text reaches (a
// text that stops before pos gives "").
std::string chars_at(const std::string& s, int pos, int len) {
  // Example: chars_at("MODEL 2410", 7, 2) is "24", and chars_at("245", 3, 2) is "5" because substr
  // stops at the end.
  if (pos < 1 || len < 0 || static_cast<std::size_t>(pos - 1) >= s.size()) return {};
  return s.substr(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(len));
}

// Returns the first limit whose sub matches; nullptr lets identify show the sub-model popup.
const dcsupply::Limit* find_limit(const Ident& d, int sub) {
  for (const dcsupply::Limit& l : d.limits)
    if (l.sub == sub) return &l;
  return nullptr;
}

void store(SingleChanDCInstrument* dc, const Ident& d, const dcsupply::Limit& l) {
  dc->vmax = l.vmax;
  dc->imax = l.imax;
  // A negative set_channel leaves the record's channel as it is.
  if (d.set_channel >= 0) dc->channel = d.set_channel;
}

// N67xx: the module of the record's output from the "*RDT?" reply. The reply is walked four
// times: to the next ':', then past it and the character after it; the pass of the channel
// leaves the position at its module number. -1 (no popup) for a reply with fewer than four ':'.
int module_number(SingleChanDCInstrument* dc, std::string* module) {
  char reply[300];
  if (GpibQuery(dc->handle, func_name, dcsupply::kModuleQuery, reply, sizeof reply) != 0) return -1;
  const std::string r = reply;
  std::size_t pos = 0;
  for (int pass = 1; pass <= dcsupply::kModuleChannels; ++pass) {
    std::size_t colon = r.find(':', pos);
    if (colon == std::string::npos) return -1;
    // Skips the ':' and the one character after it.
    pos = colon + 2;
    // Only the pass equal to the channel writes *module; identify checks that the channel is
    // within 1..kModuleChannels before calling. A position past the reply's end gives "".
    if (pass == dc->channel) *module = pos < r.size() ? r.substr(pos, dcsupply::kModuleDigits) : std::string();
  }
  return 0;
}

// Clears the channel and the device as the identity asks, sends its optional command and wait, and
// queries. It then reads the family and sub-model from the reply or from its model field. A
// whole_prefix match stores whole_limit and skips every other check, while a wrong family or an
// unlisted sub-model gives the identity's popup.
int identify(SingleChanDCInstrument* dc, const Ident& d) {
  if (d.zero_channel_first) dc->channel = 0;
  if (d.device_clear) viClear(dc->handle);
  if (d.before.fmt) {
    if (GpibWrite(dc->handle, func_name, d.before.fmt) != 0) return -1;
    if (d.before.wait_s > 0.0) Delay(d.before.wait_s);
  }
  if (GpibQuery(dc->handle, func_name, d.query, buf, sizeof buf) != 0) return -1;
  // Copied before trimming, so idn keeps the reply exactly as received.
  if (d.copy_idn) platform::copy_text(dc->idn, sizeof dc->idn, buf);
  if (d.trim_reply) trimws(buf);

  std::string text = buf;
  if (d.text != IdnText::reply) text = IdnModelField(buf);
  if (d.text == IdnText::model_field_trimmed) text = bus::trimmed(text);

  // A field that stops before the sub-model's positions reads sub-model 0 ("MODEL 24": a 2400).
  const std::string family = chars_at(text, d.family_pos, d.family_len);
  std::string sub = d.sub_pos == 0 ? std::string() : chars_at(text, d.sub_pos, d.sub_len);
  bool whole = d.whole_prefix && text.rfind(d.whole_prefix, 0) == 0;
  bool family_ok = family == d.family;
  // trace_family_len widens the family shown in the trace, for example to four characters for the
  // 6633.
  const std::string shown = d.trace_family_len > 0 ? chars_at(text, 1, d.trace_family_len) : family;
  FormatInto(model_string, shown);
  if (d.raw_trace) DebugPrintf(d.raw_trace, buf);
  if (d.trace == IdnTrace::model_type) DebugPrintf("CW source model is %s type = '%s'\n\n", model_string, sub.c_str());
  if (d.trace == IdnTrace::series_model)
    DebugPrintf("CW source series is %s model = '%s'\n\n", model_string, sub.c_str());

  if (whole) {
    store(dc, d, d.whole_limit);
    return 0;
  }
  if (!family_ok) return idn_popup(d.family_error);
  // With no sub-model position, the sub-model is the module number of the selected output, so the
  // channel must name one of the kModuleChannels outputs.
  if (d.sub_pos == 0) {
    if (dc->channel < 1 || dc->channel > dcsupply::kModuleChannels)
      return ErrorPopup(dcsupply::kChannelErrorTitle, dcsupply::kChannelErrorText);
    if (module_number(dc, &sub) != 0) return -1;
  }
  // Example: sub "10" finds limit 10, and a sub with no leading digits looks up 0.
  const dcsupply::Limit* l = find_limit(d, dcsupply::leading_digits(sub));
  if (!l) return idn_popup(d.sub_error);
  store(dc, d, *l);
  return 0;
}

}  // namespace

// Gets the handle and then identifies the supply; a negative result from either gives an error
// popup and returns its result.
int InitSingleChanDC(SingleChanDCInstrument* dc) {
  if (GetSingleChanDCHandle(dc) < 0) return ErrorPopup("Error", "InitHardware: Could not get handle to DC supply\n");
  if (GetSingleChanDCInfo(dc) < 0)
    return ErrorPopup("Error",
                      StrPrintfC("InitHardware: Error trying to identify DC supply at address %d\n", dc->address));
  return 0;
}

int GetSingleChanDCHandle(SingleChanDCInstrument* dc) {
  SetFuncName("GetSingleChanDCHandle:");
  DebugPrintf("GetSingleChanDCHandle: instrument type = %d address = %d\n", dc->type, dc->address);
  // A type-0 record opens nothing and counts as success.
  if (dc->type == dcsupply::kNone) return 0;
  if (!dcsupply::known_type(dc->type)) return UnknownModel(UnknownModelForm::label_address, func_name, dc->address);
  dc->ioType = IO_TYPE_GPIB;
  return OpenInstrument(dc) != 0 ? -1 : 0;
}

int CloseSingleChanDCHandle(SingleChanDCInstrument* dc) {
  SetFuncName("CloseSingleChanDCHandle:");
  // Resets the shared status before closing.
  status = 0;
  if (dc->type == dcsupply::kNone) return 0;
  if (!dcsupply::known_type(dc->type)) return UnknownModel(UnknownModelForm::instrument, "CloseSingleDCHandle");
  viClose(dc->handle);
  return 0;
}

int GetSingleChanDCInfo(SingleChanDCInstrument* dc) {
  // With the bus off, nothing is identified, and vmax, imax and channel keep their values.
  if (!gGpib) return 0;
  SetFuncName("GetSingleChanDCInfo:");
  status = 0;
  if (dc->type == dcsupply::kNone) return 0;
  const Ident* d = dcsupply::find_ident(dc->type);
  if (!d) return UnknownModel(UnknownModelForm::label_colon_instrument, func_name);
  if (d->no_traffic) {
    // The 236 is not queried; its single limit sets 110 V, 0.1 A and channel 0.
    store(dc, *d, d->limits.front());
    return 0;
  }
  return identify(dc, *d);
}
