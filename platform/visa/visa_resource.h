#pragma once
// VISA resource strings:
//   GPIB[board]::primary[::secondary][::INSTR]
//   USB[board]::vendor::product::serial[::interface][::INSTR]
//   ASRLn[::INSTR]
//   TCPIP[board]::host::port::SOCKET      TCPIP[board]::host[::device][::INSTR]
// Keywords are read without regard to case; numbers are decimal or 0x-hexadecimal.
#include <optional>
#include <string>

namespace platform::visa {

enum class Interface { gpib, usb, asrl, tcpip };

struct Resource {
  Interface intf = Interface::gpib;
  int board = 0;
  // GPIB
  int primary = 0;
  int secondary = -1;  // -1: none
  // USB
  unsigned vendor = 0;
  unsigned product = 0;
  std::string serial;
  int usb_interface = -1;
  // TCPIP
  std::string host;
  int port = 0;          // SOCKET
  bool socket = false;   // ::SOCKET, else a VXI-11 ::INSTR
  std::string device;    // VXI-11 device name
};

// The resource, or nothing with a reason in *error.
std::optional<Resource> parse_resource(const std::string& text, std::string* error = nullptr);
// The canonical spelling: upper-case keywords, board number written out ("GPIB0::13::0::INSTR").
std::string canonical(const Resource& r);
const char* interface_name(Interface i);  // "GPIB", "USB", "ASRL", "TCPIP"

}  // namespace platform::visa
