// The WebSocket client against a local TLS server: certificates must chain to the trusted
// roots and name the host.
#include "signalling/websocket.h"

#include <gtest/gtest.h>

#include <csignal>

#include "signalling/ca_bundle.h"
#include "support/coroutines.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace vantaglide::signalling {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::run_process;
using testing::run_to_end;
using testing::TempFolder;

constexpr WebSocketLimits kLimit{200000, 60s};  // the longest message a test client reads

TEST(WebSocketAddress, BadAddressesFailBeforeConnecting) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:1/ws/host", "the address must start with ws:// or wss://"},
      {"127.0.0.1:1", "not a WebSocket address"},
      {"ws:///ws/host", "the address has no host"},
      {"ws://127.0.0.1:0/", "bad port in the address"},
      {"ws://127.0.0.1:65536/", "bad port in the address"},
      {"ws://127.0.0.1:1x/", "bad port in the address"},
      {"ws://user@127.0.0.1:1/", "user names in the address are not supported"},
      {"ws://[::1/", "bad IPv6 address"},
  };
  for (const auto& [url, error] : cases) {
    run_to_end([&]() -> asio::awaitable<void> {
      auto socket = co_await connect_websocket(url, kLimit);
      CO_ASSERT_FALSE(socket) << url;
      EXPECT_EQ(socket.error().message(), error) << url;
    }());
  }
}

// A certificate authority and two server certificates made for this test run.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    auto openssl = [](std::vector<std::string> args) {
      args.insert(args.begin(), "openssl");
      auto r = run_process(args);
      ASSERT_EQ(r.status, 0) << r.err;
    };
    const auto at = [](const char* name) { return (*folder_ / name).string(); };
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-days", "2", "-subj", "/CN=Test Root", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign", "-keyout", at("ca.key"), "-out",
             at("ca.pem")});
    for (auto [name, san] :
         {std::pair("right", "IP:127.0.0.1"), std::pair("wrong", "DNS:somewhere.else.example")}) {
      const std::string base = name;
      testing::write_file(*folder_ / (base + ".ext"), std::string("subjectAltName=") + san);
      openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
               "/CN=" + base, "-keyout", at((base + ".key").c_str()), "-out",
               at((base + ".csr").c_str())});
      openssl({"x509", "-req", "-in", at((base + ".csr").c_str()), "-CA", at("ca.pem"), "-CAkey",
               at("ca.key"), "-CAcreateserial", "-days", "2", "-extfile",
               at((base + ".ext").c_str()), "-out", at((base + ".pem").c_str())});
    }
  }
  static void TearDownTestSuite() { delete folder_; }

  // Starts the echo server with one of the certificates; returns its wss address.
  std::string start_server(const std::string& name) {
    server_.emplace(std::vector<std::string>{
        "node", testing::source_dir() + "/tests/signalling/tls_echo_server.cjs",
        (*folder_ / (name + ".pem")).string(), (*folder_ / (name + ".key")).string(),
        testing::source_dir() + "/web"});
    auto line = server_->wait_for_stdout("listening on ", 20s);
    if (!line) {
      ADD_FAILURE() << "echo server did not start: " << server_->stderr_text();
      return "wss://127.0.0.1:1";
    }
    return "wss://127.0.0.1:" + line->substr(std::string("listening on ").size());
  }

  std::string test_root() const { return testing::read_file(*folder_ / "ca.pem"); }

  static TempFolder* folder_;
  std::optional<ChildProcess> server_;
};
TempFolder* TlsTest::folder_ = nullptr;

TEST_F(TlsTest, TalksToAServerWhoseCertificateChainsToATrustedRoot) {
  const auto url = start_server("right") + "/ws/host?x=1";
  const std::optional<std::string> root = test_root();
  run_to_end([&]() -> asio::awaitable<void> {
    auto socket = co_await connect_websocket(url, kLimit, root);
    CO_ASSERT_TRUE(socket) << socket.error().message();
    auto greeting = co_await (*socket)->read();
    CO_ASSERT_TRUE(greeting) << greeting.error().message();
    EXPECT_EQ(greeting->kind, Incoming::Kind::Text);
    EXPECT_EQ(greeting->data, R"({"path":"/ws/host?x=1"})");
    for (std::string text : {std::string("first"), std::string(100000, 'x')}) {
      auto sent = co_await (*socket)->send_text(text);
      CO_ASSERT_TRUE(sent) << sent.error().message();
      auto echo = co_await (*socket)->read();
      CO_ASSERT_TRUE(echo) << echo.error().message();
      EXPECT_EQ(echo->data, text);
    }
    // A message over the limit fails the read instead of being buffered.
    auto sent = co_await (*socket)->send_text(std::string(kLimit.max_message_bytes + 1, 'x'));
    CO_ASSERT_TRUE(sent) << sent.error().message();
    // (Beast answers with a closing handshake, so the error the read reports varies.)
    auto too_long = co_await (*socket)->read();
    EXPECT_FALSE(too_long) << too_long->data.size();
    (*socket)->close_now();
  }());
}

// A server that stops answering (here: stopped with SIGSTOP) fails the read once the idle
// limit has passed, instead of leaving the host believing it is connected.
TEST_F(TlsTest, ASilentServerFailsTheRead) {
  const auto url = start_server("right");
  const std::optional<std::string> root = test_root();
  run_to_end([&]() -> asio::awaitable<void> {
    auto socket = co_await connect_websocket(url, {200000, 600ms}, root);
    CO_ASSERT_TRUE(socket) << socket.error().message();
    auto greeting = co_await (*socket)->read();
    CO_ASSERT_TRUE(greeting) << greeting.error().message();
    server_->send_signal(SIGSTOP);
    auto silent = co_await (*socket)->read();
    server_->send_signal(SIGCONT);
    CO_ASSERT_FALSE(silent);
    EXPECT_NE(silent.error().message().find("timeout"), std::string::npos)
        << silent.error().message();
    (*socket)->close_now();
  }());
}

TEST_F(TlsTest, RefusesCertificatesThatAreNotTrustedOrNameAnotherHost) {
  const auto right = start_server("right");
  const auto untrusted = right;  // a root that only this test knows of, so not built in
  run_to_end([&]() -> asio::awaitable<void> {
    auto socket = co_await connect_websocket(untrusted, kLimit);
    CO_ASSERT_FALSE(socket);
    EXPECT_NE(socket.error().message().find("TLS handshake: certificate verify failed"),
              std::string::npos)
        << socket.error().message();
  }());

  const auto wrong_name = start_server("wrong");
  const std::optional<std::string> root = test_root();
  run_to_end([&]() -> asio::awaitable<void> {
    auto socket = co_await connect_websocket(wrong_name, kLimit, root);
    CO_ASSERT_FALSE(socket);
    EXPECT_NE(socket.error().message().find("TLS handshake: certificate verify failed"),
              std::string::npos)
        << socket.error().message();
  }());
}

// The extra roots' file (VANTAGLIDE_EXTRA_CA_CERTS) adds its roots to the built-in ones; a file
// that cannot be read or holds no certificate is an error, so a typo never quietly trusts less
// than meant.
TEST_F(TlsTest, ExtraRootsComeFromTheFileTheVariableNames) {
  const auto at = [](const char* name) { return (*folder_ / name).string(); };
  testing::write_file(*folder_ / "not-pem.txt", "hello");
  const std::string built_in(ca_bundle_pem());
  struct Case {
    std::string file;
    bool adds_test_root;
    std::string error;  // empty: no error
  };
  const Case cases[] = {
      {"", false, ""},
      {at("ca.pem"), true, ""},
      {at("missing.pem"), false, "VANTAGLIDE_EXTRA_CA_CERTS " + at("missing.pem")},
      {at("not-pem.txt"), false,
       "VANTAGLIDE_EXTRA_CA_CERTS " + at("not-pem.txt") + ": no PEM certificate in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto roots = default_roots_pem(c.file);
    if (!c.error.empty()) {
      ASSERT_FALSE(roots);
      EXPECT_EQ(roots.error().message().rfind(c.error, 0), 0u) << roots.error().message();
      continue;
    }
    ASSERT_TRUE(roots) << roots.error().message();
    EXPECT_EQ(roots->rfind(built_in, 0), 0u);
    EXPECT_EQ(roots->find(test_root()) != std::string::npos, c.adds_test_root);
  }
}

}  // namespace
}  // namespace vantaglide::signalling
