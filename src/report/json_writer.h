// Compact JSON text for the report bodies: flat objects of string members,
// keys in ascending byte order, strings escaped so the text is safe to embed
// in HTML and always valid UTF-8.
#pragma once

#include <map>
#include <string>
#include <string_view>

// The JSON string literal for text, quotes included. Invalid UTF-8 bytes
// become \ufffd, one per byte.
std::string jsonString(std::string_view text);

// {"key":"value",...} with no spaces; std::map orders keys bytewise.
std::string jsonObject(const std::map<std::string, std::string>& members);

// An activity-log entry: {"ip":..,"message":..,"type":..}.
std::string activityEntryJson(const std::string& type, const std::string& ip, const std::string& message);

// A notification: {"message":..,"notify_type":..,"username":..}.
std::string notificationJson(const std::string& username, const std::string& message,
                             const std::string& notifyType);
