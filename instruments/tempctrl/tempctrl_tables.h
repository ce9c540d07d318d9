#pragma once
// The temperature controllers as data: for each type code the commands that set a temperature
// and the query that reads it.
#include <cstddef>

namespace tempctrl {

struct Family {
  int type;
  const char* before_set;     // written before every set-point (nullptr: none)
  const char* cold_first[2];  // written first for a set-point below `cold_below` (nullptr: none)
  double cold_below;
  const char* set_fmt;        // the set-point, one %f conversion
  const char* read_query;
  std::size_t read_at;        // the reading starts at this character of the reply
};

// nullptr for 0 and the codes the driver does not know.
const Family* find_family(int type);

}  // namespace tempctrl
