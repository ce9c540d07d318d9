// Power-sensor cal-factor files: read a file, send its table to the meter, switch it on.
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "paths.h"
#include "powermeter.h"

namespace {

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> w;
  std::size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r' || line[p] == '\n')) ++p;
    std::size_t e = p;
    while (e < line.size() && line[e] != ' ' && line[e] != '\t' && line[e] != '\r' && line[e] != '\n') ++e;
    if (e > p) w.push_back(line.substr(p, e - p));
    p = e;
  }
  return w;
}

// A plain decimal number ("0.05", "-1", "1e3"), nothing else: the words go into meter commands.
bool plain_number(const std::string& word, double* value) {
  std::string_view v = word;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || !(std::isdigit(static_cast<unsigned char>(v.front())) || v.front() == '-' || v.front() == '.'))
    return false;
  double d = 0.0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::general);
  if (ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(d)) return false;
  *value = d;
  return true;
}

}  // namespace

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
    std::vector<std::string> w = words_of(line);
    const std::string* bad = nullptr;
    double f = 0.0, k = 0.0;
    if (w.size() == 2) {
      if (!plain_number(w[0], &f)) bad = &w[0];
      else if (!plain_number(w[1], &k)) bad = &w[1];
      if (!bad) {
        freqs += w[0] + "GHz,";
        gains += w[1] + ",";
        fmax = f * 1000.0;
        have_point = true;
        DebugPrintf("%s fmax = %.2f\n", func_name, fmax);
      }
    } else if (w.size() >= 3 && w[0] == "Ref") {
      if (!plain_number(w[2], &k)) bad = &w[2];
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
