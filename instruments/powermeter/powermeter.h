#pragma once
// Power-meter driver: handles, identification, sensors and their limits, cal-factor files,
// set-up, correction frequency and single readings, for the eight meter families named by
// their type codes: 4417, 4418, 4419 (Agilent E441x), 1912 (N1912), 8652 (Giga-tronics),
// 2438 (Anritsu ML24xx), 4532 (Boonton) and 1000 (R&S NRP). Type 0: no meter.
//
// Calling order: set type and address -> GetPowerMeterHandle -> GetPowerMeterInfo ->
// SetUpPowerMeter -> SetPMFreq / MeasurePM ... -> ClosePowerMeterHandle.
// Frequencies in MHz, powers in dBm; channels 1 to 4 (sensor letters A to D).
#include "instrument.h"

struct PowerMeterFields : InstrumentHead {
  double pmax[5];      // dBm, the sensor of channel n in element n (1..4)
  double pmin[5];      // dBm
  double fmax[5];      // MHz (a sensor with a cal-factor file: the file's last frequency)
  double fmin[5];      // MHz
  int channels;        // NRP: 2 or 4, set by GetPowerMeterInfo
  char sensor[4][20];  // sensor type texts of channels 1 to 4
  char idn[300];       // not used by this driver
};
struct PowerMeterInstrument : PowerMeterFields, InstrumentIoBlock {};  // the I/O block last

// Handles and identification.
int InitPowerMeter(PowerMeterInstrument* pm);
int GetPowerMeterHandle(PowerMeterInstrument* pm);
int ClosePowerMeterHandle(PowerMeterInstrument* pm);
int GetPowerMeterInfo(PowerMeterInstrument* pm);
int GetSensorLimits(PowerMeterInstrument* pm);
int DecodeSensorType(PowerMeterInstrument* pm, const char* sensor, int channel);
// The meter's error number from "SYST:ERR?" (0: none), or -1 for a failed query.
int CheckStatusEPM(PowerMeterInstrument* pm);

// Cal-factor files of sensors without data of their own (tables "CUSTOM_0", "CUSTOM_1"). The
// words of a point (frequency in GHz, cal factor) and of a "Ref" line go to the meter as
// written; a file with a word holding a semicolon or a control character is refused before
// anything is sent.
int LoadSensorFileEPM(PowerMeterInstrument* pm, const char* path, const char* table, int channel);
int SelectSensTableEPM(PowerMeterInstrument* pm, const char* table, int channel, int state);

// Set-up, frequency and measurement.
int SetUpPowerMeter(PowerMeterInstrument* pm, short channel, int mode, int reset, double mhz);
int SetPMFreq(PowerMeterInstrument* pm, double mhz, int channel);
// One reading into *dbm. A reply that holds no reading is a failed measurement: -1 with an
// "Error" popup naming the reply, *dbm untouched (not a reading of 0.0 dBm reported as success,
// as the station's library had it). SCPI's not-a-number 9.91E37 and its infinities +-9.9E37 are
// no reading either. With gGpib 0: 0.0 dBm and 0.
int MeasurePM(PowerMeterInstrument* pm, double* dbm, int channel);
// 0 when the meter's correction frequency is the given one, 1 when it differs, -1. A reply that
// holds no frequency (or not-a-number, an infinity) gives -1 with an "Error" popup (the station's
// library took it for 0 Hz: 1, "differs"). With gGpib 0: 0 (nothing asked).
int QueryPMFreq(PowerMeterInstrument* pm, double mhz, short channel);
int SetPMSpeed(PowerMeterInstrument* pm, int fast);
int SetPMRange(PowerMeterInstrument* pm, short channel, int range);

// Zero and calibration against the 50 MHz reference, with the operator's help. 0 when the
// reference reads within 0.1 dB of 0 dBm (also for type 0 and codes without a sequence), 1 when
// the operator declines (4532: 0), -1 for a bad channel, a failed transfer, an error of the
// meter or a reference reading off by more than 0.1 dB.
int CalPowerMeter(PowerMeterInstrument* pm, int channel);

// High-speed set-up (as SetUpPowerMeter, with each family's fast settings) and the fetch of the
// last result without a new measurement.
int SetUpPowerMeterHS(PowerMeterInstrument* pm, short channel, int mode, int reset, double mhz);
// MeasurePMHS: as MeasurePM, its reply with no reading -1 with the popup, *dbm untouched (with
// gGpib 0: 0.0 dBm and 0).
int MeasurePMHS(PowerMeterInstrument* pm, double* dbm, int channel);
// 0 when the meter's speed is the expected one (or the family has no speed setting), -1 when it
// differs or for a bad channel.
int QueryPowerMeterHSMode(PowerMeterInstrument* pm, short channel, int speed);

// NRP buffered mode: SetUpPowerMeterHSRohde -> SetUpPowerMeterTrigBuffMode (external trigger)
// or SetUpPowerMeterInternalTrigBuffMode (bus trigger) -> SetUpPowerMeterChanBuff per channel
// -> ArmPowerMeterTrig -> TrigPowerMeterInternal (or the external trigger) ->
// GetPowerMeterBuffer.
int SetUpPowerMeterHSRohde(PowerMeterInstrument* pm, int reset);
// Interface clear, device clear (also with gGpib 0) and "*RST". Returns 0.
int ResetPowerMeterRohde(PowerMeterInstrument* pm);
int SetUpPowerMeterTrigBuffMode(PowerMeterInstrument* pm);
int SetUpPowerMeterInternalTrigBuffMode(PowerMeterInstrument* pm);
int SetUpPowerMeterChanBuff(PowerMeterInstrument* pm, short channel, double mhz, int size);
int ArmPowerMeterTrig(PowerMeterInstrument* pm);
int TrigPowerMeterInternal(PowerMeterInstrument* pm);
// The first `count` readings of the channel's buffer into values, in order. -1 for a failed
// fetch or a reply with fewer readings (or one that is no number, not-a-number or an infinity);
// nothing is read past the reply.
int GetPowerMeterBuffer(PowerMeterInstrument* pm, short channel, int count, double* values);
