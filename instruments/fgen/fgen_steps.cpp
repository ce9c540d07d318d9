/*
 * Queries "*IDN?" into buf, copies the raw reply when idn is given, and hands back the trimmed
 * model field.
 */
#include "fgen_steps.h"

#include "genutil_text.h"
#include "utility.h"

namespace fgen {

int identify(ViSession handle, char* idn, std::size_t size, std::string* model) {
  if (GpibQuery(handle, func_name, "*IDN?", buf, sizeof buf) != 0) return -1;
  if (idn) platform::copy_text(idn, size, buf);
  std::string field = IdnModelField(buf);
  // The added NUL lets trimws edit the string's storage in place; reading back through c_str stops
  // at the terminator.
  field.push_back('\0');
  trimws(field.data());
  *model = field.c_str();
  DebugPrintf("Raw IDN? string = '%s'\n", buf);
  DebugPrintf("Fgen model is %s.\n\n", model->c_str());
  return 0;
}

}  // namespace fgen
