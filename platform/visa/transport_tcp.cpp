// A raw TCP socket: LAN instruments ("TCPIP::host::port::SOCKET") and GPIB-LAN gateways.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "c_locale.h"
#include "stream.h"

namespace platform::visa {

Opened open_tcp(const Resource& r, const Target& t, const IoSettings&) {
  Opened o;
  const std::string where = t.host + ":" + std::to_string(t.port);
  int connect_ms = 5000;
  // connect_timeout, in milliseconds, bounds the connect to each address; 5000 without it.
  if (auto it = t.options.find("connect_timeout"); it != t.options.end()) connect_ms = std::stoi(it->second);
  addrinfo hints{};
  // AF_UNSPEC: IPv4 and IPv6 addresses alike are tried, in the resolver's order.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int gai = ::getaddrinfo(t.host.c_str(), std::to_string(t.port).c_str(), &hints, &res);
  if (gai != 0) {
    o.status = VI_ERROR_RSRC_NFOUND;
    o.detail = "unknown host '" + t.host + "': " + ::gai_strerror(gai);
    return o;
  }
  std::string last = "no address";
  ViStatus last_status = VI_ERROR_RSRC_NFOUND;
  // The first address that connects wins; last and last_status keep the latest failure, so a host
  // with two addresses, the first refused and the second silent, gives VI_ERROR_TMO and "no answer
  // within 5000 ms".
  for (addrinfo* a = res; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = StrErrorC(errno);
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    // The connect is non-blocking: wait until the socket is writable, then SO_ERROR holds the
    // outcome.
    if (rc != 0 && err == EINPROGRESS) {
      int perr = 0;
      if (!wait_fd(fd, POLLOUT, static_cast<ViUInt32>(connect_ms), &perr)) {
        ::close(fd);
        last = "no answer within " + std::to_string(connect_ms) + " ms";
        last_status = VI_ERROR_TMO;
        continue;
      }
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (err != 0) {
      ::close(fd);
      last = StrErrorC(err);
      last_status = VI_ERROR_RSRC_NFOUND;
      continue;
    }
    // TCP_NODELAY sends short commands at once rather than holding them back to coalesce.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::freeaddrinfo(res);
    // The socket goes to a StreamTransport, with the framing and HP order the resource and target
    // give.
    auto stream = std::make_unique<StreamTransport>(fd, framed_for(r, t), "tcp:" + where);
    stream->set_hp_order(hp_order_for(t));
    o.transport = std::move(stream);
    return o;
  }
  ::freeaddrinfo(res);
  o.status = last_status;
  o.detail = "cannot connect to " + where + ": " + last;
  return o;
}

}  // namespace platform::visa
