#include "support/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <istream>

namespace vantaglide::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

struct LocalHttpServer::Io {
  asio::io_context context;
  tcp::acceptor acceptor{context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

LocalHttpServer::LocalHttpServer() : io_(std::make_unique<Io>()) {
  port_ = io_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { run(); });
}

LocalHttpServer::~LocalHttpServer() {
  // A connection of our own wakes the blocking accept, which then sees the stop.
  stopping_ = true;
  boost::system::error_code ignored;
  tcp::socket wake(io_->context);
  wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
  thread_.join();
}

std::string LocalHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LocalHttpServer::serve(const std::string& path, std::string body, int status,
                            bool announce_length) {
  std::lock_guard lock(mutex_);
  routes_[path] = {std::make_shared<const std::string>(std::move(body)), status, announce_length};
}

std::vector<std::string> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalHttpServer::run() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io_->context);
    io_->acceptor.accept(socket, ec);
    if (stopping_) return;
    if (ec) continue;
    asio::streambuf request;
    asio::read_until(socket, request, "\r\n\r\n", ec);
    if (ec) continue;
    std::istream lines(&request);
    std::string method, path;
    lines >> method >> path;

    Route route{std::make_shared<const std::string>("not found"), 404, true};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
      if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " Test\r\n";
    if (route.announce_length) {
      head += "Content-Length: " + std::to_string(route.body->size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    // The client may hang up early (a body over its limit); that is no failure here.
    asio::write(socket, asio::buffer(head), ec);
    if (!ec) asio::write(socket, asio::buffer(*route.body), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
}

}  // namespace vantaglide::testing
