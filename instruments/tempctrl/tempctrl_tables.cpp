#include "tempctrl_tables.h"

#include "tempctrl.h"

namespace tempctrl {
namespace {

const Family kFamilies[] = {
    {TEMPCTRL_TYPE_4, "SI\r\n", {nullptr, nullptr}, 0.0, "GT %6.1f\r\n", "PT1\r\n", 2},
    // Below 20 degrees the 489 needs its compressor: a pulse on register 2001 starts it.
    {TEMPCTRL_TYPE_489, nullptr, {"W 2001, 1", "W 2001, 0"}, 20.0, "W 300, %.2f", "R 100, 1", 0},
    {TEMPCTRL_TYPE_4310, nullptr, {nullptr, nullptr}, 0.0, "SETP %.2f", "TEMP?", 0},
};

}  // namespace

const Family* find_family(int type) {
  for (const Family& f : kFamilies)
    if (f.type == type) return &f;
  return nullptr;
}

}  // namespace tempctrl
