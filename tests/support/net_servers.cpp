/*
 * Runs scripted HTTP and DNS servers on background threads, so a test can drive a network client
 * against known replies. For HTTP, one thread accepts connections and gives each its own worker,
 * which reads the request head, looks up the path's script and plays its steps. DNS uses a single
 * thread that both receives queries and sends delayed replies when they fall due. A mutex guards
 * the rules and counters shared with the calling thread. Teardown in both follows a fixed order:
 * signal the stop pipe, join the threads, then close the descriptors they were waiting on.
 */
#include "net_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>

#include "ynet.h"

namespace ytest {

namespace {

// The monotonic clock keeps deadlines and delays correct when the wall clock is changed.
double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A socket bound to 127.0.0.1 on the port (0: one the kernel picks); the port, or 0.
int bind_loopback(int type, int* fd_out, int port = 0) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof a;
  // getsockname overwrites the address with the one really bound, which is how a request for port
  // 0 yields the kernel's choice. Only stream sockets need listen.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      (type == SOCK_STREAM && listen(fd, 128) != 0)) {
    // On failure the caller's descriptor is left untouched, so it keeps its initial -1 and a later
    // close skips it.
    close(fd);
    return 0;
  }
  *fd_out = fd;
  return ntohs(a.sin_port);
}

// Resetting to -1 makes a second close do nothing, so stop() can be called by hand and again by
// the destructor.
void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A stop pipe and a loopback socket; the port, or 0.
int open_server(int type, int stop_pipe[2], int* fd, int port = 0) {
  // If the bind then fails, the pipe stays open until stop() closes it.
  if (pipe2(stop_pipe, O_CLOEXEC) != 0) return 0;
  return bind_loopback(type, fd, port);
}

// Wakes every wait on the stop pipe.
void signal_stop(const int stop_pipe[2]) {
  // The byte is never read back, so the pipe stays readable and one write wakes all present and
  // later waits. After a completed stop the descriptor is -1 and nothing is written.
  if (stop_pipe[1] < 0) return;
  const char c = 0;
  (void)!write(stop_pipe[1], &c, 1);
}

void close_server(int stop_pipe[2], int* fd) {
  close_fd(fd);
  close_fd(&stop_pipe[0]);
  close_fd(&stop_pipe[1]);
}

}  // namespace

// ---- HTTP ----

HttpServer::HttpServer() {
  port_ = open_server(SOCK_STREAM, stop_pipe_, &listen_fd_);
  if (port_ > 0) acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  signal_stop(stop_pipe_);
  // The acceptor is joined first because it is the only thread that changes workers_; after that
  // the list can be walked without a lock.
  if (acceptor_.joinable()) acceptor_.join();
  for (Worker& w : workers_)
    if (w.thread.joinable()) w.thread.join();
  workers_.clear();
  // Closed last, since the threads poll these descriptors until they end.
  close_server(stop_pipe_, &listen_fd_);
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::route(const std::string& path, std::vector<HttpStep> steps) {
  std::lock_guard<std::mutex> lock(mu_);
  // The script is immutable and shared, so replacing a route leaves a worker that is already
  // playing the old one undisturbed.
  routes_[path] = std::make_shared<const std::vector<HttpStep>>(std::move(steps));
}

int HttpServer::requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

int HttpServer::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

std::string HttpServer::reply(int status, const std::string& reason, const std::string& body,
                              const std::string& extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extra_headers + "\r\n" + body;
}

std::string HttpServer::pattern(size_t n) {
  std::string s(n, '\0');
  // k * 7 alone would repeat every 256 bytes; the k / 251 term shifts it. Byte 0 is 0, while byte
  // 256 is (1792 + 1) & 0xff = 1.
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>((k * 7 + k / 251) & 0xff);
  return s;
}

void HttpServer::add_standard_routes() {
  using S = HttpStep;
  route("/ok", {{S::SEND, reply(200, "OK", "hello world")}});
  const std::string chunked_head =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // The decoded body is "alphabetagamma", 14 bytes, sent in three writes with pauses between them
  // so that a client has to cope with a body arriving in pieces.
  route("/chunked", {{S::SEND, chunked_head + "5\r\nalpha\r\n"},
                     {S::SLEEP, "", 20},
                     {S::SEND, "4\r\nbeta\r\n"},
                     {S::SLEEP, "", 20},
                     {S::SEND, "5\r\ngamma\r\n0\r\n\r\n"}});
  route("/big", {{S::SEND, reply(200, "OK", pattern(4 << 20))}});
  route("/301", {{S::SEND, reply(301, "Moved Permanently", "moved away",
                                 "Location: /ok\r\n")}});
  route("/401", {{S::SEND, reply(401, "Unauthorized", "who are you")}});
  route("/404", {{S::SEND, reply(404, "Not Found", "no such page")}});
  route("/418", {{S::SEND, reply(418, "I'm a teapot", "short and stout")}});
  route("/500", {{S::SEND, reply(500, "Internal Server Error", "broken")}});
  // Promises 100 bytes but sends 10 before closing.
  route("/partial", {{S::SEND, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close"
                               "\r\n\r\n0123456789"},
                     {S::CLOSE, ""}});
  route("/nothing", {{S::CLOSE, ""}});
  route("/garbage", {{S::SEND, "this is not http at all\r\n"}, {S::CLOSE, ""}});
  route("/slow", {{S::SLEEP, "", 200}, {S::SEND, reply(200, "OK", "hello world")}});
  route("/stall", {{S::SEND, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close"
                             "\r\n\r\n"},
                   {S::STALL, ""}});
  route("/stall-early", {{S::STALL, ""}});
}

bool HttpServer::wait_fd(int fd, short events, int ms) const {
  pollfd p[2] = {{fd, events, 0}, {stop_pipe_[0], POLLIN, 0}};
  const int n = poll(p, 2, ms);
  // Stop wins even if fd is ready too. A poll error also counts as false.
  if (n <= 0 || p[1].revents) return false;
  // Any event counts, including a hang-up or error, so the caller's next socket call is the one
  // that finds out.
  return p[0].revents != 0;
}

bool HttpServer::send_all(int fd, const std::string& bytes) const {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a client that has gone away into an error instead of a SIGPIPE that could
    // end the process. MSG_DONTWAIT makes a full socket buffer return EAGAIN, so the waiting is
    // done in wait_fd, where a stop can interrupt it.
    const ssize_t k = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      off += static_cast<size_t>(k);
    } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_fd(fd, POLLOUT, -1)) return false;
    } else {
      return false;
    }
  }
  return true;
}

void HttpServer::accept_loop() {
  for (;;) {
    if (!wait_fd(listen_fd_, POLLIN, -1)) return;
    const int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++connections_;
    }
    // Reaps finished workers. The last entry is moved into the freed slot, so i must not advance
    // after a removal or the moved worker would be skipped.
    for (size_t i = 0; i < workers_.size();) {
      if (*workers_[i].done) {
        workers_[i].thread.join();
        workers_[i] = std::move(workers_.back());
        workers_.pop_back();
      } else {
        ++i;
      }
    }
    // Held through a shared pointer because Worker entries move about in the vector while the
    // thread keeps writing to the same flag. It is set after serve() returns, so joining a worker
    // marked done hardly waits.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, c, done] {
                          serve(c);
                          *done = true;
                        }),
                        done});
  }
}

void HttpServer::serve(int fd) {
  std::string req;
  char buf[4096];
  // Reads up to the blank line that ends the headers; a request body is not waited for. The size
  // limit stops a client that never sends that line. If the client closes early or a stop arrives,
  // whatever was received is still parsed.
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
    if (!wait_fd(fd, POLLIN, -1)) break;
    const ssize_t k = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (k <= 0) break;
    req.append(buf, static_cast<size_t>(k));
  }
  // "GET /path HTTP/1.1"
  std::string path;
  const size_t sp = req.find(' ');
  if (sp != std::string::npos) {
    const size_t sp2 = req.find(' ', sp + 1);
    // For "GET /ok HTTP/1.1" the spaces are at 3 and 7, so the path is the 3 characters from 4. A
    // query string stays part of the path and must be in the route's key too.
    if (sp2 != std::string::npos) path = req.substr(sp + 1, sp2 - sp - 1);
  }
  std::shared_ptr<const std::vector<HttpStep>> steps;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Counted before any step runs, so stalled and unknown paths are included. A request with no
    // readable target counts under the empty path. The lock is released before the steps are
    // played, so a long script does not block route() or the counters.
    ++counts_[path];
    auto it = routes_.find(path);
    if (it != routes_.end()) steps = it->second;
  }
  if (!steps)
    steps = std::make_shared<const std::vector<HttpStep>>(
        std::vector<HttpStep>{{HttpStep::SEND, reply(404, "Not Found", "unknown path")}});
  for (const HttpStep& s : *steps) {
    bool go_on = true;
    switch (s.kind) {
      case HttpStep::SEND: go_on = send_all(fd, s.bytes); break;
      case HttpStep::SLEEP: go_on = !wait_fd(stop_pipe_[0], POLLIN, s.ms); break;
      case HttpStep::CLOSE: go_on = false; break;
      // Keeps the connection open and silent until stop(), then ends the script.
      case HttpStep::STALL: wait_fd(stop_pipe_[0], POLLIN, -1); go_on = false; break;
    }
    if (!go_on) break;
  }
  // Reached when the steps run out as well as on an early end, so every script finishes by closing
  // the connection.
  close(fd);
}

// ---- DNS ----

DnsResponder::DnsResponder(int port) {
  port_ = open_server(SOCK_DGRAM, stop_pipe_, &fd_, port);
  if (port_ > 0) thread_ = std::thread([this] { loop(); });
}

DnsResponder::~DnsResponder() { stop(); }

void DnsResponder::stop() {
  signal_stop(stop_pipe_);
  // Joined before fd_ is closed, because the loop polls and sends on it.
  if (thread_.joinable()) thread_.join();
  close_server(stop_pipe_, &fd_);
}

std::string DnsResponder::server() const { return "127.0.0.1:" + std::to_string(port_); }

// Names are compared byte for byte with the labels joined by dots, so give them in the query's
// case and without a trailing dot. Setting a name again replaces its rule for later queries;
// replies already queued are unaffected.
void DnsResponder::set(const std::string& name, Kind kind, std::vector<uint8_t> address,
                       int delay_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_[name] = Rule{kind, std::move(address), delay_ms};
}

int DnsResponder::datagrams(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

int DnsResponder::answered(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = answered_.find(name);
  return it == answered_.end() ? 0 : it->second;
}

// Delayed replies wait in a list local to this thread instead of in a sleep, so a slow name does
// not hold up the others. Replies still pending at stop are dropped.
void DnsResponder::loop() {
  std::vector<Pending> pending;
  for (;;) {
    int timeout = -1;
    const double now = now_seconds();
    for (const Pending& p : pending) {
      // Rounded up so poll does not wake just before the reply is due and spin: 2.5 ms ahead
      // becomes 3.
      const int ms = p.due <= now ? 0 : static_cast<int>((p.due - now) * 1000.0) + 1;
      // The earliest reply sets the wait; with none pending it stays -1 and poll waits
      // indefinitely.
      if (timeout < 0 || ms < timeout) timeout = ms;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    // Replies that are due.
    const double t = now_seconds();
    for (size_t i = 0; i < pending.size();) {
      if (pending[i].due > t) {
        ++i;
        continue;
      }
      const Pending& p = pending[i];
      sendto(fd_, p.bytes.data(), p.bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(p.peer.data()),
             static_cast<socklen_t>(p.peer.size()));
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Counts send attempts; the result of sendto is not examined.
        ++answered_[p.name];
      }
      pending.erase(pending.begin() + static_cast<long>(i));
    }
    // The wake-up may have been only for a due reply, with no query to read.
    if (!(fds[0].revents & POLLIN)) continue;
    uint8_t q[1500];
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    const ssize_t n =
        recvfrom(fd_, q, sizeof q, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&peer), &plen);
    // A DNS header is 12 bytes; anything shorter, or a failed read, is ignored.
    if (n < 12) continue;
    // The question name, up to its terminating zero label.
    std::string name;
    size_t off = 12;
    bool bad = false;
    while (off < static_cast<size_t>(n) && q[off] != 0) {
      const size_t len = q[off];
      // Labels are at most 63 bytes long, and larger length bytes are rejected, so compressed
      // names are not followed. The second test keeps the label inside the datagram.
      if (len > 63 || off + 1 + len > static_cast<size_t>(n)) {
        bad = true;
        break;
      }
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(q + off + 1), len);
      off += 1 + len;
    }
    const size_t question_end = off + 5;  // zero label, type, class
    // Also catches a name that reached the end of the datagram without its zero label. For "a.bc"
    // off goes 12, 14, 17, so the question ends at 22 and the datagram needs at least 22 bytes.
    if (bad || question_end > static_cast<size_t>(n)) continue;
    Rule rule{NXDOMAIN, {}, 0};
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Counted before the SILENT check, so retries for a silent name show up in datagrams() while
      // answered() stays 0.
      ++counts_[name];
      auto it = rules_.find(name);
      if (it != rules_.end()) rule = it->second;
    }
    if (rule.kind == SILENT) continue;
    // The query's ID and question, echoed; the answer points back at the question's name.
    std::vector<uint8_t> r(q, q + question_end);
    // Response codes: 0 is success, 3 is no such name and 2 is server failure.
    const uint8_t rcode = rule.kind == A ? 0 : rule.kind == NXDOMAIN ? 3 : 2;
    r[2] = static_cast<uint8_t>(0x80 | (q[2] & 0x01));  // QR, RD echoed
    r[3] = static_cast<uint8_t>(0x80 | rcode);           // RA
    r[6] = 0;
    r[7] = rule.kind == A ? 1 : 0;
    // Anything after the question was cut off, so the authority and additional counts must be zero
    // even if the query carried extra records.
    r[8] = r[9] = r[10] = r[11] = 0;
    if (rule.kind == A) {
      const uint8_t answer[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
      r.insert(r.end(), answer, answer + sizeof answer);
      std::vector<uint8_t> addr = rule.address;
      addr.resize(4, 0);
      r.insert(r.end(), addr.begin(), addr.end());
    }
    // With no delay the reply is already due, so the next pass polls with a zero timeout and sends
    // it.
    Pending p{now_seconds() + rule.delay_ms * 0.001, name, std::move(r),
              std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&peer),
                                   reinterpret_cast<uint8_t*>(&peer) + plen)};
    pending.push_back(std::move(p));
  }
}

// ---- Pump ----

bool pump_until(const std::function<bool()>& pred, double seconds) {
  const double deadline = now_seconds() + seconds;
  for (;;) {
    // Tested before the deadline, so the predicate runs at least once even with zero seconds, and
    // a result delivered by the last poll still counts.
    if (pred()) return true;
    if (now_seconds() > deadline) return false;
    ynet_poll(16);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace ytest
