// Real FTDI chips through libftdi. libftdi has no receive-queue count: reads go into the layer's
// own receive queue, whose length FT_GetStatus reports. Reads are libusb's bulk transfers, the
// chip's status bytes taken out here (read_chip), so that what a timed-out transfer carried is kept.
#include <algorithm>
#include <cstring>

#include "ftd2xx_devices.h"

#ifdef RF_HAVE_LIBFTDI
#include <ftdi.h>
#include <libusb.h>
#endif

namespace platform::ftd2xx {

namespace {
bool text_ok(const char* s, std::size_t max, std::string* out) {
  if (s == nullptr) {
    out->clear();
    return true;
  }
  std::size_t n = strnlen(s, max + 1);
  if (n > max) return false;
  out->assign(s, n);
  return true;
}
}  // namespace

bool eeprom_values(const FT_PROGRAM_DATA& d, EepromValues* out, std::string* error) {
  auto bad = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (d.Signature1 != 0x00000000u || d.Signature2 != 0xFFFFFFFFu) return bad("bad record signatures");
  EepromValues v;
  v.vendor_id = d.VendorId;
  v.product_id = d.ProductId;
  // The chip's string area holds about 96 characters for the three texts together.
  if (!text_ok(d.Manufacturer, 32, &v.manufacturer)) return bad("manufacturer text too long");
  if (!text_ok(d.Description, 64, &v.description)) return bad("description text too long");
  if (!text_ok(d.SerialNumber, 16, &v.serial_number)) return bad("serial number too long");
  if (v.manufacturer.size() + v.description.size() + v.serial_number.size() > 96)
    return bad("texts too long for the chip's EEPROM together");
  if (d.MaxPower > 500) return bad("maximum power above 500 mA");
  v.max_power_ma = d.MaxPower;
  v.self_powered = d.SelfPowered != 0;
  v.remote_wakeup = d.RemoteWakeup != 0;
  *out = std::move(v);
  return true;
}

FT_STATUS read_chip(const BulkIn& bulk, unsigned packet_size, unsigned chunk, unsigned timeout_ms,
                    std::vector<std::uint8_t>& out) {
  constexpr unsigned kStatusBytes = 2;
  if (packet_size <= kStatusBytes || chunk < packet_size || chunk > (1u << 20)) return FT_IO_ERROR;
  std::vector<std::uint8_t> buf(chunk);
  int transferred = 0;
  const int r = bulk(buf.data(), static_cast<int>(chunk), &transferred, timeout_ms < 1 ? 1 : timeout_ms);
  const std::size_t n = transferred > 0 ? std::min<std::size_t>(static_cast<std::size_t>(transferred), chunk) : 0;
  for (std::size_t at = 0; at < n; at += packet_size) {
    const std::size_t end = std::min<std::size_t>(at + packet_size, n);
    if (end > at + kStatusBytes) out.insert(out.end(), buf.begin() + static_cast<std::ptrdiff_t>(at + kStatusBytes),
                                            buf.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return r == 0 || r == kUsbTimedOut ? FT_OK : FT_IO_ERROR;
}

#ifdef RF_HAVE_LIBFTDI

namespace {

constexpr int kVendorFtdi = 0x0403;
static_assert(kUsbTimedOut == LIBUSB_ERROR_TIMEOUT);

struct Context {
  ftdi_context* c = ftdi_new();
  ~Context() {
    if (c) ftdi_free(c);
  }
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

// Every USB device of the bus, held for the time of one listing or open.
struct DeviceList {
  libusb_device** devs = nullptr;
  ~DeviceList() {
    if (devs) libusb_free_device_list(devs, 1);
  }
};

class FtdiLink : public Link {
 public:
  explicit FtdiLink(std::unique_ptr<Context> ctx) : ctx_(std::move(ctx)) {}
  ~FtdiLink() override { ftdi_usb_close(ctx_->c); }
  FtdiLink(const FtdiLink&) = delete;
  FtdiLink& operator=(const FtdiLink&) = delete;

  FT_STATUS send(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      int n = ftdi_write_data(ctx_->c, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n <= 0) return FT_IO_ERROR;
      done += static_cast<std::size_t>(n);
    }
    return FT_OK;
  }

  FT_STATUS fetch(std::vector<std::uint8_t>& out, double wait_s) override {
    // A short USB read: what the chip holds now, or what comes within the wait. The chip holds
    // bytes up to its latency timer, so a short read mostly times out; ftdi_read_data would drop
    // what such a transfer carried, read_chip keeps it.
    const int ms = wait_s > 0.0 ? static_cast<int>(std::min(wait_s, 5.0) * 1000.0) : 0;
    ftdi_context* c = ctx_->c;
    const BulkIn bulk = [c](std::uint8_t* data, int size, int* transferred, unsigned timeout_ms) {
      return libusb_bulk_transfer(c->usb_dev, static_cast<unsigned char>(c->out_ep), data, size, transferred, timeout_ms);
    };
    return read_chip(bulk, c->max_packet_size, c->readbuffer_chunksize, static_cast<unsigned>(ms), out);
  }

  FT_STATUS program(const FT_PROGRAM_DATA& data) override {
    EepromValues v;
    std::string err;
    if (!eeprom_values(data, &v, &err)) return FT_INVALID_PARAMETER;
    ftdi_context* c = ctx_->c;
    if (ftdi_eeprom_initdefaults(c, v.manufacturer.data(), v.description.data(), v.serial_number.data()) < 0)
      return FT_EEPROM_WRITE_FAILED;
    if (ftdi_set_eeprom_value(c, VENDOR_ID, v.vendor_id) < 0 || ftdi_set_eeprom_value(c, PRODUCT_ID, v.product_id) < 0 ||
        ftdi_set_eeprom_value(c, MAX_POWER, v.max_power_ma) < 0 ||
        ftdi_set_eeprom_value(c, SELF_POWERED, v.self_powered ? 1 : 0) < 0 ||
        ftdi_set_eeprom_value(c, REMOTE_WAKEUP, v.remote_wakeup ? 1 : 0) < 0)
      return FT_EEPROM_WRITE_FAILED;
    if (ftdi_eeprom_build(c) < 0 || ftdi_write_eeprom(c) < 0) return FT_EEPROM_WRITE_FAILED;
    return FT_OK;
  }

 private:
  std::unique_ptr<Context> ctx_;
};

// Calls fn(index, device) for every chip with FTDI's vendor id, whatever its product id; returns
// false when the bus cannot be read.
template <typename Fn>
bool each_device(ftdi_context* c, DeviceList& list, Fn fn) {
  ssize_t n = libusb_get_device_list(c->usb_ctx, &list.devs);
  if (n < 0) return false;
  int i = 0;
  for (ssize_t k = 0; k < n; ++k) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(list.devs[k], &desc) != 0 || desc.idVendor != kVendorFtdi) continue;
    fn(i++, list.devs[k]);
  }
  return true;
}

std::unique_ptr<Link> open_index(int index, FT_STATUS* st) {
  auto ctx = std::make_unique<Context>();
  if (ctx->c == nullptr) {
    *st = FT_INSUFFICIENT_RESOURCES;
    return nullptr;
  }
  DeviceList list;
  libusb_device* found = nullptr;
  if (!each_device(ctx->c, list, [&](int i, libusb_device* d) {
        if (i == index) found = d;
      }) ||
      found == nullptr) {
    *st = FT_DEVICE_NOT_FOUND;
    return nullptr;
  }
  if (ftdi_usb_open_dev(ctx->c, found) < 0) {
    *st = FT_DEVICE_NOT_OPENED;
    return nullptr;
  }
  *st = FT_OK;
  return std::make_unique<FtdiLink>(std::move(ctx));
}

}  // namespace

std::vector<Listed> list_libftdi() {
  std::vector<Listed> out;
  Context ctx;
  if (ctx.c == nullptr) return out;
  DeviceList list;
  each_device(ctx.c, list, [&](int i, libusb_device* d) {
    char manufacturer[FT_LIST_TEXT_SIZE] = {0}, description[FT_LIST_TEXT_SIZE] = {0}, serial[FT_LIST_TEXT_SIZE] = {0};
    // Strings that cannot be read (no access to the device) list empty.
    ftdi_usb_get_strings(ctx.c, d, manufacturer, sizeof manufacturer, description, sizeof description, serial,
                         sizeof serial);
    Listed l;
    l.description = std::string(description, strnlen(description, sizeof description));
    l.serial_number = std::string(serial, strnlen(serial, sizeof serial));
    l.key = "libftdi:" + std::to_string(i) + ":" + l.serial_number;
    l.open = [i](FT_STATUS* st) { return open_index(i, st); };
    out.push_back(std::move(l));
  });
  return out;
}

#else

std::vector<Listed> list_libftdi() { return {}; }

#endif

}  // namespace platform::ftd2xx
