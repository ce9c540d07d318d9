/*
 * Drives the unit through the bench's instrument interface instead of calling it directly. The
 * bench builds an instrument from a spec with query-style options, and one instrument answers on
 * serial, LAN and GPIB. Its exchanges are kept in a transcript, and a fault wrapper can sit in
 * front of it. Every test first resets the bench and registers the devices again.
 */
#include <gtest/gtest.h>

#include "bench.h"
#include "faults.h"
#include "r7650_instrument.h"

using namespace sim::r7650;

namespace {

class R7650OnTheBench : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registering comes after the reset, so that instrument() and get() can resolve the unit's
    // name.
    sim::bench().reset();
    register_devices();
  }
  // Writes once and reads once. A missing reply becomes the text (none), so that EXPECT_EQ
  // compares strings instead of failing on an empty optional.
  static std::string ask(sim::Instrument& i, sim::Port p, const std::string& cmd, bool end = false) {
    i.write(p, cmd, end);
    auto o = i.read(p);
    return o ? o->bytes : std::string("(none)");
  }
};

}  // namespace

TEST_F(R7650OnTheBench, OneUnitServesSerialLanAndGpib) {
  std::string why;
  auto inst = sim::bench().instrument("r7650?serial_number=4711", &why);
  ASSERT_TRUE(inst) << why;
  EXPECT_EQ(ask(*inst, sim::Port::serial, "r 11\n"), "4711\n");
  EXPECT_EQ(ask(*inst, sim::Port::lan, "*IDN?\n").rfind("Zorvane,QRX-R7650,4711,", 0), 0u);
  EXPECT_EQ(ask(*inst, sim::Port::gpib, "*IDN?", true).rfind("Zorvane,QRX-R7650,", 0), 0u);
  // The unit has no USB port, so the write reports failed instead of being queued.
  EXPECT_EQ(inst->write(sim::Port::usb, "*IDN?\n", true), sim::WriteStatus::failed);
  EXPECT_FALSE(inst->read(sim::Port::serial));
  auto unit = sim::bench().get<Unit>("r7650");
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->config().serial_number, 4711);
}

TEST_F(R7650OnTheBench, TranscriptPairsLinesWithReplies) {
  auto inst = sim::bench().instrument("r7650");
  ASSERT_TRUE(inst);
  inst->write(sim::Port::serial, "w 0,13\r\n", false);
  inst->write(sim::Port::serial, "r ", false);
  inst->write(sim::Port::serial, "0\n", false);
  inst->clear(sim::Port::serial);
  // The pieces r and 0 join into one line and one exchange. Line endings are stripped, and only
  // the query carries a reply and a true flag.
  const std::vector<sim::Exchange> want = {
      {"w 0,13", "", false}, {"r 0", "13", true}, {"<device clear>", "", false}};
  EXPECT_EQ(inst->transcript().entries(), want);
  EXPECT_FALSE(inst->read(sim::Port::serial));  // the clear dropped the reply
}

TEST_F(R7650OnTheBench, BadOptionsAreRefused) {
  std::string why;
  EXPECT_FALSE(sim::bench().instrument("r7650?seed=abc", &why));
  EXPECT_FALSE(sim::bench().instrument("r7650?nonsense=1", &why));
  EXPECT_TRUE(sim::bench().instrument("r7650?silent=1&drift=once", &why)) << why;
}

TEST_F(R7650OnTheBench, FaultWrapperSilencesTheUnit) {
  auto inner = sim::bench().instrument("r7650");
  auto faulty = std::make_shared<sim::FaultyInstrument>(inner);
  faulty->inject(sim::Fault::silent);
  EXPECT_EQ(ask(*faulty, sim::Port::serial, "r 11\n"), "(none)");
  faulty->heal();
  EXPECT_EQ(ask(*faulty, sim::Port::serial, "r 11\n"), "10234\n");
}

// A serial line that is gone fails the write that it went with and every one after it; the
// unit's other ports still work.
TEST_F(R7650OnTheBench, UnpluggedSerialLineFailsItsWrites) {
  std::string why;
  // The option opc:2 cuts the serial line at the second *OPC? line, so the first one still gets
  // its reply of 1.
  auto inst = sim::bench().instrument("r7650?unplug=opc:2", &why);
  ASSERT_TRUE(inst) << why;
  EXPECT_EQ(ask(*inst, sim::Port::serial, "*OPC?\r\n"), "1\n");
  EXPECT_EQ(inst->write(sim::Port::serial, "*OPC?\r\n", false), sim::WriteStatus::disconnected);
  EXPECT_FALSE(inst->read(sim::Port::serial));
  EXPECT_EQ(inst->write(sim::Port::serial, "w 0,0\r\n", false), sim::WriteStatus::disconnected);
  EXPECT_EQ(ask(*inst, sim::Port::lan, "*OPC?\n"), "1\n");
  // Both recorded exchanges are answered queries. The writes that came back disconnected leave no
  // entry.
  const std::vector<sim::Exchange> want = {{"*OPC?", "1", true}, {"*OPC?", "1", true}};
  EXPECT_EQ(inst->transcript().entries(), want);
}
