/*
 * Reads a resource map of "pattern = target" lines and answers which target text serves a given
 * resource. parse_map drops comments, splits each line at its first '=', checks plain resource
 * patterns with parse_resource, and test-parses each target with every "$n" filled in as "1";
 * load_map_file reads a file and hands its text to parse_map. match tries the lines in order
 * against the resource's canonical spellings, using glob to capture what each '*' took and fill to
 * put those captures into the target. One process-wide Active record, guarded by its mutex, holds
 * the active map: the accessors load it lazily, use_map_file and use_map_text replace it, and
 * reload clears it so the next use searches again.
 */
#include "visa_map.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "files.h"
#include "options.h"
#include "text.h"
#include "transport.h"
#include "utility.h"

namespace platform::visa {
namespace {

using platform::text::istarts_with;
using platform::text::trim;

// Lines whose pattern starts with "FTDI::" or "DAQ::" (in any case) skip the resource and target
// checks in parse_map.
bool other_layer(const std::string& resource) {
  return istarts_with(resource, "FTDI::") || istarts_with(resource, "DAQ::");
}

// Wraps each character in a one-character view so that the case-insensitive string comparison can
// be reused for single characters.
bool ieq(char a, char b) { return platform::text::iequal(std::string_view(&a, 1), std::string_view(&b, 1)); }

// Glob match without regard to case; '*' matches any text. Captures what each '*' took: the
// stars from the left, each the shortest text that lets the rest of the pattern match.
// can[pi * (s.size() + 1) + si]: the pattern from pi matches the text from si. The table is
// filled from the ends, then walked once from the start: O(pattern x text) at worst.
bool glob(const std::string& p, const std::string& s, std::vector<std::string>& caps) {
  const std::size_t m = p.size(), n = s.size(), w = n + 1;
  std::vector<unsigned char> can((m + 1) * w, 0);
  // An empty rest of pattern matches only an empty rest of text, so every other cell of the last
  // row stays 0.
  can[m * w + n] = 1;
  // The test "pi-- > 0" runs pi from m-1 down to 0 without unsigned wrap, so each row reads a row
  // below it that is already filled.
  for (std::size_t pi = m; pi-- > 0;) {
    const std::size_t row = pi * w, next = row + w;
    for (std::size_t si = w; si-- > 0;) {
      // A star either takes nothing (the next pattern position at the same si) or one more
      // character (the same star at si+1). Example: for pattern "a*" and text "ab", the cell for
      // the star at si=1 is 0 || 1, which is 1.
      if (p[pi] == '*')
        can[row + si] = can[next + si] || (si < n && can[row + si + 1]);
      else
        can[row + si] = si < n && ieq(p[pi], s[si]) && can[next + si + 1];
    }
  }
  // The walk below keeps the invariant that the pattern from pi matches the text from si, starting
  // here from cell 0.
  if (!can[0]) return false;
  std::size_t si = 0;
  for (std::size_t pi = 0; pi < m; ++pi) {
    if (p[pi] != '*') {
      // A literal consumed one text character when its cell was set, so it needs no further check
      // here.
      ++si;
      continue;
    }
    // Because the star's cell holds, some end no greater than n lets the rest match, so this scan
    // always stops. Example: "GPIB0::*::INSTR" against "GPIB0::13::INSTR" stops at the "::" after
    // "13" and captures "13".
    std::size_t end = si;
    while (!can[(pi + 1) * w + end]) ++end;
    caps.push_back(s.substr(si, end - si));
    si = end;
  }
  return true;
}

// The form a pattern is compared in: canonical when it is a plain resource, else with the board
// number written out after a bare keyword.
std::string pattern_form(const std::string& pattern) {
  // A pattern without a star is compared in canonical form if it parses as a resource, and as
  // written if it does not.
  if (pattern.find('*') == std::string::npos) {
    if (auto r = parse_resource(pattern)) return canonical(*r);
    return pattern;
  }
  // The keywords are tested without regard to case but are written back upper-case. Example:
  // "gpib::*" becomes "GPIB0::*". A pattern that already has a board, such as "GPIB1::*", starts
  // with none of these keys and is left as written.
  for (const char* key : {"GPIB", "USB", "TCPIP"}) {
    std::string k = std::string(key) + "::";
    if (istarts_with(pattern, k)) return std::string(key) + "0::" + pattern.substr(k.size());
  }
  return pattern;
}

// Replaces "$1".."$9" with the matching capture. A reference past the last capture becomes empty
// text, and a '$' not followed by 1-9 is kept. Example: target "tcp:gw:$1" with captures {"5000"}
// gives "tcp:gw:5000".
std::string fill(const std::string& target, const std::vector<std::string>& caps) {
  std::string out;
  for (std::size_t k = 0; k < target.size(); ++k) {
    if (target[k] == '$' && k + 1 < target.size() && target[k + 1] >= '1' && target[k + 1] <= '9') {
      // "$1" maps to index 0 and "$9" to index 8.
      std::size_t n = static_cast<std::size_t>(target[k + 1] - '1');
      if (n < caps.size()) out += caps[n];
      ++k;
    } else {
      out += target[k];
    }
  }
  return out;
}

// A number of digits only (no sign) within [lo, hi].
std::optional<long long> digits(const std::string& s, long long lo, long long hi) {
  // A leading sign is refused here, so only bare digits reach parse_int, which does the range
  // check.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  return platform::text::parse_int(s, lo, hi);
}

// The active map and how it was found. When map is empty, error holds the reason if a file was
// refused, or is empty if no file was found.
struct Active {
  std::mutex m;
  bool loaded = false;
  std::optional<ResourceMap> map;
  std::string file;
  std::string error;
  bool chosen = false;  // set by use_map_file / use_map_text
};

// A function-local static, created on first call and shared by every thread; each accessor takes m
// before touching it.
Active& active() {
  static Active a;
  return a;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The caller must hold a.m. Setting loaded first means a missing or bad map is looked for only
// once until reload().
void load_locked(Active& a) {
  if (a.loaded) return;
  a.loaded = true;
  a.map.reset();
  a.error.clear();
  a.file.clear();
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string path;
  if (platform::options().sim) {
    path = env("LIBGPIB_VISA_SIM_MAP");
    if (path.empty()) {
      std::string beside = platform::project_dir() + "/visa_sim.map";
      if (fs::exists(beside, ec)) path = beside;
    }
  } else {
    path = env("LIBGPIB_VISA_MAP");
    if (path.empty()) {
      std::string beside = platform::project_dir() + "/visa.map";
      if (fs::exists(beside, ec)) path = beside;
    }
  }
  // No environment variable and no file in platform::project_dir(): there is no map, and file and
  // error stay empty.
  if (path.empty()) return;
  a.file = path;
  a.map = load_map_file(path, &a.error);
  // This prints only once per load, because later calls return early while loaded is set.
  if (!a.map) std::fprintf(stderr, "libgpib_visa: %s\n", a.error.c_str());
}

// A program whose resource map does not read ends at start-up, before any instrument is opened
// (with --sim the simulated station installs its map, and reports its own errors).
const bool map_checked_at_start = [] {
  // Outside --sim, calling map_error() loads the map at start-up, and any load error ends the
  // program with status 2.
  platform::add_startup_hook([](const platform::Options& o) {
    if (o.sim) return;
    if (!map_error().empty()) std::exit(2);  // the error is on the standard error already
  });
  return true;
}();

}  // namespace

// Splits at the first ':' into scheme and rest. Each scheme then checks its own fields and the
// options it allows.
std::optional<Target> parse_target(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Target> {
    if (error) *error = why;
    return std::nullopt;
  };
  Target t;
  t.text = text;
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) return fail("unknown target '" + text + "' (sim:, tcp:, serial:, usbtmc:, gpib:)");
  std::string kind = text.substr(0, colon);
  std::string rest = text.substr(colon + 1);
  std::string opts;
  // For sim, the text after the colon, including any '?', becomes the device as it is.
  if (kind != "sim") {
    std::size_t q = rest.find('?');
    if (q != std::string::npos) {
      opts = rest.substr(q + 1);
      rest = rest.substr(0, q);
    }
    std::size_t pos = 0;
    // Each '&'-separated item needs a key before '='. An empty item, as from a trailing '&' in
    // "tcp:h:5025?end=lf&", fails. A later duplicate key overwrites the earlier value.
    while (!opts.empty() && pos <= opts.size()) {
      std::size_t amp = opts.find('&', pos);
      std::string item = opts.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
      std::size_t eq = item.find('=');
      if (item.empty() || eq == 0 || eq == std::string::npos)
        return fail("bad option '" + item + "' in target '" + text + "' (expected key=value)");
      t.options[item.substr(0, eq)] = item.substr(eq + 1);
      if (amp == std::string::npos) break;
      pos = amp + 1;
    }
  }
  t.scheme = kind;
  if (kind == "sim") {
    if (rest.empty() || rest[0] == '?') return fail("target '" + text + "' names no simulated device");
    t.device = rest;
    return t;
  }
  if (kind == "tcp") {
    // The last ':' separates the port, so the host may hold colons. Example: "tcp:[::1]:5025"
    // gives host "::1" once the brackets are stripped, and port 5025.
    std::size_t c = rest.rfind(':');
    if (c == std::string::npos) return fail("target '" + text + "': expected tcp:HOST:PORT");
    t.host = rest.substr(0, c);
    if (t.host.size() > 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
    if (t.host.empty()) return fail("target '" + text + "': no host");
    auto port = digits(rest.substr(c + 1), 1, 65535);
    if (!port) return fail("target '" + text + "': bad port '" + rest.substr(c + 1) + "' (1..65535)");
    t.port = static_cast<int>(*port);
    // Any option or value outside those listed fails the whole target.
    for (const auto& [k, v] : t.options) {
      if (k == "end" && (v == "lf" || v == "none")) continue;
      if (k == "connect_timeout" && digits(v, 0, 3600000)) continue;
      if (k == "hp_length" && (v == "high" || v == "low" || v == "either")) continue;
      return fail("target '" + text + "': unknown option '" + k + "=" + v +
                  "' (end=lf|none, connect_timeout=MS, hp_length=high|low|either)");
    }
    return t;
  }
  if (kind == "serial") {
    if (rest.empty()) return fail("target '" + text + "' names no device");
    for (const auto& [k, v] : t.options) {
      if (k == "end" && (v == "lf" || v == "none")) continue;
      if (k == "baud" && digits(v, 1, 10000000)) continue;
      if (k == "hp_length" && (v == "high" || v == "low" || v == "either")) continue;
      return fail("target '" + text + "': unknown option '" + k + "=" + v + "' (baud=N, end=lf|none, hp_length=high|low|either)");
    }
    t.device = rest;
    return t;
  }
  if (kind == "usbtmc") {
    if (rest.empty()) return fail("target '" + text + "' names no device");
    if (!t.options.empty()) return fail("target '" + text + "': takes no options");
    t.device = rest;
    return t;
  }
  if (kind == "gpib") {
    // Digits only, with the board in 0..99.
    auto b = digits(rest, 0, 99);
    if (!b) return fail("target '" + text + "': bad board number '" + rest + "'");
    if (!t.options.empty()) return fail("target '" + text + "': takes no options");
    t.board = static_cast<int>(*b);
    return t;
  }
  return fail("unknown target '" + text + "' (sim:, tcp:, serial:, usbtmc:, gpib:)");
}

std::optional<ResourceMap> parse_map(const std::string& text, const std::string& file, std::string* error) {
  ResourceMap map;
  map.file = file;
  std::istringstream in(text);
  std::string raw;
  int n = 0;
  auto fail = [&](const std::string& why) -> std::optional<ResourceMap> {
    if (error) *error = "resource map " + file + " line " + std::to_string(n) + ": " + why;
    return std::nullopt;
  };
  // n counts lines from 1 and names the failing line in each error.
  while (std::getline(in, raw)) {
    ++n;
    // '#' starts a comment, except inside double quotes.
    std::string line;
    bool quoted = false;
    for (char c : raw) {
      // Each '"' toggles quoting, so an unbalanced quote keeps a '#' from starting a comment for
      // the rest of the line.
      if (c == '"') quoted = !quoted;
      if (c == '#' && !quoted) break;
      line += c;
    }
    line = trim(line);
    if (line.empty()) continue;
    // Splitting at the first '=' lets the target contain '='.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("missing '=' in '" + line + "'");
    MapLine ml;
    ml.pattern = trim(line.substr(0, eq));
    ml.target = trim(line.substr(eq + 1));
    ml.line = n;
    if (ml.pattern.empty()) return fail("no resource before '='");
    if (ml.target.empty()) return fail("no target after '=' for " + ml.pattern);
    if (!other_layer(ml.pattern)) {
      // Star patterns are not checked as resources; only plain ones go through parse_resource.
      if (ml.pattern.find('*') == std::string::npos) {
        std::string why;
        if (!parse_resource(ml.pattern, &why)) return fail(why);
      }
      // Filling every "$n" with "1" checks the target's shape with a plausible digit string.
      // Example: "tcp:gw:$1" is tried as "tcp:gw:1", which passes the port check whatever text the
      // star later captures.
      std::vector<std::string> ones(9, "1");
      std::string why;
      if (!parse_target(fill(ml.target, ones), &why)) return fail(why);
    }
    map.lines.push_back(std::move(ml));
  }
  return map;
}

std::optional<ResourceMap> load_map_file(const std::string& path, std::string* error) {
  std::string text, why;
  // The read is bounded by kTextFileBound, and a nonzero return means failure, with the reason in
  // why.
  if (platform::read_regular_file(path, platform::kTextFileBound, text, &why) != 0) {
    if (error) *error = "resource map " + path + ": cannot be read: " + why;
    return std::nullopt;
  }
  return parse_map(text, path, error);
}

std::optional<std::string> match(const ResourceMap& map, const std::string& resource) {
  std::vector<std::string> forms;
  // A resource that does not parse, such as "FTDI::0", is compared as written. Matching is
  // case-insensitive in either case.
  if (auto r = parse_resource(resource)) {
    // A GPIB line without a secondary address serves that address with any secondary one.
    if (r->intf == Interface::gpib && r->secondary >= 0) {
      Resource plain = *r;
      plain.secondary = -1;
      forms.push_back(canonical(plain));
    }
    forms.push_back(canonical(*r));
  } else {
    forms.push_back(resource);
  }
  for (const MapLine& ml : map.lines) {
    std::string p = pattern_form(ml.pattern);
    for (const std::string& s : forms) {
      std::vector<std::string> caps;
      if (glob(p, s, caps)) return fill(ml.target, caps);
    }
  }
  return std::nullopt;
}

std::optional<std::string> map_target(const std::string& resource) {
  Active& a = active();
  std::lock_guard lock(a.m);
  load_locked(a);
  // With no map, whether none was found or the file was refused, every lookup finds nothing.
  if (!a.map) return std::nullopt;
  return match(*a.map, resource);
}

std::string map_file() {
  Active& a = active();
  std::lock_guard lock(a.m);
  load_locked(a);
  return a.file;
}

std::string map_error() {
  Active& a = active();
  std::lock_guard lock(a.m);
  load_locked(a);
  return a.error;
}

bool use_map_file(const std::string& path) {
  Active& a = active();
  std::lock_guard lock(a.m);
  // Setting loaded keeps load_locked from replacing this choice. The file name is recorded even
  // when loading fails, and the reason goes to error.
  a.loaded = true;
  a.chosen = true;
  a.file = path;
  a.error.clear();
  a.map = load_map_file(path, &a.error);
  return a.map.has_value();
}

bool use_map_text(const std::string& text, const std::string& name) {
  Active& a = active();
  std::lock_guard lock(a.m);
  a.loaded = true;
  a.chosen = true;
  a.file = name;
  a.error.clear();
  a.map = parse_map(text, name, &a.error);
  return a.map.has_value();
}

void reload() {
  Active& a = active();
  std::lock_guard lock(a.m);
  // The next map_target, map_file or map_error call searches the environment and files again.
  a.loaded = false;
  a.chosen = false;
  a.map.reset();
  a.error.clear();
  a.file.clear();
}

}  // namespace platform::visa
