#pragma once
// DC-supply and source-measure driver: one output of a bench supply or source-measure unit,
// named by its type code:
//   236   Keithley 236 source-measure unit (letter commands ending in "X"; no identification query)
//   24    Keithley 24xx SourceMeter (SCPI)
//   26    Keithley 26xx System SourceMeter (script statements on output A, "smua")
//   363   Agilent E363x (SCPI)
//   364   Agilent E364x, two outputs (SCPI, the output chosen by `channel`)
//   603   HP 603x (native mnemonics, replies led by the mnemonic: "VOUT 12.345")
//   663   HP 663x, 6632A to 6634A (native mnemonics)
//   665   HP 665x (SCPI after "SYST:LANG TMSL")
//   6633  HP 66332A and 663xB (SCPI)
//   6700  Agilent N67xx mainframe: one module output, `channel` 1 to 4 set by the caller
//   0     no instrument: every operation returns 0 at once and sends nothing (after its argument
//         checks)
//
// Calling order: set type and address (and channel for a 6700) -> InitSingleChanDC (handle and
// identification) -> a set-up form -> bias, measure, output state -> CloseSingleChanDCHandle.
// Voltages in V; currents in A when set, in mA when measured or searched for.
//
// Results: 0 success, -1 failure. Bus failures show the bus layer's popup (a failed read shows
// none); identification failures show their popups; most other refusals are printed only when
// `debug` is on (no popup). The bias searches also return 1 (see there).
//
// Kept as the instruments have always been driven, though they look odd:
// - the two voltage-source set-ups send different sets for the HP 603x and 663x: for a 603x the
//   reset form sends "OVSET" and "ISET" and the no-reset form "ISET" only; for a 663x the reverse;
// - the no-reset voltage-source set-up of the E363x, E364x, 665x and 6633 writes the record's
//   `vmax` as the protection level ("VOLT:PROT"), whatever voltage limit is passed, while the
//   reset form sends its argument with ":SOUR:VOLT:PROT:LEV";
// - the 26xx resistance set-up sources a current of range / 100000 A (and takes that as its limit
//   and measurement range);
// - E363x, E364x, 665x, 6633, 603x and 663x supplies are set to the absolute value of a voltage.
//
// Changed from how they were driven: the E364x output is selected with "INST:NSEL %i" by every
// operation (the set-ups, BiasSingleSupply, the readings and SingleSupplyState). BiasSingleSupply
// sent ":NSEL %i" and the others ":NSELect %i", headers an E364x does not have (-113): the
// output selected before stayed selected, so output 2 asked for 3 V gave output 1 its 3 V and
// reported success, and a reading of output 2 returned output 1's.
#include "instrument.h"

struct SingleChanDCFields : InstrumentHead {
  // flag (InstrumentHead): not used by this class.
  int channel;     // N67xx: output 1 to 4, set by the caller; E364x: 1 after identification; else 0
  double vmax;     // V, highest output voltage of the model (or N67xx module), from identification
  double imax;     // A, highest output current
  char idn[300];   // the "*IDN?" reply of an N67xx mainframe; untouched for the other types
};
struct SingleChanDCInstrument : SingleChanDCFields, InstrumentIoBlock {};  // the I/O block last

// Handles and identification.
// GetSingleChanDCHandle then GetSingleChanDCInfo; "InitHardware: ..." popups on failure.
int InitSingleChanDC(SingleChanDCInstrument* dc);
int GetSingleChanDCHandle(SingleChanDCInstrument* dc);
int CloseSingleChanDCHandle(SingleChanDCInstrument* dc);
// Checks the model and writes channel, vmax and imax (and idn for a 6700). A model field too
// short for the family's positions fails with the family's popup; one that stops before the
// sub-model's positions reads sub-model 0 ("MODEL 24": a 2400). With gGpib 0: 0 and
// the record untouched. Type 236 sends nothing and always succeeds (110.0 V, 0.1 A).
int GetSingleChanDCInfo(SingleChanDCInstrument* dc);

// Set-up (currents and voltages in A and V).
// Voltage source with current limit `max_current` and protection level `max_voltage`, after the
// family's reset where it has one.
int SetUpSingleSupply(SingleChanDCInstrument* dc, double max_current, double max_voltage);
// The same without a reset.
int SetUpSingleSupplyNoReset(SingleChanDCInstrument* dc, double max_current, double max_voltage);
// Current source (236, 24, 26) with a voltage compliance; a nonzero reset flag resets first.
int SetUpSingleSupplyCurr(SingleChanDCInstrument* dc, double current, double max_voltage, int reset);
// Resistance measurement (24, 26) on the range `range` (ohms).
int SetUpSingleSupplyResistance(SingleChanDCInstrument* dc, double range, int reset);

// Bias.
// Output voltage in V.
int BiasSingleSupply(SingleChanDCInstrument* dc, double volts);
// Output current in A (236, 24, 26 only).
int BiasSingleSupplyCurr(SingleChanDCInstrument* dc, double amps);
// Steps the control supply's level until the sensed supply's current is within `tolerance` mA of
// `target` mA. On entry *control is the starting level, on return the last level set (or tried,
// after a failure inside the search). The level,
// its bounds `lowest`/`highest` and `step` are in V (BiasTargetCurrent: the control supply is a
// voltage source) or mA (BiasTargetCurrentHBT: a current source, sent in A). The step's sign
// gives the first direction; the step reverses and halves whenever the current passes the target
// in the direction of the last step. slope_mode 1: the current rises with the control level; any
// other value: it falls. The outputs stay on.
// Results:
//    0  the current is within the tolerance (also at once, with no step taken);
//    1  `max_steps` steps taken without reaching the tolerance;
//   -1  a set, output switch or measurement failed (popup already shown where the bus layer shows
//       one; the outputs stay as they are), or the sensed record has type 0 (nothing is sent).
//       A failure before the first step leaves *control unchanged.
// With gGpib 0: 0 at once, *control unchanged.
int BiasTargetCurrent(SingleChanDCInstrument* control, SingleChanDCInstrument* sensed, double target,
                      double sensed_volts, double* control_level, double lowest, double highest, double step,
                      double tolerance, int max_steps, int slope_mode);
int BiasTargetCurrentHBT(SingleChanDCInstrument* control, SingleChanDCInstrument* sensed, double target,
                         double sensed_volts, double* control_level, double lowest, double highest, double step,
                         double tolerance, int max_steps, int slope_mode);

// Measurement and output. A reply that is no number (SCPI's not-a-number 9.91E37 and infinities
// +-9.9E37 are none: the bias search would take them for a current) gives -1 and leaves the
// caller's value as it was; with gGpib 0 nothing is read, 0 is returned and the value is left as
// it was.
int MeasSingleSupplyVolts(SingleChanDCInstrument* dc, double* volts);
// In mA.
int MeasSingleSupplyCurrent(SingleChanDCInstrument* dc, double* milliamps);
// In ohms (24, 26); other types -1 with the library's status -1 (type 0: 0).
int MeasSingleSupplyResistance(SingleChanDCInstrument* dc, double* ohms);
// Volts and mA at once; bias_type must be 0, `unused` is not looked at. A Keithley 236 reading
// that cannot be parsed shows "Error parsing Keithley 236 data string query." titled
// "DCMeasDevice:".
int DCMeasDevice(SingleChanDCInstrument* dc, double* volts, double* milliamps, short bias_type, short unused);
// -1 when the current limit has tripped (24, 26), the query failed or its reply says neither
// tripped nor not, and for a family that cannot be asked (603, 6700 and unknown codes: the
// refusal printed when debug is on); 0 otherwise. Types that never trip (236, 363, 364, 663,
// 665, 6633) and type 0: 0 without a query.
int CheckForCompliance(SingleChanDCInstrument* dc);
// Output off; bias_type must be 0.
int PowerOffDevice(SingleChanDCInstrument* dc, short bias_type);
// Output on (1) or off (0); any other state: -1, nothing sent.
int SingleSupplyState(SingleChanDCInstrument* dc, short state);
// Keithley 24 and 26 only (other types: 0, nothing sent).
// Remote (four-wire) sensing when `remote` is nonzero.
int SingleSupplySense(SingleChanDCInstrument* dc, int remote);
// 1: rear terminals, any other value: front (24 only).
int TerminalSelection(SingleChanDCInstrument* dc, int selection);
// Pulsed output of width and period in s (24 only).
int SetupSingleSupplyPulse(SingleChanDCInstrument* dc, double width, double period);
