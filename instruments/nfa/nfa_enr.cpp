// ENR files and strings, fixed loss compensation and loss tables.
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "nfa.h"
#include "nfa_tables.h"
#include "nfa_steps.h"
#include "paths.h"
#include "text.h"
#include "utility.h"

namespace text = platform::text;
using nfa::in_range;

namespace {

constexpr std::size_t kTokenRoom = 51;                           // a word of an ENR file
constexpr std::size_t kSourceRoom = sizeof(NFAInstrument::enrSerial) - 1;  // 49

// What an ENR file gives: the list text, the frequency range and the source's serial and model.
struct EnrFile {
  std::string list;
  double fmin_mhz = 0.0, fmax_mhz = 0.0;
  int rows = 0;
  std::optional<std::string> serial, model;
};

// A row's frequency (MHz) as the file gives it: the word's leading number, 0 when it has none;
// nothing for a number beyond the double range.
std::optional<double> frequency_mhz(const std::string& word) {
  if (auto v = text::leading_number(word)) return v;
  std::size_t k = word[0] == '+' || word[0] == '-' ? 1 : 0;
  if (k < word.size() && word[k] == '.') ++k;
  const bool number = k < word.size() && word[k] >= '0' && word[k] <= '9';
  return number ? std::nullopt : std::optional<double>(0.0);
}

// Reads the file; on a refusal, the popup's text.
std::optional<EnrFile> read_enr_file(const std::string& path, std::string* why) {
  std::string contents, refused;
  const int opened = platform::read_regular_file(platform::host_path(path), platform::kTextFileBound, contents, &refused);
  if (opened != 0) {
    *why = StrPrintfC("LoadEnrFileNFA(): unable to open file '%s'%s\n", path.c_str(),
                      platform::refusal_suffix(opened, refused).c_str());
    return std::nullopt;
  }
  std::istringstream in(contents);
  auto refuse = [&](int line, const std::string& what) {
    *why = StrPrintfC("LoadEnrFileNFA(): ENR file '%s' line %d: %s\n", path.c_str(), line, what.c_str());
    return std::nullopt;
  };
  EnrFile f;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.find('#') != std::string::npos) continue;
    std::vector<std::string> w = text::words(line);
    if (w.size() != 2 && w.size() < 3) continue;
    const std::size_t used = w.size() == 2 ? 2 : 3;
    if (w.size() >= 3 && w[0] != "Serial" && w[0] != "Model") continue;
    for (std::size_t k = 0; k < used; ++k)
      if (w[k].size() > kTokenRoom)
        return refuse(n, StrPrintfC("'%s' is longer than %zu characters", nfa::shown(w[k], 20).c_str(), kTokenRoom));
    if (w.size() >= 3) {
      // The value as its field keeps it: the first 49 characters.
      const std::string v = w[2].substr(0, kSourceRoom);
      const char* what = w[0] == "Serial" ? "serial" : "model";
      if (!bus::quotable(v))
        return refuse(n, StrPrintfC("the %s '%s' holds a quote mark or a control character", what,
                                    nfa::shown(v).c_str()));
      (w[0] == "Serial" ? f.serial : f.model) = v;
      continue;
    }
    // A data row: the frequency is its word's leading number (none reads as 0, so a heading line
    // of two words is a row at 0 Hz); the ENR is sent as written, the analyzer judges it. Only
    // what would end the list's command or shift its pairs is refused: a decimal comma
    // ("15,3", as a station in a decimal-comma locale writes) is a separator of the list.
    if (w[0].find(',') != std::string::npos)
      return refuse(n, StrPrintfC("the frequency '%s' holds a comma", nfa::shown(w[0]).c_str()));
    const auto mhz = frequency_mhz(w[0]);
    if (!mhz || !std::isfinite(*mhz * 1e6))
      return refuse(n, StrPrintfC("the frequency '%s' is not a finite number", nfa::shown(w[0]).c_str()));
    if (!bus::sendable(w[1], "\";,"))
      return refuse(n, StrPrintfC("the ENR '%s' holds a quote mark, a comma, a semicolon or a control character",
                                  nfa::shown(w[1]).c_str()));
    f.list += StrPrintfC("%f,", *mhz * 1e6) + w[1] + ",";
    f.fmin_mhz = f.rows == 0 ? *mhz : std::min(f.fmin_mhz, *mhz);
    f.fmax_mhz = f.rows == 0 ? *mhz : std::max(f.fmax_mhz, *mhz);
    ++f.rows;
  }
  if (f.rows == 0) {
    *why = StrPrintfC("LoadEnrFileNFA(): ENR file '%s' holds no frequency and ENR rows\n", path.c_str());
    return std::nullopt;
  }
  f.list.pop_back();  // the last comma
  return f;
}

}  // namespace

int LoadEnrFileNFA(NFAInstrument* nfa, const char* path) {
  const std::string p = path ? path : "";
  std::string why;
  std::optional<EnrFile> f = read_enr_file(p, &why);
  if (!f) return ErrorPopup("Error", why);
  if (f->serial) platform::copy_text(nfa->enrSerial, sizeof nfa->enrSerial, *f->serial);
  if (f->model) platform::copy_text(nfa->enrModel, sizeof nfa->enrModel, *f->model);
  if (LoadEnrStringNFA(nfa, f->list.c_str()) != 0)
    return ErrorPopup("Error", "LoadEnrFileNFA: Error trying to load ENR String");
  nfa->enrFmin = std::round(f->fmin_mhz);
  nfa->enrFmax = std::round(f->fmax_mhz);
  return 0;
}

int LoadEnrStringNFA(NFAInstrument* nfa, const char* enrList) {
  SetFuncName("LoadEnrStringNFA:");
  // The list ends the command; the model and serial go between quote marks.
  const char* list = enrList ? enrList : "";
  if (!nfa::plain_text(list))
    return ErrorPopup("Error", StrPrintfC("LoadEnrStringNFA: the ENR list '%s' holds a quote mark, a semicolon or a "
                                          "control character\n",
                                          nfa::shown(list).c_str()));
  const std::string model(nfa->enrModel, strnlen(nfa->enrModel, sizeof nfa->enrModel));
  const std::string serial(nfa->enrSerial, strnlen(nfa->enrSerial, sizeof nfa->enrSerial));
  for (const std::string& field : {model, serial})
    if (!bus::quotable(field))
      return ErrorPopup("Error", StrPrintfC("LoadEnrStringNFA: the noise source's model or serial '%s' holds a quote "
                                            "mark or a control character\n",
                                            nfa::shown(field).c_str()));
  if (ClearErrorNFA(nfa) < 0) return -1;
  SetFuncName("LoadEnrStringNFA:");
  const std::string commands[] = {
      nfa::cmd::kEnrModeTable,
      nfa::cmd::kEnrCommonOn,
      std::string(nfa::cmd::kEnrId) + " \"" + model + "\"",
      std::string(nfa::cmd::kEnrSerial) + " \"" + serial + "\"",
      nfa::cmd::kEnrData + std::string(list),
  };
  for (const std::string& c : commands)
    if (nfa::write(nfa, c) != 0) return -1;
  return CheckStatusNFA(nfa) != 0 ? -1 : 0;
}

int SetLossCompNFA(NFAInstrument* nfa, int state, float lossDb, int location) {
  const char* st = nfa::kState[state];
  const char* place = nfa::kLossPlace[location];
  if (!st) return ErrorPopup("SetLossCompNFA():", "Loss compensation mode unknown.");
  if (!place) return ErrorPopup("SetLossCompNFA():", "Loss type unknown.");
  if (!in_range(lossDb, -nfa::cmd::kLossLimitDb, nfa::cmd::kLossLimitDb))
    return ErrorPopup("SetLossCompNFA():", "Loss compensation value out of range.");
  if (nfa::write(nfa, StrPrintfC(nfa::cmd::kLossMode, place), 0.1) != 0) return -1;
  if (nfa::write(nfa, StrPrintfC(nfa::cmd::kLossState, place, st), 0.1) != 0) return -1;
  if (state == 0) return 0;
  if (nfa::write(nfa, StrPrintfC(nfa::cmd::kLossTemp, place, nfa::cmd::kLossTemperatureK), 0.1) != 0) return -1;
  if (nfa::write(nfa, StrPrintfC(nfa::cmd::kLossValue, place, static_cast<double>(lossDb)), 0.1) != 0) return -1;
  return CheckStatusNFA(nfa) != 0 ? -1 : 0;
}

int LoadLossCompensationTableNFA(NFAInstrument* nfa, double loss[], double freqMHz[], int count, int location) {
  SetFuncName("LoadEnrStringNFA:");
  const std::string label = func_name;
  const char* place = nfa::kLossTablePlace[location];
  if (!place) return ErrorPopup("Error", StrPrintfC("%s Unknown loss table location. '%d'\n", label.c_str(), location));
  if (count < 1 || !loss || !freqMHz)
    return ErrorPopup("Error", StrPrintfC("%s A loss table needs at least one point. '%d'\n", label.c_str(), count));
  if (ClearErrorNFA(nfa) < 0) return -1;
  SetFuncName(label.c_str());
  std::string table;
  for (int k = 0; k < count; ++k) table += StrPrintfC(k == 0 ? "%f,%.2f" : ",%f,%.2f", freqMHz[k] * 1e6, -loss[k]);
  const std::string commands[] = {
      StrPrintfC(nfa::cmd::kLossTemp, place, nfa::cmd::kLossTemperatureK),
      StrPrintfC(nfa::cmd::kLossTable, place) + table,
      StrPrintfC(nfa::cmd::kLossTableMode, place),
      StrPrintfC(nfa::cmd::kLossTableOn, place),
  };
  for (const std::string& c : commands)
    if (nfa::write(nfa, c) != 0) return -1;
  return CheckStatusNFA(nfa) != 0 ? -1 : 0;
}
