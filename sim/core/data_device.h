#pragma once
// Declarative stand-ins: a device file per instrument ("NAME.simdev") with dialogues, properties,
// an error queue and per-port terminators, in exact commands or (language scpi) in SCPI read
// through the SCPI core. Format: see data_device.cpp and the README.
#include <memory>
#include <string>
#include <vector>

#include "stand_in.h"

namespace sim {

// Directories searched for device files: those added here, then $LIBGPIB_SIM_DIR (':'-separated),
// then "sim" beside the executable.
void add_device_dir(const std::string& dir);
std::vector<std::string> device_dirs();

// The stand-in of device file NAME.simdev, or null: *error empty when there is no such file, else
// what is wrong with it (file and line).
std::shared_ptr<Instrument> make_device_from_file(const std::string& name, std::string* error);

// A stand-in from device-file text or a file; null with the reason (file and line) in *error.
std::shared_ptr<LineInstrument> parse_device(const std::string& text, const std::string& file, std::string* error);
std::shared_ptr<LineInstrument> load_device(const std::string& path, std::string* error);

}  // namespace sim
