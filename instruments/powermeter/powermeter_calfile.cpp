// Power-sensor cal-factor files: read a file, send its table to the meter, switch it on.
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "instrument_steps.h"
#include "paths.h"
#include "powermeter.h"
#include "text.h"

int LoadSensorFileEPM(PowerMeterInstrument* pm, const char* path, const char* table, int channel) {
  SetFuncName("LoadSensorFileEPM:");
  // The table is switched on for channel 1 or 2 only (SelectSensTableEPM): another is refused
  // before the file is read or anything is sent.
  if (channel != 1 && channel != 2)
    return ErrorPopup("Error", StrPrintfC("%s Illegal channel value '%d'\n", func_name, channel));
  const std::string p = path ? path : "";
  const std::string name = table ? table : "";
  std::string contents, why;
  const int opened = platform::read_regular_file(platform::host_path(p), platform::kTextFileBound, contents, &why);
  if (opened != 0)
    return ErrorPopup("Error", StrPrintfC("%s unable to open power sensor file '%s'%s\n", func_name, p.c_str(),
                                          platform::refusal_suffix(opened, why).c_str()));
  std::istringstream in(contents);

  // Both lists are built whole before anything is sent. The words go on as text; a word that
  // would end the command or start another refuses the file.
  std::string freqs, gains;
  double fmax = 0.0;
  bool have_point = false;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.find('#') != std::string::npos) continue;
    std::vector<std::string> w = platform::text::words(line);
    const bool point = w.size() == 2;
    const bool ref = w.size() >= 3 && w[0] == "Ref";
    if (!point && !ref) continue;
    const std::string* bad = nullptr;
    for (const std::string* word : {point ? &w[0] : &w[2], point ? &w[1] : &w[2]})
      if (!bad && !bus::sendable(*word, ";")) bad = word;
    if (bad)
      return ErrorPopup("Error", StrPrintfC("%s power sensor file '%s' line %d: '%s' holds a semicolon or a control "
                                            "character\n",
                                            func_name, p.c_str(), line_no, bus::shown(*bad, std::string::npos).c_str()));
    if (ref) {
      gains = w[2] + ",";
      continue;
    }
    freqs += w[0] + "GHz,";
    gains += w[1] + ",";
    // The frequency's leading number, as the C library's atof reads it (none: 0).
    fmax = platform::text::leading_number(w[0]).value_or(0.0) * 1000.0;
    have_point = true;
    DebugPrintf("%s fmax = %.2f\n", func_name, fmax);
  }
  if (have_point) pm->fmax[channel] = fmax;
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
    return ErrorPopup("Error", StrPrintfC("%s Illegal channel value '%d'\n", func_name, channel));
  if (state != 0 && state != 1)
    return ErrorPopup("Error", StrPrintfC("%s Unknown on_off state '%d'\n", func_name, state));
  GpibWrite(pm->handle, func_name, "*CLS");
  if (state == 1) {
    std::string sel = StrPrintfC("SENS%i:CORR:CSET1:SEL \"", channel) + (table ? table : "") + "\"";
    if (GpibWrite(pm->handle, func_name, sel.c_str()) != 0) return -1;
  }
  std::string st = StrPrintfC("SENS%i:CORR:CSET1:STAT %s", channel, state == 1 ? "ON" : "OFF");
  if (GpibWrite(pm->handle, func_name, st.c_str()) != 0) return -1;
  return CheckStatusEPM(pm) != 0 ? -1 : 0;
}
