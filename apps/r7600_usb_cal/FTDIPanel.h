#pragma once
// The R7600 device module: finds the one synthesizer on the USB by its description, opens and
// closes it, writes one command word at a time and checks the acknowledge of every reply; and
// the word builders of the device module.
#include <cstddef>
#include <string>

#include "CommandWord.h"
#include "ftd2xx.h"
#include "gpib_bus.h"  // debug, the library's trace switch

// The open device (0: none); written only by OpenDevice and CloseDevice.
extern FT_HANDLE ftHandle;
// Index of the device whose description matched in the last listing; −1 when none.
extern int device_number;
// What the last reply byte must render as.
extern const char ACK[];

// Reply texts: every data byte in "%x", the acknowledge left out, at most 255 characters and
// the terminator. Callers' buffers hold at least kReplyTextSize characters unless they pass
// their size.
constexpr std::size_t kReplyTextSize = 256;
// Bytes one FT_Read of a reply takes at most (a longer reply takes several).
constexpr std::size_t kReplyMaxBytes = 256;
// How long ReadDevice waits for the whole reply, its acknowledge included (seconds on the
// platform clock), unless set otherwise (SetReplyTimeout).
constexpr double kAckTimeoutSeconds = 2.0;
// Sets that wait (a fuzz target's short one); a value of 0 or less, or none that is a number,
// sets kAckTimeoutSeconds back.
void SetReplyTimeout(double seconds);
double ReplyTimeout(void);
// A reply that may be the acknowledge alone (a status read), whose first byte is 0x55: that byte
// is its acknowledge once nothing has followed it for this long (seconds on the platform clock).
// A USB chip holds what it has until its latency timer (16 ms) runs out, so the acknowledge of a
// status byte 0x55 may come a timer's length, a USB frame and the host's scheduling after it:
// 20 ms, the simulated chips' longest pause too; and one poll more, so that a byte due at 20 ms
// has been fetched. Only a unit that sends no status byte pays the wait, at each status read.
constexpr double kAckAloneSeconds = 0.021;

// Index of the synthesizer in the list, 0 when a device is already open, −1 after a popup.
int GetDevices(void);
// 0, or −1 after a popup.
int OpenDevice(int index);
// 1 when a device is open.
int DeviceOpen(void);
// FT_Close's status, or −1 when no device is open.
int CloseDevice(void);
// Writes the word and reads its reply into reply (may be null), as long as the word's reply is
// (r7600_word::ReplyDataBytes, ReplyMayBeAckAlone). 0 when the word was written, whatever the
// reply; −1 after a popup when the write failed, and −1 at once (nothing sent, no popup) while a
// held link has failed.
int WriteDevice(CommandWord word, char* reply, std::size_t replySize = kReplyTextSize);
// Waits for the whole reply, however many pieces it comes in and however long the USB chip holds
// them, until ReplyTimeout() has passed: with dataBytes known, until that many data bytes have
// come and a last byte that is the acknowledge after them (judged at once); with dataBytes
// unknown, until its last byte is the acknowledge and nothing follows within a poll (1 ms). With
// ackAlone, a first byte 0x55 that nothing follows for kAckAloneSeconds is the acknowledge alone.
// Appends its data to reply's text (cut to fit); 0 when the acknowledge came, −1 after its popup
// otherwise ("TIME OUT" when nothing came in time; "ERROR" and "READ DATA" when the last byte to
// come was no acknowledge, or came before the reply's data were all there; "READ FAILED").
int ReadDevice(char* reply, std::size_t replySize = kReplyTextSize,
               int dataBytes = r7600_word::kReplyLengthUnknown, bool ackAlone = false);

// A calibration run holds the link: the first word that is not written, or whose acknowledge
// does not come, fails it, and from then on WriteDevice sends nothing until the link is let go.
// Holding it again starts afresh. Outside a run each word stands alone.
void HoldLink(bool hold);
// Whether a word of the held link has failed.
bool LinkFailed(void);
// While one lives, a held link that has failed takes words again, and a word that fails shows no
// popup of its own (its caller says what became of it); the link's failure stands after it.
class PastFailure {
 public:
  PastFailure();
  ~PastFailure();
  PastFailure(const PastFailure&) = delete;
  PastFailure& operator=(const PastFailure&) = delete;

 private:
  bool failed_;
};
// Returns the synthesizer to local operation (no reply read). 0 always.
int WriteDeviceLocal(void);

// Word builders (each writes through WriteDevice).
// Mode 1: the four PLL register words; any other mode: the frequency word. 0.
int SetPLL(int frequencyMhz, int registerField, int mode);
// raw non-zero: the raw-level word of the value truncated; else the attenuator word for the
// level clamped into ±fullScale. The code is stored through *code (may be null) first. 0.
int SetPower(double level, int raw, double fullScale, int* code);
// Mode 1: the control word of the value; any other mode: the RF word. The write's status.
int SetCtrlStat(int value, int mode);
int SetADC(int flag, double value);
int SetLCD(unsigned char byte, int characterData);
// direction 0 writes data at the address; non-zero asks for the byte there. 0, or −1 when the
// write failed (or, after its popup and with nothing sent, for an address outside 0 … 0xFFFF).
int EEPROM_Access(int direction, int address, unsigned char data, char* reply,
                  std::size_t replySize = kReplyTextSize);
// The frequency on line 1, the power and ON/OFF on line 2 of the synthesizer's display. 0.
int WriteDisplay(int frequencyMhz, double powerDbm, int rfOn);
// Programs the synthesizer's USB chip with its identity and the serial number. 0, or −1 (also
// when the product id setting is no product id: nothing is programmed).
int EEProgram(char* serialNumber);

// The synthesizer's USB product id that EEProgram writes: R7600_USB_PRODUCT_ID (hex with 0x, or
// decimal, 0 to 0xFFFF) from the environment, else 0x6001, unless set here; −1 when the
// environment's value is no product id.
int R7600UsbProductId(void);
void SetR7600UsbProductId(int productId);
// Whether R7600_USB_PRODUCT_ID, when set, is a product id; else false and why (the program
// refuses to start then).
bool R7600UsbProductIdValid(std::string* why);
