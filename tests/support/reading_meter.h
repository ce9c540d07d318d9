#pragma once
// A meter stand-in whose readings follow a function of what the unit under calibration is set to
// when each reading is asked for.
#include <cctype>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "c_locale.h"
#include "stand_in.h"

namespace test_support {

// Answers the meter's reading queries (READ...?, FETC...?) from a power function less the pad;
// every other command goes to the inner meter. From reading `fail_from` on no reading comes (the
// query times out).
template <class Setting>
class ReadingMeter : public sim::WrappedInstrument {
 public:
  // What the unit is set to at the n-th reading (n from 1).
  using Snapshot = std::function<Setting(int reading)>;
  // Power at the unit's output (dBm) for a setting.
  using PowerFn = std::function<double(const Setting&)>;

  ReadingMeter(std::shared_ptr<sim::Instrument> inner, Snapshot snapshot, PowerFn fn, double pad_db)
      : WrappedInstrument(std::move(inner)), snapshot_(std::move(snapshot)), fn_(std::move(fn)), pad_db_(pad_db) {}

  int fail_from = 0;  // 0: never

  // A new script: counting starts again from the first reading.
  void restart(PowerFn fn, double pad_db) {
    fn_ = std::move(fn);
    pad_db_ = pad_db;
    fail_from = 0;
    restart_count();
  }
  void restart_count() {
    settings_.clear();
    commands_.clear();
  }
  int readings() const { return static_cast<int>(settings_.size()); }
  // The unit's setting at each reading asked for.
  const std::vector<Setting>& settings() const { return settings_; }
  // Every command the meter was sent, in order.
  const std::vector<std::string>& commands() const { return commands_; }

  sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override {
    std::string line(bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    commands_.push_back(line);
    std::string up = line;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool reading = (up.rfind("READ", 0) == 0 || up.rfind("FETC", 0) == 0) && !up.empty() && up.back() == '?';
    if (!reading) return inner_->write(port, bytes, end);
    settings_.push_back(snapshot_(readings() + 1));
    if (fail_from > 0 && readings() >= fail_from) return sim::WriteStatus::ok;
    char text[64];
    SnPrintfC(text, sizeof text, "%.17g\n", fn_(settings_.back()) - pad_db_);
    replies_.push_back(text);
    return sim::WriteStatus::ok;
  }
  std::optional<sim::Output> read(sim::Port port) override {
    if (replies_.empty()) return inner_->read(port);
    sim::Output out{replies_.front(), true};
    replies_.pop_front();
    return out;
  }
  void clear(sim::Port port) override {
    replies_.clear();
    inner_->clear(port);
  }

 private:
  Snapshot snapshot_;
  PowerFn fn_;
  double pad_db_;
  std::vector<Setting> settings_;
  std::vector<std::string> commands_;
  std::deque<std::string> replies_;
};

}  // namespace test_support
