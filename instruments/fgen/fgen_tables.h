#pragma once
// The function generators, the BERT and the counters as data: identification texts, command
// lists and their arguments, the name tables.
#include <vector>

namespace fgen {

// What a burst command takes.
enum class BurstArg { none, low, high, cycles, burst_state, function, period_s, width_s, output_on };
struct BurstStep {
  const char* fmt;
  BurstArg arg;
};

struct Generator {
  int type;
  const char* model;  // the first five characters of the trimmed model field
  double fmax;        // MHz
  const char* idn_text;
};
// nullptr for 0 and every code the driver does not know.
const Generator* find_generator(int type);

const std::vector<BurstStep>& pulse_burst();
const std::vector<BurstStep>& waveform_burst();
constexpr double kPulsePeriodPerWidth = 4.0;
constexpr double kMaxLoadOhms = 10000.0;  // above: "INF"
constexpr const char* kLoadFmt = "OUTP:LOAD %i";
constexpr const char* kLoadInfinite = "OUTP:LOAD INF";
constexpr const char* kOutputFmt = "OUTP %s";

// nullptr for an index outside the tables.
const char* function_name(int index);
const char* output_state(int state);

// BERT: the signal set-up writes, each with the index of its value in (offset 1, amplitude 1,
// offset 2, amplitude 2, rate).
struct BertStep {
  const char* fmt;
  int value;
};
struct Bert {
  int type;
  const char* model;
  double fmax;
  const char* idn_text;
  std::vector<BertStep> signal;
};
const Bert* find_bert(int type);

struct Counter {
  int type;
  bool has_handle;        // opened and closed by the handle operations
  bool identifies;        // "*RST", wait, "*IDN?"
  const char* model;      // first five characters of the model field
  const char* reset;      // SetCounter with resetFirst
  const char* channel;    // the channel (once or twice)
  const char* impedance;  // channel, ohms; nullptr: none
  const char* read_write; // ReadFreq: a write, then a read (nullptr: the query below)
  const char* read_query;
  bool read_trimmed;
  const char* read_trace;
};
const Counter* find_counter(int type);
// The reply buffer of a reading: room for the whole reply (a reading holds up to 21 characters,
// and the bus layer keeps one byte of its buffer for the terminating NUL).
constexpr int kCounterReply = 300;
constexpr double kCounterResetWait = 1.0;
constexpr double kCounterIdentifyWait = 2.0;

}  // namespace fgen
