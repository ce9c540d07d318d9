// The layout of every instrument record: the head first (InstrumentHead, or the noise-figure and
// phase-noise records' own first words), the class's fields in their order, InstrumentIoBlock
// last, so a program that initialises a record in that order gets what it wrote.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "libgpib_visa.h"

namespace {

// One member as the checks see it: its name for failure messages, its address inside a record
// object, and its size in bytes.
struct Field {
  const char* name;
  const void* at;
  std::size_t size;
};

// FIELD stringizes the member name and takes its address and size from the object. HEAD and
// IO_BLOCK expand to the head's and the I/O block's members in their declared order, so each list
// below reads head, own fields, I/O block.
#define FIELD(rec, f) Field{#f, &(rec).f, sizeof((rec).f)}
#define HEAD(rec) FIELD(rec, handle), FIELD(rec, type), FIELD(rec, flag), FIELD(rec, address)
#define IO_BLOCK(rec) \
  FIELD(rec, ioType), FIELD(rec, usbSerial), FIELD(rec, usbManufacturerId), FIELD(rec, usbModelCode), FIELD(rec, comPort)

// Each field begins where the one before it ended or later, the first at the record's start and
// the last inside the record.
template <class Record>
void expect_in_order(const char* record, const Record& rec, const std::vector<Field>& fields) {
  // The record's name labels every failure in this call, so a message shows which record broke.
  SCOPED_TRACE(record);
  // The byte offset comes from subtracting char addresses. This works for members of base-class
  // subobjects as well as direct members.
  const auto offset = [&](const Field& f) {
    return static_cast<std::size_t>(static_cast<const char*>(f.at) - reinterpret_cast<const char*>(&rec));
  };
  // An empty list would make front() and back() undefined, so the check stops here.
  ASSERT_FALSE(fields.empty());
  // The head's first member must sit at offset 0, which holds only if the head base comes first.
  EXPECT_EQ(offset(fields.front()), 0u) << fields.front().name;
  // Gaps for padding are allowed, but an overlap or a swap fails. For example, if type sits at 4
  // with size 4, flag must start at 8 or later.
  for (std::size_t k = 1; k < fields.size(); ++k)
    EXPECT_GE(offset(fields[k]), offset(fields[k - 1]) + fields[k - 1].size)
        << fields[k].name << " after " << fields[k - 1].name;
  // The last field must end within sizeof the record; trailing padding is allowed.
  EXPECT_LE(offset(fields.back()) + fields.back().size, sizeof rec) << fields.back().name;
}

// Each record gets a zero-initialised object and the full list of its members in the order a
// caller's initialiser would follow.
TEST(Records, EveryRecordKeepsItsFieldOrder) {
  PowerMeterInstrument pm{};
  expect_in_order("PowerMeterInstrument", pm,
                  {HEAD(pm), FIELD(pm, pmax), FIELD(pm, pmin), FIELD(pm, fmax), FIELD(pm, fmin), FIELD(pm, channels),
                   FIELD(pm, sensor), FIELD(pm, idn), IO_BLOCK(pm)});
  CWSourceInstrument cw{};
  expect_in_order("CWSourceInstrument", cw,
                  {HEAD(cw), FIELD(cw, fmin), FIELD(cw, fmax), FIELD(cw, pmin), FIELD(cw, pmax), FIELD(cw, idn),
                   IO_BLOCK(cw)});
  RfSwitchInstrument rf{};
  expect_in_order("RfSwitchInstrument", rf, {HEAD(rf), FIELD(rf, idn), IO_BLOCK(rf)});
  SPAInstrument spa{};
  expect_in_order("SPAInstrument", spa,
                  {HEAD(spa), FIELD(spa, fmin), FIELD(spa, fmax), FIELD(spa, maxInput), IO_BLOCK(spa)});
  SingleChanDCInstrument dc{};
  expect_in_order("SingleChanDCInstrument", dc,
                  {HEAD(dc), FIELD(dc, channel), FIELD(dc, vmax), FIELD(dc, imax), FIELD(dc, idn), IO_BLOCK(dc)});
  // The NFA record has no head base: handle, type and address come first, then identified, and
  // there is no flag.
  NFAInstrument nfa{};
  expect_in_order("NFAInstrument", nfa,
                  {FIELD(nfa, handle), FIELD(nfa, type), FIELD(nfa, address), FIELD(nfa, identified), FIELD(nfa, fmax),
                   FIELD(nfa, fmin), FIELD(nfa, maxInput), FIELD(nfa, enrFmax), FIELD(nfa, enrFmin),
                   FIELD(nfa, modelDigit), FIELD(nfa, enrSerial), FIELD(nfa, enrModel), FIELD(nfa, idn),
                   IO_BLOCK(nfa)});
  OscopeInstrument scope{};
  expect_in_order("OscopeInstrument", scope, {HEAD(scope), FIELD(scope, idn), IO_BLOCK(scope)});
  // The phase-noise record starts with two handles and puts identified before address, unlike the
  // NFA record.
  PhaseNoiseInstrument pn{};
  expect_in_order("PhaseNoiseInstrument", pn,
                  {FIELD(pn, handle), FIELD(pn, handle2), FIELD(pn, type), FIELD(pn, identified), FIELD(pn, address),
                   FIELD(pn, downconverter), FIELD(pn, address2), FIELD(pn, fmax), FIELD(pn, fmin), FIELD(pn, idn),
                   IO_BLOCK(pn)});
  SwitchControlInstrument sw{};
  expect_in_order("SwitchControlInstrument", sw, {HEAD(sw), IO_BLOCK(sw)});
  DmmInstrument dmm{};
  expect_in_order("DmmInstrument", dmm,
                  {HEAD(dmm), FIELD(dmm, mode), FIELD(dmm, vmax), FIELD(dmm, imax), FIELD(dmm, idn), IO_BLOCK(dmm)});
  VnaInstrument vna{};
  expect_in_order("VnaInstrument", vna,
                  {HEAD(vna), FIELD(vna, fmax), FIELD(vna, fmin), FIELD(vna, customTraces), FIELD(vna, idn),
                   IO_BLOCK(vna)});
  FgenInstrument fgen{};
  expect_in_order("FgenInstrument", fgen, {HEAD(fgen), FIELD(fgen, fmax), FIELD(fgen, idn), IO_BLOCK(fgen)});
  BertInstrument bert{};
  expect_in_order("BertInstrument", bert, {HEAD(bert), FIELD(bert, fmax), FIELD(bert, idn), IO_BLOCK(bert)});
  CounterInstrument counter{};
  expect_in_order("CounterInstrument", counter,
                  {HEAD(counter), FIELD(counter, resetFirst), FIELD(counter, fmin), FIELD(counter, fmax),
                   IO_BLOCK(counter)});
  TempControlInstrument temp{};
  expect_in_order("TempControlInstrument", temp, {HEAD(temp), FIELD(temp, idn), IO_BLOCK(temp)});
}

// With brace initialisation, the first inner group fills the fields base and the second fills the
// I/O block. A value in the wrong member shows up as a wrong reading, for example address 1
// instead of 8.
TEST(Records, ARecordInitialisedInItsOrderHoldsWhatWasWritten) {
  // The two records whose order once differed, written head, fields, I/O block.
  const NFAInstrument nfa = {{7, 897, 8, 1, 26500.0, 10.0, 15.0, 18000.0, 10.0, '5', "MY123", "346A", "Agilent"},
                             {IO_TYPE_GPIB, "SN1", "0x0957", "0x0618", 3}};
  EXPECT_EQ(nfa.address, 8);
  EXPECT_EQ(nfa.identified, 1);
  EXPECT_EQ(nfa.fmax, 26500.0);
  EXPECT_EQ(nfa.modelDigit, '5');
  EXPECT_STREQ(nfa.enrModel, "346A");
  EXPECT_STREQ(nfa.usbSerial, "SN1");
  EXPECT_EQ(nfa.comPort, 3);
  // The innermost group {5, 6700, 0, 5} is the InstrumentHead (handle, type, flag, address), so
  // address reads 5. Then channel 2, vmax 20, imax 5 and idn follow.
  const SingleChanDCInstrument dc = {{{5, 6700, 0, 5}, 2, 20.0, 5.0, "N6700B"}, {IO_TYPE_GPIB, "", "", "", 4}};
  EXPECT_EQ(dc.address, 5);
  EXPECT_EQ(dc.channel, 2);
  EXPECT_EQ(dc.imax, 5.0);
  EXPECT_STREQ(dc.idn, "N6700B");
  EXPECT_EQ(dc.comPort, 4);
}

}  // namespace
