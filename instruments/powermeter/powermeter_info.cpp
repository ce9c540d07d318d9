// Power-meter handles, identification and sensors.
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "genutil_station.h"
#include "genutil_text.h"
#include "paths.h"
#include "powermeter.h"
#include "powermeter_steps.h"
#include "powermeter_tables.h"
#include "text.h"
#include "userint.h"
#include "utility.h"

using powermeter::Family;
using powermeter::kNoMeter;
using powermeter::SensorCut;
using powermeter::SensorRead;

namespace {

// Restored on the handle after a sensor read that shortened it, whatever that read returns.
constexpr int kDefaultTimeoutMs = 10000;
// Timeout used during the sensor queries of families with short_timeout, so a query that gets no
// reply fails within one second.
constexpr int kSensorTimeoutMs = 1000;
// The sensor inputs DecodeSensorType allows a code without a row.
constexpr int kInputsWithoutRow = 2;

// Channels index the record's limit arrays at elements 1 to 4, so 0 and 5 are refused before
// DecodeSensorType writes fmin.
bool valid_channel_index(int channel) { return channel >= 1 && channel <= 4; }

// The identification number of the model field: two characters counted from its end, both
// digits; -1 when the field is too short or they are not digits.
int id_number(const std::string& model, int from_end) {
  // from_end must be at least 2 so both characters read lie inside the string. Example: a model
  // ending "19B" with from_end 3 reads "19" and gives 19; "E44" with from_end 3 reads "E4" and
  // gives -1.
  if (from_end < 2 || model.size() < static_cast<std::size_t>(from_end)) return -1;
  std::size_t p = model.size() - static_cast<std::size_t>(from_end);
  // Cast to unsigned char so isdigit gets a value it accepts for characters above 127.
  unsigned char a = static_cast<unsigned char>(model[p]), b = static_cast<unsigned char>(model[p + 1]);
  if (!std::isdigit(a) || !std::isdigit(b)) return -1;
  return (a - '0') * 10 + (b - '0');
}

// Stores a sensor text in the record's 20-character field, cut to fit.
void store_sensor(PowerMeterInstrument* pm, int channel, const std::string& text) {
  platform::copy_text(pm->sensor[channel - 1], sizeof pm->sensor[channel - 1], text);
}

// first6 and first9 trim blanks and keep at most that many characters, so a shorter reply comes
// back whole; first_word keeps the first blank-separated word, or empty text when there is none.
std::string cut_sensor_text(char* reply, SensorCut cut) {
  switch (cut) {
    case SensorCut::first6: return std::string(trimws(reply)).substr(0, 6);
    case SensorCut::first9: return std::string(trimws(reply)).substr(0, 9);
    case SensorCut::first_word: {
      std::vector<std::string> w = platform::text::words(reply);
      return w.empty() ? std::string() : w.front();
    }
  }
  // Reached only for a cut value outside the enum.
  return {};
}

// Shared by the EPM and Anritsu readers when the second channel has no sensor; it is a warning,
// not a failure.
const char* kMissingChannel2 =
    "No sensor connected to powermeter channel 2\nIf channel 2 is not being used ignore this warning.";

// The sensor directory the file dialog starts in: the station's "Sensor_path", else ours.
std::string sensor_start_dir() {
  // Only when the station's test-data file exists and gives a non-empty Sensor_path; otherwise the
  // project directory.
  if (station_file_exists(kTestDataDirFile)) {
    const char* v = Get_String_From_Load_Data_Parm_File("Sensor_path", "Pathname");
    if (v && *v) return platform::host_path(v);
  }
  return platform::project_dir();
}

// All four sensor fields start as "XX", so a channel not read, or whose query fails, keeps that
// text. Each channel read gets the default limits 23, -67 and 8000 before its query, and they stay
// when the query fails. A failed query skips to the next channel, warning only when the error
// queue holds the family's missing code (27 for kNrp). An empty reply or a failing decode ends
// with failure.
int read_sensors_nrp(PowerMeterInstrument* pm, const Family& f) {
  for (int n = 1; n <= 4; ++n) store_sensor(pm, n, "XX");
  // pm->channels is 2 or 4 after GetPowerMeterInfo's options query; the cap keeps n inside the
  // limit arrays.
  for (int n = 1; n <= pm->channels && n <= 4; ++n) {
    pm->pmax[n] = 23.0;
    pm->pmin[n] = -67.0;
    pm->fmax[n] = 8000.0;
    char reply[300];
    std::string q = powermeter::format_cmd(f.sensors.query, n);
    if (GpibQuery(pm->handle, func_name, q.c_str(), reply, sizeof reply) != 0) {
      if (CheckStatusEPM(pm) == f.sensors.missing_error)
        MessagePopup("Warning", StrPrintfC("%s - No sensor connected to powermeter channel %d\n"
                                           "                   If channel %d is not being used ignore this warning.",
                                           func_name, n, n)
                                    .c_str());
      continue;
    }
    std::string text = cut_sensor_text(reply, f.sensors.cut);
    if (text.empty())
      return ErrorPopup("Error", StrPrintfC("%s Unable to read from power meter type = '%d'\n", func_name, pm->type));
    store_sensor(pm, n, text);
    if (DecodeSensorType(pm, pm->sensor[n - 1], n) < 0) return -1;
  }
  return 0;
}

// SensorRead::single and pair: the sensor type of channel 1 (and 2).
int read_sensors_epm(PowerMeterInstrument* pm, const Family& f) {
  const int count = f.sensors.read == SensorRead::single ? 1 : 2;
  const int missing = f.sensors.missing_error;
  // Every return after the timeout was shortened goes through restore, so the handle gets the
  // 10-second timeout back on success and on failure alike.
  auto restore = [&](int result) {
    if (f.sensors.short_timeout) GpibTimeout(pm->handle, kDefaultTimeoutMs);
    return result;
  };
  if (f.sensors.short_timeout) GpibTimeout(pm->handle, kSensorTimeoutMs);
  for (int n = 1; n <= count; ++n) {
    char reply[300];
    std::string q = powermeter::format_cmd(f.sensors.query, n);
    if (GpibQuery(pm->handle, func_name, q.c_str(), reply, sizeof reply) != 0) {
      int err = CheckStatusEPM(pm);
      // With a single sensor any failed query fails the read; the popup appears only when the
      // error number is the missing code (-241 in the e441x frame).
      if (count == 1) {
        if (err == missing) ErrorPopup("Error", "No sensor connected to powermeter");
        return restore(-1);
      }
      // Channel 1 must answer. For channel 2, any failed query ends with success, after a warning
      // only when the error is the missing code.
      if (n == 1) {
        if (err == missing) ErrorPopup("Error", "No sensor connected to powermeter channel 1");
        DebugPrintf("%s error '%d'\n", func_name, err);
        return restore(-1);
      }
      if (err == missing) MessagePopup("Warning", kMissingChannel2);
      return restore(0);
    }
    // Unlike the NRP reader, an empty cut text is stored here. For the e441x rows it matches no
    // sensor row, and popup_first 'E' then makes DecodeSensorType return -1 without a popup.
    store_sensor(pm, n, cut_sensor_text(reply, f.sensors.cut));
    if (DecodeSensorType(pm, pm->sensor[n - 1], n) < 0) return restore(-1);
  }
  return restore(0);
}

// Always reads inputs A and B. A failed query fails at once without reading the error queue. A
// reply starting with "No sensor" is an error on channel 1; on channel 2 it is a warning with
// success, and that channel is neither stored nor decoded.
int read_sensors_anritsu(PowerMeterInstrument* pm, const Family& f) {
  for (int n = 1; n <= 2; ++n) {
    char reply[300];
    std::string q = powermeter::format_cmd(f.sensors.query, n);
    if (GpibQuery(pm->handle, func_name, q.c_str(), reply, sizeof reply) != 0) return -1;
    std::string word = cut_sensor_text(reply, f.sensors.cut);
    if (platform::text::trim_view(reply).starts_with("No sensor")) {
      if (n == 1) return ErrorPopup("Error", "No sensor connected to powermeter channel 1");
      MessagePopup("Warning", kMissingChannel2);
      return 0;
    }
    store_sensor(pm, n, word);
    if (DecodeSensorType(pm, pm->sensor[n - 1], n) < 0) return -1;
  }
  return 0;
}

}  // namespace

// Handle first, then identification, which needs the open handle; each failure returns
// ErrorPopup's result after its popup.
int InitPowerMeter(PowerMeterInstrument* pm) {
  if (GetPowerMeterHandle(pm) < 0) return ErrorPopup("Error", "InitPowerMeter: Could not get handle to Power Meter\n");
  if (GetPowerMeterInfo(pm) < 0) return ErrorPopup("Error", "InitPowerMeter: Error trying to identify Power Meter.\n");
  return 0;
}

// kNoMeter succeeds without opening anything, and an unknown type fails with the update text.
// OpenInstrument's -1 becomes -1; any other result becomes 0.
int GetPowerMeterHandle(PowerMeterInstrument* pm) {
  SetFuncName("GetPowerMeterHandle:");
  DebugPrintf("GetPowerMeterHandle: instrument type = %d address = %d\n", pm->type, pm->address);
  if (pm->type == kNoMeter) return 0;
  if (!powermeter::find_family(pm->type)) {
    FormatInto(msg_string, UnknownModelText(UnknownModelForm::model_update, "GetPowerMeterHandle"));
    return ErrorPopup("Error", msg_string);
  }
  pm->ioType = IO_TYPE_GPIB;
  return OpenInstrument(pm) == -1 ? -1 : 0;
}

int ClosePowerMeterHandle(PowerMeterInstrument* pm) {
  SetFuncName("ClosePowerMeterHandle:");
  if (pm->type == kNoMeter) return 0;
  if (!powermeter::find_family(pm->type)) return UnknownModel(UnknownModelForm::model_update, "ClosePowerMeterHandle");
  // This path returns 0 whatever viClose reports.
  viClose(pm->handle);
  return 0;
}

int GetPowerMeterInfo(PowerMeterInstrument* pm) {
  // With the bus switched off nothing is asked, and the limits keep their values.
  if (!gGpib) return 0;
  // Limits are zeroed for channels 1 to 4 before any query, so a meter that fails identification
  // or sensor reading is left with zero limits. fmin is not touched here; DecodeSensorType sets
  // it.
  for (int n = 1; n <= 4; ++n) pm->pmax[n] = pm->pmin[n] = pm->fmax[n] = 0.0;
  if (pm->type == kNoMeter) return 0;
  const Family* f = powermeter::find_family(pm->type);
  if (!f) {
    FormatInto(buf, UnknownModelText(UnknownModelForm::model_update, "GetPowerMeterInfo"));
    return ErrorPopup("Error", buf);
  }
  SetFuncName("GetPowerMeterInfo:");
  const powermeter::Identify& id = f->idn;
  // The commands the family sends before *IDN? (kNrp: *RST then *WAI), with channel 0 because none
  // of them names a channel.
  if (powermeter::send_list(pm, id.before, 0) != 0) return -1;
  if (QueryIdn(pm->handle, func_name) != 0) return -1;
  const std::string model = model_string;
  DebugPrintf("model = '%s'\n", model.c_str());
  bool known;
  // from_end 0 compares text: the model must be no longer than prefix_of and equal its start, so
  // "NRP" against "NRP" is known. Otherwise two digits counted from the end must equal id_a or
  // id_b; the e4417 row takes 17 or 42.
  if (id.from_end == 0) {
    const std::string whole = id.prefix_of;
    known = model.size() <= whole.size() && whole.compare(0, model.size(), model) == 0;
  } else {
    int number = id_number(model, id.from_end);
    DebugPrintf("stype = %d\n", number);
    known = number >= 0 && (number == id.id_a || number == id.id_b);
  }
  if (!known) {
    std::string title = std::string(id.title) + " 'IDN?' Query Error";
    std::string text = std::string(id.text) +
                       " did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
                       "fmin,fmax,pmin,pmax of this instrument.\n";
    return ErrorPopup(title.c_str(), text);
  }
  // channels is zeroed first, so a failed options query leaves 0. A reply containing four_channels
  // ("B5" for kNrp) gives 4; any other reply gives 2.
  if (id.options_query) {
    pm->channels = 0;
    char options[300];
    if (GpibQuery(pm->handle, func_name, id.options_query, options, sizeof options) != 0) return -1;
    pm->channels = std::strstr(options, id.four_channels) ? 4 : 2;
  }
  return GetSensorLimits(pm) < 0 ? -1 : 0;
}

int GetSensorLimits(PowerMeterInstrument* pm) {
  SetFuncName("GetSensorLimits:");
  if (pm->type == kNoMeter) return 0;
  // *CLS empties the error queue first, so the SYST:ERR? reads in the sensor readers see only
  // errors raised from here on.
  if (GpibWrite(pm->handle, func_name, "*CLS") != 0) return -1;
  DebugPrintf("%s getting sensor limits for '%d'\n", func_name, pm->type);
  const Family* f = powermeter::family_or_popup(pm);
  if (!f) return -1;

  int result = 0;
  // The family's SensorRead picks the reader; single and pair share the EPM reader, which reads
  // one or two channels.
  switch (f->sensors.read) {
    case SensorRead::single:
    case SensorRead::pair: result = read_sensors_epm(pm, *f); break;
    case SensorRead::anritsu: result = read_sensors_anritsu(pm, *f); break;
    case SensorRead::nrp: result = read_sensors_nrp(pm, *f); break;
    case SensorRead::none:
      // No query here: channels 1 and 2 are decoded with empty text, which only rows matching any
      // text accept. The loop stops at the first failure.
      for (int n = 1; n <= 2 && result == 0; ++n) result = DecodeSensorType(pm, "", n) < 0 ? -1 : 0;
      break;
    case SensorRead::fixed:
      // Both channels get the family's fixed text (the b4532 row's "57540") before decoding.
      for (int n = 1; n <= 2; ++n) store_sensor(pm, n, f->sensors.fixed);
      for (int n = 1; n <= 2 && result == 0; ++n) result = DecodeSensorType(pm, pm->sensor[n - 1], n) < 0 ? -1 : 0;
      break;
  }
  if (result < 0) return -1;
  // A missing channel-2 sensor ends the reading early with success.
  DebugPrintf("%s getting sensor limits for '%d'\n", func_name, pm->type);
  // Only channels 1 and 2 are traced, even on a four-channel meter.
  for (int n = 1; n <= 2; ++n) {
    DebugPrintf("sensor limits pmax = %.2f\n", pm->pmax[n]);
    DebugPrintf("sensor limits pmin = %.2f\n", pm->pmin[n]);
  }
  return 0;
}

int DecodeSensorType(PowerMeterInstrument* pm, const char* sensor, int channel) {
  // A null sensor is read as empty text.
  const char* s = sensor ? sensor : "";
  DebugPrintf("DecodeSensorType: sensor '%s'  channel '%d'\n", s, channel);
  if (!valid_channel_index(channel)) return -1;
  const Family* f = powermeter::find_family(pm->type);
  const int inputs = f ? f->sensors.inputs : kInputsWithoutRow;
  // The second input of a one-input meter has a text of its own.
  if (channel > inputs && channel <= 2)
    return ErrorPopup(
        "Error", StrPrintfC("DecodeSensorType: Power meter '%d' does not contain a channel '%d'\n", pm->type, channel));
  // Channels 3 and 4 on a meter with fewer inputs get the "type" wording. The e4418 row (one
  // input) refuses channel 2 with the first text and channel 3 with this one.
  if (channel > inputs)
    return ErrorPopup("Error", StrPrintfC("DecodeSensorType: Power meter type '%d' does not contain a channel '%d'\n",
                                          pm->type, channel));
  // fmin is set to 1.0 before the kNoMeter return, so even no meter leaves 1.0 there; a found row
  // overwrites it.
  pm->fmin[channel] = 1.0;
  if (pm->type == kNoMeter) return 0;

  // The first matching row in table order wins.
  const powermeter::SensorRow* row = powermeter::find_sensor_row(pm->type, s);
  if (!row) {
    const char* maker = f ? f->sensors.maker : nullptr;
    // A type without a family, or a family without a maker, gets the illegal-Id popup.
    if (!maker) return ErrorPopup("Error", "DecodeSensorType: Illegal power meter Id\n");
    // With popup_first set, an unknown text not starting with that character fails silently. For
    // the e441x rows ('E'), "X1" returns -1 with no popup, while "E9999" gets the maker popup.
    if (f->sensors.popup_first && s[0] != f->sensors.popup_first) return -1;
    return ErrorPopup("Error", StrPrintfC("DecodeSensorType: Unable to decode sensor id on '%s' meter\n", maker));
  }
  pm->pmax[channel] = row->pmax;
  pm->pmin[channel] = row->pmin;
  pm->fmin[channel] = row->fmin;
  // Rows with needs_file leave fmax as it was and go on to the file dialog; the others take fmax
  // from the row.
  if (!row->needs_file) {
    pm->fmax[channel] = row->fmax;
    return 0;
  }

  // No data in the sensor: its cal-factor file, chosen by the operator.
  FormatInto(buf, StrPrintfC("Select sensor file for sensor %c", channel == 1 ? 'A' : 'B'));
  std::string dir = sensor_start_dir();
  int chosen = FileSelectPopup(dir.c_str(), "*.*", "", buf, VAL_LOAD_LABEL, 0, 0, 1, 0, file_path);
  // A cancelled dialog or a dialog error fails without a popup.
  if (chosen == VAL_NO_FILE_SELECTED || chosen < 0) return -1;
  // Channel 1 loads into table name "CUSTOM_0" and any other channel into "CUSTOM_1", matching the
  // 'A'/'B' letter in the dialog title.
  return LoadSensorFileEPM(pm, file_path, channel == 1 ? "CUSTOM_0" : "CUSTOM_1", channel) < 0 ? -1 : 0;
}

int CheckStatusEPM(PowerMeterInstrument* pm) {
  SetFuncName("CheckStatusEPM:");
  if (pm->type == kNoMeter) return 0;
  if (GpibQuery(pm->handle, func_name, "SYST:ERR?", error_string, sizeof error_string) != 0) return -1;
  std::string reply;
  // Example: "-222,\"Data out of range:FREQ\"" gives -222 and the head "-222,\"Data out of range",
  // which the popup shows.
  std::optional<int> number = powermeter::status_number(error_string, &reply);
  if (number == 0) return 0;
  // A reply without a number is an error of its own, except with the bus switched off.
  if (!number && !gGpib) return 0;
  FormatInto(msg_string, StrPrintfC("%s %s\n", func_name, reply.c_str()));
  ErrorPopup("Error", msg_string);
  // Returns the queue's error number, which the sensor readers compare with missing_error, or -1
  // when the reply held no number.
  return number ? *number : -1;
}
