// A key/value store file shared with the product's other services: one
// table `domain` of (bucket, domain, value) text rows. Safe for many
// threads at once.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

struct KeyValueRow {
  std::string domain;
  std::string value;
};

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  // The value of (bucket, key): empty text and no failure when there is no
  // such row; a failure when the query fails or the value is NULL.
  virtual Result<std::string> get(const std::string& bucket, const std::string& key) = 0;
  // Every row of a bucket in the store's order. Rows with a NULL column are
  // skipped; an error while fetching ends the list early. Fails only when
  // the query itself cannot run.
  virtual Result<std::vector<KeyValueRow>> scan(const std::string& bucket) = 0;
};
