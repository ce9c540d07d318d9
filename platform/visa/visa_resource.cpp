/*
 * Parses VISA resource names into Resource fields and writes them back in one canonical spelling.
 * parse_fields splits the name on "::", chooses the interface from the prefix of the upper-cased
 * first field, reads the board number after the keyword, and checks each interface's field count
 * and ranges. parse_resource also refuses names whose canonical spelling would be longer than
 * kLongestName. canonical writes upper-case keywords, decimal boards and addresses, and four-digit
 * hexadecimal USB ids, and ends every GPIB, USB and ASRL name with INSTR and every TCPIP name with
 * INSTR or SOCKET.
 */
#include "visa_resource.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <vector>

#include "text.h"

namespace platform::visa {
namespace {

using platform::text::upper;

// A whole decimal or 0x-hexadecimal number within [lo, hi].
bool number(const std::string& s, long lo, long hi, long* out) {
  // The 12-character cap and the check against hi after each digit keep v small for the ranges
  // passed in this file. A bare "0x" is read as decimal and fails on the 'x'. Example: "0x1AB"
  // gives 1·256 + 10·16 + 11 = 427.
  if (s.empty() || s.size() > 12) return false;
  std::size_t k = 0;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    k = 2;
  }
  long v = 0;
  for (; k < s.size(); ++k) {
    int d;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    v = v * base + d;
    if (v > hi) return false;
  }
  if (v < lo) return false;
  *out = v;
  return true;
}

// Board number after the keyword: "" → 0.
bool board_of(const std::string& head, std::size_t keylen, int* board) {
  std::string digits = head.substr(keylen);
  if (digits.empty()) {
    *board = 0;
    return true;
  }
  // Only decimal digits are allowed after the keyword, so "GPIB0x1" fails even though number()
  // would read hexadecimal.
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  long v;
  if (!number(digits, 0, 9999, &v)) return false;
  *board = static_cast<int>(v);
  return true;
}

// A field of its own: no blanks or control characters, and no ':' at either end (it would run
// into the "::" beside it, and the name would split differently when written out again).
bool printable_field(const std::string& s) {
  // Any byte at or below a space, or at 0x7f and above, refuses the field.
  if (s.empty() || s.front() == ':' || s.back() == ':') return false;
  for (unsigned char c : s)
    if (c <= ' ' || c >= 0x7f) return false;
  return true;
}

}  // namespace

const char* interface_name(Interface i) {
  switch (i) {
    case Interface::gpib: return "GPIB";
    case Interface::usb: return "USB";
    case Interface::asrl: return "ASRL";
    case Interface::tcpip: return "TCPIP";
  }
  // This is reached only for a value outside the four named interfaces.
  return "?";
}

namespace {

constexpr std::size_t kLongestName = 512;

std::optional<Resource> parse_fields(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Resource> {
    if (error) *error = "bad resource name '" + text + "': " + why;
    return std::nullopt;
  };
  if (text.empty()) return fail("empty");
  if (text.size() > kLongestName) return fail("too long");
  std::vector<std::string> parts = platform::text::split(text, "::");
  std::string head = upper(parts[0]);
  Resource r;
  // INSTR is dropped only when another field remains, so a name that is just "INSTR" is left to
  // the keyword checks. With max_fields 1, ASRL takes only "ASRLn" or "ASRLn::INSTR".
  auto take_instr = [&](std::size_t max_fields) -> bool {
    // Drops a trailing "INSTR"; the rest must fit in max_fields.
    if (parts.size() > 1 && upper(parts.back()) == "INSTR") parts.pop_back();
    return parts.size() <= max_fields;
  };
  long v;
  if (head.rfind("GPIB", 0) == 0) {
    r.intf = Interface::gpib;
    if (!board_of(head, 4, &r.board)) return fail("bad board number");
    // Once INSTR is dropped, a GPIB name has 2 or 3 fields: the keyword, the primary address and
    // an optional secondary.
    if (!take_instr(3) || parts.size() < 2) return fail("expected GPIB[board]::primary[::secondary]::INSTR");
    if (!number(parts[1], 0, 30, &v)) return fail("primary address must be 0..30");
    r.primary = static_cast<int>(v);
    if (parts.size() == 3) {
      if (!number(parts[2], 0, 30, &v)) return fail("secondary address must be 0..30");
      r.secondary = static_cast<int>(v);
    }
    return r;
  }
  if (head.rfind("USB", 0) == 0) {
    r.intf = Interface::usb;
    if (!board_of(head, 3, &r.board)) return fail("bad board number");
    // Once INSTR is dropped, a USB name has 4 or 5 fields: keyword, vendor, product, serial and an
    // optional interface number.
    if (!take_instr(5) || parts.size() < 4) return fail("expected USB[board]::vendor::product::serial[::interface]::INSTR");
    if (!number(parts[1], 0, 0xFFFF, &v)) return fail("vendor id must be a number 0..0xFFFF");
    r.vendor = static_cast<unsigned>(v);
    if (!number(parts[2], 0, 0xFFFF, &v)) return fail("product id must be a number 0..0xFFFF");
    r.product = static_cast<unsigned>(v);
    if (!printable_field(parts[3])) return fail("bad serial number");
    r.serial = parts[3];
    if (parts.size() == 5) {
      if (!number(parts[4], 0, 255, &v)) return fail("interface number must be 0..255");
      r.usb_interface = static_cast<int>(v);
    }
    return r;
  }
  if (head.rfind("ASRL", 0) == 0) {
    r.intf = Interface::asrl;
    std::string digits = head.substr(4);
    // Unlike the other keywords, ASRL needs an explicit number; an empty one is refused here
    // before board_of could default it to 0.
    if (digits.empty() || !board_of(head, 4, &r.board)) return fail("expected ASRLn::INSTR");
    if (!take_instr(1)) return fail("expected ASRLn::INSTR");
    return r;
  }
  if (head.rfind("TCPIP", 0) == 0) {
    r.intf = Interface::tcpip;
    if (!board_of(head, 5, &r.board)) return fail("bad board number");
    if (parts.size() < 2 || !printable_field(parts[1])) return fail("missing host");
    r.host = parts[1];
    // SOCKET is checked before take_instr, so a socket name needs exactly keyword, host, port and
    // SOCKET.
    if (upper(parts.back()) == "SOCKET") {
      if (parts.size() != 4) return fail("expected TCPIP[board]::host::port::SOCKET");
      if (!number(parts[2], 1, 65535, &v)) return fail("port must be 1..65535");
      r.port = static_cast<int>(v);
      r.socket = true;
      return r;
    }
    if (!take_instr(3)) return fail("expected TCPIP[board]::host[::device]::INSTR or ::SOCKET");
    // "TCPIP0::host::INSTR" has two fields once INSTR is dropped and takes the device "inst0".
    r.device = parts.size() == 3 ? parts[2] : "inst0";
    if (!printable_field(r.device)) return fail("bad device name");
    return r;
  }
  return fail("unknown interface (GPIB, USB, ASRL, TCPIP)");
}

}  // namespace

// The bound holds for the canonical form too (it spells out ids, boards and INSTR), so a name
// that parses has a canonical form that parses.
std::optional<Resource> parse_resource(const std::string& text, std::string* error) {
  std::optional<Resource> r = parse_fields(text, error);
  if (r && canonical(*r).size() > kLongestName) {
    if (error) *error = "bad resource name '" + text + "': too long";
    return std::nullopt;
  }
  return r;
}

std::string canonical(const Resource& r) {
  std::string s = std::string(interface_name(r.intf));
  switch (r.intf) {
    case Interface::gpib:
      s += std::to_string(r.board) + "::" + std::to_string(r.primary);
      if (r.secondary >= 0) s += "::" + std::to_string(r.secondary);
      return s + "::INSTR";
    case Interface::usb: {
      char ids[32];
      // The ids are upper-case hexadecimal padded to four digits. Example: vendor 0x957 and
      // product 0x1755 give "::0x0957::0x1755::".
      std::snprintf(ids, sizeof ids, "::0x%04X::0x%04X::", r.vendor, r.product);
      s += std::to_string(r.board) + ids + r.serial;
      if (r.usb_interface >= 0) s += "::" + std::to_string(r.usb_interface);
      return s + "::INSTR";
    }
    case Interface::asrl: return s + std::to_string(r.board) + "::INSTR";
    case Interface::tcpip:
      s += std::to_string(r.board) + "::" + r.host;
      if (r.socket) return s + "::" + std::to_string(r.port) + "::SOCKET";
      return s + "::" + r.device + "::INSTR";
  }
  // This is reached only for a value outside the four named interfaces, which yields the bare "?"
  // from interface_name.
  return s;
}

}  // namespace platform::visa
