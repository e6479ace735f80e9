// IPv4 host-name lookups on one c-ares channel. The completion runs inside
// ynet_dns_lookup_new (answers c-ares has at hand), ynet_dns_poll and ynet_dns_shutdown.
#include <ares.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "yhandles.h"
#include "ylog.h"
#include "ynet.h"

namespace {

// The log class is the word ynet in double quotes.
#define DNS_CLASS "\"ynet\""
#define DNS_ASSERT(expr) YLOG_UNCOUNTED(DNS_CLASS, YLOG_ERROR, "ynet_dns_ares", "assert failed: %s", expr)

ares_channel channel = nullptr;
bool initialised = false;
int fail_next_init = ARES_SUCCESS;

const char* init_error_text(int code) {
  switch (code) {
    case ARES_EFILE: return "A configuration file could not be read.";
    case ARES_ENOMEM: return "The process's available memory was exhausted.";
    default: return "(nonstandard ares init code)";
  }
}

void ares_completion(void* arg, int status, int timeouts, struct hostent* host) noexcept {
  try {
    ynet_dns_callback(arg, status, timeouts, host);
  } catch (...) {
    // Nothing may unwind through c-ares.
  }
}

}  // namespace

int ynet_dns_init() {
  if (initialised) return 1;
  int status = ares_library_init(ARES_LIB_INIT_ALL);
  if (status == ARES_SUCCESS) {
    if (fail_next_init != ARES_SUCCESS) {
      status = fail_next_init;
      fail_next_init = ARES_SUCCESS;
    } else {
      status = ares_init(&channel);
    }
    if (status != ARES_SUCCESS) {
      channel = nullptr;
      ares_library_cleanup();
    }
  }
  if (status != ARES_SUCCESS) {
    YLOG(DNS_CLASS, YLOG_ALWAYS, "ynet_dns_ares", "ares init failed: %s", init_error_text(status));
    return 0;
  }
  initialised = true;
  return 1;
}

int ynet_dns_shutdown() {
  if (initialised) {
    // Every pending query completes here with ARES_EDESTRUCTION.
    ares_destroy(channel);
    channel = nullptr;
    ares_library_cleanup();
    initialised = false;
  }
  return 1;
}

// poll(2) rather than fd sets: c-ares's descriptors may lie above FD_SETSIZE.
int ynet_dns_poll() {
  if (!initialised) return 0;
  ares_socket_t socks[ARES_GETSOCK_MAXNUM];
  const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
  if (bits == 0) return 1;  // no query running
  struct pollfd fds[ARES_GETSOCK_MAXNUM];
  nfds_t n = 0;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    short events = 0;
    if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
    if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
    if (!events) continue;
    fds[n].fd = socks[i];
    fds[n].events = events;
    fds[n].revents = 0;
    ++n;
  }
  const int ready = poll(fds, n, 0);
  for (nfds_t i = 0; ready > 0 && i < n; ++i) {
    const short r = fds[i].revents;
    if (!r) continue;
    const ares_socket_t fd = fds[i].fd;
    ares_process_fd(channel, (r & (POLLIN | POLLERR | POLLHUP)) ? fd : ARES_SOCKET_BAD,
                    (r & (POLLOUT | POLLERR | POLLHUP)) ? fd : ARES_SOCKET_BAD);
  }
  // Time-outs and retries run on every poll, so a silent server ends in failure.
  ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  return ready < 0 ? 0 : 1;
}

YDnsLookup* ynet_dns_lookup_new(const char* host) {
  if (!initialised) return nullptr;
  if (!host) {
    DNS_ASSERT("hoststring");
    return nullptr;
  }
  YDnsLookup* addr = static_cast<YDnsLookup*>(malloc(sizeof(YDnsLookup)));
  if (!addr) {
    DNS_ASSERT("addr");
    return nullptr;
  }
  addr->status = YN_INIT;
  memset(addr->address, 0xff, sizeof addr->address);
  // THINKING before the call: c-ares may complete inside it.
  addr->status = YN_THINKING;
  yhandle_register(addr, YHANDLE_DNS);
  ares_gethostbyname(channel, host, AF_INET, ares_completion, addr);
  return addr;
}

int ynet_dns_lookup_free(YDnsLookup* lookup) {
  if (!initialised) return 0;
  if (!lookup) {
    DNS_ASSERT("ha");
    return 0;
  }
  // A CANCELLED lookup still belongs to c-ares; freeing it again would be a double free.
  if (lookup->status == YN_CANCELLED) return 0;
  yhandle_unregister(lookup);
  if (lookup->status == YN_THINKING) {
    lookup->status = YN_CANCELLED;
    return 1;
  }
  lookup->status = 0;
  free(lookup);
  return 1;
}

void ynet_dns_callback(void* arg, int status, int, struct hostent* host) {
  YDnsLookup* ha = static_cast<YDnsLookup*>(arg);
  if (!ha) {
    DNS_ASSERT("ha");
    return;
  }
  if (ha->status != YN_CANCELLED && ha->status != YN_THINKING)
    DNS_ASSERT("ha->status == YN_CANCELLED || ha->status == YN_THINKING");
  if (ha->status == YN_CANCELLED) {
    ha->status = 0;
    free(ha);
    return;
  }
  if (status != ARES_SUCCESS || !host) {
    switch (status) {
      case ARES_ENOTFOUND: ha->status = YN_ERROR_NOTFOUND; break;
      case ARES_EBADNAME: ha->status = YN_ERROR_FORMAT; break;
      default: ha->status = YN_ERROR_MISC; break;
    }
    return;
  }
  // Checked before reading: a malformed entry is a failure, never a wild read.
  if (!host->h_addr_list) {
    DNS_ASSERT("hostent->h_addr_list");
    ha->status = YN_ERROR_MISC;
    return;
  }
  if (!*host->h_addr_list || host->h_addrtype != AF_INET || host->h_length != 4) {
    DNS_ASSERT("*hostent->h_addr_list");
    ha->status = YN_ERROR_MISC;
    return;
  }
  memcpy(ha->address, host->h_addr_list[0], 4);
  ha->status = YN_SUCCESS;
}

const char* ynet_dns_status_name(int32_t status) {
  switch (status) {
    case YN_INIT: return "INIT";
    case YN_SUCCESS: return "SUCCESS";
    case YN_THINKING: return "THINKING";
    case YN_CANCELLED: return "CANCELLED";
    case YN_ERROR_NOTFOUND: return "ERROR_NOTFOUND";
    case YN_ERROR_FORMAT: return "ERROR_FORMAT";
    case YN_ERROR_MISC: return "ERROR_MISC";
    default: return "UNDEF";
  }
}

int ynet_dns_test_set_servers(const char* csv) {
  if (!initialised || !csv) return 0;
  return ares_set_servers_ports_csv(channel, csv) == ARES_SUCCESS;
}

void ynet_dns_test_fail_next_init(int ares_code) { fail_next_init = ares_code; }
