#pragma once
// A stand-in whose answers are the fuzzer's: each command the target calls a query takes the
// next reply piece of the input as its whole answer (any bytes, END on the last one); when the
// pieces run out the instrument is silent and the host's read times out on the virtual clock.
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "bench.h"
#include "fuzz_support.h"
#include "stand_in.h"
#include "visa_map.h"

namespace fuzz {

class Replier : public sim::Instrument {
 public:
  using IsQuery = std::function<bool(const std::string& command)>;
  explicit Replier(IsQuery is_query) : is_query_(std::move(is_query)) {}

  // The replies of one input: its pieces, in order.
  void load(Input& in) {
    replies_.clear();
    out_.clear();
    pending_.clear();
    while (!in.empty() && replies_.size() < 64) replies_.push_back(in.piece());
  }
  // Answers given to queries with no piece left (default: none, the read times out).
  void set_default_reply(std::string reply) { default_ = std::move(reply); }

  sim::WriteStatus write(sim::Port, std::string_view bytes, bool end) override {
    pending_.append(bytes);
    std::size_t at;
    while ((at = pending_.find('\n')) != std::string::npos) {
      command(pending_.substr(0, at));
      pending_.erase(0, at + 1);
    }
    if (end && !pending_.empty()) {
      command(pending_);
      pending_.clear();
    }
    return sim::WriteStatus::ok;
  }
  std::optional<sim::Output> read(sim::Port) override {
    if (out_.empty()) return std::nullopt;
    sim::Output o{std::move(out_.front()), true};
    out_.pop_front();
    return o;
  }
  void clear(sim::Port) override {
    out_.clear();
    pending_.clear();
  }
  sim::Transcript& transcript() override { return transcript_; }
  std::string name() const override { return "fuzz replier"; }

 private:
  void command(std::string c) {
    while (!c.empty() && (c.back() == '\r' || c.back() == '\n')) c.pop_back();
    if (!is_query_(c)) return;
    if (!replies_.empty()) {
      out_.push_back(std::move(replies_.front()));
      replies_.pop_front();
    } else if (default_) {
      out_.push_back(*default_);
    }
  }

  IsQuery is_query_;
  std::deque<std::string> replies_;
  std::deque<std::string> out_;
  std::string pending_;
  std::optional<std::string> default_;
  sim::Transcript transcript_;
};

// A replier on the bench under KEY, which the resource map MAP reaches.
inline std::shared_ptr<Replier> bench_replier(const std::string& key, Replier::IsQuery is_query,
                                              const std::string& map) {
  auto r = std::make_shared<Replier>(std::move(is_query));
  sim::bench().attach(key, r);
  if (!platform::visa::use_map_text(map, "(fuzz)")) fail("map refused");
  return r;
}

// The map lines that send GPIB address ADDRESS to the stand-in under KEY.
inline std::string gpib_map(int address, const std::string& key) {
  const std::string a = std::to_string(address);
  return "GPIB*::" + a + "::* = sim:" + key + "\nGPIB*::" + a + " = sim:" + key + "\n";
}

}  // namespace fuzz
