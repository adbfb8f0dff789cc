// The built agent against the reference signalling server, with a scripted car: sign-in,
// pairing, the allow-list, and signing in again after the server restarts.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support/process.h"
#include "support/temp_folder.h"

namespace vantaglide::testing {
namespace {

using namespace std::chrono_literals;

// Generous: these only stop a broken run from hanging, they measure nothing.
constexpr auto kLimit = 30s;

std::string web(const std::string& file) { return source_dir() + "/web/" + file; }

// The reference server as a child process on 127.0.0.1.
class Server {
 public:
  Server(const std::filesystem::path& data_file, int port = 0,
         const std::vector<std::string>& options = {})
      : process_(command(data_file, port, options)) {
    auto line = process_.wait_for_stdout("listening on http://127.0.0.1:", kLimit);
    if (!line) throw std::runtime_error("server did not start: " + process_.stderr_text());
    port_ = std::stoi(line->substr(line->rfind(':') + 1));
  }
  ~Server() { stop(); }

  void stop() {
    process_.send_signal(SIGTERM);
    process_.wait(kLimit);
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static std::vector<std::string> command(const std::filesystem::path& data_file, int port,
                                          const std::vector<std::string>& options) {
    std::vector<std::string> args = {"node",   web("server.js"),     "--host", "127.0.0.1",
                                     "--port", std::to_string(port), "--data", data_file.string()};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  ChildProcess process_;
  int port_ = 0;
};

struct Car {
  std::string id, token;
};

class SignallingProgramTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> start_host(std::vector<std::string> args, const Server& server) {
    args.insert(args.begin(), host_binary());
    return std::make_unique<ChildProcess>(
        args, Environment{{"VANTAGLIDE_DATA", (folder_ / "host").string()},
                          {"VANTAGLIDE_URL", server.url()},
                          {"VANTAGLIDE_LOG", "vantaglide_host=debug"}});
  }

  // Waits until the host's output holds `needle` `count` times.
  static bool wait_for_count(ChildProcess& host, std::string_view needle, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      auto text = host.stdout_text();
      std::size_t found = 0;
      for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++found;
      }
      if (found >= count) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  static std::string pairing_code(ChildProcess& host) {
    auto line = host.wait_for_stdout("Pairing code (valid 5 min): ", kLimit);
    if (!line) return {};
    std::smatch m;
    static const std::regex form("^Pairing code \\(valid 5 min\\): (\\d{6})$");
    return std::regex_match(*line, m, form) ? m[1].str() : "bad line: " + *line;
  }

  static Car pair_car(const Server& server, const std::string& code) {
    auto r = run_process({"node", web("tools/car.js"), "--url", server.url(), "--pair", code});
    EXPECT_EQ(r.status, 0) << r.err;
    auto reply = nlohmann::json::parse(r.out, nullptr, false);
    if (!reply.is_object()) return {};
    return {reply.value("car_id", ""), reply.value("car_token", "")};
  }

  static ProcessResult send_signal(const Server& server, const Car& car, const std::string& json) {
    // "--token=": a token may begin with "-", which a separate argument would read as an option.
    return run_process({"node", web("tools/car.js"), "--url", server.url(), "--token=" + car.token,
                        "--signal", json, "--wait-ms", "200"});
  }

  std::string cars_txt() const {
    auto path = folder_ / "host" / "cars.txt";
    return std::filesystem::exists(path) ? read_file(path) : "<none>";
  }

  // Waits until cars.txt holds `content`.
  bool wait_for_cars(const std::string& content) const {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (cars_txt() != content) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  TempFolder folder_;
};

TEST_F(SignallingProgramTest, PairsACarWithThePrintedCode) {
  for (bool with_input : {false, true}) {
    TempFolder fresh;
    std::filesystem::remove_all(folder_ / "host");
    Server server(fresh / "pairings.json");
    std::vector<std::string> args = {"--pair"};
    if (with_input) args.push_back("--with-input");
    auto host = start_host(args, server);

    ASSERT_TRUE(host->wait_for_stdout("host id: ", kLimit)) << host->stderr_text();
    ASSERT_TRUE(
        host->wait_for_stdout("INFO vantaglide_host::signalling: signed in to server", kLimit))
        << host->stdout_text();
    auto code = pairing_code(*host);
    ASSERT_EQ(code.size(), 6u) << code << "\n" << host->stdout_text();

    auto car = pair_car(server, code);
    ASSERT_FALSE(car.id.empty());
    EXPECT_TRUE(host->wait_for_stdout("car paired car=" + car.id.substr(0, 8), kLimit));
    EXPECT_TRUE(wait_for_cars(car.id + (with_input ? " input\n" : "\n")))
        << "with_input=" << with_input << ": " << cars_txt();

    // Secrets stay out of the log, even at DEBUG.
    const auto out = host->stdout_text();
    EXPECT_EQ(out.find(car.token), std::string::npos);
    EXPECT_EQ(out.find("nonce"), std::string::npos);
    EXPECT_EQ(out.find("signature"), std::string::npos);
  }
}

TEST_F(SignallingProgramTest, OnlyListedCarsReachTheSessions) {
  // The car session logs every viewport it is given.
  const std::string reached = " INFO vantaglide_host::rtc_sender: car viewport mode=";
  const std::string viewport = R"({"kind":"viewport","w":1280,"h":720,"fps":30})";
  const auto data = folder_ / "pairings.json";
  auto server = std::make_unique<Server>(data);
  Car car;
  {
    auto host = start_host({"--pair"}, *server);
    auto code = pairing_code(*host);
    ASSERT_EQ(code.size(), 6u) << host->stdout_text();
    car = pair_car(*server, code);
    ASSERT_TRUE(wait_for_cars(car.id + "\n")) << cars_txt();

    auto r = send_signal(*server, car, viewport);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(host->wait_for_stdout(reached, kLimit)) << host->stdout_text();
    EXPECT_EQ(host->stdout_text().find("ignoring signal"), std::string::npos);
  }

  // The server still knows the car, and counts it as taken by the host (as once the host has
  // answered an offer of the car's), but this host's list no longer holds it.
  server.reset();
  auto pairings = read_file(data);
  const std::string untaken = R"("taken_by_host": false)";
  ASSERT_NE(pairings.find(untaken), std::string::npos) << pairings;
  write_file(data,
             pairings.replace(pairings.find(untaken), untaken.size(), R"("taken_by_host": true)"));
  server = std::make_unique<Server>(data);
  write_file(folder_ / "host" / "cars.txt", "");
  auto host = start_host({"--no-tray"}, *server);
  ASSERT_TRUE(host->wait_for_stdout("signed in to server", kLimit)) << host->stdout_text();
  auto r = send_signal(*server, car, viewport);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(host->wait_for_stdout(
      " WARN vantaglide_host::agent: ignoring signal from car not in allow-list", kLimit))
      << host->stdout_text();
  EXPECT_EQ(host->stdout_text().find(reached), std::string::npos);
}

// An agent killed after the server said "paired" but before it saved cars.txt once shut the
// car out for good: the server re-announces the pairing until the host has taken it.
TEST_F(SignallingProgramTest, APairingLostToAKillComesBackAtTheNextSignIn) {
  Server server(folder_ / "pairings.json");
  Car car;
  {
    auto host = start_host({"--pair"}, server);
    auto code = pairing_code(*host);
    ASSERT_EQ(code.size(), 6u) << host->stdout_text();
    car = pair_car(server, code);
    ASSERT_TRUE(host->wait_for_stdout("car paired car=" + car.id.substr(0, 8), kLimit));
    host->send_signal(SIGKILL);
    host->wait(kLimit);
  }
  write_file(folder_ / "host" / "cars.txt", "");  // as left by a kill just before the save

  auto host = start_host({"--no-tray"}, server);
  EXPECT_TRUE(host->wait_for_stdout("car paired car=" + car.id.substr(0, 8), kLimit))
      << host->stdout_text();
  EXPECT_TRUE(wait_for_cars(car.id + "\n")) << cars_txt();
  auto r = send_signal(server, car, R"({"kind":"viewport","w":1280,"h":720,"fps":30})");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      host->wait_for_stdout(" INFO vantaglide_host::rtc_sender: car viewport mode=", kLimit))
      << host->stdout_text();
  EXPECT_EQ(host->stdout_text().find("ignoring signal"), std::string::npos);
}

TEST_F(SignallingProgramTest, SignsInAgainAfterTheServerRestarts) {
  const auto data = folder_ / "pairings.json";
  auto server = std::make_unique<Server>(data);
  const int port = server->port();
  auto host = start_host({"--no-tray"}, *server);
  ASSERT_TRUE(wait_for_count(*host, "signed in to server", 1)) << host->stdout_text();

  server.reset();
  // Attempts against the stopped server fail and are retried.
  ASSERT_TRUE(host->wait_for_stdout(" WARN vantaglide_host::signalling: ", kLimit))
      << host->stdout_text();
  server = std::make_unique<Server>(data, port);
  EXPECT_TRUE(wait_for_count(*host, "signed in to server", 2)) << host->stdout_text();
  // The clean close reset the delay to 1 s; the failed attempt after it doubled it. Each wait
  // is spread by up to a fifth either way.
  std::vector<double> waits;
  const auto out = host->stdout_text();
  static const std::regex again("connecting again in ([0-9.]+) s");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), again); it != std::sregex_iterator();
       ++it) {
    waits.push_back(std::stod((*it)[1].str()));
  }
  ASSERT_GE(waits.size(), 2u) << out;
  EXPECT_GE(waits[0], 0.8);
  EXPECT_LE(waits[0], 1.2);
  EXPECT_GE(waits[1], 1.6);
  EXPECT_LE(waits[1], 2.4);

  host->send_signal(SIGTERM);
  EXPECT_EQ(host->wait(kLimit), 0);
}

// A paired car that waits for its PC offers the moment the agent signs in. Stopped at any
// moment of its first seconds (before, during or after the answer), the agent ends with
// status 0: every coroutine the stop cancels ends quietly.
TEST_F(SignallingProgramTest, StoppedEarlyWithACarWaitingItEndsWithStatusZero) {
  // No STUN server: the agent asks no one outside for its address and answers at once.
  write_file(folder_ / "ice.json", "[]");
  Server server(folder_ / "pairings.json", 0, {"--ice-servers", (folder_ / "ice.json").string()});
  Car car;
  {
    auto host = start_host({"--pair"}, server);
    auto code = pairing_code(*host);
    ASSERT_EQ(code.size(), 6u) << host->stdout_text();
    car = pair_car(server, code);
    ASSERT_TRUE(wait_for_cars(car.id + "\n")) << cars_txt();
    host->send_signal(SIGTERM);
    ASSERT_EQ(host->wait(kLimit), 0);
  }
  // An offer as Chromium makes it, cut to one H.264 format; SDP lines end in CRLF.
  auto sdp = std::regex_replace(read_file(source_dir() + "/tests/signalling/car_offer.sdp"),
                                std::regex("\n"), "\r\n");
  const nlohmann::json offer = {{"kind", "offer"}, {"sdp", sdp}};
  ChildProcess waiting_car({"node", web("tools/car.js"), "--url", server.url(),
                            "--token=" + car.token, "--resend-on-host-online", "--signal",
                            R"({"kind":"viewport","w":1280,"h":720,"fps":30})", "--signal",
                            offer.dump(), "--wait-ms", "600000"});
  ASSERT_TRUE(waiting_car.wait_for_stdout(R"("type":"ready")", kLimit))
      << waiting_car.stderr_text();

  constexpr int kStops = 12;
  constexpr auto kSpread = 1500ms;  // from the first line the agent prints
  int answered = 0;
  for (int i = 0; i < kStops; ++i) {
    auto host = start_host({"--no-tray"}, server);
    ASSERT_TRUE(host->wait_for_stdout("host id: ", kLimit)) << host->stderr_text();
    std::this_thread::sleep_for(kSpread * i / (kStops - 1));
    host->send_signal(i % 2 == 0 ? SIGTERM : SIGINT);
    EXPECT_EQ(host->wait(kLimit), 0)
        << "stopped " << (kSpread * i / (kStops - 1)).count() << " ms after start-up\n"
        << host->stdout_text() << host->stderr_text();
    if (host->stdout_text().find("streaming cars count=1") != std::string::npos) ++answered;
  }
  // The moments spread over the answer: some stops came before it, some after.
  EXPECT_GT(answered, 0);
  EXPECT_LT(answered, kStops);
}

}  // namespace
}  // namespace vantaglide::testing
