#pragma once
// The USB-chip driver calls the programs make (D2XX style), over our own backends: the simulated
// devices in process, a byte stream to a stand-in on a TCP socket, and real chips through libftdi.
// Which devices are listed, and in what order, is set with platform::ftd2xx::configure()
// (ftd2xx_devices.h); by default every FTDI chip that libftdi finds.
#include <cstdint>

using FT_HANDLE = void*;
using FT_STATUS = std::uint32_t;

// Status values.
constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INSUFFICIENT_RESOURCES = 5;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_INVALID_BAUD_RATE = 7;
constexpr FT_STATUS FT_EEPROM_WRITE_FAILED = 11;
constexpr FT_STATUS FT_NOT_SUPPORTED = 17;
constexpr FT_STATUS FT_OTHER_ERROR = 18;

// FT_ListDevices flags.
constexpr std::uint32_t FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr std::uint32_t FT_LIST_BY_INDEX = 0x40000000u;
constexpr std::uint32_t FT_LIST_ALL = 0x20000000u;
constexpr std::uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr std::uint32_t FT_OPEN_BY_DESCRIPTION = 2;

// Size of every text buffer FT_ListDevices fills (description or serial number, with its NUL).
constexpr int FT_LIST_TEXT_SIZE = 64;

// The chip's EEPROM contents for FT_EE_Program. Texts are NUL-terminated; a null text is
// programmed empty. Fields the chip does not have are ignored.
struct FT_PROGRAM_DATA {
  std::uint32_t Signature1;  // 0x00000000
  std::uint32_t Signature2;  // 0xFFFFFFFF
  std::uint32_t Version;
  std::uint16_t VendorId;
  std::uint16_t ProductId;
  char* Manufacturer;
  char* ManufacturerId;
  char* Description;
  char* SerialNumber;
  std::uint16_t MaxPower;    // mA
  std::uint16_t PnP;
  std::uint16_t SelfPowered;
  std::uint16_t RemoteWakeup;
  // FT232R fields
  std::uint8_t UseExtOsc;
  std::uint8_t HighDriveIOs;
  std::uint8_t EndPointSize;
  std::uint8_t PullDownEnableR;
  std::uint8_t SerNumEnableR;
  std::uint8_t InvertTXD;
  std::uint8_t InvertRXD;
  std::uint8_t InvertRTS;
  std::uint8_t InvertCTS;
  std::uint8_t InvertDTR;
  std::uint8_t InvertDSR;
  std::uint8_t InvertDCD;
  std::uint8_t InvertRI;
  std::uint8_t Cbus0;
  std::uint8_t Cbus1;
  std::uint8_t Cbus2;
  std::uint8_t Cbus3;
  std::uint8_t Cbus4;
  std::uint8_t RIsD2XX;
};

// FT_LIST_NUMBER_ONLY: arg1 is a std::uint32_t* that receives the number of devices.
// FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION (or _BY_SERIAL_NUMBER): arg1 is an array of char* buffers
// of FT_LIST_TEXT_SIZE bytes ended by a null pointer, filled in list order (devices beyond the
// last buffer are not copied); arg2 is a std::uint32_t* that receives the number of devices.
// FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION (or _BY_SERIAL_NUMBER): arg1 is the index (cast to a
// pointer), arg2 one buffer of FT_LIST_TEXT_SIZE bytes.
FT_STATUS FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags);
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite, std::uint32_t* bytesWritten);
// Returns what arrives within the read time-out (platform::ftd2xx::set_read_timeout), which may be
// fewer bytes than asked for.
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead, std::uint32_t* bytesReturned);
// rxBytes: the bytes waiting in the receive queue; txBytes: always 0; eventStatus: always 0.
FT_STATUS FT_GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                       std::uint32_t* eventStatus);
FT_STATUS FT_EE_Program(FT_HANDLE handle, FT_PROGRAM_DATA* data);
