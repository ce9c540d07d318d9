#include "data_device.h"

namespace sim {

std::shared_ptr<Instrument> make_device_from_file(const std::string&, std::string* error) {
  if (error) error->clear();
  return nullptr;
}

}  // namespace sim
