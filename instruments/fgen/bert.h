#pragma once
// BERT driver: the Agilent N4901 serial bit-error-rate tester (type code 4901) on GPIB, its data
// rate and the levels of its two outputs.
//
// Calling order: set type and address -> GetBertHandle -> GetBertInfo -> SetUpBertSignal ->
// CloseBertHandle. The handle, close and identification operations refuse type 0 like an
// unknown code. Rates in MHz, levels in V.
#include "instrument.h"

constexpr int BERT_TYPE_4901 = 4901;

struct BertFields : InstrumentHead {
  // flag (InstrumentHead) is not used by this class.
  double fmax;    // 10.9, set by identification; read by nothing
  char idn[300];  // the "*IDN?" reply
};
struct BertInstrument : BertFields, InstrumentIoBlock {};  // the I/O block last

int GetBertHandle(BertInstrument* bert);
int CloseBertHandle(BertInstrument* bert);
// With gGpib 0: 0 at once. Its popup is titled "GetFgenInfo '*IDN?' Query Error".
int GetBertInfo(BertInstrument* bert);
// The data rate and the amplitude and offset of outputs 1 and 2, then "*OPC?". -1 when a write
// or the query fails. With gGpib 0: 0 at once.
int SetUpBertSignal(BertInstrument* bert, double offset1, double amplitude1, double offset2, double amplitude2,
                    double rateMhz);
