/*
 * Checks that an instrument's transcript keeps, for each line, both the command as read and its
 * exact bytes, and the raw reply to it. A command split over two serial writes joins into one
 * line, and a device clear adds an entry of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench.h"
#include "r7650_instrument.h"

namespace {

using WireLines = std::vector<std::string>;

TEST(R7650Wire, TheTranscriptKeepsTheBytesOfEachLineAndReply) {
  sim::bench().reset();
  sim::r7650::register_devices();
  auto inst = sim::bench().instrument("r7650?serial_number=4711");
  ASSERT_TRUE(inst);
  inst->write(sim::Port::serial, "w 0,13\r\n", false);
  inst->write(sim::Port::serial, "r ", false);
  inst->write(sim::Port::serial, "0\n", false);
  inst->write(sim::Port::gpib, "r 11", true);  // END ends the line: no line feed was sent
  inst->clear(sim::Port::serial);
  EXPECT_EQ(inst->transcript().commands(), (WireLines{"w 0,13", "r 0", "r 11", "<device clear>"}));
  EXPECT_EQ(inst->transcript().raw_commands(), (WireLines{"w 0,13\r\n", "r 0\n", "r 11", ""}));
  // Replies follow the commands one for one: the write and the device clear leave empty replies,
  // and reading 11 returns the serial_number given in the target.
  EXPECT_EQ(inst->transcript().raw_replies(), (WireLines{"", "13\n", "4711\n", ""}));
  sim::bench().reset();
}

}  // namespace
