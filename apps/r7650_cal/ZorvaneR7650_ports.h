#pragma once
// Port checks of the R7650 beside its serial link: its Ethernet settings sent over the serial
// session, 25 identifications in a row on its LAN socket and on its GPIB port, and its external
// trigger pulsed from a DAQ board's digital port. Each returns a code (0: passed) and traces on
// the standard output while debug is on; none shows a popup of its own.
#include "ZorvaneR7650.h"

// What the LAN set-up writes and the LAN check connects to.
inline constexpr const char* R7650_IP_ADDRESS = "192.168.0.200";
inline constexpr const char* R7650_NET_MASK = "255.255.255.0";
inline constexpr const char* R7650_GATEWAY = "192.168.0.1";
inline constexpr const char* R7650_SOCKET_PORT = "50000";
// The first 18 characters of the generator's "*IDN?" reply.
inline constexpr const char* R7650_IDN_PREFIX = "Zorvane,QRX-R7650,";
// The first 9 characters of the "FREQ?" reply after the triggered sweep (its stop frequency).
inline constexpr const char* R7650_SWEEP_ANSWER = "3000.00e6";
// Opens and identifications of the LAN and GPIB checks.
inline constexpr int R7650_PORT_CHECK_ITERATIONS = 25;
// The DAQ device and digital port wired to the generator's trigger input.
inline constexpr int R7650_TRIGGER_DAQ_DEVICE = 1;
inline constexpr int R7650_TRIGGER_DAQ_PORT = 0;

// Over the open serial session: 0, or -3 (identification or address), -4 net mask, -5 gateway,
// -6 port number, -7 DHCP when that write failed.
int SetLanCommunicationConstants(SynthRecord* rec);
// Over lanHandle: 0, or -1 resource manager, -2 open, -3 write, -4 read, -5 identification.
int LanCheck(SynthRecord* rec);
// Over gpibHandle at gpibAddress: the codes of LanCheck.
int GPIB_Check(SynthRecord* rec);
// Arms a sweep on external trigger over GPIB and pulses the DAQ port: -1 when the sweep did not
// run to its stop frequency, else the status of the final read (0).
int TriggerCheck(SynthRecord* rec);
