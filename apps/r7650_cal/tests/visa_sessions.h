#pragma once
// The VISA sessions open now, among the first numbers handed out (a test's sessions come from
// there: the numbers start again at every reset).
#include "visa.h"

namespace test_support {

inline int open_visa_sessions() {
  int n = 0;
  for (ViSession s = 1; s < 2000; ++s) {
    ViUInt32 v = 0;
    if (viGetAttribute(s, VI_ATTR_TMO_VALUE, &v) != VI_ERROR_INV_OBJECT) ++n;
  }
  return n;
}

}  // namespace test_support
