// The network layer's start-up, poll and shutdown, which drive the DNS and fetch halves.
#include "ylog.h"
#include "ynet.h"

int ynet_init() {
  if (!ynet_dns_init()) {
    YLOG("ynet", YLOG_ALWAYS, "ynet", "ynet_dns init failed.  Aborting ynet_init.");
    return 0;
  }
  if (!ynet_fetch_init()) {
    YLOG("ynet", YLOG_ALWAYS, "ynet", "ynet_fetch init failed.  Aborting ynet_init.");
    return 0;
  }
  return 1;
}

// Both halves run every time: no short circuit.
int ynet_shutdown() {
  const int dns = ynet_dns_shutdown();
  const int fetch = ynet_fetch_shutdown();
  return dns && fetch;
}

int ynet_poll(int) {
  const int dns = ynet_dns_poll();
  const int fetch = ynet_fetch_poll();
  return dns && fetch;
}
