// Boost.Beast over Asio SSL: kept to this file because its headers cost seconds of compile
// time per translation unit.
#include "signalling/websocket.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "signalling/ca_bundle.h"
#include "util/files.h"
#include "util/text.h"

namespace vantaglide::signalling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kConnectLimit{30};

Error failure(const boost::system::error_code& ec, std::string context) {
  return Error(ec.message()).context(std::move(context));
}

struct Address {
  bool secure = false;
  std::string host;       // without the brackets of an IPv6 literal
  std::string port;       // digits
  std::string authority;  // host[:port] as written, for the Host header
  std::string target;     // path and query, at least "/"
};

Result<Address> parse_address(std::string_view url) {
  Address a;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    return fail("not a WebSocket address", ErrorKind::InvalidData);
  }
  auto scheme = text::ascii_lower(url.substr(0, scheme_end));
  if (scheme == "wss") {
    a.secure = true;
  } else if (scheme != "ws") {
    return fail("the address must start with ws:// or wss://", ErrorKind::InvalidData);
  }
  auto rest = url.substr(scheme_end + 3);
  auto path_at = rest.find_first_of("/?#");
  auto authority = rest.substr(0, path_at);
  std::string target(path_at == std::string_view::npos ? "/" : rest.substr(path_at));
  if (auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
  if (target.empty() || target.front() != '/') target.insert(0, "/");

  if (authority.find('@') != std::string_view::npos) {
    return fail("user names in the address are not supported", ErrorKind::InvalidData);
  }
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("bad IPv6 address", ErrorKind::InvalidData);
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("bad IPv6 address", ErrorKind::InvalidData);
      port = after.substr(1);
      has_port = true;
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }
  if (host.empty()) return fail("the address has no host", ErrorKind::InvalidData);
  if (has_port) {
    unsigned number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number == 0 ||
        number > 65535) {
      return fail("bad port in the address", ErrorKind::InvalidData);
    }
  }
  a.host = std::string(host);
  a.port = has_port ? std::string(port) : (a.secure ? "443" : "80");
  a.authority = std::string(authority);
  a.target = std::move(target);
  return a;
}

}  // namespace

Result<std::string> default_roots_pem(std::string_view extra_roots_file) {
  std::string pem(ca_bundle_pem());
  if (extra_roots_file.empty()) return pem;
  const std::string extra(extra_roots_file);
  auto added = files::read_text(files::path_from_utf8(extra));
  if (!added) {
    return std::unexpected(std::move(added.error()).context("VANTAGLIDE_EXTRA_CA_CERTS " + extra));
  }
  if (added->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return std::unexpected(
        Error(fmt::format("VANTAGLIDE_EXTRA_CA_CERTS {}: no PEM certificate in it", extra),
              ErrorKind::InvalidData));
  }
  pem += '\n';
  pem += *added;
  return pem;
}

namespace {

Result<std::shared_ptr<ssl::context>> make_tls_context(std::string_view ca_pem) {
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1);
    context->set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    context->add_certificate_authority(asio::buffer(ca_pem.data(), ca_pem.size()), ec);
    if (ec) return std::unexpected(failure(ec, "loading the root certificates"));
    return context;
  } catch (const boost::system::system_error& e) {
    return std::unexpected(failure(e.code(), "setting up TLS"));
  }
}

// The default roots are read and parsed once per process (and extra file); a test's own
// bundle every time.
Result<std::shared_ptr<ssl::context>> tls_context(const std::optional<std::string>& ca_pem,
                                                  const std::string& extra_roots_file) {
  if (ca_pem) return make_tls_context(*ca_pem);
  static std::mutex mutex;
  static std::map<std::string, Result<std::shared_ptr<ssl::context>>> trusted;
  std::lock_guard lock(mutex);
  auto found = trusted.find(extra_roots_file);
  if (found == trusted.end()) {
    auto roots = default_roots_pem(extra_roots_file);
    found = trusted
                .emplace(extra_roots_file, roots ? make_tls_context(*roots)
                                                 : std::unexpected(std::move(roots.error())))
                .first;
  }
  return found->second;
}

template <class NextLayer>
class BeastWebSocket final : public WebSocket {
 public:
  explicit BeastWebSocket(const asio::any_io_executor& executor) : ws_(executor) {}
  BeastWebSocket(const asio::any_io_executor& executor, std::shared_ptr<ssl::context> tls)
      : tls_(std::move(tls)), ws_(executor, *tls_) {}

  websocket::stream<NextLayer>& stream() { return ws_; }

  asio::awaitable<Result<Incoming>> read() override {
    buffer_.clear();
    auto [ec, size] = co_await ws_.async_read(buffer_, use_tuple);
    if (ec == websocket::error::closed) co_return Incoming{Incoming::Kind::Ended, {}};
    if (ec) co_return std::unexpected(failure(ec, "reading"));
    Incoming in;
    in.kind = ws_.got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary;
    in.data = beast::buffers_to_string(buffer_.data());
    co_return in;
  }

  asio::awaitable<Result<void>> send_text(std::string text) override {
    ws_.text(true);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(text), use_tuple);
    if (ec) co_return std::unexpected(failure(ec, "sending"));
    co_return Result<void>{};
  }

  void close_now() override { beast::get_lowest_layer(ws_).close(); }

 private:
  std::shared_ptr<ssl::context> tls_;  // outlives the stream that uses it
  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;
};

template <class NextLayer>
asio::awaitable<Result<std::unique_ptr<WebSocket>>> websocket_handshake(
    std::unique_ptr<BeastWebSocket<NextLayer>> socket, const Address& address,
    const WebSocketLimits& limits) {
  auto& ws = socket->stream();
  ws.read_message_max(limits.max_message_bytes);
  beast::get_lowest_layer(ws).expires_never();  // the WebSocket keeps its own time limits
  ws.set_option(
      websocket::stream_base::timeout{kConnectLimit, websocket::stream_base::none(), false});
  auto [ec] = co_await ws.async_handshake(address.authority, address.target, use_tuple);
  if (ec) co_return std::unexpected(failure(ec, "WebSocket handshake"));
  // A server that goes quiet is noticed: our own pings are messages the server may leave
  // unanswered, but a WebSocket ping is answered by any live server.
  ws.set_option(websocket::stream_base::timeout{kConnectLimit, limits.idle_limit, true});
  co_return std::unique_ptr<WebSocket>(std::move(socket));
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<WebSocket>>> connect_websocket(
    std::string url, WebSocketLimits limits, std::optional<std::string> ca_pem,
    std::string extra_roots_file) {
  auto address = parse_address(url);
  if (!address) co_return std::unexpected(address.error());
  auto executor = co_await asio::this_coro::executor;

  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(address->host, address->port, use_tuple);
  if (resolve_ec) co_return std::unexpected(failure(resolve_ec, "resolving " + address->host));
  const auto connecting = fmt::format("connecting to {}", address->authority);

  if (!address->secure) {
    auto socket = std::make_unique<BeastWebSocket<beast::tcp_stream>>(executor);
    auto& tcp_layer = beast::get_lowest_layer(socket->stream());
    tcp_layer.expires_after(kConnectLimit);
    auto [ec, endpoint] = co_await tcp_layer.async_connect(endpoints, use_tuple);
    if (ec) co_return std::unexpected(failure(ec, connecting));
    co_return co_await websocket_handshake(std::move(socket), *address, limits);
  }

  auto tls = tls_context(ca_pem, extra_roots_file);
  if (!tls) co_return std::unexpected(tls.error());
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  auto socket = std::make_unique<BeastWebSocket<TlsStream>>(executor, *tls);
  auto& tls_layer = socket->stream().next_layer();
  auto& tcp_layer = beast::get_lowest_layer(socket->stream());
  tcp_layer.expires_after(kConnectLimit);
  auto [ec, endpoint] = co_await tcp_layer.async_connect(endpoints, use_tuple);
  if (ec) co_return std::unexpected(failure(ec, connecting));

  // Server name indication carries host names only, never an address literal (RFC 6066).
  boost::system::error_code not_an_address;
  asio::ip::make_address(address->host, not_an_address);
  if (not_an_address &&
      SSL_set_tlsext_host_name(tls_layer.native_handle(), address->host.c_str()) != 1) {
    co_return std::unexpected(Error("setting the TLS server name").context(connecting));
  }
  tls_layer.set_verify_mode(ssl::verify_peer);
  tls_layer.set_verify_callback(ssl::host_name_verification(address->host));
  auto [tls_ec] = co_await tls_layer.async_handshake(ssl::stream_base::client, use_tuple);
  if (tls_ec) co_return std::unexpected(failure(tls_ec, "TLS handshake").context(connecting));
  co_return co_await websocket_handshake(std::move(socket), *address, limits);
}

}  // namespace vantaglide::signalling
