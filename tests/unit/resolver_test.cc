// The cache of reverse-lookup results that query_ip_name reads: one entry
// per peer address, whatever the port a user came from.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "net/resolver.h"

namespace {

sockaddr_storage peer(const char *host, int port, int *len) {
  sockaddr_storage addr{};
  if (std::strchr(host, ':')) {
    auto *six = reinterpret_cast<sockaddr_in6 *>(&addr);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(inet_pton(AF_INET6, host, &six->sin6_addr), 1) << host;
    *len = sizeof(sockaddr_in6);
  } else {
    auto *four = reinterpret_cast<sockaddr_in *>(&addr);
    four->sin_family = AF_INET;
    four->sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(inet_pton(AF_INET, host, &four->sin_addr), 1) << host;
    *len = sizeof(sockaddr_in);
  }
  return addr;
}

void cache(const char *host, int port, const char *name) {
  int len;
  sockaddr_storage addr = peer(host, port, &len);
  cache_ip_name(&addr, len, name);
}

std::string cached(const char *host, int port) {
  int len;
  sockaddr_storage addr = peer(host, port, &len);
  const char *name = query_ip_name_cached(&addr, len);
  return name ? name : "(none)";
}

class IpNameCache : public ::testing::Test {
 protected:
  void SetUp() override {
    CONFIG_INT(CFG_HASH_TABLE_SIZE) = 1024;
    CONFIG_INT(CFG_MAX_STRING_LENGTH) = 1000;
    init_strings();
  }
  void TearDown() override { deinit_strings(); }
};

TEST_F(IpNameCache, OneEntryPerAddressWhateverThePort) {
  cache("192.0.2.1", 40001, "one.example");
  cache("192.0.2.1", 40002, "other.example");  // same host: the entry keeps its name
  cache("192.0.2.2", 40003, "two.example");
  const struct {
    const char *host;
    int port;
    const char *name;
  } lookups[] = {
      {"192.0.2.1", 40001, "one.example"},
      {"192.0.2.1", 40002, "one.example"},
      {"192.0.2.1", 1, "one.example"},
      {"::ffff:192.0.2.1", 40009, "one.example"},  // the same host over IPv6
      {"192.0.2.2", 40003, "two.example"},
      {"192.0.2.3", 40001, "(none)"},
      {"2001:db8::1", 40001, "(none)"},
  };
  for (const auto &l : lookups) EXPECT_EQ(cached(l.host, l.port), l.name) << l.host << " " << l.port;

  // The two results for 192.0.2.1 took one entry: with 198 more addresses
  // the 200 entries are full and it is still there; one more overwrites it.
  for (int i = 0; i < 198; i++) {
    std::string host = "198.51.100." + std::to_string(i);
    cache(host.c_str(), 5000, "filler.example");
  }
  EXPECT_EQ(cached("192.0.2.1", 40002), "one.example");
  cache("2001:db8::1", 5000, "six.example");
  EXPECT_EQ(cached("192.0.2.1", 40001), "(none)");
  EXPECT_EQ(cached("2001:db8::1", 1), "six.example");
  EXPECT_EQ(cached("192.0.2.2", 40003), "two.example");

  // A name server may answer with bytes that are no UTF-8: the cached name
  // is a string LPC takes, U+FFFD in place of each invalid sequence.  (Here
  // rather than in a test of its own: the cache outlives the string table
  // that each test makes.)
  cache("192.0.2.7", 1, "host\xff.example");
  cache("192.0.2.8", 1, "h\xc3\xa9.example");
  EXPECT_EQ(cached("192.0.2.7", 1), "host\xef\xbf\xbd.example");
  EXPECT_EQ(cached("192.0.2.8", 1), "h\xc3\xa9.example");
}

}  // namespace
