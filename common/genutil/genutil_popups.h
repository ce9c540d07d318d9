#pragma once
// The popups the genutil files share (internal: not installed).
#include <string>

#include "userint.h"

namespace genutil {

// An "Error" popup with the text.
inline void error_popup(const std::string& text) { MessagePopup("Error", text.c_str()); }

}  // namespace genutil
