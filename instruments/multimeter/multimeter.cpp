// Multimeter handles, identification, set-ups and readings.
#include <string>

#include "genutil_text.h"
#include "instrument_steps.h"
#include "multimeter.h"
#include "multimeter_tables.h"
#include "text.h"
#include "userint.h"
#include "utility.h"
#include "visa.h"

using multimeter::Meter;
using multimeter::Step;

namespace {

// The set-up and reading operations refuse what they have no commands for without a popup.
const Meter* meter_or_refusal(const DmmInstrument* dmm) {
  const Meter* m = multimeter::find_meter(dmm->type);
  // The refusal carries func_name, the label that the calling operation set with SetFuncName.
  if (!m) RefuseModel(UnknownModelForm::label_instrument, func_name);
  return m;
}

// Writes each step's command in order and skips fast-only steps unless fast is set. A step with an
// argument formats range into its pattern: ":CONF:CURR:DC %.3f" with 0.01 sends ":CONF:CURR:DC
// 0.010". The first failed write returns -1, and earlier steps stay sent.
int run(const DmmInstrument* dmm, const std::vector<Step>& steps, double range, bool fast) {
  for (const Step& s : steps) {
    if (s.fast_only && !fast) continue;
    std::string c = s.arg == multimeter::Arg::none ? std::string(s.fmt) : StrPrintfC(s.fmt, range);
    if (GpibWrite(dmm->handle, func_name, c.c_str()) != 0) return -1;
  }
  return 0;
}

// 1 to 20 letters and digits.
bool serial_ok(const char* s) {
  // Only ASCII letters and digits pass. The length is checked after the scan, so an empty string
  // fails.
  std::size_t n = 0;
  for (; s[n]; ++n)
    if (!((s[n] >= '0' && s[n] <= '9') || (s[n] >= 'A' && s[n] <= 'Z') || (s[n] >= 'a' && s[n] <= 'z'))) return false;
  return n >= 1 && n <= static_cast<std::size_t>(multimeter::kSerialMax);
}

int set_function(DmmInstrument* dmm, bool volt) {
  if (dmm->type == 0) return 0;
  const Meter* m = meter_or_refusal(dmm);
  if (!m) return -1;
  // A meter without the function is refused here before any write; the 6485's entry sets neither
  // flag.
  if (!(volt ? m->has_volt : m->has_res)) return RefuseModel(UnknownModelForm::label_instrument, func_name);
  // The range 0.0 goes unused because the voltage and resistance steps take no argument.
  if (run(dmm, volt ? m->volt : m->res, 0.0, false) != 0) return -1;
  // mode changes only after every step has been written.
  dmm->mode = volt ? multimeter::kModeVolt : multimeter::kModeRes;
  return 0;
}

}  // namespace

int InitDmm(DmmInstrument* dmm) {
  if (GetDmmHandle(dmm) < 0) return ErrorPopup("Error", "InitHardware: Could not get handle to DMM.\n");
  if (GetDmmInfo(dmm) < 0)
    return ErrorPopup("Error", StrPrintfC("InitHardware: Error trying to identify DMM at address %d\n", dmm->address));
  return 0;
}

int GetDmmHandle(DmmInstrument* dmm) {
  SetFuncName("GetDmmHandle:");
  // status is reset to 0 for each call, type 0 included.
  status = 0;
  if (dmm->type == 0) return 0;
  const Meter* m = multimeter::find_meter(dmm->type);
  if (!m) return UnknownModel(UnknownModelForm::label_address, func_name, dmm->address);
  // ioType comes from the table before OpenInstrument reads it.
  dmm->ioType = m->io_type;
  // Only entries with a USB manufacturer prompt for a serial.
  if (m->usb_manufacturer) {
    platform::copy_text(dmm->usbManufacturerId, sizeof dmm->usbManufacturerId, m->usb_manufacturer);
    platform::copy_text(dmm->usbModelCode, sizeof dmm->usbModelCode, m->usb_model);
    // The extra byte beyond kSerialMax holds the terminator, since the prompt accepts at most
    // kSerialMax characters.
    char serial[multimeter::kSerialMax + 1] = "";
    const std::string prompt = StrPrintfC("Enter serial number of DMM at GPIB address %d\n", dmm->address);
    PromptPopup("Serial Number", prompt.c_str(), serial, multimeter::kSerialMax);
    // The entry is upper-cased before the check; the error message shows it trimmed.
    Upc(serial);
    if (!serial_ok(serial))
      return ErrorPopup("Error", StrPrintfC("%s A serial number is 1 to 20 letters and digits, not '%s'\n", func_name,
                                            platform::text::trim(serial).c_str()));
    platform::copy_text(dmm->usbSerial, sizeof dmm->usbSerial, serial);
  }
  return OpenInstrument(dmm) < 0 ? -1 : 0;
}

int CloseDmmHandle(DmmInstrument* dmm) {
  SetFuncName("CloseDmmHandle:");
  if (dmm->type == 0) return 0;
  // Unknown codes are refused before any close.
  if (!multimeter::find_meter(dmm->type)) return UnknownModel(UnknownModelForm::instrument, "CloseDmmHandle");
  viClose(dmm->handle);
  return 0;
}

int GetDmmInfo(DmmInstrument* dmm) {
  SetFuncName("GetDmmInfo:");
  // With the bus off nothing is checked, not even the type.
  if (!gGpib) return 0;
  if (dmm->type == 0) return 0;
  const Meter* m = multimeter::find_meter(dmm->type);
  if (!m) return UnknownModel(UnknownModelForm::label_colon_instrument, func_name);
  status = 0;
  if (GpibWrite(dmm->handle, func_name, "*RST") != 0) return -1;
  Delay(0.3);
  if (GpibQuery(dmm->handle, func_name, "*IDN?", buf, sizeof buf) != 0) return -1;
  const std::string model = bus::trimmed(IdnModelField(buf));
  DebugPrintf("Raw IDN? string = '%s'\n", buf);
  DebugPrintf("DMM model is  = '%s'\n\n", model.c_str());
  // The code compares either the whole trimmed model field or four characters from id_at. For the
  // 6485, "MODEL 6485" from position 6 gives "6485". A field of "6485" alone is not longer than 6,
  // so it yields an empty text and fails.
  const std::string text = m->id_whole ? model : model.size() > m->id_at ? model.substr(m->id_at, 4) : std::string();
  if (text == m->id_text) {
    dmm->vmax = m->vmax;
    dmm->imax = m->imax;
    dmm->flag = 1;
    // Only meters with mode_on_identify reset mode.
    if (m->mode_on_identify) dmm->mode = 0;
    return 0;
  }
  dmm->vmax = -99.0;
  dmm->imax = 0.0;
  dmm->flag = 0;
  // The popup text is the table's model name followed by the shared tail.
  return ErrorPopup(m->idn_title, std::string(m->idn_text) + multimeter::idn_tail());
}

int GetDmmMeas(DmmInstrument* dmm, double* value) {
  SetFuncName("GetDmmMeas:");
  if (dmm->type == 0) return 0;
  const Meter* m = meter_or_refusal(dmm);
  if (!m) return -1;
  // Only the 6485 writes anything first: ":INIT" before ":FETC?".
  for (const char* w : m->meas_before)
    if (GpibWrite(dmm->handle, func_name, w) != 0) return -1;
  if (GpibQuery(dmm->handle, func_name, m->meas_query, buf, sizeof buf) != 0) return -1;
  if (!gGpib) return 0;  // nothing was read: the value stays as it was
  std::optional<double> v = platform::text::leading_number(buf);
  if (!v) {
    DebugPrintf("%s no reading in the reply '%s'\n", func_name, platform::text::trim(buf).c_str());
    return -1;
  }
  *value = *v;
  return 0;
}

int SetDmmModeDCCurr(DmmInstrument* dmm, double range, int fast) {
  SetFuncName("SetDmmModeDCCurr:");
  if (dmm->type == 0) return 0;
  const Meter* m = meter_or_refusal(dmm);
  if (!m) return -1;
  if (run(dmm, m->curr_first, range, fast != 0) != 0) return -1;
  // The limit check runs after curr_first, so the 6485 has already received ":CONF:CURR:DC" when a
  // range above imax is refused. The negated test also refuses a NaN range, and after a failed
  // identification imax is 0.0, so any positive range is refused.
  if (m->curr_limited && !(dmm->imax >= range))
    return ErrorPopup("Error", StrPrintfC("%s Trying to set max current level beyond instrument capability '%.9f A'\n",
                                          func_name, dmm->imax));
  // For example, an identified 6485 (imax 20.0) on range 0.002 sends ":CURR:RANG 0.002000000".
  return run(dmm, m->curr, range, fast != 0);
}

int SetDmmModeDCVolt(DmmInstrument* dmm) {
  SetFuncName("SetDmmModeDCVolt:");
  return set_function(dmm, true);
}

int SetDmmModeRes(DmmInstrument* dmm) {
  SetFuncName("SetDmmModeDCVolt:");
  return set_function(dmm, false);
}
