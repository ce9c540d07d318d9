#pragma once
// A layer's seam: who opens the targets of a scheme ("tcp", "comedi", "sim", ...). The layer
// registers the schemes it serves itself when its registry is first used; an implementation
// that lives elsewhere (the simulated bench serves "sim") registers its own.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

template <class Opener>
class SchemeRegistry {
 public:
  SchemeRegistry() = default;
  // With the layer's own schemes.
  explicit SchemeRegistry(std::map<std::string, Opener> built_in) : openers_(std::move(built_in)) {}

  // Registers (or replaces) the opener of a scheme; an empty opener removes it.
  void set(const std::string& scheme, Opener opener) {
    std::lock_guard lock(m_);
    if (opener)
      openers_[scheme] = std::move(opener);
    else
      openers_.erase(scheme);
  }
  // The scheme's opener (a copy, called without the registry's lock); empty when none.
  Opener get(const std::string& scheme) const {
    std::lock_guard lock(m_);
    auto it = openers_.find(scheme);
    return it == openers_.end() ? Opener{} : it->second;
  }
  std::vector<std::string> schemes() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& [k, v] : openers_) out.push_back(k);
    return out;
  }

 private:
  mutable std::mutex m_;
  std::map<std::string, Opener> openers_;
};

}  // namespace platform
