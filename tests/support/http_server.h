// A small HTTP/1.1 server on 127.0.0.1 for the download tests: it serves fixed bodies by path,
// one connection at a time, on a thread of its own, and notes every path asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantaglide::testing {

class LocalHttpServer {
 public:
  LocalHttpServer();  // listening on a free port at once
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // http://127.0.0.1:<port><path>; `path` begins with "/".
  std::string url(std::string_view path) const;

  // What `path` answers from now on. Without `announce_length` the body is sent without a
  // Content-Length and ends when the connection closes. Unknown paths answer 404.
  void serve(const std::string& path, std::string body, int status = 200,
             bool announce_length = true);

  // Every path requested so far, in order.
  std::vector<std::string> requests() const;

 private:
  struct Route {
    std::shared_ptr<const std::string> body;
    int status;
    bool announce_length;
  };
  struct Io;
  void run();

  std::unique_ptr<Io> io_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace vantaglide::testing
