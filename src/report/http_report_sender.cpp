/*
 * Sends report bodies as POSTs through a pool of libcurl easy handles. post takes a handle, sets
 * the URL and body, performs the request synchronously, and returns the handle to the free list,
 * which keeps at most kMaxIdleHandles. All handles share the one header list built in the
 * constructor, which the destructor frees only after cleaning up the pooled handles.
 */
#include "report/http_report_sender.h"

#include "report/json_writer.h"

namespace {
// Idle handles kept beyond this many are closed when given back.
constexpr size_t kMaxIdleHandles = 16;

void initCurlOnce() {
  // A function-local static is initialised once even with concurrent callers, so curl_global_init
  // runs once per process.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;  // a failed init shows as failing handles, i.e. undelivered reports
}

// Reporting the whole chunk as consumed keeps curl from aborting on the response body, which is
// dropped.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

CURL* newHandle(curl_slist* headers, const HttpReportTimeouts& timeouts) {
  CURL* h = curl_easy_init();
  if (h == nullptr) return nullptr;
  // With signals off, curl can be used from several threads. The empty proxy and the "*" no-proxy
  // list keep environment proxy settings from applying, and only http is allowed.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeouts.totalMs);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
  return h;
}
}  // namespace

HttpReportSender::HttpReportSender(std::string baseUrl, HttpReportTimeouts timeouts)
    : baseUrl_(std::move(baseUrl)), timeouts_(timeouts) {
  initCurlOnce();
  headers_ = curl_slist_append(headers_, "Content-Type: application/json");
  // An empty value removes the header curl would add by itself; "Expect"
  // would otherwise delay large bodies by a round trip.
  headers_ = curl_slist_append(headers_, "Accept:");
  headers_ = curl_slist_append(headers_, "Expect:");
}

HttpReportSender::~HttpReportSender() {
  for (CURL* h : freeHandles_) curl_easy_cleanup(h);
  curl_slist_free_all(headers_);
}

void HttpReportSender::reportActivityLog(const std::string& type, const std::string& ip,
                                         const std::string& message) {
  post("/api/internal/log/add", activityEntryJson(type, ip, message));
}

void HttpReportSender::reportNotification(const std::string& username, const std::string& message,
                                          const std::string& notifyType) {
  post("/api/internal/notify", notificationJson(username, message, notifyType));
}

void HttpReportSender::post(const char* path, const std::string& body) {
  CURL* h = takeHandle();
  if (h == nullptr) return;
  const std::string url = baseUrl_ + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_perform(h);  // any failure and any status are ignored
  // curl keeps only the pointer given for POSTFIELDS, so it is cleared before the handle outlives
  // body in the pool.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  giveBack(h);
}

CURL* HttpReportSender::takeHandle() {
  {
    std::lock_guard lock(poolMutex_);
    if (!freeHandles_.empty()) {
      CURL* h = freeHandles_.back();
      freeHandles_.pop_back();
      return h;
    }
  }
  // The handle is created outside the lock, so making a handle does not hold up other callers.
  return newHandle(headers_, timeouts_);
}

void HttpReportSender::giveBack(CURL* h) {
  {
    std::lock_guard lock(poolMutex_);
    if (freeHandles_.size() < kMaxIdleHandles) {
      freeHandles_.push_back(h);
      return;
    }
  }
  curl_easy_cleanup(h);
}
