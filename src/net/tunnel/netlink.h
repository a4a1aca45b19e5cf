// Network configuration over rtnetlink for the namespace child (internal to
// the tunnel package).
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>

namespace daze::tunnel {

// Network configuration over rtnetlink, in the child: one request at a
// time on a stack buffer, each acknowledged. Nothing but system calls and
// the buffer: safe between fork and exec.
class Netlink {
 public:
  Netlink();
  ~Netlink();
  bool ok() const { return fd_ >= 0; }

  // Sets the link up, and its MTU when above zero.
  bool LinkUp(int index, uint32_t mtu);
  bool AddAddress(int index, uint32_t ip, int prefix);
  // A route to one host over the link.
  bool AddHostRoute(int index, uint32_t ip);

 private:
  void Begin(uint16_t type, uint16_t flags);
  nlmsghdr* hdr() { return reinterpret_cast<nlmsghdr*>(buf_); }
  template <class T>
  T* Put();
  void Attr(uint16_t type, const void* data, size_t len);
  // Sends the request and reads its acknowledgement; errno is set on failure.
  bool Send();

  int fd_;
  uint32_t seq_ = 0;
  alignas(nlmsghdr) char buf_[256];
};

}  // namespace daze::tunnel
