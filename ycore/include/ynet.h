// The network layer: IPv4 host-name lookups on one c-ares channel and plain-HTTP fetches on
// one libcurl multi handle, both driven without blocking by one poll per frame. Fetch data
// and results arrive as "FDat", "FFin" and "FErr" on the network event source.
#pragma once
#include <cstddef>
#include <cstdint>

struct YTrigger;
struct YPayloadField;
struct hostent;

// ---- Start-up, poll, shutdown (both halves) ----

// DNS, then fetches. 0 when either fails (a fetch failure leaves DNS running).
int ynet_init();
// DNS, then fetches, both always; 1 when both succeed.
int ynet_shutdown();
// Both halves, always; 1 when both return nonzero. The milliseconds are not used.
int ynet_poll(int elapsed_ms);

// ---- Lookups ----

enum YDnsStatus : int32_t {
  YN_INIT = 1,
  YN_SUCCESS = 2,
  YN_THINKING = 3,
  YN_CANCELLED = 4,
  YN_ERROR_NOTFOUND = 5,
  YN_ERROR_FORMAT = 6,
  YN_ERROR_MISC = 7,
};

struct YDnsLookup {
  int32_t status;
  uint8_t address[4];  // network order
};

int ynet_dns_init();
int ynet_dns_shutdown();
// Services the channel's sockets and time-outs without waiting. 0 when not initialised or
// when the readiness test failed; otherwise 1.
int ynet_dns_poll();
// A new lookup (THINKING, or already finished when c-ares answers at once); none when DNS is
// down or the name is missing.
YDnsLookup* ynet_dns_lookup_new(const char* host);
// THINKING: becomes CANCELLED (the completion frees it), 1. CANCELLED: refused, 0. Any other:
// freed, 1. 0 when DNS is down.
int ynet_dns_lookup_free(YDnsLookup* lookup);
// The completion of ares_gethostbyname (exposed for tests).
void ynet_dns_callback(void* arg, int status, int timeouts, struct hostent* host);
// "INIT" ... "ERROR_MISC"; "UNDEF" for any other value.
const char* ynet_dns_status_name(int32_t status);

// Test seams: the channel's servers ("127.0.0.1:PORT,..."), 1 on success; the next ares_init
// answers this code instead of running (0: run normally).
int ynet_dns_test_set_servers(const char* csv);
void ynet_dns_test_fail_next_init(int ares_code);

// ---- Fetches ----

// What the fetch callback receives: kind 1 data, 2 done, 3 error.
struct fetchresult {
  int32_t kind;
  uint32_t spare;  // the table entry's generation
  const char* name;
  const uint8_t* data;
  int32_t length;
};
typedef int (*YFetchCallback)(void* fetch, const fetchresult* result);

int ynet_fetch_init();
int ynet_fetch_shutdown();
// A new transfer of a plain-HTTP URL (other schemes end in "BAD_URL"); none when the fetch
// half is down or the URL is missing. The handle is the transfer's easy handle.
void* ynet_fetch_create(const char* url);
// Sets the cancel flag: the next write aborts the transfer. 1, or 0 for an unknown handle.
int ynet_fetch_cancel(void* fetch);
// Removes and frees the transfer at once (deferred when called inside a transfer step), no
// final event follows. 1, or 0 for an unknown handle.
int ynet_fetch_free(void* fetch);
// Drives every transfer and delivers finished ones. 0 when not initialised, else 1.
int ynet_fetch_poll();
int ynet_fetch_set_callback(YFetchCallback cb);
// The table index of the handle, or -1 after "failed to locate index of given *easy".
int ynet_fetch_find_slot(void* fetch);
// The release after a final event: frees the entry only when it still holds this handle with
// this generation; otherwise logs like find_slot. 1 when freed.
int ynet_fetch_release(void* fetch, uint32_t generation);
// Table length (entries, free ones included) and an entry's generation (0 when absent).
int ynet_fetch_table_length();
uint32_t ynet_fetch_generation(void* fetch);

const char* ynet_fetch_http_result_name(long http_code);
const char* ynet_fetch_curl_result_name(int curl_code);

// libcurl's write and debug callbacks (exposed for tests; `kind` is a curl_infotype).
size_t ynet_fetch_write_callback(char* data, size_t size, size_t count, void* fetch) noexcept;
int ynet_fetch_debug_callback(void* fetch, int kind, char* text, size_t size, void* user) noexcept;

// Test seam: the next curl_multi_init gives none.
void ynet_fetch_test_fail_next_multi_init();

// ---- Fetch events ----

// "FDat": borrowed for the event; the data is libcurl's buffer and is not terminated.
struct fetchchunk {
  void* fetch;
  const uint8_t* data;
  int32_t data_length;
};
// "FFin" and "FErr".
struct fetchoutcome {
  void* fetch;
  const char* result;
};
extern const YPayloadField fetchchunk_fields[];
extern const YPayloadField fetchoutcome_fields[];

// Makes the network event source (once per process) and sets the fetch callback; 1.
int ynet_events_init();
// Nothing; 1. The source lives for the whole run.
int ynet_events_shutdown();
// Fires the result's event, then releases a finished transfer; 1.
int ynet_events_on_fetch(void* fetch, const fetchresult* result);
// The network event source (null before ynet_events_init).
YTrigger* ynet_events_trigger();
