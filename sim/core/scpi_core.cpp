#include "scpi_core.h"

#include <cctype>
#include <utility>

#include "scpi_text.h"
#include "text.h"
#include "utility.h"

namespace sim::scpi {
namespace {

namespace text = platform::text;

// Once a list holds this many units, later ones are no longer recorded, although their errors are
// still queued.
constexpr std::size_t kKeptUnits = 1000;  // undefined() and refused() keep this many

// '?' passes here, but run_unit strips only one trailing '?' and then rejects any other.
bool header_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '*' || c == '_' || c == '?';
}

// The length of a definite-length block starting at s[0] == '#' (header and data, cut at the end
// of the text), or 0 when s does not start one. "#0" runs to the end.
std::size_t block_span(std::string_view s) {
  // "#3abc" stops at the non-digit 'a' and gives 2. "#205hello" reads the length 05 and gives
  // min(size, 2 + 2 + 5) = 9.
  if (s.size() < 2 || s[0] != '#' || !std::isdigit(static_cast<unsigned char>(s[1]))) return 0;
  const std::size_t digits = static_cast<std::size_t>(s[1] - '0');
  if (digits == 0) return s.size();
  // The length digits run past the end of the text, so the block takes the rest of it.
  if (s.size() < 2 + digits) return s.size();
  std::size_t length = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const char d = s[2 + k];
    if (!std::isdigit(static_cast<unsigned char>(d))) return 2 + k;
    // A length that is still growing past this bound cannot fit the text, so the rest of the text
    // is taken before the multiplication can overflow.
    if (length > 1'000'000'000) return s.size();
    length = length * 10 + static_cast<std::size_t>(d - '0');
  }
  return std::min(s.size(), 2 + digits + length);
}

// Pieces of s split at `sep` outside quotes, blocks and (with parens) parentheses, as written.
std::vector<std::string> pieces(std::string_view s, char sep, bool parens) {
  // Quotes switch off splitting until the same quote comes again, so a doubled quote closes and
  // reopens and nets out the same. The result always has at least one piece: "" gives one empty
  // piece, and "a," gives "a" and "".
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  int depth = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const char c = s[k];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      // A block is copied whole, so bytes inside it such as ';' or quotes neither split the text
      // nor open a quote.
      if (std::size_t n = block_span(s.substr(k)); n > 0) {
        cur.append(s.substr(k, n));
        k += n - 1;
        continue;
      }
    } else if (parens && c == '(') {
      ++depth;
    } else if (parens && c == ')') {
      // An unmatched ')' is kept as text and never drives the depth below zero.
      if (depth > 0) --depth;
    } else if (c == sep && depth == 0) {
      out.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  out.push_back(std::move(cur));
  return out;
}

// Keeps every character that is not lower case: "TRIGgered" gives "TRIG".
std::string short_of(std::string_view keyword) {
  std::string s;
  for (char c : keyword)
    if (!std::islower(static_cast<unsigned char>(c))) s += c;
  return s;
}

bool is_quoted(std::string_view a) { return !a.empty() && (a.front() == '"' || a.front() == '\''); }

// The scale of a unit suffix ("GHZ" for unit "HZ": 1e9), 0 when it is not one of the units.
double suffix_scale(std::string_view suffix, const Number& n) {
  // The instrument's own suffixes are matched first and whole. Then, for each unit in the '|'
  // list, the suffix must end in that unit, and what comes before it is read as an SI prefix. With
  // unit "HZ", "MHZ" leaves prefix "M" and gives 1e6; with unit "V", "MV" gives 1e-3.
  const std::string s = text::upper(suffix);
  for (const Unit& u : n.extra)
    if (text::iequal(s, u.name)) return u.scale;
  for (const std::string& unit : text::split(n.unit, '|')) {
    if (unit.empty() || s.size() < unit.size()) continue;
    const std::string u = text::upper(unit);
    if (s.compare(s.size() - u.size(), u.size(), u) != 0) continue;
    const std::string prefix = s.substr(0, s.size() - u.size());
    // For HZ and OHM a lone M means mega; for every other unit it means milli.
    const bool mega_m = u == "HZ" || u == "OHM";
    if (prefix.empty()) return 1.0;
    if (prefix == "T") return 1e12;
    if (prefix == "G") return 1e9;
    if (prefix == "MA") return 1e6;
    if (prefix == "M") return mega_m ? 1e6 : 1e-3;
    if (prefix == "K") return 1e3;
    if (prefix == "U") return 1e-6;
    if (prefix == "N") return 1e-9;
    if (prefix == "P") return 1e-12;
  }
  return 0.0;
}

}  // namespace

// ---- errors and status

int esr_bit_of(int code) {
  // -100 to -199 is a command error, -200 to -299 an execution error and -400 to -499 a query
  // error. Anything else, including -350 and 0, counts as device dependent.
  if (code <= -100 && code > -200) return esr_cme;
  if (code <= -200 && code > -300) return esr_exe;
  if (code <= -400 && code > -500) return esr_qye;
  return esr_dde;
}

void ErrorQueue::push(int code, std::string_view t) {
  // Because depth_ is at least 1, back() exists here. When the queue is full, the newest entry is
  // overwritten, so the queue never grows past its depth, and repeated overflows leave a single
  // -350.
  if (entries_.size() >= depth_) {
    entries_.back() = Error{-350, "Queue overflow"};
    return;
  }
  entries_.push_back(Error{code, std::string(t)});
}

Error ErrorQueue::pop() {
  if (entries_.empty()) return Error{0, "No error"};
  Error e = std::move(entries_.front());
  entries_.erase(entries_.begin());
  return e;
}

// ---- patterns

Pattern::Pattern(std::string_view pattern) {
  // "[SOURce:]FREQuency[:CW]" gives SOUR/SOURCE (optional), FREQ/FREQUENCY, and CW/CW (optional).
  // A node is optional when its first character falls inside brackets. '#' marks the node as
  // numbered and is not part of its name, so "CHANnel#" gives CHAN/CHANNEL.
  Node n;
  bool started = false;
  int depth = 0;
  auto finish = [&] {
    if (started) nodes_.push_back(std::move(n));
    n = Node{};
    started = false;
  };
  for (char c : pattern) {
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == ':') {
      finish();
    } else {
      if (!started) {
        started = true;
        n.optional = depth > 0;
      }
      if (c == '#') {
        n.numbered = true;
        continue;
      }
      if (!std::islower(static_cast<unsigned char>(c))) n.shortf += c;
      n.longf += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  finish();
}

// Matches recursively with backtracking. It first tries to consume header node hi with pattern
// node pi, and then, if the node is optional, tries skipping it. Each failed branch trims *numbers
// back to mark. "FREQ:CW" against the pattern above skips SOUR, then matches FREQ and CW, and ends
// with both indexes at their ends.
bool Pattern::from(std::size_t pi, const std::vector<std::string>& h, std::size_t hi, std::vector<int>* numbers) const {
  if (pi == nodes_.size()) return hi == h.size();
  const Node& n = nodes_[pi];
  const std::size_t mark = numbers ? numbers->size() : 0;
  if (hi < h.size()) {
    std::string_view word = h[hi];
    int number = 1;
    bool ok = true;
    if (n.numbered) {
      std::size_t end = word.size();
      while (end > 0 && std::isdigit(static_cast<unsigned char>(word[end - 1]))) --end;
      // "CHAN2" splits into the word "CHAN" and the number 2. Trailing digits over 1000000 make
      // the node fail instead of wrapping.
      if (end < word.size()) {
        auto v = text::parse_int(word.substr(end), 0, 1000000);
        if (v) number = static_cast<int>(*v);
        else ok = false;
      }
      word = word.substr(0, end);
    }
    if (ok && (word == n.shortf || word == n.longf)) {
      if (numbers && n.numbered) numbers->push_back(number);
      if (from(pi + 1, h, hi + 1, numbers)) return true;
      if (numbers) numbers->resize(mark);
    }
  }
  if (n.optional) {
    // A numbered node that is left out counts as number 1.
    if (numbers && n.numbered) numbers->push_back(1);
    if (from(pi + 1, h, hi, numbers)) return true;
    if (numbers) numbers->resize(mark);
  }
  return false;
}

bool Pattern::match(const std::vector<std::string>& nodes, std::vector<int>* numbers) const {
  // An empty node, as in "FREQ::CW" or a trailing ':', never matches any pattern.
  for (const std::string& node : nodes)
    if (node.empty()) return false;
  return from(0, nodes, 0, numbers);
}

// ---- calls

const std::string& Call::arg(std::size_t k) const {
  // A static empty string, so the returned reference stays valid past the end of args_.
  static const std::string none;
  return k < args_.size() ? args_[k] : none;
}

Reply Call::error(int code, std::string_view t) {
  // A set failed_ makes run_unit record the unit among the refused ones.
  failed_ = true;
  owner_->error(code, t);
  return std::nullopt;
}

Reply Call::undefined() {
  // Always queues -113, but records the unit as undefined only when it has not already failed.
  if (!failed_ && owner_->undefined_.size() < kKeptUnits) owner_->undefined_.push_back(text_);
  return error(-113, "Undefined header");
}

bool Call::arity(std::size_t least, std::size_t most) {
  if (args_.size() < least) {
    missing();
    return false;
  }
  if (args_.size() > most) {
    not_allowed();
    return false;
  }
  return true;
}

bool Call::suffix_in(std::size_t k, int lo, int hi) {
  const int n = suffix(k);
  if (n >= lo && n <= hi) return true;
  error(-114, "Header suffix out of range");
  return false;
}

bool Call::present(std::size_t k) {
  if (k < args_.size() && !args_[k].empty()) return true;
  missing();
  return false;
}

// MIN and MAX apply only when both limits are finite, and DEF only when there is a default. Those
// values return at once and skip the range check. Otherwise a leading number is read, and the
// trimmed rest is its suffix: "1.5 GHZ" with unit "HZ" gives 1.5 × 1e9.
std::optional<double> Call::number(std::size_t k, const Number& n) {
  if (!present(k)) return std::nullopt;
  const std::string& a = args_[k];
  double v = 0.0;
  const bool limits = std::isfinite(n.min) && std::isfinite(n.max);
  if (limits && (text::iequal(a, "MIN") || text::iequal(a, "MINIMUM"))) {
    return n.min;
  } else if (limits && (text::iequal(a, "MAX") || text::iequal(a, "MAXIMUM"))) {
    return n.max;
  } else if (n.def && (text::iequal(a, "DEF") || text::iequal(a, "DEFAULT"))) {
    return *n.def;
  } else {
    std::size_t used = 0;
    // present() has already ruled out an empty argument, so a[0] exists. Quoted strings and blocks
    // are data type errors, not numbers.
    auto x = is_quoted(a) || a[0] == '#' ? std::nullopt : text::leading_number(a, &used);
    if (!x) {
      data_type();
      return std::nullopt;
    }
    const std::string_view suffix = text::trim_view(std::string_view(a).substr(used));
    double scale = 1.0;
    if (!suffix.empty()) {
      scale = suffix_scale(suffix, n);
      if (scale == 0.0) {
        error(-131, "Invalid suffix");
        return std::nullopt;
      }
    }
    v = *x * scale;
  }
  if (v < n.min || v > n.max) {
    if (n.range == Range::reject) {
      out_of_range();
      return std::nullopt;
    }
    // This goes to the owner directly, not through Call::error, so failed_ stays false and the
    // unit is not recorded as refused.
    owner_->error(-222, "Data out of range");  // reported, but the unit runs with the limit
    v = v < n.min ? n.min : n.max;
  }
  return v;
}

std::optional<long long> Call::integer(std::size_t k, long long lo, long long hi, Range r) {
  auto v = number(k, Number{.min = static_cast<double>(lo), .max = static_cast<double>(hi), .range = r});
  if (!v) return std::nullopt;
  // The range check runs before rounding. With 0 to 255, "255.4" passes and becomes 255, while
  // "255.6" is refused.
  return static_cast<long long>(std::llround(*v));
}

std::optional<bool> Call::boolean(std::size_t k) {
  if (!present(k)) return std::nullopt;
  const std::string& a = args_[k];
  if (text::iequal(a, "ON")) return true;
  if (text::iequal(a, "OFF")) return false;
  if (is_quoted(a) || a[0] == '#') {
    data_type();
    return std::nullopt;
  }
  // The number is rounded, so "0.4" gives off and "0.6" gives on. Any other keyword is -224.
  if (auto v = text::parse_number(a)) return std::llround(*v) != 0;
  illegal();
  return std::nullopt;
}

std::optional<std::string> Call::word(std::size_t k, std::initializer_list<std::string_view> keywords) {
  if (!present(k)) return std::nullopt;
  const std::string& a = args_[k];
  for (std::string_view kw : keywords)
    if (is_word(kw, a)) return short_of(kw);
  if (is_quoted(a) || a[0] == '#') data_type();
  else illegal();
  return std::nullopt;
}

std::optional<std::string> Call::string(std::size_t k) {
  if (!present(k)) return std::nullopt;
  const std::string& a = args_[k];
  // The argument must be at least two characters long and open and close with the same quote.
  if (a.size() < 2 || !is_quoted(a) || a.back() != a.front()) {
    data_type();
    return std::nullopt;
  }
  const char q = a.front();
  std::string out;
  for (std::size_t i = 1; i + 1 < a.size(); ++i) {
    // 'it''s' gives it's. A lone quote inside the string is -151.
    if (a[i] == q) {
      if (i + 2 < a.size() && a[i + 1] == q) {
        out += q;
        ++i;
        continue;
      }
      error(-151, "Invalid string data");
      return std::nullopt;
    }
    out += a[i];
  }
  return out;
}

// ---- the interpreter

Interpreter::Interpreter(Config config)
    : config_(std::move(config)), system_error_("SYSTem:ERRor[:NEXT]"), errors_(config_.error_depth) {}

void Interpreter::add(std::string_view pattern, Form form, Handler run) {
  // A rule for a '*' header is tried only for '*' headers, and any other rule only for other
  // headers.
  const bool star = !pattern.empty() && pattern.front() == '*';
  rules_.push_back(Compiled{Pattern(pattern), form, std::move(run), star});
}

void Interpreter::add(std::vector<Rule> rules) {
  for (Rule& r : rules) add(r.pattern, r.form, std::move(r.run));
}

void Interpreter::error(int code, std::string_view t) {
  // Sets the class's event status bit, queues the error and then tells on_error, in that order.
  esr_ |= esr_bit_of(code);
  errors_.push(code, t);
  if (on_error) on_error(code, t);
}

std::string Interpreter::nr1(long long v) const {
  // With plus, 32 gives "+32", while negative values keep their own sign: "-350".
  return (config_.plus && v >= 0 ? "+" : "") + std::to_string(v);
}

std::string Interpreter::next_error() {
  Error e = errors_.pop();
  return nr1(e.code) + ",\"" + e.text + "\"";
}

int Interpreter::take_esr() {
  // A pending *OPC is resolved here if the work is complete now, so a read after the operation
  // finishes reports the OPC bit.
  if (opc_pending_ && (!complete || complete(false))) {
    opc_pending_ = false;
    esr_ |= esr_opc;
  }
  const int v = esr_;
  esr_ = 0;
  return v;
}

int Interpreter::status_byte() const {
  // Only the QUES and OPER bits of summary() are kept. MSS is set when any bit is also enabled in
  // sre_, and *SRE never stores MSS itself.
  int stb = summary ? summary() & (stb_ques | stb_oper) : 0;
  if (!errors_.empty()) stb |= stb_eav;
  if (replies_) stb |= stb_mav;
  if (esr_ & ese_) stb |= stb_esb;
  if (stb & sre_) stb |= stb_mss;
  return stb;
}

std::vector<std::string> Interpreter::units(std::string_view message) {
  std::vector<std::string> out;
  for (const std::string& p : pieces(message, ';', false))
    if (std::string t = text::trim(p); !t.empty()) out.push_back(std::move(t));
  return out;
}

std::vector<std::string> Interpreter::arguments(std::string_view args) {
  std::vector<std::string> out;
  // An all-blank string gives no arguments, but "1,,2" gives three, and present() treats the empty
  // middle one as missing.
  if (text::trim_view(args).empty()) return out;
  for (const std::string& p : pieces(args, ',', true)) out.push_back(text::trim(p));
  return out;
}

void Interpreter::begin_message() {
  // Each message starts at the root, with no replies.
  path_.clear();
  replies_.reset();
}

// Unlike end_message(), this keeps path_, so the units that follow still resolve below it.
Reply Interpreter::take_replies() {
  Reply r = std::move(replies_);
  replies_.reset();
  return r;
}

Reply Interpreter::end_message() {
  path_.clear();
  Reply r = std::move(replies_);
  replies_.reset();
  return r;
}

Reply Interpreter::message(std::string_view t) {
  begin_message();
  for (const std::string& u : units(t)) run_unit(u);
  return end_message();
}

void Interpreter::unit(std::string_view t) {
  std::string u = text::trim(t);
  if (!u.empty()) run_unit(u);
}

void Interpreter::answer(std::string r) {
  // Replies of one message are joined with ';'.
  if (replies_) *replies_ += ";" + r;
  else replies_ = std::move(r);
}

void Interpreter::refuse(const std::string& t) {
  if (refused_.size() < kKeptUnits) refused_.push_back(t);
}

void Interpreter::run_unit(const std::string& t) {
  Call c(*this, t);
  std::size_t blank = 0;
  while (blank < t.size() && !text::is_space(t[blank])) ++blank;
  // The header is the text up to the first whitespace, and everything after it is arguments.
  std::string h = text::upper(std::string_view(t).substr(0, blank));
  c.args_text_ = text::trim(std::string_view(t).substr(blank));
  c.args_ = arguments(c.args_text_);
  const bool rooted = !h.empty() && h.front() == ':';
  if (rooted) h.erase(0, 1);
  if (!h.empty() && h.back() == '?') {
    c.query_ = true;
    h.pop_back();
  }
  auto undefined = [&] {
    c.undefined();
    refuse(t);
  };
  bool valid = !h.empty();
  for (char ch : h) valid = valid && header_char(ch) && ch != '?';
  if (!valid) return undefined();

  // The header below the path of the unit before it, or from the root.
  const bool star = h.front() == '*';
  std::vector<std::string> hn;
  // A header with no leading ':' is put below the previous path: after "FREQ:CENT", "SPAN"
  // resolves to FREQ:SPAN.
  if (!star && !rooted) hn = path_;
  for (std::string& node : text::split(h, ':')) hn.push_back(std::move(node));
  c.header_ = hn.front();
  for (std::size_t k = 1; k < hn.size(); ++k) c.header_ += ":" + hn[k];

  const Compiled* found = nullptr;
  bool header_known = false;
  std::vector<int> numbers;
  // The first rule in table order whose pattern and form both fit wins.
  for (const Compiled& r : rules_) {
    if (r.common != star) continue;
    numbers.clear();
    if (!r.pattern.match(hn, &numbers)) continue;
    // The header counts as known even when the form is wrong, so the path is still updated before
    // the -113.
    header_known = true;
    const auto need = c.query_ ? Form::query : Form::set;
    if ((static_cast<unsigned>(r.form) & static_cast<unsigned>(need)) == 0) continue;
    found = &r;
    break;
  }
  Reply reply;
  if (header_known) {
    // The path becomes every node of the resolved header but the last. A '*' header leaves the
    // path unchanged.
    if (!star) path_.assign(hn.begin(), hn.end() - 1);
    if (!found) return undefined();  // the header is there, but not in this form
    c.suffixes_ = std::move(numbers);
    reply = found->run(c);
  } else if (star && common(c, &reply)) {
  } else if (!star && config_.system_error && system_error_.match(hn, nullptr)) {
    path_.assign(hn.begin(), hn.end() - 1);
    if (!c.query_) return undefined();
    // none() queues -108 when the query has arguments.
    if (c.none()) reply = next_error();
  } else {
    return undefined();
  }
  // Units that go through the undefined() lambda are recorded as refused inside it; this line
  // covers the handlers and built-ins that failed.
  if (c.failed_) refuse(t);
  if (reply) answer(std::move(*reply));
}

bool Interpreter::common(Call& c, Reply* reply) {
  const std::string& h = c.header_;
  const bool q = c.query_;
  auto done = [&](Reply r) {
    *reply = std::move(r);
    return true;
  };
  // A query returns the register, and a setting stores the 0 to 255 value ANDed with keep. *SRE
  // 255 stores 191, because bit 64 is masked off.
  auto mask = [&](int* reg, int keep) {
    if (q) return c.none() ? done(nr1(*reg)) : done(std::nullopt);
    if (auto v = c.arity(1, 1) ? c.integer(0, 0, 255) : std::nullopt) *reg = static_cast<int>(*v) & keep;
    return done(std::nullopt);
  };
  auto plain = [&](const std::function<Reply()>& f) { return c.none() ? done(f()) : done(std::nullopt); };
  // Without a complete callback, every operation counts as complete.
  auto finished = [&](bool wait) { return !complete || complete(wait); };

  if (h == "*IDN" && q) return plain([&]() -> Reply { return config_.idn; });
  if (h == "*OPT" && q) return plain([&]() -> Reply { return config_.options; });
  if (h == "*TST" && q) return plain([&]() -> Reply { return config_.self_test; });
  // Clears only a pending *OPC; the error queue and the registers stay.
  if (h == "*RST" && !q) return plain([&]() -> Reply {
    opc_pending_ = false;
    if (on_reset) on_reset();
    return std::nullopt;
  });
  if (h == "*CLS" && !q) return plain([&]() -> Reply {
    errors_.clear();
    esr_ = 0;
    opc_pending_ = false;
    if (on_clear_status) on_clear_status();
    return std::nullopt;
  });
  if (h == "*ESE") return mask(&ese_, 0xFF);
  if (h == "*SRE") return mask(&sre_, 0xFF & ~stb_mss);
  if (h == "*ESR" && q) return plain([&]() -> Reply { return nr1(take_esr()); });
  if (h == "*STB" && q) return plain([&]() -> Reply {
    // A pending *OPC is resolved here the same way take_esr() resolves it.
    if (opc_pending_ && finished(false)) {
      opc_pending_ = false;
      esr_ |= esr_opc;
    }
    return nr1(status_byte());
  });
  if (h == "*OPC" && q) return plain([&]() -> Reply {
    // When complete(true) reports false, the query gives no reply at all.
    if (!finished(true)) return std::nullopt;
    return config_.opc;
  });
  if (h == "*OPC" && !q) return plain([&]() -> Reply {
    // If the work is not complete, the OPC bit waits in opc_pending_ until *ESR?, *STB? or
    // take_esr() finds it complete.
    if (finished(false)) esr_ |= esr_opc;
    else opc_pending_ = true;
    return std::nullopt;
  });
  if (h == "*WAI" && !q) return plain([&]() -> Reply {
    finished(true);
    return std::nullopt;
  });
  // false sends run_unit on to its remaining checks, which end with the header undefined.
  return false;
}

}  // namespace sim::scpi
