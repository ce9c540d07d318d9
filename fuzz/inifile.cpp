// Initialisation files of the station share, read by the inifile layer. Every value that was
// read comes back the same after the object is written to a file and read again, and a value
// copied into a buffer never runs past it. Input: the buffer size (one byte), then the file.
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "inifile.h"

namespace {

struct IniDeleter {
  void operator()(IniObject* ini) const { Ini_Dispose(ini); }
};
using Ini = std::unique_ptr<IniObject, IniDeleter>;

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The (section, tag) pairs the text seems to hold, as a reader of the file form would see them.
std::vector<std::pair<std::string, std::string>> names_in(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line) && out.size() < 32) {
    std::string t = trimmed(line);
    if (t.size() >= 2 && t.front() == '[' && t.find(']') != std::string::npos) {
      section = t.substr(1, t.rfind(']') - 1);
    } else if (auto eq = t.find('='); eq != std::string::npos && eq > 0) {
      out.emplace_back(section, trimmed(t.substr(0, eq)));
    }
  }
  return out;
}

// The whole value (a buffer large enough for any line of the file).
int value_of(IniObject* ini, const std::string& section, const std::string& tag, std::size_t room, std::string* value) {
  std::vector<char> buf(room);
  int r = Ini_GetStringIntoBuffer(ini, section.c_str(), tag.c_str(), buf.data(), buf.size());
  *value = r == 1 ? std::string(buf.data()) : "";
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::size_t small = in.byte() % 16 + 1;
  std::string text(in.rest());
  std::string path = fuzz::write_file("fuzz.ini", text);
  Ini ini(Ini_New(0));
  if (!ini) return 0;
  if (Ini_ReadFromFile(ini.get(), path.c_str()) < 0) return 0;

  auto names = names_in(text);
  std::vector<std::pair<int, std::string>> read;
  for (const auto& [section, tag] : names) {
    std::string v;
    int r = value_of(ini.get(), section, tag, text.size() + 1, &v);
    read.emplace_back(r, v);
    // A short buffer (exactly its size on the heap) gets the cut value, terminated.
    std::vector<char> cut(small, 'x');
    int rs = Ini_GetStringIntoBuffer(ini.get(), section.c_str(), tag.c_str(), cut.data(), cut.size());
    if (rs != r) fuzz::fail("the buffer size changed the result");
    if (std::memchr(cut.data(), '\0', cut.size()) == nullptr) fuzz::fail("value not terminated in its buffer");
    if (r == 1 && std::string(cut.data()) != v.substr(0, small - 1)) fuzz::fail("a cut value is not the value's start");
  }

  std::string copy = fuzz::work_dir() + "/fuzz_written.ini";
  if (Ini_WriteToFile(ini.get(), copy.c_str()) < 0) return 0;
  Ini again(Ini_New(0));
  if (!again || Ini_ReadFromFile(again.get(), copy.c_str()) < 0) fuzz::fail("a written file does not read back");
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::string v;
    int r = value_of(again.get(), names[k].first, names[k].second, text.size() * 4 + 16, &v);
    if (r != read[k].first || v != read[k].second)
      fuzz::fail("[" + names[k].first + "] " + names[k].second + " = '" + read[k].second + "' reads back as '" + v + "'");
  }
  return 0;
}
