// An in-memory KeyValueStore: rows per bucket in insertion order, buckets
// that fail to scan, and the buckets asked for.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/key_value_store.h"

// put only appends, so duplicate domains stay side by side: scan returns all of them, and get
// returns the first.
class FakeKeyValueStore : public KeyValueStore {
 public:
  void put(const std::string& bucket, const std::string& domain, const std::string& value) {
    rows_[bucket].push_back({domain, value});
  }
  void failBucket(const std::string& bucket) { failing_.insert(bucket); }

  Result<std::string> get(const std::string& bucket, const std::string& key) override {
    // A bucket marked as failing fails both get and scan with the same error text.
    if (failing_.count(bucket)) return fail("no such table: domain");
    // rows_[bucket] inserts an empty list for an unknown bucket, so a missing key gives empty text
    // and no failure.
    for (const KeyValueRow& r : rows_[bucket]) {
      if (r.domain == key) return r.value;
    }
    return std::string();
  }
  Result<std::vector<KeyValueRow>> scan(const std::string& bucket) override {
    // The bucket is recorded before the failure check, so failed scans are listed too.
    scanned.push_back(bucket);
    if (failing_.count(bucket)) return fail("no such table: domain");
    return rows_[bucket];
  }

  std::vector<std::string> scanned;

 private:
  std::map<std::string, std::vector<KeyValueRow>> rows_;
  std::set<std::string> failing_;
};
