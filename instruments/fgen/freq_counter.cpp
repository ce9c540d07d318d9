// Frequency counters: handle, identification, channel, input impedance and the reading.
#include <string>

#include "fgen_steps.h"
#include "fgen_tables.h"
#include "freq_counter.h"
#include "genutil_text.h"
#include "text.h"
#include "userint.h"
#include "utility.h"
#include "visa.h"

using fgen::Counter;

namespace {

// Written to *mhz when a reply holds no number, along with the -1 return.
constexpr double kNoReading = -99.0;  // MHz, with -1

// Accepts only table counters that use a handle, so the handle operations refuse the 625 as an
// unknown model.
const Counter* handled(int type) {
  const Counter* c = fgen::find_counter(type);
  return c && c->has_handle ? c : nullptr;
}

}  // namespace

int GetCounterHandle(CounterInstrument* counter) {
  SetFuncName("GetCounterHandle:");
  status = 0;
  // Type 0 is a no-op here, unlike in the generator and BERT handle operations.
  if (counter->type == 0) return 0;
  if (!handled(counter->type)) return UnknownModel(UnknownModelForm::label_address, func_name, counter->address);
  counter->ioType = IO_TYPE_GPIB;
  return OpenInstrument(counter) < 0 ? -1 : 0;
}

int CloseCounterHandle(CounterInstrument* counter) {
  SetFuncName("CloseCounterHandle:");
  if (counter->type == 0) return 0;
  if (!handled(counter->type)) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  viClose(counter->handle);
  return 0;
}

int GetCounterInfo(CounterInstrument* counter) {
  SetFuncName("GetCounterInfo:");
  if (!gGpib || counter->type == 0) return 0;
  const Counter* c = fgen::find_counter(counter->type);
  // A counter that does not identify itself, the 625, is refused like an unknown code.
  if (!c || !c->identifies) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  // The counter is reset and given 2 s before the query; the raw reply is not kept, since idn is
  // nullptr.
  if (GpibWrite(counter->handle, func_name, "*RST") != 0) return -1;
  Delay(fgen::kCounterIdentifyWait);
  std::string model;
  if (fgen::identify(counter->handle, nullptr, 0, &model) != 0) return -1;
  // Only the first five model characters are compared; on a match the range is fixed at 0 to 20.
  if (model.size() >= 5 && model.compare(0, 5, c->model) == 0) {
    counter->fmin = 0.0;
    counter->fmax = 20.0;
    return 0;
  }
  return ErrorPopup("Fgen '*IDN?' Query Error",
                    "Agilent 53132 Freq Counter did not respond with an expected reply\nto the IDN? query.\n");
}

int SetCounter(CounterInstrument* counter, int channel) {
  SetFuncName("SetCounter:");
  if (!gGpib || counter->type == 0) return 0;
  const Counter* c = fgen::find_counter(counter->type);
  if (!c) return UnknownModel(UnknownModelForm::label_model_update, func_name);
  // Only resetFirst exactly 1 resets, and a 1 s wait follows before the channel is set.
  if (counter->resetFirst == 1) {
    if (GpibWrite(counter->handle, func_name, c->reset) != 0) return -1;
    Delay(fgen::kCounterResetWait);
  }
  // The channel is passed twice for formats that use it twice: channel 2 gives "BA 2;RE 2\n" on
  // the 625 and "CONF:FREQ '2'" on the 53132.
  return GpibWrite(counter->handle, func_name, StrPrintfC(c->channel, channel, channel).c_str()) != 0 ? -1 : 0;
}

int SetChanImpedance(CounterInstrument* counter, int channel, int highImpedance) {
  SetFuncName("SetChanImpedance:");
  if (!gGpib || counter->type == 0) return 0;
  const Counter* c = fgen::find_counter(counter->type);
  // The 625 has no impedance command and ends here with the UnknownModel popup.
  if (!c || !c->impedance) return UnknownModel(UnknownModelForm::label_libgpib_software, func_name);
  // A non-zero highImpedance selects 1 MOhm and zero selects 50 ohm, so channel 1 at low impedance
  // gives "INP1:IMP 50 OHM".
  const std::string cmd = StrPrintfC(c->impedance, channel, highImpedance ? 1000000 : 50);
  return GpibWrite(counter->handle, func_name, cmd.c_str()) != 0 ? -1 : 0;
}

int ReadFreq(CounterInstrument* counter, double* mhz) {
  const char* label = "ReadFreq";
  SetFuncName(label);
  DebugPrintf("ReadFreq: Query frequency counter...\n");
  // Type 0 returns 0 without writing *mhz, and no gGpib test comes before the bus calls.
  if (counter->type == 0) return 0;
  const Counter* c = fgen::find_counter(counter->type);
  if (!c) return UnknownModel(UnknownModelForm::model_update, label);
  char reply[fgen::kCounterReply];
  // The 625 writes its read command and reads the reply separately; the 53132 uses one "READ?"
  // query.
  if (c->read_write) {
    if (GpibWrite(counter->handle, label, c->read_write) != 0) return -1;
    if (GpibRead(counter->handle, label, reply, sizeof reply) < 0) return -1;
  } else if (GpibQuery(counter->handle, label, c->read_query, reply, sizeof reply) != 0) {
    return -1;
  }
  // The raw reply is traced before any trimming.
  DebugPrintf(c->read_trace, reply);
  if (c->read_trimmed) trimws(reply);
  std::optional<double> hz = platform::text::leading_number(reply);
  // As a scan counts: 1, 0, or -1 when the reply holds nothing but blanks.
  status = hz ? 1 : platform::text::trim(reply).empty() ? -1 : 0;
  if (!hz) {
    DebugPrintf("ReadFreq: Error scanning freq string, sscanf = %d \n", status);
    *mhz = kNoReading;
    return -1;
  }
  *mhz = *hz / 1e6;
  DebugPrintf("ReadFreq: Formatted frequncy = '%.6f' Mhz\n", *mhz);
  return 0;
}
