// Map-line targets and the configuration built from them.
#include <cctype>

#include "ftd2xx_devices.h"
#include "text.h"

namespace platform::ftd2xx {
namespace {

using platform::text::trim;

// Sets *error when the caller gave a place for it and returns no target, so each parse failure is
// a single return.
std::optional<Target> fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

// A simulated device name is at least one character, each a letter, digit, '-', '_' or '.'; the
// cast to unsigned char keeps isalnum away from negative values.
bool valid_name(const std::string& n) {
  if (n.empty()) return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

// Caps the numbered scan at FTDI::0 through FTDI::63, so the loop ends even when the map answers
// every index with different text.
constexpr int kMaxListed = 64;

}  // namespace

std::optional<Target> parse_target(const std::string& text_in, std::string* error) {
  const std::string text = trim(text_in);
  Target t;
  if (text == "libftdi" || text == "none") {
    t.scheme = text;
    return t;
  }
  if (text.rfind("sim:", 0) == 0) {
    t.scheme = "sim";
    t.name = trim(text.substr(4));
    if (!valid_name(t.name)) return fail(error, "bad simulated device name in '" + text + "'");
    return t;
  }
  if (text.rfind("tcp:", 0) == 0) {
    t.scheme = "tcp";
    std::string rest = text.substr(4);
    // The description is the text between the first two double quotes, only blanks may follow the
    // second, and the address is whatever stands before the first.
    std::size_t q = rest.find('"');
    if (q == std::string::npos) return fail(error, "missing quoted description in '" + text + "'");
    std::size_t q2 = rest.find('"', q + 1);
    if (q2 == std::string::npos) return fail(error, "unterminated description in '" + text + "'");
    if (!trim(rest.substr(q2 + 1)).empty()) return fail(error, "text after the description in '" + text + "'");
    t.description = rest.substr(q + 1, q2 - q - 1);
    std::string addr = trim(rest.substr(0, q));
    // The port follows the last colon, so an IPv6 host works in brackets: tcp:[::1]:5025 "Synth"
    // gives addr "[::1]:5025", host "[::1]" (stripped to "::1" below) and port 5025.
    std::size_t colon = addr.rfind(':');
    if (colon == std::string::npos || colon == 0) return fail(error, "expected tcp:HOST:PORT in '" + text + "'");
    t.host = addr.substr(0, colon);
    if (t.host.size() > 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
    std::string port = addr.substr(colon + 1);
    // An empty port, or one with a leading '+', is refused before the 1 to 65535 range check.
    auto p = port.empty() || port[0] == '+' ? std::nullopt : platform::text::parse_int(port, 1, 65535);
    if (!p) return fail(error, "bad port in '" + text + "'");
    t.port = static_cast<int>(*p);
    return t;
  }
  return fail(error, "unknown FTDI target '" + text + "' (expected sim:NAME, tcp:HOST:PORT \"DESCRIPTION\", libftdi or none)");
}

std::vector<std::string> configure_from_map(const MapLookup& lookup, bool simulated) {
  std::vector<std::string> errors;
  std::vector<Target> targets;
  bool named = false;
  // The map's patterns may hold wildcards: FTDI::* answers every index. A numbered lookup that
  // gives the same text as FTDI::* has reached that line, and ends the numbered devices.
  const std::optional<std::string> rest = lookup ? lookup("FTDI::*") : std::nullopt;
  for (int i = 0; i < kMaxListed; ++i) {
    std::string res = "FTDI::" + std::to_string(i);
    std::optional<std::string> line = lookup ? lookup(res) : std::nullopt;
    // Stops at the first index the map does not answer, or at the first one answered by the
    // FTDI::* line itself.
    if (!line || (rest && *line == *rest)) break;
    named = true;
    std::string err;
    auto t = parse_target(*line, &err);
    // A bad line is reported and left out, and the scan goes on, so the next good line takes its
    // list position.
    if (!t) {
      errors.push_back(res + ": " + err);
      continue;
    }
    // A numbered libftdi or none line ends the numbered scan without being added itself; only the
    // FTDI::* line below adds such a target.
    if (t->scheme == "libftdi" || t->scheme == "none") break;  // the rest of the list
    targets.push_back(*t);
  }
  if (rest) {
    named = true;
    std::string err;
    auto t = parse_target(*rest, &err);
    if (!t) {
      errors.push_back("FTDI::*: " + err);
    } else if (t->scheme == "libftdi" || t->scheme == "none") {
      targets.push_back(*t);
    } else {
      errors.push_back("FTDI::*: only libftdi or none can stand for every device");
    }
  }
  // Unnamed: the real chips, except on the simulated bench, where only what the map names is there.
  if (!named && !simulated) targets.push_back(Target{});
  configure(std::move(targets));
  return errors;
}

}  // namespace platform::ftd2xx
