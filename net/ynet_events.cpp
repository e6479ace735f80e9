// The network event source: fetch data and results fired as "FDat", "FFin" and "FErr".
#include <cstddef>

#include "ynet.h"
#include "ypayload.h"
#include "ytrigger.h"

// The data row takes its byte count from the data_length field of the same struct.
const YPayloadField fetchchunk_fields[] = {
    {"fetch", YPT_POINTER, offsetof(fetchchunk, fetch), nullptr, 0, YPC_NONE, 0},
    {"data", YPT_BYTE_ARRAY, offsetof(fetchchunk, data), nullptr, 1, YPC_FIELD,
     offsetof(fetchchunk, data_length)},
    {"data_length", YPT_INT, offsetof(fetchchunk, data_length), nullptr, 0, YPC_NONE, 0},
    YPAYLOAD_END,
};

const YPayloadField fetchoutcome_fields[] = {
    {"fetch", YPT_POINTER, offsetof(fetchoutcome, fetch), nullptr, 0, YPC_NONE, 0},
    {"result", YPT_TEXT, offsetof(fetchoutcome, result), nullptr, 0, YPC_NONE, 0},
    YPAYLOAD_END,
};

namespace {
YTrigger* net_trigger = nullptr;
}

// Repeated calls keep the existing trigger and its listeners.
int ynet_events_init() {
  if (!net_trigger) net_trigger = trigger_create();
  ynet_fetch_set_callback(ynet_events_on_fetch);
  return 1;
}

int ynet_events_shutdown() { return 1; }

YTrigger* ynet_events_trigger() { return net_trigger; }

// Answers 1 throughout, since 0 would abort the transfer; listeners stop one through
// ynet_fetch_cancel.
int ynet_events_on_fetch(void* fetch, const fetchresult* r) {
  if (!r) return 1;
  if (r->kind == 1) {
    // Lives on the stack and borrows libcurl's buffer, so it is valid only during the fire.
    fetchchunk chunk{fetch, r->data, r->length};
    YPayload pair{&chunk, fetchchunk_fields};
    if (net_trigger) trigger_fire(net_trigger, "FDat", &pair);
    return 1;
  }
  fetchoutcome outcome{fetch, r->name};
  YPayload pair{&outcome, fetchoutcome_fields};
  // A 404 arrives as kind 3 and fires "FErr" with "NOT_FOUND".
  if (net_trigger) trigger_fire(net_trigger, r->kind == 2 ? "FFin" : "FErr", &pair);
  // Comes after the fire so listeners still see a live handle. The spare field carries the
  // generation: if a listener freed the fetch and its entry was reused, 3 no longer matches 4 and
  // the newcomer survives.
  ynet_fetch_release(fetch, r->spare);
  return 1;
}
