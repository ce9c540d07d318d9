#pragma once
// The steps the CW-source operations share, over a family row (cwsource_tables.h). Each works
// in the running operation's name (func_name).
#include <string>

#include "cwsource.h"
#include "cwsource_tables.h"

namespace cwsource {

// The record's row when the operations accept its code, or nullptr after the "<func_name>:
// libgpib cannot talk to this model instrument ..." popup.
const Family* family_or_popup(const CWSourceInstrument* src);

// Writes the text of a command of a row, then waits the command's wait. 0, or -1 when the write
// failed (nothing waited).
int send(const CWSourceInstrument* src, const Command& c, const std::string& text);
inline int send(const CWSourceInstrument* src, const Command& c) { return send(src, c, c.fmt); }

}  // namespace cwsource
