/*
 * Checks that the transcript keeps three views of each command: commands() holds the text, joined
 * across writes and without line ends, while raw_commands() and raw_replies() hold the exact
 * bytes, with an empty reply where none was sent and empty bytes for a device clear.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench.h"
#include "pm_standin.h"

namespace {

using WireLines = std::vector<std::string>;

TEST(MeterWire, TheTranscriptKeepsTheBytesOfEachCommandAndReply) {
  sim::bench().reset();
  sim::powermeter::register_devices();
  auto inst = sim::bench().instrument("e4418b");
  ASSERT_TRUE(inst);
  inst->write(sim::Port::gpib, "*IDN?", true);
  inst->write(sim::Port::gpib, "FREQ 800", false);
  inst->write(sim::Port::gpib, "MHZ\n", true);
  // The leading "\r\n" ends no command of its own, so it counts toward *CLS rather than making an
  // empty entry.
  inst->write(sim::Port::gpib, "\r\n *CLS\r\n", true);  // a blank line's bytes go with the next command
  inst->clear(sim::Port::gpib);
  EXPECT_EQ(inst->transcript().commands(), (WireLines{"*IDN?", "FREQ 800MHZ", "*CLS", "<device clear>"}));
  EXPECT_EQ(inst->transcript().raw_commands(), (WireLines{"*IDN?", "FREQ 800MHZ\n", "\r\n *CLS\r\n", ""}));
  EXPECT_EQ(inst->transcript().raw_replies(),
            (WireLines{"Agilent Technologies,E4418B,MY45101234,A1.07.00\n", "", "", ""}));
  sim::bench().reset();
}

}  // namespace
