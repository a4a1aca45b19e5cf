// The tunnel's settings: keys, addresses, the endpoint, the set text.

#include <gtest/gtest.h>

#include <string>

#include "base/core/base64.h"
#include "net/tunnel/tunnel.h"

namespace daze::tunnel {
namespace {

// n counts the raw key bytes, not the characters: 32 bytes become 44 characters of base64 with one
// '=' at the end.
std::string KeyText(size_t n, char fill = 'k') { return base64::EncodeStd(std::string(n, fill)); }

TEST(TunnelAddresses, GivesTenantAndEdge) {
  struct Case {
    std::string in, tenant, edge;
  };
  const Case cases[] = {
      {"10.79.1.7/24", "10.79.1.7", "10.79.1.1"},
      {" 10.79.1.7/24\n", "10.79.1.7", "10.79.1.1"},
      {"10.79.1.0/24", "10.79.1.0", "10.79.1.1"},  // the network address itself
      {"10.79.1.7/32", "10.79.1.7", "10.79.1.8"},  // a single host: the address after it
      {"172.16.9.200/16", "172.16.9.200", "172.16.0.1"},
  };
  for (const auto& c : cases) {
    auto got = Addresses(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->tenant.String(), c.tenant) << c.in;
    EXPECT_EQ(got->edge.String(), c.edge) << c.in;
  }
}

TEST(TunnelValidate, RefusesEachSettingWithItsKey) {
  const Config good{KeyText(32), KeyText(32, 'e'), "192.0.2.10:51820", "10.79.1.7/24"};
  // An Error is true when something failed, so false means the base config is accepted. Without
  // this, a refusal below could come from a setting the case never touched.
  ASSERT_FALSE(good.Validate()) << good.Validate().message();
  struct Case {
    std::string name;
    Config cfg;
    std::string want;  // the whole message, or its start when `prefix`
    bool prefix = false;
  };
  // Changes a copy, so a case breaks just what its lambda touches and `good` stays valid for the
  // next one.
  auto with = [&](auto change) {
    Config c = good;
    change(c);
    return c;
  };
  // The two URL-safe cases replace one character of a 44-character key text, so the length stays
  // right and the error names that character's offset, 0 or 5.
  const Case cases[] = {
      {"edge is the first host", with([](Config& c) { c.address = "10.79.1.1/24"; }),
       "tunnel.address: the first host of the subnet is the edge"},
      {"IPv6 prefix", with([](Config& c) { c.address = "fd00::7/64"; }), "tunnel.address: want an IPv4 prefix"},
      {"no prefix length", with([](Config& c) { c.address = "10.79.1.7"; }), "tunnel.address: ", true},
      {"bad prefix length", with([](Config& c) { c.address = "10.79.1.7/33"; }), "tunnel.address: ", true},
      {"short private key", with([](Config& c) { c.private_key = KeyText(31); }),
       "tunnel.private_key: want 32 key bytes, got 31"},
      {"long edge key", with([](Config& c) { c.edge_public_key = KeyText(33); }),
       "tunnel.edge_public_key: want 32 key bytes, got 33"},
      {"URL-safe minus", with([](Config& c) { c.private_key = "-" + KeyText(32).substr(1); }),
       "tunnel.private_key: illegal base64 data at input byte 0"},
      {"URL-safe underscore", with([](Config& c) { c.edge_public_key = KeyText(32).substr(0, 5) + "_" +
                                                                       KeyText(32).substr(6); }),
       "tunnel.edge_public_key: illegal base64 data at input byte 5"},
      {"endpoint without port", with([](Config& c) { c.edge_endpoint = "edge.example"; }),
       "tunnel.edge_endpoint: ", true},
      // The private key is checked first.
      {"order", with([](Config& c) { c.private_key = ""; c.address = "x"; }), "tunnel.private_key: ", true},
  };
  for (const auto& c : cases) {
    Error err = c.cfg.Validate();
    ASSERT_TRUE(err) << c.name;
    if (c.prefix) {
      // rfind with position 0 can match only at the start, which makes this a starts-with test.
      EXPECT_EQ(err.message().rfind(c.want, 0), 0u) << c.name << ": " << err.message();
      EXPECT_GT(err.message().size(), c.want.size()) << c.name << ": the parser's error is missing";
    } else {
      EXPECT_EQ(err.message(), c.want) << c.name;
    }
  }
  // An empty host passes: nothing is resolved here; blanks around keys are
  // trimmed.
  EXPECT_FALSE(with([](Config& c) { c.edge_endpoint = ":51820"; }).Validate());
  EXPECT_FALSE(with([](Config& c) { c.private_key = "  " + KeyText(32) + "\n"; }).Validate());
}

TEST(TunnelEdgeEndpoint, ResolvesToPlainIPv4) {
  struct Case {
    std::string in, want;
  };
  // The result has one form of address: the mapped IPv6 form comes out as dotted IPv4, and
  // localhost as 127.0.0.1.
  const Case cases[] = {
      {"192.0.2.10:51820", "192.0.2.10:51820"},
      {" 192.0.2.10:51820 ", "192.0.2.10:51820"},
      {"[::ffff:192.0.2.10]:51820", "192.0.2.10:51820"},  // IPv4 in IPv6 form
      {"localhost:7", "127.0.0.1:7"},
  };
  for (const auto& c : cases) {
    auto got = EdgeEndpoint(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->String(), c.want) << c.in;
  }
  // Validate accepts this same endpoint; the missing host is refused here, where an address is
  // needed.
  auto empty = EdgeEndpoint(":51820");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "\":51820\" has no address");
  EXPECT_FALSE(EdgeEndpoint("no-such-host.invalid:51820"));
}

TEST(TunnelSetText, HasTheLinesInOrder) {
  KeyBytes k1{}, k2{};
  for (size_t i = 0; i < 32; ++i) {
    // k1 runs from 00 to 1f and k2 from ff down to e0, so swapped keys, reversed bytes or a lost
    // leading zero would show in the hex text.
    k1[i] = static_cast<uint8_t>(i);
    k2[i] = static_cast<uint8_t>(0xff - i);
  }
  auto ep = EdgeEndpoint("192.0.2.10:51820");
  ASSERT_TRUE(ep);
  auto addrs = Addresses("10.79.1.7/24");
  ASSERT_TRUE(addrs);
  // The edge is allowed as a single /32 although the tenant's own prefix is /24.
  EXPECT_EQ(SetText(k1, k2, *ep, addrs->edge),
            "private_key=000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0\n"
            "public_key=fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0\n"
            "endpoint=192.0.2.10:51820\n"
            "allowed_ip=10.79.1.1/32\n"
            "persistent_keepalive_interval=25\n");
}

}  // namespace
}  // namespace daze::tunnel
