#pragma once
// The SCPI core of the stand-ins: every SCPI stand-in reads its messages through an
// Interpreter holding its own grammar table (rules of header pattern, form and handler).
//
// A message is split into units at ';' outside quoted strings and definite-length blocks.
// Headers match their rules in long or short form, optional nodes may be left out, a leading
// ':' is allowed; a header without one is taken below the path of the unit before it in the
// message ("FREQ:CENT 1GHZ;SPAN 10MHZ" sets FREQ:SPAN, "FREQ:CENT 1GHZ;FREQ:SPAN 10MHZ" is
// undefined), a leading ':' starts again from the root. A common command (*XXX) leaves the path
// as it is.
// A header with '?' runs only a rule that takes the query form, one without '?' only a rule
// that takes the setting form; anything else is -113 "Undefined header". The replies of the
// queries of one message go out together, separated by ';'.
//
// The IEEE 488.2 common commands are built in (a rule of the table with the same header takes
// over): *IDN?, *RST (the stand-in's reset; the error queue and the status registers stay),
// *CLS (empties the error queue and the event status register), *ESE, *ESE?, *ESR? (read and
// cleared), *SRE, *SRE?, *STB? (error queue not empty: bit 2, MAV: bit 4, ESB: bit 5, MSS:
// bit 6), *OPC, *OPC?, *WAI, *TST?, *OPT?; and SYSTem:ERRor[:NEXT]? off an error queue of the
// instrument's depth, whose last entry becomes -350 "Queue overflow" when it overflows.
//
// Argument readers (Call::number, boolean, word, ...) report what is wrong as the instruments
// do: -109 missing, -108 one too many, -104 wrong data type, -131 a unit that does not belong,
// -224 a keyword not in the list, -222 out of range (refused, or clipped to the limit with the
// error where the instrument clips: the unit then runs, and is not counted as refused).
#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::scpi {

using Reply = std::optional<std::string>;

struct Error {
  int code = 0;
  std::string text;
};

// An error queue of fixed depth. When it is full a new error is lost and the last entry becomes
// -350 "Queue overflow".
class ErrorQueue {
 public:
  explicit ErrorQueue(std::size_t depth = 20) : depth_(depth < 1 ? 1 : depth) {}
  void push(int code, std::string_view text);
  // The oldest entry, taken off; code 0 "No error" when the queue is empty.
  Error pop();
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  std::size_t depth() const { return depth_; }
  void clear() { entries_.clear(); }
  const std::vector<Error>& entries() const { return entries_; }

 private:
  std::size_t depth_;
  std::vector<Error> entries_;
};

// Event status register bits.
enum Esr : int { esr_opc = 1, esr_qye = 4, esr_dde = 8, esr_exe = 16, esr_cme = 32, esr_pon = 128 };
// Status byte bits.
enum Stb : int { stb_eav = 4, stb_ques = 8, stb_mav = 16, stb_esb = 32, stb_mss = 64, stb_oper = 128 };
// The event status bit of an error code's class.
int esr_bit_of(int code);

enum class Form : unsigned char { set = 1, query = 2, both = 3 };

// Out of range: refused with -222, or set to the nearer limit with -222.
enum class Range : unsigned char { reject, clip };

// What a numeric argument may be. A bare number is in the first unit of `unit` ("HZ",
// "DBM|DB"), which also takes the SI prefixes (M is milli, MA mega; MHZ and MOHM are mega);
// `extra` suffixes are the instrument's own ("MZ" for MHz). MINimum and MAXimum give the limits
// when both are finite, DEFault the default when there is one.
struct Unit {
  std::string_view name;
  double scale;
};
struct Number {
  std::string_view unit = {};
  double min = -HUGE_VAL;
  double max = HUGE_VAL;
  Range range = Range::reject;
  std::optional<double> def = std::nullopt;
  std::vector<Unit> extra = {};
};

class Interpreter;

// One program message unit as a rule's handler sees it.
class Call {
 public:
  bool query() const { return query_; }
  const std::string& header() const { return header_; }  // as resolved: upper case, no ':' or '?'
  const std::string& text() const { return text_; }      // the unit as written, trimmed
  const std::string& args_text() const { return args_text_; }
  const std::vector<std::string>& args() const { return args_; }  // trimmed, quotes kept
  std::size_t count() const { return args_.size(); }
  const std::string& arg(std::size_t k) const;  // "" past the end
  // The number of the k-th numbered node ('#') of the pattern, 1 when none was written.
  int suffix(std::size_t k = 0) const { return k < suffixes_.size() ? suffixes_[k] : 1; }
  const std::vector<int>& suffixes() const { return suffixes_; }

  // Errors, queued in the instrument; each returns no reply.
  Reply error(int code, std::string_view text);
  // -113, and the unit kept among the undefined ones (a header the instrument does not have in
  // its present state).
  Reply undefined();
  Reply out_of_range() { return error(-222, "Data out of range"); }
  Reply illegal() { return error(-224, "Illegal parameter value"); }
  Reply data_type() { return error(-104, "Data type error"); }
  Reply missing() { return error(-109, "Missing parameter"); }
  Reply not_allowed() { return error(-108, "Parameter not allowed"); }
  Reply conflict() { return error(-221, "Settings conflict"); }
  bool failed() const { return failed_; }  // refused: an error was queued and the unit did not run

  // Argument checks: false (error queued) when there are fewer than `least` or more than `most`.
  bool arity(std::size_t least, std::size_t most);
  bool none() { return arity(0, 0); }
  // Suffix k within [lo, hi], else -114 "Header suffix out of range".
  bool suffix_in(std::size_t k, int lo, int hi);

  // Argument k as a number (see Number); nothing, error queued, when it is missing, not a
  // number, of another unit, or out of range and refused.
  std::optional<double> number(std::size_t k, const Number& n = {});
  std::optional<double> number(const Number& n = {}) { return number(0, n); }
  // A whole number (rounded, as the instruments round <NRf> to integers).
  std::optional<long long> integer(std::size_t k, long long lo, long long hi, Range r = Range::reject);
  std::optional<long long> integer(long long lo, long long hi, Range r = Range::reject) {
    return integer(0, lo, hi, r);
  }
  // ON, OFF or a number (not zero: on).
  std::optional<bool> boolean(std::size_t k = 0);
  // One of the keywords ("TRIGgered"), as its short form ("TRIG").
  std::optional<std::string> word(std::size_t k, std::initializer_list<std::string_view> keywords);
  std::optional<std::string> word(std::initializer_list<std::string_view> keywords) { return word(0, keywords); }
  // A quoted string, its content (a doubled quote stands for one).
  std::optional<std::string> string(std::size_t k = 0);

 private:
  friend class Interpreter;
  Call(Interpreter& owner, std::string text) : owner_(&owner), text_(std::move(text)) {}
  bool present(std::size_t k);

  Interpreter* owner_;
  std::string text_;
  std::string header_;
  bool query_ = false;
  std::string args_text_;
  std::vector<std::string> args_;
  std::vector<int> suffixes_;
  bool failed_ = false;
};

using Handler = std::function<Reply(Call&)>;

struct Rule {
  std::string pattern;  // "[SOURce:]FREQuency[:CW]", "CHANnel#:SCALe", "*OPC"
  Form form;
  Handler run;
};

// A compiled header pattern (see match() in scpi_text.h).
class Pattern {
 public:
  explicit Pattern(std::string_view pattern);
  // Whether the header nodes (upper case) match; the numbers of the '#' nodes into *numbers.
  bool match(const std::vector<std::string>& nodes, std::vector<int>* numbers) const;

 private:
  struct Node {
    std::string shortf, longf;
    bool optional = false;
    bool numbered = false;
  };
  bool from(std::size_t pi, const std::vector<std::string>& h, std::size_t hi, std::vector<int>* numbers) const;
  std::vector<Node> nodes_;
};

class Interpreter {
 public:
  struct Config {
    std::string idn;                 // *IDN?
    std::string options = "0";       // *OPT?
    std::string self_test = "0";     // *TST?
    std::string opc = "1";           // *OPC?
    std::size_t error_depth = 20;
    bool plus = true;                // "+0,\"No error\"" and "+32" (else "0,..." and "32")
    bool system_error = true;        // SYSTem:ERRor[:NEXT]? built in
  };

  explicit Interpreter(Config config);
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // The stand-in's grammar (tried in order, before the built-in commands).
  void add(std::string_view pattern, Form form, Handler run);
  void add(std::vector<Rule> rules);

  // *RST as the stand-in resets (default: nothing).
  std::function<void()> on_reset;
  // *CLS beyond the queue and the event status register (event registers of its own).
  std::function<void()> on_clear_status;
  // Whether every operation under way is complete; with wait, lets time pass until it is
  // (false: it never is, and *OPC? gives no answer). Default: always complete.
  std::function<bool(bool wait)> complete;
  // Status byte bits of the stand-in's own summaries (QUES: 8, OPER: 128).
  std::function<int()> summary;
  // Told of every error queued (a stand-in's own log).
  std::function<void(int code, std::string_view text)> on_error;

  // Runs a whole message; the replies of its queries joined by ';', or nothing.
  Reply message(std::string_view text);
  // The same a unit at a time, for stand-ins that split their messages themselves.
  void begin_message();
  void unit(std::string_view text);
  Reply take_replies();  // the replies of the units so far (the message goes on)
  Reply end_message();

  // Queues an error (and its event status bit).
  void error(int code, std::string_view text);
  ErrorQueue& errors() { return errors_; }
  const ErrorQueue& errors() const { return errors_; }
  std::string next_error();  // the SYSTem:ERRor? answer
  int esr() const { return esr_; }
  int take_esr();  // the event status register, read and cleared (as *ESR? does)
  void set_event(int bits) { esr_ |= bits; }
  int status_byte() const;
  const Config& config() const { return config_; }
  void set_idn(std::string idn) { config_.idn = std::move(idn); }
  // The units whose header is not defined (kept up to a bound).
  const std::vector<std::string>& undefined() const { return undefined_; }
  // The units that queued an error of any kind (kept up to a bound).
  const std::vector<std::string>& refused() const { return refused_; }
  // An integer in the instrument's form ("+32" or "32").
  std::string nr1(long long v) const;

  // The units of a message: split at ';' outside quotes and blocks, trimmed, empty ones dropped.
  static std::vector<std::string> units(std::string_view message);
  // Arguments split at ',' outside quotes, parentheses and blocks, trimmed; none for "".
  static std::vector<std::string> arguments(std::string_view args);

 private:
  friend class Call;
  struct Compiled {
    Pattern pattern;
    Form form;
    Handler run;
    bool common;  // a '*' header
  };
  void run_unit(const std::string& text);
  bool common(Call& c, Reply* reply);
  void refuse(const std::string& text);
  void answer(std::string r);

  Config config_;
  std::vector<Compiled> rules_;
  Pattern system_error_;
  ErrorQueue errors_;
  int esr_ = 0, ese_ = 0, sre_ = 0;
  bool opc_pending_ = false;
  std::vector<std::string> path_;
  std::optional<std::string> replies_;
  std::vector<std::string> undefined_, refused_;
};

}  // namespace sim::scpi
