#include "streaming/local_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace vantaglide::streaming {

std::string probe_local_address() {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  ip::udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(ip::udp::v4(), ec);
  if (!ec) socket.bind(ip::udp::endpoint(ip::address_v4::any(), 0), ec);
  if (!ec) socket.connect(ip::udp::endpoint(ip::make_address_v4("8.8.8.8"), 80), ec);
  ip::udp::endpoint local;
  if (!ec) local = socket.local_endpoint(ec);
  if (ec) return "127.0.0.1";
  return local.address().to_string();
}

}  // namespace vantaglide::streaming
