#pragma once
// Finding a usbtmc character device by vendor id, product id, serial (and interface number)
// through sysfs: <root>/class/usbmisc/usbtmcN/device is the USB interface, its parent the device
// with idVendor, idProduct and serial.
#include <string>

#include "visa_resource.h"

namespace platform::visa {

// "/dev/usbtmcN" of the first match, or "" with what was looked at in *why.
std::string find_usbtmc(const Resource& r, const std::string& sysfs_root = "/sys", std::string* why = nullptr);

}  // namespace platform::visa
