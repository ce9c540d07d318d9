// Map-line targets of DAQ devices.
#include <cctype>

#include "daq_boards.h"
#include "text.h"

namespace platform::daq {
namespace {

using platform::text::trim;

// Stores the reason only when the caller passed a string to receive it, so a null error pointer
// still gets the empty optional back.
std::optional<Target> no_target(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

// Trims first, so " none " parses with scheme "none". For "comedi:" the seven-character prefix is
// cut and the rest trimmed again, so "comedi: /dev/comedi0" gives path "/dev/comedi0". Any other
// text, the empty string included, is refused.
std::optional<Target> parse_target(const std::string& text_in, std::string* error) {
  Target t;
  t.text = trim(text_in);
  if (t.text == "sim" || t.text == "none") {
    t.scheme = t.text;
    return t;
  }
  if (t.text.rfind("comedi:", 0) == 0) {
    t.scheme = "comedi";
    t.path = trim(t.text.substr(7));
    if (t.path.empty()) return no_target(error, "target '" + t.text + "' names no device file");
    for (char c : t.path)
      if (std::iscntrl(static_cast<unsigned char>(c)))
        return no_target(error, "target '" + t.text + "': control character in the device file name");
    return t;
  }
  return no_target(error, "unknown DAQ target '" + t.text + "' (expected sim, comedi:DEVICE or none)");
}

// Devices count from 1 but default device files count from 0, so device 2 with no map line becomes
// "comedi:/dev/comedi1". When simulated, the text is "none" instead. A map line that fails to
// parse has its resource name put before the reason.
std::optional<Target> device_target(int device, const MapLookup& lookup, bool simulated, std::string* error) {
  const std::string resource = "DAQ::" + std::to_string(device);
  std::optional<std::string> text;
  if (lookup) text = lookup(resource);
  if (!text) {
    Target t;
    if (simulated) {
      t.text = "none";
    } else {
      t.scheme = "comedi";
      t.path = "/dev/comedi" + std::to_string(device - 1);
      t.text = "comedi:" + t.path;
    }
    return t;
  }
  std::string why;
  auto t = parse_target(*text, &why);
  if (!t) return no_target(error, "resource map line " + resource + ": " + why);
  return t;
}

}  // namespace platform::daq
