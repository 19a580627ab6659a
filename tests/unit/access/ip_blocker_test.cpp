/*
 * Checks isIPBlocked against an in-memory store. The allow-list bucket is scanned first, and a
 * match there admits the client. Then the block-list bucket is scanned for an entry that matches
 * the address, has scope SYSTEM exactly and has not expired at the given time. kNow lies half a
 * second into the day so that expiries can be compared down to the millisecond.
 */
#include "access/ip_blocker.h"

#include <gtest/gtest.h>

#include <chrono>

#include "access/fake_key_value_store.h"

namespace {

using namespace std::chrono;

// 2026-01-01T00:00:00.5Z
const system_clock::time_point kNow = sys_days(year(2026) / 1 / 1) + milliseconds(500);

// Without an expiry, the entry has no expiry member at all; the extra reason member shows that
// unknown members do not stop decoding.
std::string entry(const std::string& scope, const std::string& expiry = "") {
  if (expiry.empty()) return R"({"scope":")" + scope + R"(","reason":"ssh"})";
  return R"({"expiry":")" + expiry + R"(","scope":")" + scope + R"("})";
}

struct Row {
  std::string domain;
  std::string value;
};

struct Case {
  const char* name;
  std::vector<std::string> allow;
  std::vector<Row> block;
  std::string ip;
  bool refused;
};

// An entry that expires exactly at kNow still refuses; only strictly earlier expiries lapse. A
// zero or null expiry never lapses. A domain without a slash matches only identical text, so a
// non-canonical IPv6 text needs /128 to match. Rows that fail to decode or parse are skipped, as
// is a bad allow block. So in the last case, after an expired row and an unparsable row, the third
// row still refuses.
TEST(IpBlockerTest, Decisions) {
  const Case cases[] = {
      {"unlisted", {}, {}, "192.0.2.7", false},
      {"exact block", {}, {{"192.0.2.7", entry("SYSTEM")}}, "192.0.2.7", true},
      {"on both lists", {"192.0.2.7"}, {{"192.0.2.7", entry("SYSTEM")}}, "192.0.2.7", false},
      {"allowed by block", {"192.0.2.0/24"}, {{"192.0.2.7", entry("SYSTEM")}}, "192.0.2.7", false},
      {"other allow rows", {"192.0.2.8", "198.51.100.0/24"}, {{"192.0.2.7", entry("SYSTEM")}}, "192.0.2.7", true},
      {"bad allow block", {"192.0.2.0/33"}, {{"192.0.2.7", entry("SYSTEM")}}, "192.0.2.7", true},
      {"v4 block", {}, {{"10.0.0.0/8", entry("SYSTEM")}}, "10.1.2.3", true},
      {"v4 block, outside", {}, {{"10.0.0.0/8", entry("SYSTEM")}}, "11.1.2.3", false},
      {"lower-case scope", {}, {{"10.0.0.0/8", entry("system")}}, "10.1.2.3", false},
      {"other scope", {}, {{"10.0.0.0/8", entry("WEB")}}, "10.1.2.3", false},
      {"no scope", {}, {{"10.1.2.3", "{}"}}, "10.1.2.3", false},
      {"expired", {}, {{"10.1.2.3", entry("SYSTEM", "2025-12-31T23:59:59Z")}}, "10.1.2.3", false},
      {"expired by a fraction", {}, {{"10.1.2.3", entry("SYSTEM", "2026-01-01T00:00:00.499Z")}}, "10.1.2.3", false},
      {"expires now", {}, {{"10.1.2.3", entry("SYSTEM", "2026-01-01T00:00:00.5Z")}}, "10.1.2.3", true},
      {"expires now, offset", {}, {{"10.1.2.3", entry("SYSTEM", "2026-01-01T01:00:00.5+01:00")}}, "10.1.2.3", true},
      {"future expiry", {}, {{"10.1.2.3", entry("SYSTEM", "2030-06-30T12:00:00Z")}}, "10.1.2.3", true},
      {"zero expiry", {}, {{"10.1.2.3", entry("SYSTEM", "0001-01-01T00:00:00Z")}}, "10.1.2.3", true},
      {"null expiry", {}, {{"10.1.2.3", R"({"expiry":null,"scope":"SYSTEM"})"}}, "10.1.2.3", true},
      {"exact is not a prefix", {}, {{"10.0.0.5", entry("SYSTEM")}}, "10.0.0.50", false},
      {"/32", {}, {{"10.0.0.5/32", entry("SYSTEM")}}, "10.0.0.5", true},
      {"not json", {}, {{"10.1.2.3", "SYSTEM"}}, "10.1.2.3", false},
      {"numeric expiry", {}, {{"10.1.2.3", R"({"expiry":1900000000,"scope":"SYSTEM"})"}}, "10.1.2.3", false},
      {"invalid cidr", {}, {{"10.0.0.0/33", entry("SYSTEM")}}, "10.1.2.3", false},
      {"v6 block", {}, {{"2001:db8::/32", entry("SYSTEM")}}, "2001:db8:5::1", true},
      {"non-canonical v6 text", {}, {{"2001:db8:0:0:0:0:0:0001", entry("SYSTEM")}}, "2001:db8::1", false},
      {"non-canonical v6 /128", {}, {{"2001:db8:0:0:0:0:0:0001/128", entry("SYSTEM")}}, "2001:db8::1", true},
      {"v6 client, v4 block", {}, {{"0.0.0.0/0", entry("SYSTEM")}}, "2001:db8::1", false},
      {"v4 client, v6 block", {}, {{"::/0", entry("SYSTEM")}}, "10.1.2.3", false},
      {"unparsable client", {}, {{"0.0.0.0/0", entry("SYSTEM")}}, "client", false},
      {"unparsable client, same text", {}, {{"client", entry("SYSTEM")}}, "client", true},
      {"later row decides",
       {},
       {{"10.1.2.3", entry("SYSTEM", "2020-01-01T00:00:00Z")}, {"10.1.2.3/8", "x"}, {"10.0.0.0/8", entry("SYSTEM")}},
       "10.1.2.3",
       true},
  };
  for (const Case& c : cases) {
    FakeKeyValueStore store;
    // Allow-list rows get an empty value, which shows only their domain is read.
    for (const std::string& domain : c.allow) store.put("fail2ban_whitelist", domain, "");
    for (const Row& r : c.block) store.put("fail2ban_blocked", r.domain, r.value);
    EXPECT_EQ(c.refused, isIPBlocked(&store, c.ip, kNow)) << c.name;
  }
}

TEST(IpBlockerTest, AllowListMatchEndsTheCheck) {
  FakeKeyValueStore store;
  store.put("fail2ban_whitelist", "192.0.2.7", "");
  EXPECT_FALSE(isIPBlocked(&store, "192.0.2.7", kNow));
  // The block list is never scanned once the allow list admits the address, as the recorded scan
  // list shows.
  EXPECT_EQ(std::vector<std::string>{"fail2ban_whitelist"}, store.scanned);
}

// A failing allow-list scan counts as no match, so the block list still refuses. A failing
// block-list scan refuses nobody.
TEST(IpBlockerTest, FailingQueries) {
  FakeKeyValueStore allowFails;
  allowFails.failBucket("fail2ban_whitelist");
  allowFails.put("fail2ban_blocked", "192.0.2.7", entry("SYSTEM"));
  EXPECT_TRUE(isIPBlocked(&allowFails, "192.0.2.7", kNow));

  FakeKeyValueStore blockFails;
  blockFails.failBucket("fail2ban_blocked");
  EXPECT_FALSE(isIPBlocked(&blockFails, "192.0.2.7", kNow));
}

TEST(IpBlockerTest, NoStoreRefusesNobody) { EXPECT_FALSE(isIPBlocked(nullptr, "192.0.2.7", kNow)); }

}  // namespace
