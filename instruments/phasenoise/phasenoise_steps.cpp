/*
 * Runs the per-family command tables and parses the analyzers' replies. run takes an operation's
 * steps and keeps those whose condition holds for the given Values. It builds every command from
 * its printf-style template, filling each conversion with a value picked from Values by the step's
 * selectors, and only then sends the commands in order over the main session. A step writes,
 * queries, reads one number or a pair into the Result, runs another operation, or waits for a
 * sweep by polling a status register. Replies are turned into numbers, pairs and spur lists by the
 * parsers at the end, all sharing the func_name, cmd_string and gGpib globals.
 */
#include "phasenoise_steps.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "instrument_steps.h"
#include "text.h"
#include "userint.h"
#include "utility.h"

namespace phasenoise {
namespace {

// One conversion of a table's command text (the format is the table's own, not a literal).
template <class T>
std::string c_format(const std::string& spec, T value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // spec is one conversion cut from a table template, and the value's type must suit it: build
  // passes a double for f, e and g, and an int for d and i.
  return StrPrintfC(spec.c_str(), value);
#pragma GCC diagnostic pop
}

// span is derived as stop minus start: 1000 and 101000 give 100000. Selectors with no number, such
// as the text ones, give 0.
double number_of(V sel, const Values& v) {
  switch (sel) {
    case V::start: return v.start;
    case V::stop: return v.stop;
    case V::span: return v.stop - v.start;
    case V::carrier: return v.carrier;
    case V::offset: return v.offset;
    case V::volts: return v.volts;
    case V::db: return v.db;
    case V::averages: return v.averages;
    case V::correlations: return v.correlations;
    case V::marker: return v.marker;
    case V::state: return v.state;
    case V::gain: return v.gain;
    case V::count: return v.count;
    case V::param: return v.param;
    case V::threshold: return v.threshold;
    case V::downconverter: return v.downconverter;
    default: return 0.0;
  }
}

// Truncates toward zero, so 2.9 gives 2; values outside int range give 0 rather than an undefined
// conversion.
int integer_of(V sel, const Values& v) {
  double d = number_of(sel, v);
  return std::fabs(d) < 2147483647.0 ? static_cast<int>(d) : 0;
}

// The text of a text selector; -1 after the refusal popup.
int text_of(V sel, const Values& v, std::string* out) {
  switch (sel) {
    case V::kind: {
      const char* w = word_of(kinds(), v.kind);
      if (!w) return refuse_index(kinds(), v.kind);
      *out = w;
      return 0;
    }
    case V::word: {
      const char* w = v.word_text ? v.word_text : (v.words ? word_of(*v.words, v.word) : nullptr);
      if (!w) return v.words ? refuse_index(*v.words, v.word) : -1;
      *out = w;
      return 0;
    }
    case V::text:
      if (!v.text || !bus::quotable(v.text)) return refuse_text();
      *out = v.text;
      return 0;
    case V::band: *out = v.band; return 0;
    case V::data: *out = v.data; return 0;
    default: out->clear(); return 0;
  }
}

// The command of a step; -1 after a refusal.
int build(const Step& s, const Values& v, std::string* out) {
  std::string cmd;
  std::size_t next = 0;
  for (const char* p = s.fmt ? s.fmt : ""; *p; ++p) {
    if (*p != '%') {
      cmd += *p;
      continue;
    }
    if (p[1] == '%') {
      cmd += '%';
      ++p;
      continue;
    }
    const char* from = p++;
    while (*p && std::strchr("-+ #0123456789.", *p)) ++p;
    while (*p == 'l' || *p == 'h') ++p;
    if (!*p) break;
    std::string spec(from, static_cast<std::size_t>(p - from + 1));
    V sel = next < s.args.size() ? s.args[next++] : V::none;
    switch (*p) {
      case 'f':
      case 'e':
      case 'g':
      case 'E':
      case 'G': cmd += c_format(spec, number_of(sel, v)); break;
      case 'd':
      case 'i': cmd += c_format(spec, integer_of(sel, v)); break;
      case 's': {
        std::string t;
        if (text_of(sel, v, &t) != 0) return -1;
        cmd += t;
        break;
      }
      default: cmd += spec; break;
    }
  }
  *out = std::move(cmd);
  return 0;
}

// reply_differs always applies here; its comparison with the last query reply happens when run
// reaches the write.
bool applies(const When& w, const Values& v) {
  switch (w.test) {
    case Test::always:
    case Test::reply_differs: return true;
    case Test::nonzero: return number_of(w.value, v) != 0.0;
    case Test::zero: return number_of(w.value, v) == 0.0;
    case Test::not_negative: return number_of(w.value, v) >= 0.0;
  }
  return true;
}

// A step kept by run with its command built in advance; call and await steps keep an empty
// command.
struct Built {
  const Step* step;
  std::string command;
};

}  // namespace

// Returns ErrorPopup's value, naming the list's own what and the refused index.
int refuse_index(const Keywords& k, int index) {
  return ErrorPopup("Error", StrPrintfC("%s Illegal %s '%d'\n", func_name, k.what, index));
}

int refuse_text() {
  return ErrorPopup("Error",
                    StrPrintfC("%s a text for the analyzer may not hold a quote mark or a control character\n", func_name));
}

// Every applying step is built and length-checked before anything is sent, so a refused value or
// an over-long command sends nothing from this sequence. Commands not marked whole must fit
// cmd_string, because they are copied into it before sending. Conditions are judged on v once, at
// build time. A call step runs the target operation with the same values and result, after the
// earlier steps have already gone out.
int run(const PhaseNoiseInstrument& pn, const Family& f, Op op, const Values& v, Result* result) {
  std::vector<Built> built;
  for (const Step& s : f.ops[op]) {
    if (!applies(s.when, v)) continue;
    Built b{&s, {}};
    if (s.kind != StepKind::call && s.kind != StepKind::await_sweep) {
      if (build(s, v, &b.command) != 0) return -1;
      if (!s.whole && b.command.size() >= sizeof cmd_string)
        return ErrorPopup("Error", StrPrintfC("%s the command is too long for the analyzer (%zu characters, at most "
                                              "%zu)\n",
                                              func_name, b.command.size(), sizeof cmd_string - 1));
    }
    built.push_back(std::move(b));
  }
  std::string last_reply;
  for (const Built& b : built) {
    const Step& s = *b.step;
    switch (s.kind) {
      case StepKind::write:
        // The whole reply text as read (padding and terminator included) against the text.
        if (s.when.test == Test::reply_differs && last_reply == (v.text ? v.text : "")) continue;
        if (!s.whole) FormatInto(cmd_string, b.command);
        if (GpibWrite(pn.handle, func_name, b.command.c_str()) != 0) return -1;
        break;
      case StepKind::query: {
        char reply[300];
        if (GpibQuery(pn.handle, func_name, b.command.c_str(), reply, sizeof reply) != 0) return -1;
        last_reply = reply;
        break;
      }
      case StepKind::number: {
        double value = 0.0;
        if (query_number(pn.handle, b.command, &value) != 0) return -1;
        // Without a bus the result keeps the seed its caller put there.
        if (result && gGpib) result->first = value;
        break;
      }
      case StepKind::pair: {
        char reply[300];
        if (GpibQuery(pn.handle, func_name, b.command.c_str(), reply, sizeof reply) != 0) return -1;
        if (!gGpib) break;
        auto p = reply_pair(reply);
        if (!p) {
          DebugPrintf("%s no two numbers in the reply '%s'\n", func_name, platform::text::trim(reply).c_str());
          return -1;
        }
        if (result) *result = {p->first, p->second};
        break;
      }
      case StepKind::call:
        if (run(pn, f, s.call, v, result) != 0) return -1;
        break;
      case StepKind::await_sweep:
        if (f.wait && await_sweep(pn, *f.wait) != 0) return -1;
        break;
    }
    if (s.wait_s > 0.0) Delay(s.wait_s);
  }
  return 0;
}

// True, after a popup, once the sweep deadline has passed since the given start time.
bool past_deadline(double since, const char* what) {
  if (Timer() - since < PN_SWEEP_DEADLINE_S) return false;
  ErrorPopup("Error", StrPrintfC("%s the analyzer did not %s within %.0f s\n", func_name, what, PN_SWEEP_DEADLINE_S));
  return true;
}

// Does nothing without a bus. It sends the setup commands, settles, then polls the condition
// register until the bit clears, handling user-interface events between polls. value starts with
// the bit set, so at least one poll happens. A reply outside int range counts as still sweeping,
// and polling gives up with -1 at the deadline.
int await_sweep(const PhaseNoiseInstrument& pn, const SweepWait& w) {
  if (!gGpib) return 0;
  for (const char* c : w.setup)
    if (GpibWrite(pn.handle, func_name, c) != 0) return -1;
  Delay(w.settle_s);
  const double since = Timer();
  int value = w.bit;
  while (value & w.bit) {
    ProcessSystemEvents();
    double d = 0.0;
    if (query_number(pn.handle, w.condition, &d) != 0) return -1;
    value = std::fabs(d) < 2147483647.0 ? static_cast<int>(d) : w.bit;
    if ((value & w.bit) && past_deadline(since, "finish its sweep")) return -1;
  }
  return 0;
}

// Without a bus it succeeds and leaves *value as it was.
int query_number(ViSession session, const std::string& command, double* value) {
  char reply[300];
  if (GpibQuery(session, func_name, command.c_str(), reply, sizeof reply) != 0) return -1;
  if (!gGpib) return 0;
  auto n = reply_number(reply);
  if (!n) {
    DebugPrintf("%s no number in the reply to '%s': '%s'\n", func_name, command.c_str(),
                platform::text::trim(reply).c_str());
    return -1;
  }
  *value = *n;
  return 0;
}

// Counts a reply as filled when its text reaches the buffer's last usable byte: with 14000 bytes,
// a 13999-character reply is refused.
bool filled(const std::vector<char>& reply) {
  if (reply.size() < 2 || std::strlen(reply.data()) < reply.size() - 1) return false;
  DebugPrintf("%s refused a reply of %zu characters or more: it may be cut short\n", func_name, reply.size() - 1);
  return true;
}

std::optional<double> reply_number(std::string_view reply) { return platform::text::leading_number(reply); }

// The first number must be followed directly by a comma: "1.5,-90" gives 1.5 and -90.
std::optional<std::pair<double, double>> reply_pair(std::string_view reply) {
  std::size_t used = 0;
  auto a = platform::text::leading_number(reply, &used);
  if (!a || used >= reply.size() || reply[used] != ',') return std::nullopt;
  auto b = platform::text::leading_number(reply.substr(used + 1));
  if (!b) return std::nullopt;
  return std::make_pair(*a, *b);
}

// Takes exactly count comma-separated numbers, each trimmed, and ignores any fields after them.
// For "1,2" with count 3, the third pass finds at 4, beyond the size of 3, and fails. Count 0
// succeeds with an empty list.
bool reply_values(std::string_view reply, int count, std::vector<double>* out) {
  out->clear();
  if (count < 0) return false;
  std::size_t at = 0;
  for (int k = 0; k < count; ++k) {
    if (at > reply.size()) return false;
    std::size_t comma = reply.find(',', at);
    std::string_view piece = reply.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    auto n = platform::text::parse_number(platform::text::trim_view(piece));
    if (!n) return false;
    out->push_back(*n);
    at = comma == std::string_view::npos ? reply.size() + 1 : comma + 1;
  }
  return true;
}

// The reply must start with '#'. Tokens end at ';' or a newline. Any token holding '#' loses its
// first header_chars characters, and is dropped entirely when not longer than that. Tokens that
// are not a number pair are skipped silently rather than failing the block.
std::optional<std::vector<std::pair<double, double>>> spur_block(std::string_view reply, std::size_t header_chars) {
  if (reply.empty() || reply.front() != '#') return std::nullopt;
  std::vector<std::pair<double, double>> spurs;
  std::size_t at = 0;
  while (at <= reply.size()) {
    std::size_t end = reply.find_first_of(";\n", at);
    std::string_view token = reply.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? reply.size() + 1 : end + 1;
    if (token.find('#') != std::string_view::npos) token = token.size() > header_chars ? token.substr(header_chars) : "";
    if (auto p = reply_pair(token)) spurs.push_back(*p);
  }
  return spurs;
}

// A blank reply is a success with no spurs. Fields are taken as offset, level pairs in order:
// "100,-80,200,-85" gives two spurs. An odd field count, or any field that is not a number, fails.
std::optional<std::vector<std::pair<double, double>>> spur_list(std::string_view reply) {
  std::string_view text = platform::text::trim_view(reply);
  std::vector<std::pair<double, double>> spurs;
  if (text.empty()) return spurs;
  std::vector<std::string> pieces = platform::text::split(text, ',');
  if (pieces.size() % 2 != 0) return std::nullopt;
  for (std::size_t k = 0; k < pieces.size(); k += 2) {
    auto a = platform::text::parse_number(platform::text::trim_view(pieces[k]));
    auto b = platform::text::parse_number(platform::text::trim_view(pieces[k + 1]));
    if (!a || !b) return std::nullopt;
    spurs.emplace_back(*a, *b);
  }
  return spurs;
}

}  // namespace phasenoise
