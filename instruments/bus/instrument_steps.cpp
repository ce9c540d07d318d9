#include "instrument_steps.h"

#include "genutil_text.h"

namespace bus {

std::string trimmed(std::string text) {
  text.push_back('\0');
  trimws(text.data());
  return std::string(text.c_str());
}

}  // namespace bus
