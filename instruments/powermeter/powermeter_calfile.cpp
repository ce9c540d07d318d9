// Power-sensor cal-factor files: read a file, send its table to the meter, switch it on.
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "paths.h"
#include "powermeter.h"
#include "text.h"

int LoadSensorFileEPM(PowerMeterInstrument* pm, const char* path, const char* table, int channel) {
  SetFuncName("LoadSensorFileEPM:");
  const std::string p = path ? path : "";
  const std::string name = table ? table : "";
  std::ifstream in(platform::host_path(p));
  if (!in) return ErrorPopup("Error", StrPrintf("%s unable to open power sensor file '%s'\n", func_name, p.c_str()));

  // Both lists are built whole before anything is sent; a bad word refuses the file.
  std::string freqs, gains;
  double fmax = 0.0;
  bool have_point = false;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.find('#') != std::string::npos) continue;
    // The words go into meter commands: each must be a plain decimal number.
    std::vector<std::string> w = platform::text::words(line);
    const std::string* bad = nullptr;
    if (w.size() == 2) {
      std::optional<double> f = platform::text::parse_number(w[0]);
      if (!f) bad = &w[0];
      else if (!platform::text::parse_number(w[1])) bad = &w[1];
      if (!bad) {
        freqs += w[0] + "GHz,";
        gains += w[1] + ",";
        fmax = *f * 1000.0;
        have_point = true;
        DebugPrintf("%s fmax = %.2f\n", func_name, fmax);
      }
    } else if (w.size() >= 3 && w[0] == "Ref") {
      if (!platform::text::parse_number(w[2])) bad = &w[2];
      else gains = w[2] + ",";
    }
    if (bad)
      return ErrorPopup("Error", StrPrintf("%s power sensor file '%s' line %d: '%s' is not a number\n", func_name,
                                           p.c_str(), line_no, bad->c_str()));
  }
  if (in.bad())
    return ErrorPopup("Error", StrPrintf("%s unable to read power sensor file '%s'\n", func_name, p.c_str()));
  in.close();
  if (have_point && channel >= 1 && channel <= 4) pm->fmax[channel] = fmax;
  DebugPrintf("%s\n", freqs.c_str());
  DebugPrintf("%s\n", gains.c_str());
  if (!freqs.empty()) freqs.pop_back();
  if (!gains.empty()) gains.pop_back();

  GpibWrite(pm->handle, func_name, "*CLS");
  const std::string select = "MEM:TABL:SEL \"" + name + "\"";
  const std::string cmds[] = {select, "MEM:TABL:FREQ " + freqs, select, "MEM:TABL:GAIN " + gains};
  for (const std::string& c : cmds)
    if (GpibWrite(pm->handle, func_name, c.c_str()) != 0) return -1;
  return SelectSensTableEPM(pm, name.c_str(), channel, 1) != 0 ? -1 : 0;
}

int SelectSensTableEPM(PowerMeterInstrument* pm, const char* table, int channel, int state) {
  SetFuncName("SelectSensTable:");
  if (channel != 1 && channel != 2)
    return ErrorPopup("Error", StrPrintf("%s Illegal channel value '%d'\n", func_name, channel));
  if (state != 0 && state != 1)
    return ErrorPopup("Error", StrPrintf("%s Unknown on_off state '%d'\n", func_name, state));
  GpibWrite(pm->handle, func_name, "*CLS");
  if (state == 1) {
    std::string sel = StrPrintf("SENS%i:CORR:CSET1:SEL \"", channel) + (table ? table : "") + "\"";
    if (GpibWrite(pm->handle, func_name, sel.c_str()) != 0) return -1;
  }
  std::string st = StrPrintf("SENS%i:CORR:CSET1:STAT %s", channel, state == 1 ? "ON" : "OFF");
  if (GpibWrite(pm->handle, func_name, st.c_str()) != 0) return -1;
  return CheckStatusEPM(pm) != 0 ? -1 : 0;
}
