// The tunnel's settings: keys, addresses, the endpoint and the set text.

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "base/core/base64.h"
#include "base/core/text.h"
#include "net/tunnel/tunnel.h"

namespace daze::tunnel {

namespace {

bool IsStdBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Where a text that the strict decoder refused goes wrong: the first byte
// outside the alphabet, a misplaced padding byte, or the end when the length
// or the trailing bits are off.
size_t FirstBadByte(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsStdBase64(s[i])) ++i;
  if (i == s.size()) return s.size();
  if (s[i] != '=') return i;
  // Padding: at most two bytes, only at the end of a group of four.
  const size_t pad_at = i;
  while (i < s.size() && s[i] == '=') ++i;
  if (i < s.size()) return i;
  if (pad_at % 4 < 2 || s.size() % 4 != 0) return pad_at;
  return s.size();
}

// Parses a dotted IPv4 address of exactly four decimal parts.
bool ParseIPv4(std::string_view s, uint32_t& out) {
  if (s.empty() || s.size() > 15) return false;
  std::string z(s);
  in_addr a{};
  if (::inet_pton(AF_INET, z.c_str(), &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

bool LooksIPv6(std::string_view s) { return s.find(':') != std::string_view::npos; }

}  // namespace

std::string IPv4::String() const {
  return fmt::format("{}.{}.{}.{}", value >> 24, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

std::string Endpoint::String() const { return fmt::format("{}:{}", ip.String(), port); }

std::string Hex(const KeyBytes& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : key) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

Result<KeyBytes> Key(std::string_view text) {
  text = TrimSpace(text);
  auto raw = base64::DecodeStd(text);
  if (!raw) return Errorf("illegal base64 data at input byte {}", FirstBadByte(text));
  if (raw->size() != 32) return Errorf("want {} key bytes, got {}", 32, raw->size());
  KeyBytes out{};
  std::memcpy(out.data(), raw->data(), 32);
  return out;
}

Result<AddressPair> Addresses(std::string_view text) {
  text = TrimSpace(text);
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return Errorf("prefix {}: no '/'", Quote(text));
  const std::string_view host = text.substr(0, slash), bits = text.substr(slash + 1);
  uint32_t ip = 0;
  if (!ParseIPv4(host, ip)) {
    if (LooksIPv6(host)) {
      in6_addr a6{};
      if (::inet_pton(AF_INET6, std::string(host).c_str(), &a6) == 1) return Error::New("want an IPv4 prefix");
    }
    return Errorf("prefix {}: bad address {}", Quote(text), Quote(host));
  }
  int prefix = -1;
  if (!bits.empty() && bits.size() <= 2 && (bits.size() == 1 || bits[0] != '0')) {
    prefix = 0;
    for (char c : bits) {
      if (c < '0' || c > '9') {
        prefix = -1;
        break;
      }
      prefix = prefix * 10 + (c - '0');
    }
  }
  if (prefix < 0 || prefix > 32) return Errorf("prefix {}: bad bits after slash: {}", Quote(text), Quote(bits));
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  AddressPair out;
  out.tenant.value = ip;
  out.edge.value = (ip & mask) + 1;
  out.prefix = prefix;
  if (out.edge == out.tenant) return Error::New("the first host of the subnet is the edge");
  return out;
}

Result<Endpoint> EdgeEndpoint(std::string_view text) {
  const std::string given(text);
  text = TrimSpace(text);
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Errorf("address {}: missing port in address", text);
  std::string_view host = text.substr(0, colon);
  const std::string port(text.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return Errorf("{} has no address", Quote(given));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  const std::string h(host);
  if (int rc = ::getaddrinfo(h.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return Errorf("lookup {}: {}", h, ::gai_strerror(rc));
  }
  std::optional<Endpoint> found;
  for (addrinfo* ai = res; ai && !found; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      found = Endpoint{{ntohl(sa->sin_addr.s_addr)}, ntohs(sa->sin_port)};
    } else if (ai->ai_family == AF_INET6) {
      // An IPv4 address in IPv6 form is the plain IPv4 address.
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      if (IN6_IS_ADDR_V4MAPPED(&sa->sin6_addr)) {
        uint32_t v4 = 0;
        std::memcpy(&v4, sa->sin6_addr.s6_addr + 12, 4);
        found = Endpoint{{ntohl(v4)}, ntohs(sa->sin6_port)};
      }
    }
  }
  ::freeaddrinfo(res);
  if (!found) return Errorf("lookup {}: no IPv4 address", h);
  return *found;
}

Error Config::Validate() const {
  if (auto k = Key(private_key); !k) return Wrap(k.error(), "tunnel.private_key");
  if (auto k = Key(edge_public_key); !k) return Wrap(k.error(), "tunnel.edge_public_key");
  if (auto a = Addresses(address); !a) return Wrap(a.error(), "tunnel.address");
  const std::string_view ep = TrimSpace(edge_endpoint);
  const size_t colon = ep.rfind(':');
  if (colon == std::string_view::npos) {
    return Errorf("tunnel.edge_endpoint: address {}: missing port in address", ep);
  }
  const std::string_view host = ep.substr(0, colon);
  if (host.find(':') != std::string_view::npos && !(host.size() >= 2 && host.front() == '[' && host.back() == ']')) {
    return Errorf("tunnel.edge_endpoint: address {}: too many colons in address", ep);
  }
  return {};
}

std::string SetText(const KeyBytes& private_key, const KeyBytes& edge_public_key, const Endpoint& endpoint,
                    IPv4 edge) {
  return fmt::format(
      "private_key={}\npublic_key={}\nendpoint={}\nallowed_ip={}/32\npersistent_keepalive_interval={}\n",
      Hex(private_key), Hex(edge_public_key), endpoint.String(), edge.String(), 25);
}

}  // namespace daze::tunnel
