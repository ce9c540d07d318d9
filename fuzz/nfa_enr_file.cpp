// ENR files, loaded into an N8975A by LoadEnrFileNFA as the ENR source search does. The
// analyzer takes every command and reports no error. The source's serial and model stay
// terminated inside their fields, a refused file sends nothing, and the list of an accepted one
// is pairs of a frequency in the "%f" form and an ENR (a comma in a word would shift them).
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "nfa.h"
#include "nfa_fuzz.h"
#include "text.h"

namespace {

constexpr std::string_view kListCommand = "SENS:CORR:ENR:MEAS:TABL:DATA ";
std::string sent_list;

// "1000000000.000000", "-5.000000".
bool hertz_form(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  const std::size_t dot = s.find('.');
  if (dot == 0 || dot == std::string_view::npos || s.size() - dot != 7) return false;
  for (std::size_t k = 0; k < s.size(); ++k)
    if (k != dot && (s[k] < '0' || s[k] > '9')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nfa_fuzz::init([](const std::string& c) {
    if (c.rfind(kListCommand, 0) == 0) sent_list = c.substr(kListCommand.size());
    return c.find('?') != std::string::npos;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = nfa_fuzz::input_file("source.enr", data, size);
  NFAInstrument& nfa = nfa_fuzz::target().nfa;
  sent_list.clear();
  const int r = LoadEnrFileNFA(&nfa, path.c_str());
  if (r == 0) {
    const std::vector<std::string> items = platform::text::split(sent_list, ',');
    if (items.size() % 2 != 0) fuzz::fail("the ENR list sent is no list of pairs");
    for (std::size_t k = 0; k < items.size(); k += 2)
      if (!hertz_form(items[k])) fuzz::fail("an item of the ENR list sent where a frequency stands is none");
  }
  if (std::memchr(nfa.enrSerial, '\0', sizeof nfa.enrSerial) == nullptr ||
      std::memchr(nfa.enrModel, '\0', sizeof nfa.enrModel) == nullptr)
    fuzz::fail("the source's serial or model runs past its field");
  if (r != 0 && nfa_fuzz::target().writes != 0) fuzz::fail("a refused file reached the analyzer");
  for (const char* field : {nfa.enrSerial, nfa.enrModel})
    if (std::strchr(field, '"') != nullptr) fuzz::fail("a quote mark in the source's serial or model");
  return 0;
}
