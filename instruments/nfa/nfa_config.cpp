// Noise-figure configuration: bandwidth, DUT mode, the external LO, IF, correction display and
// the four combined set-ups.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "nfa.h"
#include "nfa_tables.h"
#include "nfa_steps.h"
#include "utility.h"

namespace cmd = nfa::cmd;
using nfa::in_range;

namespace {

// A failure of the operation `label` with its message; -1.
int failf(const char* label, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats the message, puts the label in front, and returns what the "Error" popup returns.
int failf(const char* label, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = VStrPrintfC(fmt, ap);
  va_end(ap);
  return ErrorPopup("Error", std::string(label) + text);
}

// CheckStatusNFA returns 0, -1 or an analyzer error number, which it has already shown. Any
// non-zero result becomes -1 here.
int status_ok(NFAInstrument* nfa) { return CheckStatusNFA(nfa) != 0 ? -1 : 0; }

// Builds the head, a space and the text in double quotes. A null text gives empty quotes, so "H"
// and nullptr give H "".
std::string quoted(const char* head, const char* text) {
  return std::string(head) + " \"" + (text ? text : "") + "\"";
}

// The amplifier set-ups' first three steps: amplifier, no LO control, no down-conversion.
int amplifier(NFAInstrument* nfa) {
  // Sets the DUT mode to amplifier and LO control to off at address 1, in SCPI. It then sets
  // system LO mode with downconversion 0, which writes the off state and clears errors without
  // sending the LO sweep command.
  if (SetDutModeNFA(nfa, 0) != 0) return -1;
  if (ConfigLoGpibNFA(nfa, 1, 0, 0) != 0) return -1;
  if (ConfLoSweepNFA(nfa, 0, 1, 0) != 0) return -1;
  return 0;
}

// The converter set-ups' end: the LO (sweep type 0) or the IF (1) fixed, then the status. A
// failure to fix it has been shown and does not stop the set-up: the status check decides.
int fix_lo_or_if(NFAInstrument* nfa, const char* label, int sweepType, int fixedMHz) {
  // A sweep type of 0 fixes the LO, and any other value fixes the IF. By this point ConfLoSweepNFA
  // has already refused sweep types that have no table entry.
  if (sweepType == 0) {
    DebugPrintf("%s Fix LO at %d MHZ ", label, fixedMHz);
    LoFreqNFA(nfa, fixedMHz, 0);
  } else {
    DebugPrintf("%s Fix IF at %d MHZ ", label, fixedMHz);
    IfFreqNFA(nfa, fixedMHz, 0);
  }
  Delay(0.2);
  return status_ok(nfa);
}

}  // namespace

// An N8972A is accepted without sending anything. For the others, the index picks a bandwidth
// word, and a null entry means the index is out of range.
int SetBandwidthNFA(NFAInstrument* nfa, int index) {
  SetFuncName("SetBandwidthNFA:");
  if (nfa->modelDigit == nfa::kBasicModelDigit) return 0;
  const char* w = nfa::kBandwidth[index];
  if (!w) return ErrorPopup("Error", "SetBandwidthNFA: Bandwidth out of range.");
  return nfa::write(nfa, StrPrintfC(cmd::kBandwidth, w));
}

// A mode without a table entry is refused before anything is sent.
int SetDutModeNFA(NFAInstrument* nfa, int mode) {
  SetFuncName("SetDutModeNFA:");
  const char* w = nfa::kDutMode[mode];
  if (!w) return failf("SetDutModeNFA:", " Unknown DUT mode. '%d'\n", mode);
  return nfa::write(nfa, StrPrintfC(cmd::kDutMode, w));
}

// Both bounds are checked before either write, so a refused value sends nothing. After the two
// writes, the error queue decides the result.
int ConfigLoMinMaxNFA(NFAInstrument* nfa, double minMHz, double maxMHz) {
  const char* label = "ConfigLoMinMaxNFA:";
  SetFuncName(label);
  if (!in_range(minMHz, cmd::kLoMinMHz, cmd::kLoMaxMHz)) return failf(label, " LO min frequency out of range.\n");
  if (!in_range(maxMHz, cmd::kLoMinMHz, cmd::kLoMaxMHz)) return failf(label, " LO max frequency out of range.\n");
  if (nfa::write(nfa, StrPrintfC(cmd::kLoMin, minMHz)) != 0) return -1;
  if (nfa::write(nfa, StrPrintfC(cmd::kLoMax, maxMHz)) != 0) return -1;
  return status_ok(nfa);
}

// The limit is symmetric: plus or minus kLoPowerLimitDbm.
int LoPowerLevelNFA(NFAInstrument* nfa, double dBm) {
  const char* label = "LoPowerLevelNFA:";
  SetFuncName(label);
  if (!in_range(dBm, -cmd::kLoPowerLimitDbm, cmd::kLoPowerLimitDbm)) return failf(label, " LO power level out of range.\n");
  if (nfa::write(nfa, StrPrintfC(cmd::kLoPower, dBm)) != 0) return -1;
  return status_ok(nfa);
}

// Both names are looked up before either is checked. The command takes the context first and the
// sideband second.
int SetLoOffsetNFA(NFAInstrument* nfa, int sideband, int context) {
  const char* label = "SetLoOffsetNFA:";
  SetFuncName(label);
  const char* side = nfa::kSideband[sideband];
  const char* ctx = nfa::kContext[context];
  if (!side) return failf(label, " LO sideband index out of range. '%d'\n", sideband);
  if (!ctx) return failf(label, " Unknown LO mode. '%d'\n", context);
  if (nfa::write(nfa, StrPrintfC(cmd::kLoOffset, ctx, side)) != 0) return -1;
  return status_ok(nfa);
}

// The frequency is checked before the context. Both checks come before any write.
int LoFreqNFA(NFAInstrument* nfa, int freqMHz, int context) {
  const char* label = "LoFreqNFA:";
  SetFuncName(label);
  if (!in_range(freqMHz, cmd::kLoFreqMinMHz, cmd::kLoFreqMaxMHz)) return failf(label, " LO freq out of range.\n");
  const char* ctx = nfa::kContext[context];
  if (!ctx) return failf(label, " Unknown LO mode. '%d'\n", context);
  if (nfa::write(nfa, StrPrintfC(cmd::kLoFreq, ctx, freqMHz)) != 0) return -1;
  return status_ok(nfa);
}

// The IF may run from 0 up to kIfFreqMaxMHz.
int IfFreqNFA(NFAInstrument* nfa, int freqMHz, int context) {
  const char* label = "IfFreqNFA:";
  SetFuncName(label);
  if (!in_range(freqMHz, 0, cmd::kIfFreqMaxMHz)) return failf(label, " IF freq out of range.\n");
  const char* ctx = nfa::kContext[context];
  if (!ctx) return failf(label, " Unknown IF mode.\n");
  if (nfa::write(nfa, StrPrintfC(cmd::kIfFreq, ctx, freqMHz)) != 0) return -1;
  return status_ok(nfa);
}

// A single write with no status check. The analyzer's error queue is left for a later check.
int CorrectionNFA(NFAInstrument* nfa, int state) {
  const char* label = "CorrectionNFA:";
  SetFuncName(label);
  const char* st = nfa::kState[state];
  if (!st) return failf(label, " Unknown LO correction state. '%d'\n", state);
  return nfa::write(nfa, StrPrintfC(cmd::kCorrection, st));
}

// Returns 0 with nothing sent for a type without a family, or for a family without LO GPIB
// control. Otherwise it writes control, address and language in that order. A failed status check
// gets this operation's own message as well.
int ConfigLoGpibNFA(NFAInstrument* nfa, int loAddress, int language, int control) {
  const char* label = "ConfigLoGpibNFA:";
  SetFuncName(label);
  const nfa::Family* f = nfa::find_family(nfa->type);
  if (!f || !f->lo_gpib) return 0;
  const char* ctl = nfa::kState[control];
  const char* lang = nfa::kLoLanguage[language];
  if (!ctl) return failf(label, " Unknown LO GPIB control mode.\n");
  if (!lang) return failf(label, " Unknown LO GPIB language mode.\n");
  if (!in_range(loAddress, 0, cmd::kGpibMaxAddress)) return failf(label, " Illegal address value = '%d'.\n", loAddress);
  if (nfa::write(nfa, StrPrintfC(cmd::kLoControl, ctl)) != 0) return -1;
  if (nfa::write(nfa, StrPrintfC(cmd::kLoAddress, loAddress)) != 0) return -1;
  if (nfa::write(nfa, StrPrintfC(cmd::kLoType, lang)) != 0) return -1;
  if (CheckStatusNFA(nfa) != 0) return failf(label, " Error setting LO state\n");
  return 0;
}

int ConfigCustLoGpibCommandNFA(NFAInstrument* nfa, const char* aux, const char* powPrefix, const char* powSuffix,
                               const char* freqPrefix, const char* freqSuffix) {
  const char* label = "ConfigCustLoGpibCommandNFA:";
  SetFuncName(label);
  // Each string goes between quote marks: a quote mark would end it early and a line end the
  // message. Semicolons are the analyzer's own (it builds "POW:STAT ON;FREQ:MODE CW;" commands).
  for (const char* t : {aux, powPrefix, powSuffix, freqPrefix, freqSuffix})
    if (t && !bus::quotable(t))
      return failf(label, " the custom LO string '%s' holds a quote mark or a control character\n",
                   nfa::shown(t).c_str());
  // The commands are built only after all five strings pass. A null string goes as empty quotes.
  // The writes stop at the first one that fails.
  const std::string commands[] = {quoted(cmd::kLoAux, aux), quoted(cmd::kLoPowPrefix, powPrefix),
                                  quoted(cmd::kLoPowSuffix, powSuffix), quoted(cmd::kLoFreqPrefix, freqPrefix),
                                  quoted(cmd::kLoFreqSuffix, freqSuffix)};
  for (const std::string& c : commands)
    if (nfa::write(nfa, c) != 0) return -1;
  return status_ok(nfa);
}

// An LO of type 0 means no LO and gives 0. An unknown LO type goes to the unknown-model popup. A
// known one sets custom language (1) at the LO's address, then sends its five strings.
int LoLangConfigNFA(NFAInstrument* nfa, CWSourceInstrument* lo, int control) {
  const char* label = "LoLangConfigNFA:";
  SetFuncName(label);
  if (!lo) return failf(label, " No LO source record.\n");
  if (lo->type == 0) return 0;
  const nfa::LoStrings* s = nfa::find_lo_strings(lo->type);
  if (!s) return UnknownModel(UnknownModelForm::label_libgpib, label);
  if (ConfigLoGpibNFA(nfa, lo->address, 1, control) != 0) return -1;
  if (ConfigCustLoGpibCommandNFA(nfa, s->aux, s->pow_prefix, s->pow_suffix, s->freq_prefix, s->freq_suffix) != 0)
    return -1;
  return status_ok(nfa);
}

// All three names are looked up before any is checked. The system downconversion state is written
// only in system mode (loMode 0). SetFuncName is called again after ClearErrorNFA, and with
// downconversion off the LO sweep command is never sent.
int ConfLoSweepNFA(NFAInstrument* nfa, int loMode, int sweepType, int downconv) {
  const char* label = "ConfLoSweepNFA:";
  SetFuncName(label);
  const char* mode = nfa::kLoMode[loMode];
  const char* sweep = nfa::kLoSweepType[sweepType];
  const char* down = nfa::kState[downconv];
  if (!mode) return failf(label, " Unknown LO mode = '%d'.\n", loMode);
  if (!sweep) return failf(label, " Unknown LO sweep type = '%d'.\n", sweepType);
  if (!down) return failf(label, " Illegal system Downconversion enable code = '%d'.\n", downconv);
  if (loMode == 0 && nfa::write(nfa, StrPrintfC(cmd::kSystemDownconv, down)) != 0) return -1;
  if (ClearErrorNFA(nfa) < 0) return -1;
  SetFuncName(label);
  if (downconv == 0) return 0;
  if (nfa::write(nfa, StrPrintfC(cmd::kLoSweep, mode, sweep), 0.2) != 0) return -1;
  if (CheckStatusNFA(nfa) != 0) return failf(label, " Error setting LO conversion type on NFA\n");
  return 0;
}

// Runs the amplifier steps, then a start/stop sweep (frequency mode 1), then waits 0.2 s.
int ConfigAmpNoCnvNFA(NFAInstrument* nfa, int startMHz, int stopMHz, int points) {
  if (amplifier(nfa) != 0) return -1;
  if (SetFrequencyNFA(nfa, 1, startMHz, stopMHz, points, 10, 10) != 0) return -1;
  Delay(0.2);
  return 0;
}

int ConfigAmpNoCnvNFAList(NFAInstrument* nfa, double freqs[], int count) {
  if (amplifier(nfa) != 0) return -1;
  if (SetListFrequencyNFA(nfa, count, freqs) != 0) return -1;
  Delay(0.2);
  return 0;
}

// Order: amplifier DUT, LO sweep with downconversion on, start/stop sweep, cleared errors, then
// the fixed LO or IF and the final status check.
int ConfigAmpCnvNFA(NFAInstrument* nfa, int sweepType, int fixedMHz, int startMHz, int stopMHz, int points) {
  if (SetDutModeNFA(nfa, 0) != 0) return -1;
  if (ConfLoSweepNFA(nfa, 0, sweepType, 1) != 0) return -1;
  if (SetFrequencyNFA(nfa, 1, startMHz, stopMHz, points, 10, 10) != 0) return -1;
  if (ClearErrorNFA(nfa) != 0) return -1;
  return fix_lo_or_if(nfa, "ConfigAmpCnvNFA:", sweepType, fixedMHz);
}

// Runs the same steps as ConfigAmpCnvNFA with a list in place of a sweep. Its debug lines carry
// ConfigAmpCnvNFA's label.
int ConfigAmpCnvNFAList(NFAInstrument* nfa, int sweepType, int fixedMHz, double freqs[], int count) {
  if (SetDutModeNFA(nfa, 0) != 0) return -1;
  if (ConfLoSweepNFA(nfa, 0, sweepType, 1) != 0) return -1;
  // The device's input frequencies may lie above the analyzer's range: they pass the list's
  // range check. The record keeps this limit until the next GetNFAInfo.
  nfa->fmax = cmd::kListFmaxMHz;
  if (SetListFrequencyNFA(nfa, count, freqs) != 0) return -1;
  if (ClearErrorNFA(nfa) != 0) return -1;
  return fix_lo_or_if(nfa, "ConfigAmpCnvNFA:", sweepType, fixedMHz);
}
