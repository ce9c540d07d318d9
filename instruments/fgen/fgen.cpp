// Function generators: handles, identification, bursts, load and output.
#include <cmath>
#include <string>

#include "fgen.h"
#include "fgen_tables.h"
#include "fgen_steps.h"
#include "userint.h"
#include "visa.h"

using fgen::BurstArg;
using fgen::Generator;

namespace {

// The values one burst may put into its commands; period_s and width_s are in seconds.
struct BurstValues {
  double low, high;
  int cycles;
  bool burst_on;
  const char* function;
  double period_s, width_s;
};

// Fills each step's format from the one value its arg names and writes it; the first failed write
// returns -1 and leaves the later steps unsent.
int burst(FgenInstrument* fg, const std::vector<fgen::BurstStep>& steps, const BurstValues& v) {
  for (const fgen::BurstStep& s : steps) {
    std::string c;
    switch (s.arg) {
      case BurstArg::none: c = s.fmt; break;
      case BurstArg::low:
        c = StrPrintfC(s.fmt, v.low);
        break;
      case BurstArg::high:
        c = StrPrintfC(s.fmt, v.high);
        break;
      case BurstArg::cycles:
        c = StrPrintfC(s.fmt, v.cycles);
        break;
      case BurstArg::burst_state:
        // burst_on becomes "ON" or "OFF" through the output-state table.
        c = StrPrintfC(s.fmt, fgen::output_state(v.burst_on ? 1 : 0));
        break;
      case BurstArg::function:
        c = StrPrintfC(s.fmt, v.function);
        break;
      case BurstArg::period_s:
        // The time is turned into a string first and passed through %s, so small times keep their
        // digits.
        c = StrPrintfC(s.fmt, FormatExact(v.period_s, 6).c_str());
        break;
      case BurstArg::width_s:
        c = StrPrintfC(s.fmt, FormatExact(v.width_s, 6).c_str());
        break;
      // The output is switched on whatever the burst state.
      case BurstArg::output_on:
        c = StrPrintfC(s.fmt, fgen::output_state(1));
        break;
    }
    if (GpibWrite(fg->handle, func_name, c.c_str()) != 0) return -1;
  }
  return 0;
}

// The generator of a burst operation; nullptr with *result set when the operation ends here.
const Generator* burst_generator(const FgenInstrument* fg, int* result) {
  *result = 0;
  // Type 0 or no GPIB gives nullptr with *result 0, so the caller returns 0 quietly; an unknown
  // code gives nullptr with the popup's result.
  if (fg->type == 0 || !gGpib) return nullptr;
  const Generator* g = fgen::find_generator(fg->type);
  if (!g) *result = UnknownModel(UnknownModelForm::label_model_update, func_name);
  return g;
}

}  // namespace

// Opens, then identifies; a failure in either is reported by an "Error" popup naming that step,
// and the popup's value is returned.
int InitFgen(FgenInstrument* fg) {
  if (GetFgenHandle(fg) < 0) return ErrorPopup("Error", "InitFgen: Could not get handle to Fgen\n");
  if (GetFgenInfo(fg) < 0) return ErrorPopup("Error", "InitFgen: Error trying to identify Fgen.\n");
  return 0;
}

int GetFgenHandle(FgenInstrument* fg) {
  SetFuncName("GetFgenHandle:");
  status = 0;
  // As with the BERT, 0 and any code outside the table end in the UnknownModel popup with the
  // address.
  if (!fgen::find_generator(fg->type)) return UnknownModel(UnknownModelForm::label_address, func_name, fg->address);
  fg->ioType = IO_TYPE_GPIB;
  return OpenInstrument(fg) < 0 ? -1 : 0;
}

int CloseFgenHandle(FgenInstrument* fg) {
  SetFuncName("CloseFgenHandle:");
  if (!fgen::find_generator(fg->type)) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  viClose(fg->handle);
  return 0;
}

int GetFgenInfo(FgenInstrument* fg) {
  SetFuncName("GetFgenInfo:");
  if (!gGpib) return 0;
  const Generator* g = fgen::find_generator(fg->type);
  if (!g) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  std::string model;
  if (fgen::identify(fg->handle, fg->idn, sizeof fg->idn, &model) != 0) return -1;
  // Only the first five characters of the trimmed model field are compared, so "33220A" matches
  // "33220"; fmax then takes the table's 20.0 or 80.0 MHz.
  if (model.compare(0, 5, g->model) == 0 && model.size() >= 5) {
    fg->fmax = g->fmax;
    return 0;
  }
  return ErrorPopup("Fgen '*IDN?' Query Error", g->idn_text);
}

int SetFgenTrigBurstPulse(FgenInstrument* fg, double widthUs, double lowV, double highV) {
  SetFuncName("SetFgenTrigBurstPulse:");
  int result = 0;
  if (!burst_generator(fg, &result)) return result;
  // The width goes out in seconds, with the period four times it: widthUs 0.3 gives 3e-07 s and a
  // period of 1.2e-06 s, with the burst on and the function PULS.
  const double width = widthUs * 1e-6;
  return burst(fg, fgen::pulse_burst(),
               {lowV, highV, 1, true, fgen::function_name(FGEN_FUNCTION_PULSE), fgen::kPulsePeriodPerWidth * width,
                width});
}

int SetFgenTrigBurstWaveform(FgenInstrument* fg, double periodUs, double lowV, double highV, int cycles,
                             int function, int burstOff) {
  SetFuncName("SetFgenTrigBurstWaveform:");
  // This return comes before the function check, so with type 0 or no GPIB an illegal index is not
  // refused.
  if (fg->type == 0 || !gGpib) return 0;
  const char* name = fgen::function_name(function);
  if (!name) return ErrorPopup("Error", StrPrintfC("%s Illegal function index '%d'\n", func_name, function));
  int result = 0;
  if (!burst_generator(fg, &result)) return result;
  // burstOff 0 turns the burst state on; the width is unused because the waveform list has no
  // width step.
  return burst(fg, fgen::waveform_burst(), {lowV, highV, cycles, burstOff == 0, name, periodUs * 1e-6, 0.0});
}

int SetFgenOutputLoad(FgenInstrument* fg, double ohms) {
  SetFuncName("SetFgenOutputLoad:");
  // Any code outside the table, 0 included, returns 0 with nothing sent; there is no gGpib check
  // here.
  if (!fgen::find_generator(fg->type)) return 0;
  // The negated test also refuses NaN, which fails every comparison.
  if (!(ohms >= 1.0)) return ErrorPopup("Error", StrPrintfC("%s Illegal load '%g' ohms\n", func_name, ohms));
  // The load is truncated to whole ohms, so 50.7 gives "OUTP:LOAD 50"; anything above 10000, e.g.
  // 10000.5, gives "OUTP:LOAD INF".
  const std::string c = ohms <= fgen::kMaxLoadOhms ? StrPrintfC(fgen::kLoadFmt, static_cast<int>(ohms))
                                                   : std::string(fgen::kLoadInfinite);
  return GpibWrite(fg->handle, func_name, c.c_str()) != 0 ? -1 : 0;
}

int SetFgenOutput(FgenInstrument* fg, int state) {
  SetFuncName("SetFgenOutput:");
  if (!gGpib) return 0;
  if (!fgen::find_generator(fg->type)) return 0;
  const char* name = fgen::output_state(state);
  if (!name) return ErrorPopup("Error", StrPrintfC("%s Illegal output state '%d'\n", func_name, state));
  return GpibWrite(fg->handle, func_name, StrPrintfC(fgen::kOutputFmt, name).c_str()) != 0 ? -1 : 0;
}
