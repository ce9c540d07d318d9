/*
 * Implements the D2XX calls over devices gathered from configured targets. Each target's scheme
 * picks a lister from a registry (tcp and libftdi built in), and their entries form a device list
 * that is rebuilt on every list and open call. FT_Open turns an entry into a Link, stored in one
 * shared State with the entry's key and a receive queue, and returns a counter value as the
 * handle. FT_Read and FT_GetStatus pull bytes from the link into that queue and serve from it,
 * while FT_Write sends straight through. set_fault makes chosen calls return a set status before
 * they touch the link, and reset drops every handle and the configuration.
 */
#include "ftd2xx.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "clock.h"
#include "ftd2xx_devices.h"
#include "options.h"
#include "scheme_registry.h"
#include "visa_map.h"

namespace platform::ftd2xx {
namespace {

// Owns its link, so erasing the entry on close or reset destroys the link.
struct Open {
  std::unique_ptr<Link> link;
  std::string key;
  std::deque<std::uint8_t> rx;  // the receive queue
};

struct State {
  std::recursive_mutex m;
  bool configured = false;
  std::vector<Target> targets;
  MapLookup default_lookup;
  // Seconds FT_Read keeps polling for a full read before returning what it has.
  double read_timeout = 0.5;
  std::map<std::uintptr_t, Open> open;
  // Starts at 1, so no handle is null, and reset does not rewind it, so a handle is never handed
  // out twice.
  std::uintptr_t next_handle = 1;
  std::map<Call, FT_STATUS> faults;
  // Not cleared by reset, so each scheme's message is printed only once per process.
  std::set<std::string> told;  // schemes without a lister, said once
};

State& state() {
  static State s;
  return s;
}

// Marks itself configured before reading the map, so a call reached from configure_from_map does
// not configure again. Map errors are printed and do not stop configuration.
void ensure_configured(State& s) {
  if (s.configured) return;
  s.configured = true;
  s.targets = {Target{}};  // libftdi
  MapLookup lookup = s.default_lookup;
  // Without a lookup set through set_default_map_lookup, targets come from the resource map.
  if (!lookup) lookup = [](const std::string& r) { return platform::visa::map_target(r); };
  for (const std::string& e : configure_from_map(lookup, platform::options().sim))  // sets s.targets
    std::fprintf(stderr, "ftd2xx: resource map: %s\n", e.c_str());
}

std::vector<Listed> current_list(State& s) {
  ensure_configured(s);
  std::vector<Listed> all;
  for (const Target& t : s.targets) {
    // "none" targets list nothing. A scheme with no lister is skipped, with a single note on
    // stderr.
    if (t.scheme == "none") continue;
    Opener lister = scheme_opener(t.scheme);
    if (!lister) {
      const std::string why = t.scheme == "sim" ? "no simulated bench is installed in this program"
                                                : "nothing serves them";
      if (s.told.insert(t.scheme).second)
        std::fprintf(stderr, "ftd2xx: %s: targets list no device: %s\n", t.scheme.c_str(), why.c_str());
      continue;
    }
    for (auto& l : lister(t)) all.push_back(std::move(l));
  }
  return all;
}

// Built on first use with the tcp and libftdi listers; register_scheme replaces or adds entries by
// name.
platform::SchemeRegistry<Opener>& schemes() {
  static platform::SchemeRegistry<Opener> r(
      {{"tcp", list_tcp}, {"libftdi", [](const Target&) { return list_libftdi(); }}});
  return r;
}

Open* find(State& s, FT_HANDLE h) {
  auto it = s.open.find(reinterpret_cast<std::uintptr_t>(h));
  return it == s.open.end() ? nullptr : &it->second;
}

// Moves what the device has sent into the queue.
FT_STATUS pull(Open& o, double wait_s) {
  std::vector<std::uint8_t> got;
  // Waits only when the queue is empty; with bytes already queued the fetch does not block, so a
  // caller with data waiting is not delayed.
  FT_STATUS st = o.link->fetch(got, o.rx.empty() ? wait_s : 0.0);
  o.rx.insert(o.rx.end(), got.begin(), got.end());
  return st;
}

void copy_list_text(char* dst, const std::string& text) {
  // Truncates to FT_LIST_TEXT_SIZE - 1 characters and always ends the text with a NUL.
  std::size_t n = std::min<std::size_t>(text.size(), FT_LIST_TEXT_SIZE - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

FT_STATUS fault(State& s, Call c) {
  auto it = s.faults.find(c);
  return it == s.faults.end() ? FT_OK : it->second;
}

}  // namespace

void register_scheme(const std::string& scheme, Opener opener) { schemes().set(scheme, std::move(opener)); }

Opener scheme_opener(const std::string& scheme) { return schemes().get(scheme); }

void set_fault(Call call, FT_STATUS status) {
  State& s = state();
  std::lock_guard lock(s.m);
  // Setting FT_OK removes the fault instead of storing it.
  if (status == FT_OK)
    s.faults.erase(call);
  else
    s.faults[call] = status;
}

void clear_faults() {
  State& s = state();
  std::lock_guard lock(s.m);
  s.faults.clear();
}

// Marks the state configured, so the map is not read on first use.
void configure(std::vector<Target> targets) {
  State& s = state();
  std::lock_guard lock(s.m);
  s.configured = true;
  s.targets = std::move(targets);
}

void set_default_map_lookup(MapLookup lookup) {
  State& s = state();
  std::lock_guard lock(s.m);
  s.default_lookup = std::move(lookup);
}

// Clearing open destroys every link. next_handle, told, the default lookup and the read timeout
// are kept.
void reset() {
  State& s = state();
  std::lock_guard lock(s.m);
  s.open.clear();
  s.faults.clear();
  s.configured = false;
  s.targets.clear();
}

std::vector<Target> configured_targets() {
  State& s = state();
  std::lock_guard lock(s.m);
  ensure_configured(s);
  return s.targets;
}

void set_read_timeout(double seconds) {
  State& s = state();
  std::lock_guard lock(s.m);
  // A timeout of zero or less becomes 0, so FT_Read pulls once and returns at once.
  s.read_timeout = seconds > 0.0 ? seconds : 0.0;
}

}  // namespace platform::ftd2xx

using namespace platform::ftd2xx;

// FT_LIST_NUMBER_ONLY is answered before the list fault is checked, so counting works even while a
// list fault is set. After that, FT_LIST_ALL and FT_LIST_BY_INDEX are tried in that order.
FT_STATUS FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
  State& s = state();
  std::lock_guard lock(s.m);
  std::vector<Listed> list = current_list(s);
  const bool by_serial = (flags & FT_OPEN_BY_SERIAL_NUMBER) != 0;
  auto text_of = [&](const Listed& l) -> const std::string& { return by_serial ? l.serial_number : l.description; };

  if (flags & FT_LIST_NUMBER_ONLY) {
    if (arg1 == nullptr) return FT_INVALID_PARAMETER;
    *static_cast<std::uint32_t*>(arg1) = static_cast<std::uint32_t>(list.size());
    return FT_OK;
  }
  if (FT_STATUS f = fault(s, Call::list); f != FT_OK) return f;
  if (flags & FT_LIST_ALL) {
    if (arg1 == nullptr || arg2 == nullptr) return FT_INVALID_PARAMETER;
    char** bufs = static_cast<char**>(arg1);
    // Stops at the end of the list or at the first null buffer pointer, but arg2 always gets the
    // full count.
    for (std::size_t i = 0; i < list.size() && bufs[i] != nullptr; ++i) copy_list_text(bufs[i], text_of(list[i]));
    *static_cast<std::uint32_t*>(arg2) = static_cast<std::uint32_t>(list.size());
    return FT_OK;
  }
  if (flags & FT_LIST_BY_INDEX) {
    // For FT_LIST_BY_INDEX, the index is carried in the pointer value itself.
    auto index = reinterpret_cast<std::uintptr_t>(arg1);
    if (arg2 == nullptr) return FT_INVALID_PARAMETER;
    if (index >= list.size()) return FT_DEVICE_NOT_FOUND;
    copy_list_text(static_cast<char*>(arg2), text_of(list[index]));
    return FT_OK;
  }
  return FT_INVALID_PARAMETER;
}

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle) {
  if (handle == nullptr) return FT_INVALID_PARAMETER;
  *handle = nullptr;
  State& s = state();
  std::lock_guard lock(s.m);
  if (FT_STATUS f = fault(s, Call::open); f != FT_OK) return f;
  std::vector<Listed> list = current_list(s);
  if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= list.size()) return FT_DEVICE_NOT_FOUND;
  Listed& l = list[static_cast<std::size_t>(deviceNumber)];
  // Keys are compared with the handles already open, so a second open of the same device fails.
  for (const auto& [h, o] : s.open)
    if (o.key == l.key) return FT_DEVICE_NOT_OPENED;  // one handle per device
  FT_STATUS st = FT_DEVICE_NOT_OPENED;
  std::unique_ptr<Link> link = l.open ? l.open(&st) : nullptr;
  // An opener that returns nothing but leaves the status at FT_OK still reports
  // FT_DEVICE_NOT_OPENED.
  if (!link) return st == FT_OK ? FT_DEVICE_NOT_OPENED : st;
  std::uintptr_t id = s.next_handle++;
  s.open[id] = Open{std::move(link), l.key, {}};
  *handle = reinterpret_cast<FT_HANDLE>(id);
  return FT_OK;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
  State& s = state();
  std::lock_guard lock(s.m);
  auto it = s.open.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == s.open.end()) return FT_INVALID_HANDLE;
  s.open.erase(it);
  return FT_OK;
}

FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite, std::uint32_t* bytesWritten) {
  State& s = state();
  std::lock_guard lock(s.m);
  if (bytesWritten) *bytesWritten = 0;
  Open* o = find(s, handle);
  if (o == nullptr) return FT_INVALID_HANDLE;
  if (buffer == nullptr && bytesToWrite > 0) return FT_INVALID_PARAMETER;
  if (FT_STATUS f = fault(s, Call::write); f != FT_OK) return f;
  FT_STATUS st = o->link->send({static_cast<const std::uint8_t*>(buffer), bytesToWrite});
  if (st == FT_OK && bytesWritten) *bytesWritten = bytesToWrite;
  return st;
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead, std::uint32_t* bytesReturned) {
  State& s = state();
  std::lock_guard lock(s.m);
  if (bytesReturned) *bytesReturned = 0;
  Open* o = find(s, handle);
  if (o == nullptr) return FT_INVALID_HANDLE;
  if (buffer == nullptr && bytesToRead > 0) return FT_INVALID_PARAMETER;
  if (FT_STATUS f = fault(s, Call::read); f != FT_OK) return f;
  namespace clk = platform::clock;
  const double poll = 0.001;
  // Polls in 1 ms steps on the platform clock until enough bytes are queued, a pull fails or the
  // deadline passes.
  const double deadline = clk::now() + s.read_timeout;
  FT_STATUS st = pull(*o, 0.0);
  while (st == FT_OK && o->rx.size() < bytesToRead && clk::now() < deadline) {
    clk::spend(poll);
    st = pull(*o, poll);
  }
  std::size_t n = std::min<std::size_t>(bytesToRead, o->rx.size());
  std::copy_n(o->rx.begin(), n, static_cast<std::uint8_t*>(buffer));
  o->rx.erase(o->rx.begin(), o->rx.begin() + static_cast<std::ptrdiff_t>(n));
  if (bytesReturned) *bytesReturned = static_cast<std::uint32_t>(n);
  // A partial read succeeds with fewer bytes. A pull error is returned only when nothing was read;
  // for example, 3 bytes asked and 1 queued gives FT_OK with *bytesReturned = 1.
  return n > 0 ? FT_OK : st;
}

FT_STATUS FT_GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes, std::uint32_t* eventStatus) {
  State& s = state();
  std::lock_guard lock(s.m);
  if (txBytes) *txBytes = 0;
  if (eventStatus) *eventStatus = 0;
  Open* o = find(s, handle);
  if (o == nullptr) {
    if (rxBytes) *rxBytes = 0;
    return FT_INVALID_HANDLE;
  }
  if (FT_STATUS f = fault(s, Call::get_status); f != FT_OK) {
    if (rxBytes) *rxBytes = 0;
    return f;
  }
  // A short real wait when the queue is empty, so that a socket or a chip can answer.
  FT_STATUS st = pull(*o, 0.001);
  // The queue length is clamped to fit the 32-bit count.
  if (rxBytes) *rxBytes = static_cast<std::uint32_t>(std::min<std::size_t>(o->rx.size(), UINT32_MAX));
  return st;
}

FT_STATUS FT_EE_Program(FT_HANDLE handle, FT_PROGRAM_DATA* data) {
  State& s = state();
  std::lock_guard lock(s.m);
  Open* o = find(s, handle);
  if (o == nullptr) return FT_INVALID_HANDLE;
  if (data == nullptr) return FT_INVALID_PARAMETER;
  if (FT_STATUS f = fault(s, Call::program); f != FT_OK) return f;
  // The fault check comes first, so a set program fault is returned without calling the link.
  return o->link->program(*data);
}
