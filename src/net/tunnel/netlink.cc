// The rtnetlink requests: bringing a link up with its MTU, adding an IPv4 address
// and a host route, each message built with its attributes and acknowledged.
#include "net/tunnel/netlink.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace daze::tunnel {

Netlink::Netlink() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}

Netlink::~Netlink() {
  if (fd_ >= 0) ::close(fd_);
}

bool Netlink::LinkUp(int index, uint32_t mtu) {
  Begin(RTM_NEWLINK, 0);
  auto* ifi = Put<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  ifi->ifi_flags = IFF_UP;
  ifi->ifi_change = IFF_UP;
  if (mtu > 0) Attr(IFLA_MTU, &mtu, sizeof mtu);
  return Send();
}

bool Netlink::AddAddress(int index, uint32_t ip, int prefix) {
  Begin(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
  auto* ifa = Put<ifaddrmsg>();
  ifa->ifa_family = AF_INET;
  ifa->ifa_prefixlen = static_cast<unsigned char>(prefix);
  ifa->ifa_scope = RT_SCOPE_UNIVERSE;
  ifa->ifa_index = static_cast<unsigned>(index);
  const uint32_t be = htonl(ip);
  Attr(IFA_LOCAL, &be, sizeof be);
  Attr(IFA_ADDRESS, &be, sizeof be);
  return Send();
}

bool Netlink::AddHostRoute(int index, uint32_t ip) {
  Begin(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
  auto* rt = Put<rtmsg>();
  rt->rtm_family = AF_INET;
  rt->rtm_dst_len = 32;
  rt->rtm_table = RT_TABLE_MAIN;
  rt->rtm_protocol = RTPROT_BOOT;
  rt->rtm_scope = RT_SCOPE_LINK;
  rt->rtm_type = RTN_UNICAST;
  const uint32_t be = htonl(ip);
  const uint32_t oif = static_cast<uint32_t>(index);
  Attr(RTA_DST, &be, sizeof be);
  Attr(RTA_OIF, &oif, sizeof oif);
  return Send();
}

void Netlink::Begin(uint16_t type, uint16_t flags) {
  std::memset(buf_, 0, sizeof buf_);
  hdr()->nlmsg_len = NLMSG_LENGTH(0);
  hdr()->nlmsg_type = type;
  hdr()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
  hdr()->nlmsg_seq = ++seq_;
}

template <class T>
T* Netlink::Put() {
  T* at = reinterpret_cast<T*>(buf_ + NLMSG_ALIGN(hdr()->nlmsg_len));
  hdr()->nlmsg_len = NLMSG_ALIGN(hdr()->nlmsg_len) + NLMSG_ALIGN(sizeof(T));
  return at;
}

void Netlink::Attr(uint16_t type, const void* data, size_t len) {
  auto* rta = reinterpret_cast<rtattr*>(buf_ + NLMSG_ALIGN(hdr()->nlmsg_len));
  rta->rta_type = type;
  rta->rta_len = static_cast<uint16_t>(RTA_LENGTH(len));
  std::memcpy(RTA_DATA(rta), data, len);
  hdr()->nlmsg_len = NLMSG_ALIGN(hdr()->nlmsg_len) + RTA_ALIGN(rta->rta_len);
}

bool Netlink::Send() {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, buf_, hdr()->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return false;
  }
  alignas(nlmsghdr) char answer[1024];
  for (;;) {
    ssize_t n = ::recv(fd_, answer, sizeof answer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, static_cast<unsigned>(n));
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != seq_ || h->nlmsg_type != NLMSG_ERROR) continue;
      const int err = -reinterpret_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
      if (err == 0) return true;
      errno = err;
      return false;
    }
  }
}

}  // namespace daze::tunnel
