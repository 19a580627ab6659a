// Admission by client address: the allow list and the block list that
// another service of the product keeps in the IP blocker store.
#pragma once

#include <chrono>
#include <string>

#include "store/key_value_store.h"

inline constexpr const char* kAllowListBucket = "fail2ban_whitelist";
inline constexpr const char* kBlockListBucket = "fail2ban_blocked";

// True when the client address text ip is refused. A match on the allow
// list (exact text, or a CIDR block containing ip) admits at once; then a
// block-list row refuses when its value decodes, has scope "SYSTEM", has
// not expired (expiry before now) and its domain matches in the same way.
// Unreadable rows are skipped; with no store, or a block list that cannot
// be read, nobody is refused. Reads the store afresh on every call.
bool isIPBlocked(KeyValueStore* store, const std::string& ip, std::chrono::system_clock::time_point now);
