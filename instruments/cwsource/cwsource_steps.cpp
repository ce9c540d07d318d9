/*
 * Shared steps of the CW-source operations: find a usable family row, and write a command then
 * wait its delay.
 */
#include "cwsource_steps.h"

#include "utility.h"

namespace cwsource {

const Family* family_or_popup(const CWSourceInstrument* src) {
  const Family* f = find_family(src->type);
  // Rows marked not operable get the same unknown-model popup as codes with no row.
  if (f && f->operable) return f;
  UnknownModel(UnknownModelForm::label_libgpib, func_name);
  return nullptr;
}

int send(const CWSourceInstrument* src, const Command& c, const std::string& text) {
  if (GpibWrite(src->handle, func_name, text.c_str()) != 0) return -1;
  if (c.wait_s > 0.0) Delay(c.wait_s);
  return 0;
}

}  // namespace cwsource
