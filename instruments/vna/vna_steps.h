#pragma once
// The steps the network-analyzer operations share, over the family rows (vna_tables.h). Each
// works in the running operation's label (func_name).
#include <optional>
#include <string>
#include <vector>

#include "vna.h"
#include "vna_tables.h"

namespace vna {

// What a running operation fills its steps' formats with, and what the steps leave behind.
struct Values {
  double start = 0.0, stop = 0.0, freq = 0.0, level = 0.0;
  int points = 0, factor = 0, bandwidth = 0, gain = 0, state = 0, index = 0;
  bool on = false;
  std::string name, name2, format;
  std::string reply;                // the last reply
  const double* freqs = nullptr;    // Do::each_freq
  int freq_count = 0;
  int params = 0;                   // Do::each_param
  float* storage = nullptr;         // Do::read_param: the measurement's traces
  int param = 0;                    // the running parameter (0 S11)
  bool read_failed = false;         // a read_param that went on after a failure
  int box = 0;                      // the wait box standing, 0: none
};

// The format filled with the slots' values; nothing when a conversion and its slot do not
// agree (a number for %s, a text for %d, too few or too many slots).
std::optional<std::string> Fill(const char* fmt, const std::vector<Slot>& slots, const Values& v);

// Runs the steps on the record: 0, or -1 at the first step that fails. A wait box the steps put
// up is taken down before it returns.
int Run(VnaInstrument* vna, const std::vector<Step>& steps, Values& v);

// An operation's start: its label into func_name, status 0; false for type 0 (the operation
// then returns 0 at once).
bool Begin(VnaInstrument* vna, const char* label);
// The operation's steps in the record's row (`which`): -1 after the refusal when the row has
// none (fixed_refusal: the operation's own text, else the label form).
int RunSteps(VnaInstrument* vna, Steps Family::*which, Values& v, const char* fixed_refusal = nullptr);

// The record's row (nullptr for type 0 and unknown codes).
const Family* FamilyOf(const VnaInstrument* vna);

// The refusal of a code an operation has no commands for: "Error" / "<label>: Software cannot
// talk to this instrument\n" (label in func_name), or the operation's own fixed text.
int CannotTalk(const char* fixed_text = nullptr);

// Whether a name may go into a command: no quote mark, no control character, no semicolon but
// (with trailing_semicolon) one at its end. A refused name gets the popup; -1.
bool NameOk(const char* name, bool trailing_semicolon);
int BadName();
// Whether a path may go between the double quote marks of a command (bus::quotable; none is
// no path). A refused path gets the popup; -1.
bool PathOk(const char* path);
int BadPath();

// "Fatal Error" and "Error" popups whose text is kept in msg_string2 too (cut to fit). -1.
int FatalError(const std::string& text);
int VnaError(const std::string& text);

// GetBinaryHeader's reading: true with the length the header states (an "#A" length with its
// high bit set, or a "#n" count string with a minus sign, is negative), or false after its
// "Fatal Error" popup.
bool ReadBlockHeader(VnaInstrument* vna, int* length);

// The two readings of an "#A" block's length bytes as signed 16-bit numbers: low byte first (as
// GetBinaryHeader reads it) and high byte first (as the 8510 and several 8753 formats send it).
// A check of such a length against what it should be takes either.
struct ALength {
  int low_first = 0;
  int high_first = 0;
  bool is(long long n) const { return n == low_first || n == high_first; }
  // Some reading gives a length (0 or more).
  bool any_length() const { return low_first >= 0 || high_first >= 0; }
};
ALength ReadALength(unsigned char first, unsigned char second);

// A line-framed stream (a GPIB-LAN gateway, a serial line) cannot see where an "#A" block ends
// when no line feed follows it, and the analyzers' two length bytes come in either order
// (platform/visa/README.md). The session is told the order the family's lengths come in (at the
// handle), and, by a reader after its query, what it knows of the block's length: `wanted`
// bytes, else a whole number of `unit` bytes, at most `most` (a signed 16-bit length at most).
void ExpectLengthOrder(const VnaInstrument* vna);
void ExpectBlock(ViSession handle, int unit, int wanted, int most = 32767);

// Binary blocks are written by count, never by text length.
int WriteBytes(ViSession handle, const std::string& bytes);

// The 32-bit float at p in the family's byte order.
float DecodeFloat(const unsigned char* p, ByteOrder order);

// A reply's number by the standard conversion (a text that is not a number reads as 0).
double ReplyNumber(const std::string& reply);

}  // namespace vna
