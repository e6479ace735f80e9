// Plain-HTTP fetches on one libcurl multi handle with a shared DNS cache, one easy handle per
// transfer. The write and debug callbacks run inside curl_multi_perform, where libcurl refuses
// adds and removes: creates and frees made there are deferred to right after it.
#include <curl/curl.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yhandles.h"
#include "ylog.h"
#include "ynet.h"

static_assert(LIBCURL_VERSION_NUM >= 0x075500, "CURLOPT_PROTOCOLS_STR needs libcurl 7.85");

namespace {

struct FetchEntry {
  CURL* easy;  // null: free entry
  int32_t cancel;
  char* url;
  uint32_t generation;    // bumped at every reuse
  bool added;             // in the multi handle
  bool pending_add;       // created inside a transfer step
  bool free_requested;    // freed inside a transfer step
};

bool initialised = false;
CURLM* multi = nullptr;
CURLSH* share = nullptr;
YFetchCallback callback = nullptr;
std::vector<FetchEntry> table;
bool in_perform = false;
bool fail_next_multi_init = false;

// The entry holding the handle, free-requested ones counting as absent; -1 when none.
int index_of(const void* easy) {
  if (!easy) return -1;
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].easy == easy && !table[i].free_requested) return static_cast<int>(i);
  return -1;
}

void log_not_located() {
  YLOG("ynet_fetch", YLOG_ERROR, "ynet_fetch_curl", "failed to locate index of given *easy");
}

// Releases an entry's transfer and URL copy; the entry becomes free.
void release_entry(FetchEntry& e) {
  if (e.added) curl_multi_remove_handle(multi, e.easy);
  curl_easy_cleanup(e.easy);
  free(e.url);
  const uint32_t generation = e.generation;
  e = FetchEntry{};
  e.generation = generation;
}

int deliver(void* easy, const fetchresult& r) { return callback ? callback(easy, &r) : 1; }

size_t write_adapter(char* data, size_t size, size_t count, void* user) {
  return ynet_fetch_write_callback(data, size, count, user);
}

int debug_adapter(CURL* easy, curl_infotype kind, char* text, size_t size, void* user) {
  return ynet_fetch_debug_callback(easy, static_cast<int>(kind), text, size, user);
}

// Frees what listeners freed and adds what they created during the transfer step.
void flush_deferred() {
  for (FetchEntry& e : table)
    if (e.easy && e.free_requested) release_entry(e);
  for (FetchEntry& e : table) {
    if (!e.easy || !e.pending_add) continue;
    e.pending_add = false;
    if (curl_multi_add_handle(multi, e.easy) == CURLM_OK) {
      e.added = true;
    } else {
      YLOG("ynet_fetch", YLOG_ERROR, "ynet_fetch_curl", "could not start fetch of %s", e.url);
      yhandle_unregister(e.easy);
      release_entry(e);
    }
  }
}

}  // namespace

const char* ynet_fetch_http_result_name(long code) {
  if (code >= 100 && code <= 399) return "OK";
  if (code >= 500 && code <= 599) return "SERVER_ERROR";
  switch (code) {
    case 400: return "BAD_REQUEST";
    case 401: return "UNAUTHORIZED";
    case 403: return "FORBIDDEN";
    case 404: return "NOT_FOUND";
    case 405: return "METHOD_NOT_ALLOWED";
    case 408: return "TIMEOUT";
    case 414: return "TOO_LONG";
    default: return "UNKNOWN";
  }
}

const char* ynet_fetch_curl_result_name(int code) {
  switch (code) {
    case 0: return "OK";
    case 1: case 3: case 4: case 46: return "BAD_URL";
    case 5: return "PROXY";
    case 6: return "DNS";
    case 7: return "COULD_NOT_CONNECT";
    case 18: return "PARTIAL";
    case 22: return "HTTP";
    case 23: case 26: case 42: return "ABORTED";
    case 28: return "TIMEOUT";
    case 33: return "RANGE";
    case 55: case 56: return "SOCKET";
    default: return "UNKNOWN";
  }
}

int ynet_fetch_init() {
  if (initialised) return 1;
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return 0;
  if (fail_next_multi_init) {
    fail_next_multi_init = false;
    multi = nullptr;
  } else {
    multi = curl_multi_init();
  }
  share = curl_share_init();
  if (!multi || !share) {
    // Nothing of a half-made start-up is kept.
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
    multi = nullptr;
    share = nullptr;
    curl_global_cleanup();
    return 0;
  }
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  initialised = true;
  return 1;
}

int ynet_fetch_shutdown() {
  if (!initialised) return 0;
  // No events here: transfers just go.
  for (FetchEntry& e : table) {
    if (!e.easy) continue;
    if (!e.free_requested) yhandle_unregister(e.easy);
    release_entry(e);
  }
  std::vector<FetchEntry>().swap(table);
  curl_multi_cleanup(multi);
  curl_share_cleanup(share);
  curl_global_cleanup();
  multi = nullptr;
  share = nullptr;
  initialised = false;
  return 1;
}

void* ynet_fetch_create(const char* url) {
  if (!initialised || !url) return nullptr;
  size_t slot = 0;
  while (slot < table.size() && table[slot].easy) ++slot;
  char* copy = strdup(url);
  if (!copy) return nullptr;
  CURL* easy = curl_easy_init();
  if (!easy) {
    free(copy);
    return nullptr;
  }
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_URL, copy);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_adapter);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, easy);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, debug_adapter);
  // Plain HTTP only, redirects included: no local files or other protocols.
  const bool restricted = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
                          curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http") == CURLE_OK;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // One poll per frame reads at most about a hundred buffers of a transfer; 64 KiB ones keep
  // a fast body from being throttled by the frame rate. Writes stay within 16 KiB.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 65536L);
  bool added = false;
  if (restricted && !in_perform) added = curl_multi_add_handle(multi, easy) == CURLM_OK;
  if (!restricted || (!in_perform && !added)) {
    curl_easy_cleanup(easy);
    free(copy);
    return nullptr;
  }
  if (slot == table.size()) table.push_back(FetchEntry{});
  FetchEntry& e = table[slot];
  e.easy = easy;
  e.cancel = 0;
  e.url = copy;
  e.generation += 1;
  e.added = added;
  e.pending_add = in_perform;
  e.free_requested = false;
  yhandle_register(easy, YHANDLE_FETCH);
  return easy;
}

int ynet_fetch_find_slot(void* fetch) {
  const int i = index_of(fetch);
  if (i < 0) log_not_located();
  return i;
}

int ynet_fetch_cancel(void* fetch) {
  if (!initialised) return 0;
  const int i = ynet_fetch_find_slot(fetch);
  if (i < 0) return 0;
  table[i].cancel = 1;
  return 1;
}

int ynet_fetch_free(void* fetch) {
  if (!initialised) return 0;
  const int i = ynet_fetch_find_slot(fetch);
  if (i < 0) return 0;
  FetchEntry& e = table[i];
  yhandle_unregister(e.easy);
  if (in_perform) {
    // Dead to scripts at once; its later writes abort, the release follows the step.
    e.free_requested = true;
    e.cancel = 1;
    return 1;
  }
  release_entry(e);
  return 1;
}

int ynet_fetch_release(void* fetch, uint32_t generation) {
  const int i = initialised ? index_of(fetch) : -1;
  if (i < 0 || table[i].generation != generation) {
    log_not_located();
    return 0;
  }
  return ynet_fetch_free(fetch);
}

int ynet_fetch_poll() {
  if (!initialised) return 0;
  int running = 0;
  in_perform = true;
  CURLMcode mc;
  do {
    mc = curl_multi_perform(multi, &running);
  } while (mc == CURLM_CALL_MULTI_PERFORM);
  in_perform = false;
  flush_deferred();

  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // The message lives inside the easy handle: copy it out before anything frees that.
    CURL* easy = msg->easy_handle;
    const CURLcode res = msg->data.result;
    const int i = index_of(easy);
    if (i < 0) continue;
    fetchresult r{3, table[i].generation, nullptr, nullptr, 0};
    if (table[i].cancel) {
      r.name = "ABORTED";
    } else if (res == CURLE_OK || res == CURLE_HTTP_RETURNED_ERROR) {
      long code = 0;
      r.kind = res == CURLE_OK ? 2 : 3;
      if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        r.name = "OK";
      else
        r.name = ynet_fetch_http_result_name(code);
    } else {
      r.name = ynet_fetch_curl_result_name(res);
      YLOG("ynet_fetch", YLOG_ALWAYS, "ynet_fetch_curl", "non-http fetch error %d (%s)",
           static_cast<int>(res), r.name);
    }
    deliver(easy, r);
  }
  return 1;
}

int ynet_fetch_set_callback(YFetchCallback cb) {
  callback = cb;
  return 1;
}

size_t ynet_fetch_write_callback(char* data, size_t size, size_t count, void* fetch) noexcept {
  const size_t n = size * count;
  try {
    const int i = index_of(fetch);
    if (i < 0 || table[i].cancel || n > static_cast<size_t>(INT32_MAX)) return n - 1;
    const fetchresult r{1, table[i].generation, "OK", reinterpret_cast<const uint8_t*>(data),
                        static_cast<int32_t>(n)};
    const int answer = deliver(fetch, r);
    // A listener may have grown (and moved) the table: read the flag again by index.
    if (answer == 0 || table[i].cancel) return n - 1;
    return n;
  } catch (...) {
    return n - 1;
  }
}

int ynet_fetch_debug_callback(void*, int kind, char* text, size_t size, void*) noexcept {
  try {
    // Only informational text; header and data blocks are neither copied nor logged.
    if (kind != CURLINFO_TEXT || !text || size == 0) return 0;
    char line[1024];
    size_t len = size < sizeof line - 1 ? size : sizeof line - 1;
    memcpy(line, text, len);
    if (len == size && line[len - 1] == '\n') --len;
    line[len] = 0;
    YLOG("ynet_fetch", YLOG_RAREWARNING, "ynet_fetch_curl", "[YNETFETCH META]: %s", line);
  } catch (...) {
  }
  return 0;
}

int ynet_fetch_table_length() { return static_cast<int>(table.size()); }

uint32_t ynet_fetch_generation(void* fetch) {
  const int i = index_of(fetch);
  return i < 0 ? 0 : table[i].generation;
}

void ynet_fetch_test_fail_next_multi_init() { fail_next_multi_init = true; }
