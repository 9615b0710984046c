/*
 * Looks up names and addresses without blocking, through libevent's evdns. Reverse lookups start
 * in query_name_by_addr, and their answers go through cache_ip_name into a fixed table that
 * query_ip_name_cached reads. Forward lookups start in query_addr_by_name: on_getaddr_result
 * stores the answer and queues a tick event, and on_query_addr_by_name_finish then calls the LPC
 * callback and frees the query. pending_addr_queries decides who frees a query: one that is no
 * longer in the set when its answer comes has been cancelled.
 */
#include "net/resolver.h"

#include <arpa/inet.h>
#include <event2/dns.h>
#include <event2/util.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <set>

#include "backend.h"
#include "backend_libevent.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "net/interactive.h"
#include "packages/core/string_value.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

namespace {

// A peer's address without its port: users from one host share an entry.
// An IPv4 address mapped into IPv6 is kept as the IPv4 address.
struct ip_key_t {
  sa_family_t family = AF_UNSPEC;
  unsigned char bytes[16]{};
  size_t len = 0;  // bytes used: 4 or 16; 0 for an address of another family

  // Compares only the bytes in use. Two keys of length 0 would be equal, so callers must reject
  // such keys before they search.
  bool operator==(const ip_key_t &other) const {
    return family == other.family && len == other.len && std::memcmp(bytes, other.bytes, len) == 0;
  }
};

// An IPv4 address mapped into IPv6 is cut to the last 4 of its 16 bytes, so a peer gets the same
// key in either form. An addrlen too short for its family leaves len at 0, which callers treat as
// no key.
ip_key_t ip_key_of(const sockaddr_storage *addr, int addrlen) {
  ip_key_t key;
  if (addr->ss_family == AF_INET && addrlen >= static_cast<int>(sizeof(sockaddr_in))) {
    key.family = AF_INET;
    key.len = 4;
    std::memcpy(key.bytes, &reinterpret_cast<const sockaddr_in *>(addr)->sin_addr, 4);
  } else if (addr->ss_family == AF_INET6 && addrlen >= static_cast<int>(sizeof(sockaddr_in6))) {
    const in6_addr &six = reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&six)) {
      key.family = AF_INET;
      key.len = 4;
      std::memcpy(key.bytes, &six.s6_addr[12], 4);
    } else {
      key.family = AF_INET6;
      key.len = 16;
      std::memcpy(key.bytes, six.s6_addr, 16);
    }
  }
  return key;
}

// Names of recent peers; the oldest entry is overwritten first.
constexpr int IPSIZE = 200;
// An entry is in use when name is not null, and it holds a reference to that string. The key of an
// unused entry means nothing.
struct ipentry_t {
  ip_key_t key;
  char *name;  // shared string or null
};
ipentry_t iptable[IPSIZE];
// The slot that is written next, from 0 to IPSIZE - 1.
int ipcur;

// One reverse lookup. It carries a copy of the address instead of a pointer to the record, since
// the user may be gone when the answer comes. on_addr_name_result deletes it.
struct addr_name_query_s {
  sockaddr_storage addr;
  int addrlen;
  evdns_request *req;
};

// One forward lookup. It holds references to its name, callback and object, and to the command
// giver if there is one, because all of them must outlive the wait for the answer. free_query
// gives them back.
struct AddrNumberQuery {
  int64_t key;
  char *name;  // shared
  svalue_t call_back;
  object_t *ob_to_call;
  object_t *command_giver;
  evdns_getaddrinfo_request *req;  // null once the resolver has answered
  // 0 on success, otherwise an evutil_getaddrinfo error code.
  int err;
  // The list of results, owned by the query; null until an answer brings one.
  evutil_addrinfo *res;
};

// The queries whose callback has not run; a query the stop took out of it is
// freed when its cancelled lookup answers.
std::set<AddrNumberQuery *> pending_addr_queries;

// Releases everything a query holds, and the query.
void free_query(AddrNumberQuery *query) {
  // The list comes from evdns, so it goes back through libevent's own function and not through
  // freeaddrinfo.
  if (query->res) evutil_freeaddrinfo(query->res);
  free_string(query->name);
  free_svalue(&query->call_back, "free_query");
  free_object(&query->ob_to_call, "free_query");
  if (query->command_giver) free_object(&query->command_giver, "free_query");
  delete query;
}

// For a reverse lookup, addresses points to an array of C strings that last only for this call;
// cache_ip_name makes its own copy. The first name is used. A failed lookup stores nothing, so it
// can be tried again later.
void on_addr_name_result(int result, char type, int count, int ttl, void *addresses, void *arg) {
  auto *query = static_cast<addr_name_query_s *>(arg);
  if (result == DNS_ERR_NONE && count > 0) {
    const char *name = *static_cast<char **>(addresses);
    debug_log(DBG_dns, "DNS reverse lookup result: %d: %s\n", type, logged_text(name).c_str());
    cache_ip_name(&query->addr, query->addrlen, name);
  } else if (result == DNS_ERR_NONE) {
    debug_log(DBG_dns, "DNS reverse lookup returns no result.\n");
  } else {
    debug_log(DBG_dns, "DNS reverse lookup fail: %s.\n", evdns_err_to_string(result));
  }
  delete query;
}

// Pushes exactly three arguments on every path, then calls the callback. The first IPv4 result
// decides: it gives (name, address, key), or an undefined address if it cannot be written as text.
// An error, or a list without IPv4, gives (undefined, undefined, key).
void on_query_addr_by_name_finish(AddrNumberQuery *query) {
  bool pushed = false;
  if (query->err == 0) {
    for (evutil_addrinfo *ai = query->res; ai; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET) {
        char text[INET6_ADDRSTRLEN] = "";
        if (ai->ai_family == AF_INET6) {
          inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(ai->ai_addr)->sin6_addr, text,
                    sizeof text);
        }
        debug_log(DBG_dns, "Skipping IPv6 results %s -> %s \n", logged_text(query->name).c_str(), text);
        continue;
      }
      char host[1025];
      int rc = getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof host, nullptr, 0,
                           NI_NUMERICHOST);
      push_shared_string(query->name);
      if (rc != 0) {
        debug_log(DBG_dns, "on_query_addr_by_name_finish: getnameinfo: %s \n", gai_strerror(rc));
        push_undefined();
      } else {
        copy_and_push_string(host);
        debug_log(DBG_dns, "DNS lookup success: id %lld: %s -> %s \n",
                  static_cast<long long>(query->key), logged_text(query->name).c_str(), host);
      }
      pushed = true;
      break;
    }
    if (!pushed) {
      debug_log(DBG_dns, "%lld: DNS lookup success but no suitable result.\n",
                static_cast<long long>(query->key));
    }
  } else {
    debug_log(DBG_dns, "DNS lookup fail: %lld,request: %s, err: %s.\n",
              static_cast<long long>(query->key), logged_text(query->name).c_str(),
              evutil_gai_strerror(query->err));
  }
  if (!pushed) {
    push_undefined();
    push_undefined();
  }
  push_number(query->key);

  eval_reentry_t reentry;
  object_t *giver = query->command_giver;
  // The object may have been destructed during the lookup; its memory is still held by the query,
  // but it must not become the command giver. The restore below pairs with this save.
  save_command_giver(giver && !(giver->flags & O_DESTRUCTED) ? giver : nullptr);
  if (query->call_back.type == T_FUNCTION) {
    safe_call_function_pointer(query->call_back.u.fp, 3);
  } else if (query->ob_to_call->flags & O_DESTRUCTED) {
    // No call is made here that would use up the arguments, so they are popped to leave the stack
    // as it was.
    pop_n_elems(3);
  } else {
    safe_apply(query->call_back.u.string, query->ob_to_call, 3, ORIGIN_INTERNAL);
  }
  restore_command_giver();

  // The query leaves the set before it is freed; otherwise free_pending_lookups could find the
  // pointer and free it again.
  pending_addr_queries.erase(query);
  free_query(query);
}

// LPC never runs inside the resolver: the result waits for a tick.  A
// numeric name or one in the hosts file is answered inside resolve() itself;
// that answer too waits for a tick after the one that asked, so a callback
// that resolves again runs once a tick and the tick ends.
void on_getaddr_result(int err, evutil_addrinfo *res, void *arg) {
  auto *query = static_cast<AddrNumberQuery *>(arg);
  // The request ends with its answer. Null tells free_pending_lookups that nothing is left to
  // cancel.
  query->req = nullptr;
  query->err = err;
  query->res = res;
  if (!pending_addr_queries.count(query)) {
    free_query(query);  // cancelled at the stop
    return;
  }
  add_next_tick_event([query] { on_query_addr_by_name_finish(query); });
}

}  // namespace

// Does nothing for an object without a connection or when there is no resolver. The result is not
// returned: it shows up later in the name cache.
void query_name_by_addr(object_t *ob) {
  interactive_t *user = ob->interactive;
  if (!user || !g_dns_base) return;
  auto *query = new addr_name_query_s{};
  // The number is a new string reference that serves only the log, so it is made only when DNS
  // logging is on, and freed at once.
  if (debug_level & DBG_dns) {
    char *number = query_ip_number(ob);
    debug_log(DBG_dns, "query_name_by_addr: starting lookup for %s.\n", number ? number : "");
    if (number) free_string(number);
  }
  std::memcpy(&query->addr, &user->addr, sizeof query->addr);
  query->addrlen = user->addrlen;
  if (query->addr.ss_family == AF_INET6) {
    auto *six = reinterpret_cast<sockaddr_in6 *>(&query->addr);
    const in6_addr &a = six->sin6_addr;
    // An IPv4-compatible address is looked up by its last 4 bytes but cached under all 16, because
    // ip_key_of shortens only the mapped form. Searches build their key in the same way, so they
    // still find it.
    bool compatible = IN6_IS_ADDR_V4COMPAT(&a);
    if (IN6_IS_ADDR_V4MAPPED(&a) || compatible) {
      debug_log(DBG_dns, "Found mapped v4 address, using extracted v4 address to resolve.\n");
      in_addr four;
      std::memcpy(&four, &a.s6_addr[12], sizeof four);
      query->req = evdns_base_resolve_reverse(g_dns_base, &four, 0, on_addr_name_result, query);
    } else {
      query->req = evdns_base_resolve_reverse_ipv6(g_dns_base, &a, 0, on_addr_name_result, query);
    }
  } else {
    auto *four = reinterpret_cast<sockaddr_in *>(&query->addr);
    query->req =
        evdns_base_resolve_reverse(g_dns_base, &four->sin_addr, 0, on_addr_name_result, query);
  }
}

// Returns the key that the callback will later get as its third argument. Keys start at 0 and go
// up by one per query, so 0 is a valid key and not a failure.
int64_t query_addr_by_name(const char *name, svalue_t *callback) {
  static int64_t key = 0;
  if (!g_dns_base) error("resolve: DNS resolver is not available.\n");
  // The counts the query holds are taken before it is made: a refused one
  // leaves no query behind.
  object_hold_t ob_to_call(current_object, "query_addr_by_name");
  object_hold_t giver(CONFIG_INT(CFG_THIS_PLAYER_IN_CALL_OUT) ? command_giver : nullptr, "query_addr_by_name");
  svalue_t call_back;
  // call_back is uninitialised here, so the variant that does not free an old value is required.
  assign_svalue_no_free(&call_back, callback);
  auto *query = new AddrNumberQuery{};
  query->key = key++;
  query->name = make_shared_string(name);
  query->call_back = call_back;
  query->ob_to_call = ob_to_call.hand_over();
  query->command_giver = giver.hand_over();
  // This must come before evdns_getaddrinfo, which may answer before it returns. on_getaddr_result
  // would take a query missing from the set for a cancelled one and free it, while the lines below
  // still use it.
  pending_addr_queries.insert(query);
  evutil_addrinfo hints{};
  // Both families are asked for, although the finish step passes on only IPv4 results. SOCK_STREAM
  // keeps an address from being listed once per socket type, and ADDRCONFIG leaves out families
  // this host has no address for.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = EVUTIL_AI_ADDRCONFIG;
  // Returns null when the answer was already given, which agrees with the null that
  // on_getaddr_result stored. The query is still alive then, because its callback waits for a
  // tick.
  query->req = evdns_getaddrinfo(g_dns_base, name, nullptr, &hints, on_getaddr_result, query);
  debug_log(DBG_dns, "DNS lookup scheduled: %lld, %s\n", static_cast<long long>(query->key),
            logged_text(name).c_str());
  return query->key;
}

void free_pending_lookups() {
  std::set<AddrNumberQuery *> left;
  // The set is emptied before anything is cancelled, so that each cancelled answer finds its query
  // gone from it and frees the query. Walking the separate set also keeps the loop clear of
  // changes to the shared one.
  left.swap(pending_addr_queries);
  for (AddrNumberQuery *query : left) {
    if (query->req)
      evdns_getaddrinfo_cancel(query->req);  // its answer frees it
    else
      free_query(query);  // answered: its tick event is gone
  }
}

// A null ob stands for the command giver. Returns null without a live connection, otherwise a
// shared string whose reference the caller must free, as query_name_by_addr does.
char *query_ip_number(object_t *ob) {
  if (!ob) ob = command_giver;
  if (!ob || (ob->flags & O_DESTRUCTED) || !ob->interactive) return nullptr;
  interactive_t *user = ob->interactive;
  char host[1025];
  if (getnameinfo(reinterpret_cast<sockaddr *>(&user->addr), static_cast<socklen_t>(user->addrlen),
                  host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
    // The second attempt converts the raw address by its family. If that fails too, a fixed text
    // is used, so a connected object still gets a string.
    const char *ok = nullptr;
    if (user->addr.ss_family == AF_INET) {
      ok = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&user->addr)->sin_addr, host,
                     sizeof host);
    } else if (user->addr.ss_family == AF_INET6) {
      ok = inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&user->addr)->sin6_addr, host,
                     sizeof host);
    }
    if (!ok) std::strcpy(host, "0.0.0.0");
  }
  return make_shared_string(host);
}

// Stores a peer's name unless its address is already in the table. Without that check, repeated
// lookups of one host would push the other hosts out.
void cache_ip_name(const sockaddr_storage *addr, int addrlen, const char *name) {
  ip_key_t key = ip_key_of(addr, addrlen);
  if (key.len == 0) return;
  for (const ipentry_t &entry : iptable) {
    if (entry.name && entry.key == key) return;  // the entry keeps its name
  }
  // Slots are reused in the order they were filled: after slot 199, ipcur returns to 0, so the
  // 201st distinct address replaces the first. The old name's reference is released before the
  // slot takes the new one.
  ipentry_t &slot = iptable[ipcur];
  slot.key = key;
  if (slot.name) free_string(slot.name);
  // A name server may answer with any bytes: the name becomes a valid string.
  slot.name = make_shared_string(outside_text(name, strlen(name)).c_str());
  ipcur = (ipcur + 1) % IPSIZE;
}

// Only reads the table and starts no lookup; null means the name is not known. The string still
// belongs to the table and may be freed when its slot is reused, so a caller that keeps it needs
// its own copy.
const char *query_ip_name_cached(const sockaddr_storage *addr, int addrlen) {
  ip_key_t key = ip_key_of(addr, addrlen);
  if (key.len == 0) return nullptr;
  for (const ipentry_t &entry : iptable) {
    if (entry.name && entry.key == key) return entry.name;
  }
  return nullptr;
}
