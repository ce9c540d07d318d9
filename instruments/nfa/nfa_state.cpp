// States on the analyzer's disk and in host state files, averaging, display and the automatic
// test set-up.
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "formatio.h"
#include "instrument_steps.h"
#include "nfa.h"
#include "nfa_tables.h"
#include "nfa_steps.h"
#include "userint.h"
#include "utility.h"

namespace cmd = nfa::cmd;

namespace {

constexpr int kHeaderLines = 5;

std::string in_quotes(const std::string& name) { return "\"" + name + "\""; }

// A file name the quoted disk commands can carry: not empty, and no quote mark, semicolon or
// control character (folders and blanks are the analyzer's: C:\CAL\unit 7.sta).
bool disk_name_ok(std::string_view name) { return !name.empty() && nfa::plain_text(name); }

// The refusal of a name disk_name_ok does not take.
int bad_disk_name(const char* label, const std::string& name) {
  return ErrorPopup("Error", StrPrintfC("%s '%s' is no file name for the NFA disk (it is empty, or holds a quote mark, "
                                        "a semicolon or a control character)\n",
                                        label, nfa::shown(name).c_str()));
}

int fail(const std::string& text) { return ErrorPopup("Error", text); }

}  // namespace

int StoreStateNFA(NFAInstrument* nfa, const char* name) {
  const char* label = "StoreStateNFA:";
  SetFuncName(label);
  const std::string n = name ? name : "";
  if (!disk_name_ok(n)) return bad_disk_name(label, n);
  if (nfa::write(nfa, cmd::kClear) != 0) return -1;
  if (nfa::write(nfa, std::string(cmd::kDelete) + " " + in_quotes(n)) != 0) return -1;
  ClearErrorNFA(nfa);
  SetFuncName(label);
  if (nfa::write(nfa, cmd::kStore + in_quotes(n)) != 0)
    return fail(StrPrintfC("%s error saving '%s' to NFA disk, calibration may be invalid\n", label, n.c_str()));
  return CheckStatusNFA(nfa) != 0 ? -1 : 0;
}

int LoadStateNFA(NFAInstrument* nfa, const char* name) {
  const char* label = "LoadStateNFA:";
  SetFuncName(label);
  const std::string n = name ? name : "";
  if (!disk_name_ok(n)) return bad_disk_name(label, n);
  {
    nfa::WaitBox box("Recalling NFA state...");
    if (nfa::write(nfa, cmd::kClear) != 0) return -1;
    if (nfa::write(nfa, cmd::kRecall + in_quotes(n)) != 0) {
      box.close();
      return fail(StrPrintfC("%s error recalling '%s' from NFA disk, calibration may be invalid\n", label, n.c_str()));
    }
    Delay(cmd::kRecallWaitS);
  }
  // The recall's own error first: a clear before the check would report a failed recall (a
  // missing file) as done.
  if (CheckStatusNFA(nfa) != 0) return -1;
  return nfa::write(nfa, cmd::kClear) != 0 ? -1 : 0;
}

int SetAveragingNFA(NFAInstrument* nfa, int count, int avgMode, int state) {
  const char* label = "SetAveragingNFA:";
  SetFuncName(label);
  const char* mode = nfa::kAveragingMode[avgMode];
  const char* st = nfa::kState[state];
  if (!mode) return fail(std::string(label) + " Unknown averaging mode.\n");
  if (count < 1 || count > cmd::kAveragesMax) return fail(std::string(label) + " Averaging value out of range.\n");
  if (!st) return fail(std::string(label) + "  Unknown averaging state.\n");
  nfa::write(nfa, cmd::kClear);
  if (nfa::write(nfa, StrPrintfC(cmd::kAveragingState, st)) != 0)
    return fail(StrPrintfC("%s error changing averaging state to '%s'\n", label, st));
  if (state == 0) return 0;
  if (nfa::write(nfa, StrPrintfC(cmd::kAveragingCount, count)) != 0)
    return fail(StrPrintfC("%s error setting averages '%d'\n", label, count));
  if (nfa->modelDigit != nfa::kBasicModelDigit && nfa::write(nfa, StrPrintfC(cmd::kAveragingMode, mode)) != 0)
    return fail(StrPrintfC("%s error changing averaging mode to '%s'\n", label, mode));
  return CheckStatusNFA(nfa) != 0 ? -1 : 0;
}

int ConfDispModeNFA(NFAInstrument* nfa, int format) {
  const char* label = "ConfDispModeNFA:";
  SetFuncName(label);
  const char* w = nfa::kDisplayFormat[format];
  if (!w) {
    fail(StrPrintfC("%s Unknown display format. '%d'\n", label, format));
    return 1;
  }
  if (nfa::write(nfa, StrPrintfC(cmd::kDisplay, w)) != 0) {
    nfa::warning(std::string(label) + " Error configuring display\n");
    return 1;
  }
  return 0;
}

int StoreStateToFileNFA(NFAInstrument* nfa, const char* path, const char* header1, const char* header2) {
  const char* label = "StoreStateToFileNFA:";
  SetFuncName(label);
  const std::string p = path ? path : "";
  const std::string header[kHeaderLines] = {header1 ? header1 : "", header2 ? header2 : "", file_path, DateStr(),
                                            TimeStr()};
  for (const std::string& h : header)
    if (h.find('\n') != std::string::npos)
      return fail(StrPrintfC("%s the header line '%s' holds a line feed\n", label, nfa::shown(h).c_str()));
  // Written beside the file and renamed over it at the end: a failed save keeps the old file.
  platform::ReplacementFile out;
  std::string why;
  if (const int e = out.create(p, &why); e != 0)
    return fail(
        StrPrintfC("%s unable to open file '%s'%s.\n", label, p.c_str(), platform::refusal_suffix(e, why).c_str()));
  const std::string write_failed = StrPrintfC("%s unable to write NFA Learn String file - '%s'.\n", label, p.c_str());
  for (const std::string& h : header)
    if (out.file().write_line(h) != 0) return fail(write_failed);
  if (nfa::write(nfa, cmd::kLearn) != 0) return fail(std::string(label) + " Error writing command '*LRN' to NFA\n");
  // The learn string as the analyzer frames it, whatever the framing; one byte more than the
  // most that is kept tells a longer one, which cannot be saved whole.
  std::vector<char> learn(cmd::kLearnRoom + 1);
  int count = 0;
  if (GpibReadBinInt(nfa->handle, func_name, learn.data(), cmd::kLearnRoom + 1, &count) != 0)
    return fail(std::string(label) + " Error reading Learn String from NFA\n");
  if (gGpib && count > cmd::kLearnRoom) {
    viClear(nfa->handle);  // the rest is dropped, not left for the next query
    return fail(StrPrintfC("%s Learn String from NFA is longer than %d bytes\n", label, cmd::kLearnRoom));
  }
  // A learn string read whole replaces the old file; the analyzer's status then decides.
  if (out.file().write(learn.data(), static_cast<std::size_t>(count)) != 0 || out.commit() != 0)
    return fail(write_failed);
  return CheckStatusNFA(nfa) != 0 ? -1 : 0;
}

int LoadStateFromFileNFA(NFAInstrument* nfa, const char* path, char* line1, char* line2, char* line3, char* line4,
                         char* line5) {
  return LoadStateFromFileNFA(nfa, path, line1, line2, line3, line4, line5, NFA_STATE_LINE_ROOM);
}

int LoadStateFromFileNFA(NFAInstrument* nfa, const char* path, char* line1, char* line2, char* line3, char* line4,
                         char* line5, int lineRoom) {
  const char* label = "LoadStateFromFileNFA():";
  SetFuncName(label);
  const std::string p = path ? path : "";
  platform::BinaryFile in;
  std::string why;
  if (const int e = in.open_read(p, &why); e != 0)
    return fail(
        StrPrintfC("%s unable to open file '%s'%s.\n", label, p.c_str(), platform::refusal_suffix(e, why).c_str()));
  const std::string header_failed = StrPrintfC("%s error getting header data '%s'.\n", label, p.c_str());
  if (lineRoom < 1) return fail(header_failed);
  std::string header[kHeaderLines];
  for (std::string& h : header)
    if (in.read_line(h, static_cast<std::size_t>(lineRoom - 1)) != platform::BinaryFile::Line::ok)
      return fail(header_failed);
  char* lines[kHeaderLines] = {line1, line2, line3, line4, line5};
  for (int k = 0; k < kHeaderLines; ++k)
    if (lines[k]) platform::copy_text(lines[k], static_cast<std::size_t>(lineRoom), header[k]);

  // The learn string: its first kLearnSkip bytes are skipped, whatever they hold; the data after
  // them goes between "SYST:SET " and ";". One byte more is read to tell data that is too long.
  const std::string data_failed = StrPrintfC("%s error getting binary Instrument state data '%s'.\n", label, p.c_str());
  std::string data;
  const std::size_t most = static_cast<std::size_t>(cmd::kLearnRoom);
  if (in.skip(static_cast<std::size_t>(cmd::kLearnSkip)) < 0 || in.read(data, most + 1) < 0)
    return fail(data_failed);
  if (data.size() > most)
    return fail(StrPrintfC("%s Instrument state data in '%s' is longer than %zu bytes.\n", label, p.c_str(), most));
  const std::string command = cmd::kSetState + data + ";";
  int written = 0;
  if (gGpib && GpibWriteBinChar(nfa->handle, func_name, command.data(), static_cast<int>(command.size()), &written) != 0)
    return -1;
  if (written == 0) return fail(StrPrintfC("%s error restoring '%s' to NFA (Learn String).\n", label, p.c_str()));
  in.close();
  return CheckStatusNFA(nfa) != 0 ? -1 : 0;
}

int SetUpAutoTest(NFAInstrument* nfa, int count, double freqs[], int dutMode, int calMode, int calId) {
  const char* label = "SetUpAutoTest:";
  SetFuncName(label);
  if (count >= 1 && !freqs) return fail(std::string(label) + " no frequency list\n");
  // The calibration's state file: the digits of |calId| from the third on, at most eight.
  std::string digits, name;
  if (calMode == 1) {
    if (calId == std::numeric_limits<int>::min())
      return fail(StrPrintfC("%s Illegal calibration id '%d'\n", label, calId));
    digits = std::to_string(std::abs(calId));
    if (digits.size() < 3)
      return fail(StrPrintfC("%s calibration id '%d' needs at least three digits\n", label, calId));
    name = digits.substr(2, 8);
  }
  {
    nfa::WaitBox box("Wait for NFA reset to complete...");
    if (nfa::write(nfa, cmd::kReset) != 0) return -1;
    Delay(cmd::kResetWaitS);
  }
  if (SetDutModeNFA(nfa, dutMode) < 0) return fail(std::string(label) + " Error configuring dut mode on NFA \n");
  // Neither result stops the set-up: a failure has been shown.
  if (count == 1)
    SetSingleFrequencyNFA(nfa, freqs[0]);
  else
    SetListFrequencyNFA(nfa, count, freqs);
  ConfDispModeNFA(nfa, cmd::kAutoTestDisplay);
  if (calMode == 2 && SetAveragingNFA(nfa, cmd::kAutoAverages, cmd::kAutoAveragingMode, cmd::kAutoAveragingState) < 0)
    return fail("SetUpAutoTest: Error setting averaging on NFA.");
  if (calMode == 1) {
    const std::string file = "C:\\" + name + ".sta";
    DebugPrintf("aux = '%s'  fname = '%s'  calfilepath = '%s' \n", digits.c_str(), name.c_str(), file.c_str());
    if (LoadStateNFA(nfa, file.c_str()) < 0) return fail(std::string(label) + " Error recalling calibration on NFA()\n");
  }
  SetFuncName(label);
  return nfa::write(nfa, cmd::kContinuousOffAuto);
}
