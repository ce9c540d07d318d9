#pragma once
// Running the families' command sequences, the waits on a sweep, and the parsers of the
// analyzers' replies (internal to the phase-noise driver).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "phasenoise.h"
#include "phasenoise_tables.h"

namespace phasenoise {

// The values an operation's commands take (see V).
struct Values {
  double start = 0.0, stop = 0.0, carrier = 0.0, offset = 0.0, volts = 0.0, db = 0.0;
  int averages = 0, correlations = 0, marker = 0, state = 0, gain = 0, count = 0, param = 0, threshold = 0;
  int downconverter = 0;
  int kind = 0;                      // index into kinds()
  const Keywords* words = nullptr;   // the table of `word`
  int word = 0;                      // index into *words
  const char* word_text = nullptr;   // a word given directly (the E444x mode)
  std::string band, data;
  const char* text = nullptr;
};

// What a number or pair step read.
struct Result {
  double first = 0.0;
  double second = 0.0;
};

// Runs the family's sequence of an operation with the values, on the main box: 0, or -1
// after a refusal (popup), a failed bus call or a reply without its number (silent). Every
// command is built and checked before the first is sent: one longer than the command buffer's
// 299 characters is refused, except a step marked whole, which is sent as built and not kept in
// cmd_string. An empty sequence sends nothing: 0.
int run(const PhaseNoiseInstrument& pn, const Family& f, Op op, const Values& v, Result* result = nullptr);

// The measuring-bit wait (events processed between queries, PN_SWEEP_DEADLINE_S at most).
int await_sweep(const PhaseNoiseInstrument& pn, const SweepWait& w);

// Whether the deadline of a wait that began at `since` has passed; if so the popup is shown.
bool past_deadline(double since, const char* what);

// Queries a reply of up to 300 characters into `reply` and reads its leading number.
int query_number(ViSession session, const std::string& command, double* value);

// "%s Illegal %s '%d'\n" with the label, for an index outside a keyword table: popup, -1.
int refuse_index(const Keywords& k, int index);
// The popup for a caller's text that may not go inside a quoted instrument string
// (bus::quotable); -1.
int refuse_text();

// Whether a reply filled its whole buffer and so may have been cut short (refused then).
bool filled(const std::vector<char>& reply);

// Reply parsers (locale-free).
// The leading number of a reply (blanks before it skipped).
std::optional<double> reply_number(std::string_view reply);
// Two numbers "A,B" (blanks allowed before each).
std::optional<std::pair<double, double>> reply_pair(std::string_view reply);
// The first `count` comma-separated values of a trace reply; false when fewer are there or
// one of them is no number.
bool reply_values(std::string_view reply, int count, std::vector<double>* out);
// The NTS1000C "SPUR?" block: '#' and the header, then "offset, level" tokens separated by
// ';' or line feeds; a token holding '#' loses its first `header_chars` characters, tokens
// without a readable pair are skipped. Nothing when the reply does not begin with '#'.
std::optional<std::vector<std::pair<double, double>>> spur_block(std::string_view reply, std::size_t header_chars);
// The E5052 spur list: comma-separated (offset, level) pairs; nothing when a value is no
// number or one is missing its partner. A blank reply is an empty list.
std::optional<std::vector<std::pair<double, double>>> spur_list(std::string_view reply);

}  // namespace phasenoise
