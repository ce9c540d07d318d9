#pragma once
// What the noise-figure operations share: writes and queries on the record's session, the
// "Warning" popup, the wait box, and the reader of the analyzer's value lists.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument_steps.h"
#include "nfa.h"

namespace nfa {

// Whether lo <= v <= hi.
inline bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }

// GpibWrite of the text with the running operation's label; 0 or -1 (the bus layer has shown
// the failure). With a wait after a successful write.
int write(const NFAInstrument* nfa, const std::string& text, double wait_s = 0.0);
// GpibQuery into the reply buffer of `room` bytes; 0 or -1.
int query(const NFAInstrument* nfa, const char* command, char* reply, int room);
// A "Warning" popup (printed too with debug on); the operation goes on.
void warning(const std::string& text);

// The library's wait box for the life of the object, or until close().
class WaitBox {
 public:
  explicit WaitBox(const char* message);
  ~WaitBox() { close(); }
  WaitBox(const WaitBox&) = delete;
  WaitBox& operator=(const WaitBox&) = delete;
  void close();

 private:
  int panel_ = 0;
  bool open_ = false;
};

// A reply as text: cut at its terminating NUL, without the trailing blanks and line end of the
// read.
std::string reply_text(const char* reply);
// Cut to a length a popup can show, control characters as '?'.
using bus::shown;

// The first `count` values of a comma-separated list of numbers ("+1.5E+00,2.5,..."), or nothing
// when the list holds fewer, or one of them is not a number.
std::optional<std::vector<double>> parse_values(std::string_view list, int count);
// A whole number at the start of a reply, after blanks ("+128", "-113,\"...\""), within int.
std::optional<int> leading_int(std::string_view reply);

// A text that may go between quote marks of a command: no quote mark, semicolon or control
// character.
inline bool plain_text(std::string_view text) { return bus::sendable(text, "\";"); }

}  // namespace nfa
