// The yardstick of the line-echo benchmark: a bare libevent server that
// sends every line it reads straight back, with nothing in between.
//
//     net_echo_bare PORT
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Takes all complete lines at once, since no further read callback is due until more data arrives.
// An unfinished line stays in the input buffer for the next call.
void on_read(bufferevent *bev, void *) {
  evbuffer *in = bufferevent_get_input(bev);
  evbuffer *out = bufferevent_get_output(bev);
  size_t len;
  // The line end is not counted in len: "hi\r\n" gives "hi" with len 2 and goes back as the three
  // bytes "hi\n".
  while (char *line = evbuffer_readln(in, &len, EVBUFFER_EOL_CRLF)) {
    evbuffer_add(out, line, len);
    evbuffer_add(out, "\n", 1);
    std::free(line);
  }
}

// Freeing the bufferevent also closes its socket, because on_accept sets BEV_OPT_CLOSE_ON_FREE.
void on_event(bufferevent *bev, short events, void *) {
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) bufferevent_free(bev);
}

void on_accept(evconnlistener *listener, evutil_socket_t fd, sockaddr *, int, void *) {
  int one = 1;
  // Without this, Nagle's algorithm could hold back a short echo until earlier data is
  // acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bufferevent *bev = bufferevent_socket_new(evconnlistener_get_base(listener), fd,
                                            BEV_OPT_CLOSE_ON_FREE | BEV_OPT_DEFER_CALLBACKS);
  // No write callback is needed: libevent sends what on_read puts in the output buffer.
  bufferevent_setcb(bev, on_read, nullptr, on_event, nullptr);
  bufferevent_enable(bev, EV_READ | EV_WRITE);
}

void on_term(evutil_socket_t, short, void *base) { event_base_loopexit(static_cast<event_base *>(base), nullptr); }

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: net_echo_bare PORT\n");
    return 2;
  }
  // Each connection takes a descriptor, so the soft limit is raised to the hard one. If that
  // fails, the server runs on with the limit it has.
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  event_base *base = event_base_new();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  evconnlistener *listener = evconnlistener_new_bind(
      base, on_accept, nullptr, LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE, 1024,
      reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  if (!listener) {
    std::perror("listen");
    return 1;
  }
  // As a libevent signal event, on_term runs from the loop and not inside a signal handler.
  event *term = evsignal_new(base, SIGTERM, on_term, base);
  event_add(term, nullptr);
  std::printf("listening\n");
  // Output to a pipe is normally held in a buffer, so a program waiting for this line would not
  // see it without the flush.
  std::fflush(stdout);
  event_base_dispatch(base);
  event_free(term);
  evconnlistener_free(listener);
  event_base_free(base);
  return 0;
}
