#pragma once
// ZorvaneR7650: the serial command link to the R7650 generator. Register writes and reads
// (control register 0, VVA 6, step attenuators 7, serial number 11), EEPROM words, and the SCPI
// frequency, power and output commands, each SCPI setting followed by "*OPC?".
// Every operation returns 0, or -1 when an exchange with the generator failed: a write the bus
// did not take, a reply that did not come whole (none, or one without its line feed), a register
// or serial-number reply that holds no whole number, an "*OPC?" not answered 1. SynthFaultText()
// then says which. A register value or serial number that did not come reads 0; a VVA code, an
// attenuator state or an attenuator flag keeps what the caller had.
// No reply answers another query: what is pending on the line is dropped before every query,
// and after a failed exchange the next query first puts the line in step ("*IDN?" asked, every
// reply up to its answer dropped; the unit answers in order).
#include <cstdint>

#include "visa.h"

struct SynthRecord {
  int comPort;           // COM port of the serial link
  ViSession handle;      // serial session, valid while opened is 1
  ViSession lanHandle;   // LAN socket session of the LAN check
  ViSession gpibHandle;  // GPIB session of the GPIB and trigger checks
  int opened;            // 1 while the serial session is open
  int openStatus;        // OR of the VISA statuses of the last open
  double freq;           // MHz, last frequency sent with SetSynthFreq; 0.0 after an open
  int gpibAddress;       // GPIB primary address of the port checks
};

// The program's generators by unit index; only unit 0 is used.
extern SynthRecord Synth[2];

// Register-0 bits.
constexpr int SYNTH_RF_ON = 1;
constexpr int SYNTH_EEPROM_WRITE = 2;
constexpr int SYNTH_REMOTE = 4;
constexpr int SYNTH_CAL_ENABLE = 8;
// Register-7 bits.
constexpr int SYNTH_DATT20 = 1;
constexpr int SYNTH_DATT10 = 2;
// EEPROM addresses: base plus byte offset.
constexpr int SYNTH_EEPROM_BASE = static_cast<int>(0x82000000u);

// What the last failed exchange was: "the R7650 did not take 'w 6,9000' (...)".
const char* SynthFaultText();

// Session
int InitSynth(SynthRecord* rec);
int CloseSynth(SynthRecord* rec);
// The open session serves rec->comPort and its line has not gone since it was opened (no write,
// read or drain found the connection lost); false when none is open.
bool SynthSessionCurrent(const SynthRecord* rec);
// Register 0 as the program last had the line take it (its register writes, and the RF bit of
// "OUTP:STAT"); -1 when nothing was written to it since the session opened.
int SynthControlSent(const SynthRecord* rec);
// False while the port is out of step: an exchange on it failed since (a reply not taken may
// still come), and the next query first asks "*IDN?" and drops every reply up to its answer.
bool SynthLineInStep(const SynthRecord* rec);
// The program started again (tests): no port is known to owe a reply.
void ForgetSynthLines();
// Waits until what was written has left the host (the serial line's output queue is empty); -1
// when the line does not pass it on (gone, or not emptied within the session's time-out).
int FlushSynth(SynthRecord* rec);

// Registers
int WriteSynthRegisterDecimal(SynthRecord* rec, std::uint16_t reg, int value);
int WriteSynthRegister(SynthRecord* rec, std::uint16_t reg, int value);
int WriteSynthRegisterHex(SynthRecord* rec, std::uint16_t reg, int value);
int ReadSynthRegister(SynthRecord* rec, int* count, std::uint16_t reg, int* value);
int ReadSynthRegisterHex(SynthRecord* rec, int* count, std::uint16_t reg, int* value);
int ReadSN(SynthRecord* rec, int* serialNumber);
int EEPROMWriteOn(SynthRecord* rec);
int EnableCal(SynthRecord* rec);
int SetSynthRemote(SynthRecord* rec);
int SetSynthLocal(SynthRecord* rec);

// VVA and step attenuators
int Set_VVA_raw(SynthRecord* rec, std::uint16_t code);
int Set_VVA(SynthRecord* rec, std::uint16_t code, int threshold);
int Get_VVA(SynthRecord* rec, std::uint16_t* code);
int Get_DATT_State(SynthRecord* rec, int mask, int* state);
int TurnOnDatt20(SynthRecord* rec, int* flag);
int TurnOffDatt20(SynthRecord* rec, int* flag);
int TurnOnDatt10(SynthRecord* rec, int* flag);
int TurnOffDatt10(SynthRecord* rec, int* flag);

// EEPROM words
int WriteDecimalCalData(SynthRecord* rec, std::uint16_t word, int base, int offset);
int WriteCalData(SynthRecord* rec, std::uint16_t word, int base, int offset, int datt20, int datt10);
int WriteHexCalData(SynthRecord* rec, std::uint16_t word, int base, int offset);
// out: at least 6 characters; receives the first 5 characters of the reply.
int ReadCalData(SynthRecord* rec, int base, int offset, char* out);

// SCPI
int WaitCommand(SynthRecord* rec, int* done);
int SetSynthFreq(SynthRecord* rec, double freqMHz);
int SetSynthAmplitude(SynthRecord* rec, double powerDbm);
int SetSynthState(SynthRecord* rec, int on);
int SetSynthLocalSCPI(SynthRecord* rec);
int GetSynthDetector(SynthRecord* rec, double value);
