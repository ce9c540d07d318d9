#pragma once
// Driver tests against simulated noise-figure analyzers at GPIB address 8 of the simulated bench.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "clock.h"
#include "faults.h"
#include "gpib_bench_test.h"
#include "nfa.h"
#include "sim_nfa.h"
#include "test_files.h"
#include "utility.h"

using Commands = std::vector<std::string>;

// The bytes each write brought, END included, as the analyzer received them. (The one place
// the tests look at written bytes; the transcript gives commands without their framing.)
class WriteTap : public sim::WrappedInstrument {
 public:
  using WrappedInstrument::WrappedInstrument;
  sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override {
    {
      std::lock_guard lock(m_);
      writes_.push_back({std::string(bytes), end});
    }
    return WrappedInstrument::write(port, bytes, end);
  }
  struct Write {
    std::string bytes;
    bool end;
  };
  std::vector<Write> writes() const {
    std::lock_guard lock(m_);
    return writes_;
  }
  void forget() {
    std::lock_guard lock(m_);
    writes_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<Write> writes_;
};

class NfaTest : public test_support::GpibBenchTest {
 protected:
  NfaTest() : GpibBenchTest(8, "nfa.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::nfa::register_devices();
    dir = std::filesystem::temp_directory_path() / ("nfa_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    tap.reset();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    GpibBenchTest::TearDown();
  }

  // The simulated analyzer TARGET ("n8975a?smart=N4000A") at the address, its writes tapped.
  sim::nfa::NoiseFigureAnalyzer& on_bench(const std::string& target) {
    auto inner = sim::bench().instrument(target);
    EXPECT_NE(inner, nullptr) << target;
    tap = std::make_shared<WriteTap>(inner);
    attach("tapped", tap);
    return *sim::nfa::nfa_of(inst.get());
  }
  // The same behind fault injection (the tap outside it).
  sim::FaultyInstrument& faulty(const std::string& target) {
    auto inner = sim::bench().instrument(target);
    EXPECT_NE(inner, nullptr) << target;
    auto f = std::make_shared<sim::FaultyInstrument>(inner);
    tap = std::make_shared<WriteTap>(f);
    attach("tapped", tap);
    return *f;
  }
  sim::nfa::NoiseFigureAnalyzer& analyzer() const { return *sim::nfa::nfa_of(inst.get()); }

  // A record of the type with its session open.
  NFAInstrument open(int type) const {
    NFAInstrument nfa{};
    nfa.type = type;
    nfa.address = address_;
    EXPECT_EQ(GetNFAHandle(&nfa), 0);
    return nfa;
  }
  // An identified record (no ENR table), with the transcript, popups and waits forgotten.
  NFAInstrument identified(const std::string& target, int type = 897) {
    on_bench(target);
    NFAInstrument nfa = open(type);
    EXPECT_EQ(GetNFAInfo(&nfa, 0), 0) << target;
    forget();
    if (tap) tap->forget();
    return nfa;
  }

  std::string write_file(const std::string& name, const std::string& bytes) const {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  // Commands the analyzer did not accept.
  std::vector<std::string> rejected() const { return analyzer().rejected(); }
  std::string popup_text(std::size_t k = 0) const {
    auto p = popups();
    return k < p.size() ? p[k].title + " / " + p[k].text : std::string("(no popup ") + std::to_string(k) + ")";
  }

  std::filesystem::path dir;
  std::shared_ptr<WriteTap> tap;
};
