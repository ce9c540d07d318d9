#pragma once
// Every stand-in sim_server can serve, by instrument class: the groups' registrations, a name two
// groups would both take refused, and for each name what it is and how its language asks it who
// it is (the query a client's first exchange would be).
#include <string>
#include <vector>

namespace sim::catalog {

struct Device {
  std::string name;   // as --device takes it
  std::string group;  // the instrument class ("power meters")
  std::string what;   // a one-line description
  std::string target; // what the bench makes it from: the name, or the name with the options it needs
  std::string probe;  // its identification query ("*IDN?", "ID?", "OI"; a read-back where it has none)
  std::string options;  // the option keys it takes ("model=, sensorN=, ..."; N a number), or ""
};

// A declarative stand-in's device file (NAME.simdev) in a directory.
struct DeviceFile {
  std::string name;  // as --device takes it
  std::string what;  // the file's first comment line, else its path
};
std::vector<DeviceFile> device_files(const std::string& dir);

// Why the bench refused a target ("e4418b?bogus=1"), said better when the catalog knows: the
// option the kind does not take, or the one whose value it refuses, and the options it takes.
// `why` is the bench's own reason.
std::string explain_refusal(const std::string& target, const std::string& why);

// A group of stand-ins: the instrument class, what a model of it is (after the model's name),
// the prefix of its names before the model ("spa-"), and its registration.
struct Group {
  const char* heading;
  const char* what;
  const char* prefix;
  void (*add)();
};
const std::vector<Group>& groups();

// Registers the groups with the bench; false, with the names, when two groups register one name
// (the second would silently replace the first).
bool register_groups(const std::vector<Group>& groups, std::string* error);
inline bool register_all(std::string* error) { return register_groups(groups(), error); }

// Every registered name, group by group, in the order --list prints them.
std::vector<Device> devices();

}  // namespace sim::catalog
