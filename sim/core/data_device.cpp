// Device files: one stand-in per file NAME.simdev, a line per item, '#' comments, texts in double
// quotes with C escapes (\n \r \t \\ \" \xNN):
//
//   terminators PORT "QUERY" "REPLY"    PORT: gpib usb serial lan all
//   dialogue "COMMAND" "REPLY"          fixed answer; "" answers nothing (the command is taken)
//   property NAME TYPE DEFAULT [min=X] [max=Y] [values=A,B,...]    TYPE: float int text
//     get "QUERY" "FORMAT"              reply: FORMAT (one printf conversion) of the value
//     set "COMMAND {}" ["REPLY"]        {} takes the value; out of limits: the range error
//   errors "QUERY" "EMPTY REPLY"        the error-queue query, and its answer when empty
//   error command|query|range "TEXT"    queued for an unknown command, unknown query (ends in
//                                       '?'), or a value out of limits
//   delay SECONDS                       time each answer takes (on the program clock)
//   language scpi                       the commands are SCPI (below)
//
// Commands compare without regard to case or surrounding blanks. "*CLS" empties the error queue
// unless a dialogue answers it.
//
// With "language scpi" the device reads its messages through the SCPI core (scpi_core.h): each
// dialogue's and property's command is a header pattern ("MEASure:VOLTage[:DC]?", "VOLTage:RANGe
// {}") that takes its long and short forms, a set command's {} is its one argument, a dialogue's
// arguments must be the ones written; the common commands, SYSTem:ERRor? and the error codes are
// the core's (no errors or error items).
#include "data_device.h"

#include <cctype>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "c_locale.h"
#include "clock.h"
#include "files.h"
#include "scpi_core.h"
#include "text.h"
#include "utility.h"

namespace sim {
namespace {

std::string upper_trim(const std::string& s) { return platform::text::upper(platform::text::trim(s)); }

struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a line into tokens; false with a reason on a bad quote or escape.
bool tokenize(const std::string& line, std::vector<Token>* out, std::string* why) {
  // Unquoted tokens end at a blank or '#', while quoted ones keep both. The quoted flag lets items
  // insist on quoted texts, so "" still counts as a text.
  std::size_t k = 0;
  while (k < line.size()) {
    char c = line[k];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++k;
      continue;
    }
    if (c == '#') break;
    Token t;
    if (c == '"') {
      t.quoted = true;
      ++k;
      bool closed = false;
      while (k < line.size()) {
        char d = line[k++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          t.text += d;
          continue;
        }
        // A backslash at the end of the line leaves closed false and reports unterminated text.
        if (k >= line.size()) break;
        char e = line[k++];
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 'r': t.text += '\r'; break;
          case 't': t.text += '\t'; break;
          case '\\': t.text += '\\'; break;
          case '"': t.text += '"'; break;
          // \0 puts a NUL into the text, which check_format refuses in a getter format.
          case '0': t.text += '\0'; break;
          case 'x': {
            if (k + 2 > line.size() || !std::isxdigit(static_cast<unsigned char>(line[k])) ||
                !std::isxdigit(static_cast<unsigned char>(line[k + 1]))) {
              *why = "bad \\x escape";
              return false;
            }
            // Exactly two hex digits are taken, so \x4142 gives byte 0x41 followed by the
            // characters '4' and '2'.
            t.text += static_cast<char>(std::stoi(line.substr(k, 2), nullptr, 16));
            k += 2;
            break;
          }
          default: *why = std::string("unknown escape \\") + e; return false;
        }
      }
      if (!closed) {
        *why = "unterminated text";
        return false;
      }
    } else {
      while (k < line.size() && !std::isspace(static_cast<unsigned char>(line[k])) && line[k] != '#') t.text += line[k++];
    }
    out->push_back(std::move(t));
  }
  return true;
}

// A number, blanks around it allowed (the C locale's form, whatever the process's).
bool to_double(const std::string& s, double* v) {
  auto n = platform::text::parse_number(platform::text::trim(s));
  if (n) *v = *n;
  return n.has_value();
}

bool to_long(const std::string& s, long* v) {
  auto n = platform::text::parse_int(platform::text::trim(s));
  if (n) *v = static_cast<long>(*n);
  return n.has_value();
}

enum class Type { number_float, number_int, text };

// A getter format: exactly one conversion that suits the type; flags, width and precision only.
bool check_format(const std::string& f, Type type, std::string* why) {
  // printf sees the format up to its first NUL only.
  if (f.find('\0') != std::string::npos) {
    *why = "format holds a NUL character";
    return false;
  }
  // Skips %%, then flags, up to three width digits and three precision digits. The next character
  // must be a conversion of the type. "%+8.3f V" passes for a float. "%ld" and "%1234f" fail on
  // 'l' and '4'.
  int conversions = 0;
  for (std::size_t k = 0; k < f.size(); ++k) {
    if (f[k] != '%') continue;
    if (k + 1 < f.size() && f[k + 1] == '%') {
      ++k;
      continue;
    }
    ++k;
    while (k < f.size() && std::strchr("-+ #0", f[k])) ++k;
    int digits = 0;
    while (k < f.size() && std::isdigit(static_cast<unsigned char>(f[k])) && digits < 3) ++k, ++digits;
    if (k < f.size() && f[k] == '.') {
      ++k;
      digits = 0;
      while (k < f.size() && std::isdigit(static_cast<unsigned char>(f[k])) && digits < 3) ++k, ++digits;
    }
    if (k >= f.size()) break;
    char c = f[k];
    bool ok = (type == Type::number_float && std::strchr("feEgG", c)) || (type == Type::number_int && std::strchr("di", c)) ||
              (type == Type::text && c == 's');
    if (!ok) {
      *why = "format '" + f + "' does not suit the property's type";
      return false;
    }
    ++conversions;
  }
  if (conversions != 1) {
    *why = "format '" + f + "' needs exactly one conversion";
    return false;
  }
  return true;
}

// number holds both float and int values, and assign keeps int ones whole. text is kept as
// written, while values and the matching strings are upper case.
struct Property {
  std::string name;
  Type type = Type::number_float;
  double number = 0.0;
  std::string text;
  std::optional<double> min, max;
  std::vector<std::string> values;  // allowed texts (upper case); empty: any
  std::string get_query, get_format;
  std::string set_prefix, set_suffix;  // around {}
  std::string get_pattern, set_pattern;  // as written (a scpi device's header patterns)
  bool has_set = false;
  std::optional<std::string> set_reply;
};

// Filled by parse_device, then owned by one DataInstrument. The k-th entry of dialogue_patterns is
// the k-th dialogue's command as written.
struct Spec {
  std::string name;
  std::map<Port, LineInstrument::Terminators> terms;
  std::vector<std::pair<std::string, std::string>> dialogues;  // upper-case command → reply
  std::vector<std::string> dialogue_patterns;                  // the commands as written
  std::vector<Property> props;
  std::string errors_query, errors_empty;
  std::string err_command, err_query, err_range;
  double delay = 0.0;
  bool scpi = false;
};

class DataInstrument : public LineInstrument {
 public:
  // Terminators are set per port before any message arrives. With language scpi, the dialogues and
  // properties become interpreter rules, and command() hands every line to the interpreter.
  explicit DataInstrument(Spec spec) : LineInstrument(spec.name), spec_(std::move(spec)) {
    for (const auto& [p, t] : spec_.terms) set_terminators(p, t);
    if (spec_.scpi) define_scpi();
  }

 protected:
  // Matching runs in this order: dialogues, the error query, *CLS, then each property's get and
  // set. A miss queues the query or command error. A dialogue can take over *CLS or a property's
  // query. The delay is spent on every message, answered or not.
  std::optional<std::string> command(const std::string& line) override {
    if (spec_.delay > 0) platform::clock::spend(spec_.delay);
    if (scpi_) return scpi_->message(line);
    const std::string cmd = upper_trim(line);
    for (const auto& [q, r] : spec_.dialogues)
      if (q == cmd) return r.empty() ? std::nullopt : std::optional<std::string>(r);
    if (!spec_.errors_query.empty() && cmd == spec_.errors_query) {
      if (queue_.empty()) return spec_.errors_empty;
      std::string e = queue_.front();
      queue_.pop_front();
      return e;
    }
    if (cmd == "*CLS") {
      queue_.clear();
      return std::nullopt;
    }
    for (Property& p : spec_.props) {
      if (!p.get_query.empty() && cmd == p.get_query) return render(p);
      // A set matches when the upper-cased line starts with the prefix, ends with the suffix and
      // has something between. With set "VOLT {} V", "volt 2.5 v" gives prefix "VOLT ", suffix "
      // V" and value "2.5".
      if (p.has_set && cmd.size() > p.set_prefix.size() + p.set_suffix.size() && cmd.rfind(p.set_prefix, 0) == 0 &&
          cmd.compare(cmd.size() - p.set_suffix.size(), p.set_suffix.size(), p.set_suffix) == 0) {
        // The value as written (case kept), between prefix and suffix.
        std::string raw = platform::text::trim(line);
        std::string value = raw.substr(p.set_prefix.size(), raw.size() - p.set_prefix.size() - p.set_suffix.size());
        // A refused value leaves the property unchanged and queues the range error, and the set
        // reply is still sent.
        if (!assign(p, platform::text::trim(value))) push_error(spec_.err_range);
        return p.set_reply;
      }
    }
    // A line ending in '?' counts as a query. An empty line counts as a command.
    push_error(!cmd.empty() && cmd.back() == '?' ? spec_.err_query : spec_.err_command);
    return std::nullopt;
  }

 private:
  void push_error(const std::string& e) {
    // The queue holds at most 100 errors, and later ones are dropped. An empty error text is never
    // queued.
    if (!e.empty() && queue_.size() < 100) queue_.push_back(e);
  }
  // A text value is checked in upper case against values but stored as written. A number must
  // parse and lie within min..max inclusive: with min=0 max=10, "10" is taken and "10.5" is not.
  static bool assign(Property& p, const std::string& v) {
    if (p.type == Type::text) {
      std::string u = upper_trim(v);
      if (!p.values.empty()) {
        bool found = false;
        for (const auto& a : p.values) found = found || a == u;
        if (!found) return false;
      }
      p.text = v;
      return true;
    }
    double d;
    if (p.type == Type::number_int) {
      long l;
      if (!to_long(v, &l)) return false;
      d = static_cast<double>(l);
    } else if (!to_double(v, &d)) {
      return false;
    }
    if ((p.min && d < *p.min) || (p.max && d > *p.max)) return false;
    p.number = d;
    return true;
  }
  static std::string render(const Property& p) {
    // check_format guaranteed one conversion suited to the argument passed here. An int property's
    // number goes in as int for %d.
    char tmp[512];
    switch (p.type) {
      case Type::number_float: SnPrintfC(tmp, sizeof tmp, p.get_format.c_str(), p.number); break;
      case Type::number_int: SnPrintfC(tmp, sizeof tmp, p.get_format.c_str(), static_cast<int>(p.number)); break;
      case Type::text: SnPrintfC(tmp, sizeof tmp, p.get_format.c_str(), p.text.c_str()); break;
    }
    return tmp;
  }

  // The dialogues and properties as rules of the SCPI core.
  void define_scpi() {
    using scpi::Call;
    using scpi::Form;
    using scpi::Reply;
    scpi_ = std::make_unique<scpi::Interpreter>(scpi::Interpreter::Config{});
    // Splits at the first blank: "SYSTem:BEEP ON" gives header SYSTem:BEEP and args ON.
    auto split = [](const std::string& command, std::string* header, std::string* args) {
      std::size_t blank = 0;
      while (blank < command.size() && !platform::text::is_space(command[blank])) ++blank;
      *header = command.substr(0, blank);
      *args = platform::text::trim(command.substr(blank));
    };
    for (std::size_t k = 0; k < spec_.dialogues.size(); ++k) {
      const std::string& reply = spec_.dialogues[k].second;
      std::string header, args;
      split(spec_.dialogue_patterns[k], &header, &args);
      args = upper_trim(args);
      // A trailing '?' marks a query and is taken off the header, because the form is passed to
      // add separately.
      const bool query = !header.empty() && header.back() == '?';
      if (query) header.pop_back();
      const std::optional<std::string> r = reply.empty() ? std::nullopt : std::optional<std::string>(reply);
      scpi_->add(header, query ? Form::query : Form::set, [r, args](Call& c) -> Reply {
        // Arguments must equal the written ones, trimmed and in upper case. None given answers
        // c.missing(), different ones c.illegal(), and any to a dialogue written without them
        // c.not_allowed().
        if (c.args_text().empty() && !args.empty()) return c.missing();
        if (upper_trim(c.args_text()) != args) return args.empty() ? c.not_allowed() : c.illegal();
        return r;
      });
    }
    for (Property& p : spec_.props) {
      // Rules keep a pointer into spec_.props, whose size nothing changes after construction, so
      // rules and values stay shared.
      Property* prop = &p;
      if (!p.get_query.empty()) {
        std::string header = p.get_pattern;
        if (!header.empty() && header.back() == '?') header.pop_back();
        scpi_->add(header, Form::query, [prop](Call& c) -> Reply {
          if (!c.none()) return std::nullopt;
          return render(*prop);
        });
      }
      if (p.has_set)
        scpi_->add(p.set_pattern, Form::set, [prop](Call& c) -> Reply {
          // Exactly one argument. A refused text is illegal, a number that parses is out of range,
          // and anything else is the wrong data type.
          if (!c.arity(1, 1)) return std::nullopt;
          if (assign(*prop, c.arg(0))) return prop->set_reply;
          if (prop->type == Type::text) return c.illegal();
          double d;
          return to_double(c.arg(0), &d) ? c.out_of_range() : c.data_type();
        });
    }
  }

  Spec spec_;
  std::deque<std::string> queue_;
  std::unique_ptr<scpi::Interpreter> scpi_;
};

// Directories from add_device_dir, under their own mutex. Function-local statics make them ready
// on first use.
std::mutex& dirs_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& added_dirs() {
  static std::vector<std::string> d;
  return d;
}

}  // namespace

void add_device_dir(const std::string& dir) {
  std::lock_guard lock(dirs_mutex());
  added_dirs().push_back(dir);
}

// Search order: added directories in the order added, then each non-empty colon-separated entry of
// the environment variable ("a::b" gives a and b), then the project's sim directory.
std::vector<std::string> device_dirs() {
  std::vector<std::string> out;
  {
    std::lock_guard lock(dirs_mutex());
    out = added_dirs();
  }
  if (const char* env = std::getenv("LIBGPIB_SIM_DIR")) {
    std::string s = env;
    std::size_t pos = 0;
    while (pos <= s.size()) {
      std::size_t c = s.find(':', pos);
      std::string d = s.substr(pos, c == std::string::npos ? std::string::npos : c - pos);
      if (!d.empty()) out.push_back(d);
      if (c == std::string::npos) break;
      pos = c + 1;
    }
  }
  out.push_back(platform::project_dir() + "/sim");
  return out;
}

std::shared_ptr<LineInstrument> parse_device(const std::string& text, const std::string& file, std::string* error) {
  Spec spec;
  // The device is named by the file's stem: ".../r7650.simdev" names it r7650.
  spec.name = std::filesystem::path(file).stem().string();
  std::istringstream in(text);
  std::string line;
  int n = 0;
  // current is the property that get and set lines belong to. Other items clear it, and a new
  // property replaces it. It points into props only while nothing is pushed after it.
  Property* current = nullptr;
  auto fail = [&](const std::string& why) -> std::shared_ptr<LineInstrument> {
    if (error) *error = "device file " + file + " line " + std::to_string(n) + ": " + why;
    return nullptr;
  };
  auto port_of = [](const std::string& s, std::vector<Port>* ports) {
    if (s == "all") *ports = {Port::gpib, Port::usb, Port::serial, Port::lan};
    else if (s == "gpib") *ports = {Port::gpib};
    else if (s == "usb") *ports = {Port::usb};
    else if (s == "serial") *ports = {Port::serial};
    else if (s == "lan") *ports = {Port::lan};
    else return false;
    return true;
  };
  while (std::getline(in, line)) {
    ++n;
    // Drops a CR, so CRLF files parse the same as LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<Token> t;
    std::string why;
    if (!tokenize(line, &t, &why)) return fail(why);
    if (t.empty()) continue;
    const std::string& kw = t[0].text;
    auto quoted = [&](std::size_t k) { return k < t.size() && t[k].quoted; };
    if (kw == "terminators") {
      std::vector<Port> ports;
      if (t.size() != 4 || !port_of(t[1].text, &ports) || !quoted(2) || !quoted(3))
        return fail("expected: terminators gpib|usb|serial|lan|all \"QUERY\" \"REPLY\"");
      // all sets the pair on all four ports. A later line for a port replaces the earlier pair.
      for (Port p : ports) spec.terms[p] = {t[2].text, t[3].text};
      current = nullptr;
    } else if (kw == "dialogue") {
      if (t.size() != 3 || !quoted(1) || !quoted(2)) return fail("expected: dialogue \"COMMAND\" \"REPLY\"");
      // The command is kept upper-cased for plain matching and, trimmed, as written for the SCPI
      // header pattern.
      spec.dialogues.emplace_back(upper_trim(t[1].text), t[2].text);
      spec.dialogue_patterns.push_back(platform::text::trim(t[1].text));
      current = nullptr;
    } else if (kw == "property") {
      if (t.size() < 4) return fail("expected: property NAME float|int|text DEFAULT [min=X] [max=Y] [values=A,B]");
      Property p;
      p.name = t[1].text;
      if (t[2].text == "float") p.type = Type::number_float;
      else if (t[2].text == "int") p.type = Type::number_int;
      else if (t[2].text == "text") p.type = Type::text;
      else return fail("unknown property type '" + t[2].text + "' (float, int, text)");
      // Options start at the fifth token. min and max suit numbers only and values suits text
      // only. Anything else fails, including a min= that does not parse.
      for (std::size_t k = 4; k < t.size(); ++k) {
        const std::string& o = t[k].text;
        double d;
        if (o.rfind("min=", 0) == 0 && p.type != Type::text && to_double(o.substr(4), &d)) p.min = d;
        else if (o.rfind("max=", 0) == 0 && p.type != Type::text && to_double(o.substr(4), &d)) p.max = d;
        else if (o.rfind("values=", 0) == 0 && p.type == Type::text) {
          // values=ON,off gives ON and OFF. An empty entry from ",," is kept as an empty allowed
          // text.
          std::stringstream vs(o.substr(7));
          std::string v;
          while (std::getline(vs, v, ',')) p.values.push_back(upper_trim(v));
        } else return fail("bad property option '" + o + "'");
      }
      if (p.min && p.max && *p.min > *p.max) return fail("min above max");
      if (p.type == Type::text) {
        p.text = t[3].text;
      } else {
        long l;
        double d;
        // A numeric default passes the same parsers and limits as a set value.
        if (p.type == Type::number_int ? !to_long(t[3].text, &l) : !to_double(t[3].text, &d))
          return fail("default '" + t[3].text + "' is not a number of the property's type");
        p.number = p.type == Type::number_int ? static_cast<double>(l) : d;
        if ((p.min && p.number < *p.min) || (p.max && p.number > *p.max)) return fail("default outside min..max");
      }
      spec.props.push_back(std::move(p));
      current = &spec.props.back();
    } else if (kw == "get" || kw == "set") {
      if (!current) return fail("'" + kw + "' outside a property");
      if (kw == "get") {
        if (t.size() != 3 || !quoted(1) || !quoted(2)) return fail("expected: get \"QUERY\" \"FORMAT\"");
        if (!check_format(t[2].text, current->type, &why)) return fail(why);
        current->get_query = upper_trim(t[1].text);
        current->get_pattern = platform::text::trim(t[1].text);
        current->get_format = t[2].text;
      } else {
        if ((t.size() != 2 && t.size() != 3) || !quoted(1) || (t.size() == 3 && !quoted(2)))
          return fail("expected: set \"COMMAND {}\" [\"REPLY\"]");
        // The pattern is upper-cased before splitting, so prefix and suffix match cmd, while
        // set_pattern keeps the written case. "VOLTage:RANGe {}" gives prefix "VOLTAGE:RANGE ", an
        // empty suffix, and set_pattern "VOLTage:RANGe".
        std::string pat = upper_trim(t[1].text);
        std::size_t b = pat.find("{}");
        if (b == std::string::npos || pat.find("{}", b + 2) != std::string::npos)
          return fail("set command needs one {} for the value");
        current->set_prefix = pat.substr(0, b);
        current->set_pattern = platform::text::trim(t[1].text.substr(0, t[1].text.find("{}")));
        current->set_suffix = pat.substr(b + 2);
        current->has_set = true;
        // Without a reply text, set_reply stays empty and the set answers nothing.
        if (t.size() == 3) current->set_reply = t[2].text;
      }
    } else if (kw == "errors") {
      if (t.size() != 3 || !quoted(1) || !quoted(2)) return fail("expected: errors \"QUERY\" \"EMPTY REPLY\"");
      spec.errors_query = upper_trim(t[1].text);
      spec.errors_empty = t[2].text;
      current = nullptr;
    } else if (kw == "error") {
      if (t.size() != 3 || !quoted(2)) return fail("expected: error command|query|range \"TEXT\"");
      if (t[1].text == "command") spec.err_command = t[2].text;
      else if (t[1].text == "query") spec.err_query = t[2].text;
      else if (t[1].text == "range") spec.err_range = t[2].text;
      else return fail("unknown error kind '" + t[1].text + "' (command, query, range)");
      current = nullptr;
    } else if (kw == "language") {
      if (t.size() != 2 || t[1].text != "scpi") return fail("expected: language scpi");
      spec.scpi = true;
      current = nullptr;
    } else if (kw == "delay") {
      double d;
      if (t.size() != 2 || !to_double(t[1].text, &d) || d < 0 || d > 3600) return fail("expected: delay SECONDS (0..3600)");
      spec.delay = d;
      current = nullptr;
    } else {
      return fail("unknown item '" + kw + "'");
    }
  }
  if (spec.scpi) {
    // The core keeps the errors, and a set command's value is its argument.
    if (!spec.errors_query.empty() || !spec.err_command.empty() || !spec.err_query.empty() || !spec.err_range.empty()) {
      // n is set to 0 because these checks concern the whole file, not one line.
      n = 0;
      return fail("a scpi device has the core's error queue: no errors or error items");
    }
    // A scpi set must be a header, a blank and then {}. "VOLT {}" passes, while "VOLT{}" and "VOLT
    // {} V" fail.
    for (const Property& p : spec.props)
      if (p.has_set && (!p.set_suffix.empty() || p.set_prefix.empty() || !platform::text::is_space(p.set_prefix.back()))) {
        n = 0;
        return fail("property " + p.name + ": a scpi set command is \"HEADER {}\"");
      }
  }
  return std::make_shared<DataInstrument>(std::move(spec));
}

std::shared_ptr<LineInstrument> load_device(const std::string& path, std::string* error) {
  std::string text, why;
  // The read is bounded by kTextFileBound, and any failure comes back with its reason.
  if (platform::read_regular_file(path, platform::kTextFileBound, text, &why) != 0) {
    if (error) *error = "device file " + path + " cannot be read: " + why;
    return nullptr;
  }
  return parse_device(text, path, error);
}

std::shared_ptr<Instrument> make_device_from_file(const std::string& name, std::string* error) {
  // Cleared first, so a null result with an empty error means no file was found, as the bench
  // expects.
  if (error) error->clear();
  // A name holding '/' or '\' finds nothing, so files are sought only directly inside the search
  // directories.
  for (char c : name)
    if (c == '/' || c == '\\') return nullptr;
  for (const std::string& dir : device_dirs()) {
    std::string path = dir + "/" + name + ".simdev";
    std::error_code ec;
    // The first existing file wins even if it fails to load, and later directories are not tried.
    // With the error_code form, a failed check counts as absent.
    if (std::filesystem::exists(path, ec)) return load_device(path, error);
  }
  return nullptr;
}

}  // namespace sim
