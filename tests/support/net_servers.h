// Loopback servers for network tests and benchmarks: a scripted HTTP server and a tiny UDP DNS
// responder, each on 127.0.0.1 with a port the kernel picks, served by threads of the calling
// process. A stop pipe wakes every wait, so stalled replies never hold up teardown.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ytest {

// One step of a scripted reply.
struct HttpStep {
  enum Kind { SEND, SLEEP, CLOSE, STALL } kind;
  std::string bytes;  // SEND
  int ms = 0;         // SLEEP
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // The reply for a path (the request line's target). Unknown paths get a 404.
  void route(const std::string& path, std::vector<HttpStep> steps);
  // Requests seen per path, and connections accepted in all.
  int requests(const std::string& path) const;
  int connections() const;
  void stop();

  // A whole reply with Content-Length and "Connection: close".
  static std::string reply(int status, const std::string& reason, const std::string& body,
                           const std::string& extra_headers = "");
  // The standard routes: /ok, /chunked, /big (4 MiB), /301, /401, /404, /418, /500,
  // /partial, /nothing, /garbage, /slow, /stall (after the headers), /stall-early.
  void add_standard_routes();
  // Byte k of the generated pattern.
  static std::string pattern(size_t n);

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_fd(int fd, short events, int ms) const;  // false on stop or time-out
  bool send_all(int fd, const std::string& bytes) const;

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const std::vector<HttpStep>>> routes_;
  std::map<std::string, int> counts_;
  int connections_ = 0;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::thread acceptor_;
  std::vector<Worker> workers_;  // finished ones are joined at the next accept
};

// Answers A queries per name; unknown names get NXDOMAIN.
class DnsResponder {
 public:
  enum Kind { A, NXDOMAIN, SERVFAIL, SILENT };
  // On a port the kernel picks, or on the one given (53 inside a network namespace).
  explicit DnsResponder(int port = 0);
  ~DnsResponder();
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string server() const;  // "127.0.0.1:PORT"
  // An answer for a name, sent after the delay.
  void set(const std::string& name, Kind kind, std::vector<uint8_t> address = {},
           int delay_ms = 0);
  int datagrams(const std::string& name) const;
  int answered(const std::string& name) const;
  void stop();

 private:
  struct Rule {
    Kind kind;
    std::vector<uint8_t> address;
    int delay_ms;
  };
  struct Pending {
    double due;
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> peer;  // sockaddr_in
  };
  void loop();

  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Rule> rules_;
  std::map<std::string, int> counts_;
  std::map<std::string, int> answered_;
  std::thread thread_;
};

// Polls the network layer (ynet_poll(16), 1 ms apart) until the predicate holds; false at
// the deadline.
bool pump_until(const std::function<bool()>& pred, double seconds = 5.0);

}  // namespace ytest
