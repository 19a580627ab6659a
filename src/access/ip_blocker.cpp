/*
 * Decides admission by scanning two buckets of one store on every call. The allow list comes
 * first, and a match there ends the check. On the block list, a row counts only if its JSON value
 * decodes and applies now.
 */
#include "access/ip_blocker.h"

#include "access/blocked_entry.h"
#include "access/cidr.h"

namespace {

// An exact match compares text, so a row must be written in the client
// address's own form; a row with "/" is a CIDR block.
bool domainMatches(const std::string& domain, const std::string& ip) {
  if (domain == ip) return true;
  if (domain.find('/') == std::string::npos) return false;
  auto block = parseCidr(domain);
  if (!block) return false;
  auto addr = parseIpAddress(ip);
  return addr && cidrContains(*block, *addr);
}

bool isAllowed(KeyValueStore& store, const std::string& ip) {
  auto rows = store.scan(kAllowListBucket);
  // An unreadable allow list admits nobody early; the block list still decides.
  if (!rows) return false;
  for (const KeyValueRow& row : *rows) {
    if (domainMatches(row.domain, ip)) return true;
  }
  return false;
}

bool appliesAt(const BlockedEntry& entry, const Instant& now) {
  // kZeroInstant means no expiry. An expiry equal to now still applies, since only earlier ones
  // count as expired.
  const bool expired = entry.expiry != kZeroInstant && entry.expiry < now;
  return !expired && entry.scope == "SYSTEM";
}

}  // namespace

bool isIPBlocked(KeyValueStore* store, const std::string& ip, std::chrono::system_clock::time_point now) {
  if (store == nullptr) return false;
  if (isAllowed(*store, ip)) return false;
  auto rows = store->scan(kBlockListBucket);
  if (!rows) return false;
  const Instant at = toInstant(now);
  for (const KeyValueRow& row : *rows) {
    auto entry = decodeBlockedEntry(row.value);
    if (entry && appliesAt(*entry, at) && domainMatches(row.domain, ip)) return true;
  }
  return false;
}
