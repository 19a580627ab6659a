// Start-up steps that open the two key/value stores. Neither stops
// start-up: a store that cannot be opened stays absent (null).
#pragma once

#include <memory>
#include <string>

#include "store/key_value_store.h"
#include "store/store_cache.h"

// Opens the users store; logs "[FTP] FTP users database initialized" or
// "[FTP] Failed to open FTP users DB: <failure>".
std::shared_ptr<KeyValueStore> initFtpDb(StoreCache& cache, const std::string& path);

// Opens the IP blocker store; logs "[FTP] IP Blocker database initialized"
// or "[FTP] Failed to open IP Blocker DB: <failure>".
std::shared_ptr<KeyValueStore> initIpBlockerDb(StoreCache& cache, const std::string& path);
