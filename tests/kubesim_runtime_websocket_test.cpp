// The exec endpoint spoken to directly over WebSocket, for what kubectl does
// not let a test steer: pings, the v4 protocol, fragmented messages, refused
// offers, and a client that vanishes.
#include <gtest/gtest.h>
#include <signal.h>

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fstream>
#include <map>
#include <thread>

#include "support/eventually.h"
#include "support/kubesim_process.h"
#include "support/kubesim_runtime_support.h"
#include "support/kubesim_suite.h"

namespace vrk::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;

// A WebSocket client of the exec endpoint with the admin's token.
class ExecClient {
 public:
  // Connects in layers, TCP, then TLS, then the WebSocket upgrade. Failures of the first two
  // throw, while a failed upgrade is kept in handshakeError_, so a test must check that before it
  // sends or reads.
  ExecClient(const KubesimProcess& sim, const std::string& query, const std::string& protocols)
      : tls_(net::ssl::context::tls_client), ws_(io_, tls_) {
    tls_.load_verify_file(sim.caFile().string());
    // The stream was built from tls_ in the initializer list and took its verify mode then, so the
    // mode has to be set on the stream itself. The CA file can still go into the context, whose
    // certificate store the stream shares.
    ws_.next_layer().set_verify_mode(net::ssl::verify_peer);
    const std::string server = sim.server();
    // The port is whatever follows the last colon, so an address ending in ":6443" gives "6443".
    const auto colon = server.rfind(':');
    net::ip::tcp::resolver resolver(io_);
    beast::get_lowest_layer(ws_).connect(resolver.resolve("127.0.0.1", server.substr(colon + 1)));
    ws_.next_layer().handshake(net::ssl::stream_base::client);
    // Beast calls this while it builds the upgrade request, inside the handshake below. It
    // captures the constructor's parameters by reference, so it must not be used after the
    // constructor returns.
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
      request.set(beast::http::field::authorization, "Bearer " + sim.token());
      request.set(beast::http::field::sec_websocket_protocol, protocols);
    }));
    // Beast handles control frames only while a read is in progress, so pongs_ can grow only
    // during next().
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs_;
    });
    ws_.handshake(response_, "127.0.0.1", "/api/v1/namespaces/team-a/pods/transfer/exec?" + query,
                  handshakeError_);
    // Messages start with a raw channel byte and may hold arbitrary data; channel 255, for one, is
    // not valid UTF-8, which a text message would require.
    ws_.binary(true);
  }

  const websocket::response_type& response() const { return response_; }
  const beast::error_code& handshakeError() const { return handshakeError_; }
  int pongs() const { return pongs_; }

  void send(unsigned char channel, const std::string& data) { ws_.write(net::buffer(frame(channel, data))); }
  // The channel byte belongs to the message, not to each fragment, so only the first part gets it.
  // Three parts are written with the final flag false, false, true. An empty list sends nothing.
  void sendFragments(unsigned char channel, const std::vector<std::string>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string payload = i == 0 ? frame(channel, parts[i]) : parts[i];
      ws_.write_some(i + 1 == parts.size(), net::buffer(payload));
    }
  }
  void ping() { ws_.ping({}); }

  // One message: its channel and data; nullopt once the server closed, or
  // with a failure when nothing came within the poll's bound.
  std::optional<std::pair<int, std::string>> next() {
    // The pending read refers to buffer, error and done on this stack frame, so no path may return
    // before its handler has run.
    beast::flat_buffer buffer;
    beast::error_code error;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code failed, std::size_t) {
      error = failed;
      done = true;
    });
    // Once a run has finished its work the context counts as stopped, and without a restart the
    // next run_for would return at once.
    io_.restart();
    io_.run_for(kPatience);
    if (!done) {
      ADD_FAILURE() << "no message and no close within " << kPatience.count() << " ms";
      // Closing the socket cancels the read, and the second run then delivers its handler while
      // the locals still exist.
      vanish();
      io_.restart();
      io_.run();  // lets the cancelled read end
      return std::nullopt;
    }
    // A proper close and a broken connection both end up here; closeCode() helps to tell them
    // apart.
    if (error) return std::nullopt;
    const std::string message = beast::buffers_to_string(buffer.data());
    // Without this case substr(1) would throw on an empty message. The channel -1 cannot clash
    // with a real one, which lies in 0 to 255.
    if (message.empty()) return std::pair{-1, std::string()};
    return std::pair{static_cast<unsigned char>(message[0]), message.substr(1)};
  }

  // Every message until the close, data joined per channel.
  std::map<int, std::string> readAll() {
    // Output may be split over several messages, so tests compare the joined text. A channel that
    // got no message has no entry, and at() on it throws.
    std::map<int, std::string> channels;
    while (auto message = next()) channels[message->first] += message->second;
    return channels;
  }
  // Meaningful only after next() or readAll() has seen the server's close frame, as Beast stores
  // the reason when that arrives.
  int closeCode() const { return ws_.reason().code; }

  // Drops the connection without a close frame.
  void vanish() { beast::get_lowest_layer(ws_).socket().close(); }

 private:
  static std::string frame(unsigned char channel, const std::string& data) {
    return std::string(1, static_cast<char>(channel)) + data;
  }

  // Declared ahead of ws_ because ws_ is built from io_ and tls_, and members are destroyed in
  // reverse order.
  net::io_context io_;
  net::ssl::context tls_;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
  websocket::response_type response_;
  beast::error_code handshakeError_;
  int pongs_ = 0;
};

// The answer to an upgrade request, read as plain HTTP: Beast's WebSocket
// handshake keeps the body of a refusal to itself.
beast::http::response<beast::http::string_body> upgradeAnswer(const KubesimProcess& sim,
                                                              const std::string& query,
                                                              const std::string& protocols) {
  net::io_context io;
  net::ssl::context tls(net::ssl::context::tls_client);
  tls.load_verify_file(sim.caFile().string());
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  stream.set_verify_mode(net::ssl::verify_peer);
  const std::string server = sim.server();
  net::ip::tcp::resolver resolver(io);
  beast::get_lowest_layer(stream).connect(
      resolver.resolve("127.0.0.1", server.substr(server.rfind(':') + 1)));
  stream.handshake(net::ssl::stream_base::client);
  beast::http::request<beast::http::empty_body> request{
      beast::http::verb::get, "/api/v1/namespaces/team-a/pods/transfer/exec?" + query, 11};
  request.set(beast::http::field::host, "127.0.0.1");
  request.set(beast::http::field::authorization, "Bearer " + sim.token());
  // ExecClient leaves these handshake headers to Beast; here the request is written by hand, so
  // each has to be set.
  request.set(beast::http::field::connection, "Upgrade");
  request.set(beast::http::field::upgrade, "websocket");
  request.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  request.set(beast::http::field::sec_websocket_version, "13");
  request.set(beast::http::field::sec_websocket_protocol, protocols);
  beast::http::write(stream, request);
  beast::flat_buffer buffer;
  // An accepted upgrade would come back as status 101, which the caller's check for 400 reports.
  beast::http::response<beast::http::string_body> response;
  beast::http::read(stream, buffer, response);
  return response;
}

// One simulator and one running pod, transfer, serve all tests of the suite, so files left in the
// claim by one test are visible to the next.
class ExecOverWebSocket : public KubesimSuite<writeRuntimeScenario> {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base's version, so it has to call it; sim_ is used right after.
    KubesimSuite::SetUpTestSuite();
    createPod(*sim_, transferPod("team-a", "transfer", {"data-0"}, false));
    waitForPhase(*sim_, "team-a", "transfer", "Running");
  }
  // The directory behind the claim as the test process sees it. Commands in the pod reach the same
  // files under mnt/projects-pvc/team-a/data-0.
  static fs::path claim() { return sim_->volume("team-a", "data-0"); }
};

const std::string success = R"({"metadata":{},"status":"Success"})";

TEST_F(ExecOverWebSocket, PingIsAnsweredWhileTheCommandRuns) {
  ExecClient client(*sim_, "command=cat&container=main&stdin=true&stdout=true&stderr=true",
                    "v5.channel.k8s.io");
  ASSERT_FALSE(client.handshakeError()) << client.handshakeError().message();
  EXPECT_EQ(client.response()[beast::http::field::sec_websocket_protocol], "v5.channel.k8s.io");
  // The ping goes out before the data, and cat echoes only what it receives. By the time next()
  // returns the echo, it must have passed the pong on the way, so the count is already 1.
  client.ping();
  client.send(0, "hello");
  const auto first = client.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(client.pongs(), 1) << "no pong came before the command's output";
  EXPECT_EQ(*first, (std::pair<int, std::string>{1, "hello"}));
  // Channel 255 closes the channel named by its data byte, here 0 for stdin. cat then reaches end
  // of input and exits, which lets the status arrive on channel 3 and the server close.
  client.send(255, std::string(1, '\0'));  // stdin is over
  const auto rest = client.readAll();
  EXPECT_EQ(rest.at(3), success);
  EXPECT_EQ(client.closeCode(), 1000);
}

TEST_F(ExecOverWebSocket, FragmentedStdinMessageReachesTheProcessWhole) {
  ExecClient client(*sim_, "command=cat&stdin=true&stdout=true", "v5.channel.k8s.io");
  ASSERT_FALSE(client.handshakeError());
  client.sendFragments(0, {"first ", "second ", "third"});
  client.send(255, std::string(1, '\0'));
  const auto channels = client.readAll();
  // If a later fragment were taken for a message of its own, its first letter would be read as a
  // channel and the text would not match.
  EXPECT_EQ(channels.at(1), "first second third");
  EXPECT_EQ(channels.at(3), success);
}

TEST_F(ExecOverWebSocket, V4ClientsAreServedTheSameChannels) {
  // The query decodes to sh -c "echo out; echo err >&2; exit 4", which gives output on channels 1
  // and 2 and a failure status on 3.
  ExecClient client(
      *sim_, "command=sh&command=-c&command=echo+out%3B+echo+err+%3E%262%3B+exit+4&stdout=true&stderr=true",
      "v4.channel.k8s.io");
  ASSERT_FALSE(client.handshakeError());
  EXPECT_EQ(client.response()[beast::http::field::sec_websocket_protocol], "v4.channel.k8s.io");
  const auto channels = client.readAll();
  EXPECT_EQ(channels.at(1), "out\n");
  EXPECT_EQ(channels.at(2), "err\n");
  const auto status = nlohmann::json::parse(channels.at(3));
  EXPECT_EQ(status["reason"], "NonZeroExitCode");
  EXPECT_EQ(status["details"]["causes"][0]["message"], "4");
  EXPECT_EQ(client.closeCode(), 1000);
}

TEST_F(ExecOverWebSocket, RefusedOffersAnswerBeforeTheCommandRuns) {
  struct Case {
    std::string label;
    std::string query;
    std::string protocols;
    std::string message;
  };
  // If the command ran despite a refusal, it would create the file ran in the claim, which the
  // check after the loop looks for.
  const std::string touch = "command=touch&command=mnt%2Fprojects-pvc%2Fteam-a%2Fdata-0%2Fran&stdout=true";
  const std::vector<Case> cases = {
      {"no channel protocol served", touch, "channel.k8s.io, v3.channel.k8s.io",
       "none of the offered WebSocket subprotocols is supported; kubesim serves v5.channel.k8s.io and "
       "v4.channel.k8s.io"},
      {"unknown container", touch + "&container=sidecar", "v5.channel.k8s.io",
       "container sidecar is not valid for pod transfer"},
      {"no stream", "command=touch&command=mnt%2Fprojects-pvc%2Fteam-a%2Fdata-0%2Fran", "v5.channel.k8s.io",
       "you must specify at least 1 of stdin, stdout, stderr"},
  };
  for (const auto& c : cases) {
    const auto answer = upgradeAnswer(*sim_, c.query, c.protocols);
    EXPECT_EQ(answer.result_int(), 400) << c.label;
    // With exceptions off, a body that is not JSON gives a discarded value, so the next check can
    // print it instead of the test ending in a throw.
    const auto status = nlohmann::json::parse(answer.body(), nullptr, false);
    ASSERT_TRUE(status.is_object()) << c.label << ": " << answer.body();
    EXPECT_EQ(status.value("message", ""), c.message) << c.label;
    EXPECT_EQ(status.value("reason", ""), "BadRequest") << c.label;
  }
  EXPECT_FALSE(fs::exists(claim() / "ran"));
}

TEST_F(ExecOverWebSocket, ClientThatVanishesLeavesNoProcessBehind) {
  // The shell writes its own process id to the file pid, prints started and then uses exec, so
  // sleep takes over that same id. Without exec the recorded id would be the shell's, not that of
  // the sleeping command.
  ExecClient client(
      *sim_,
      "command=sh&command=-c&command=echo+%24%24+%3E+mnt%2Fprojects-pvc%2Fteam-a%2Fdata-0%2Fpid%3B"
      "+echo+started%3B+exec+sleep+1000&stdout=true",
      "v5.channel.k8s.io");
  ASSERT_FALSE(client.handshakeError());
  // The shell prints this after writing the file, so the id can be read without polling.
  ASSERT_EQ(client.next(), (std::pair<int, std::string>{1, "started\n"}));
  std::ifstream pidFile(claim() / "pid");
  pid_t pid = 0;
  pidFile >> pid;
  ASSERT_GT(pid, 0);
  client.vanish();
  // The session notices the closed socket and kills the command.
  EXPECT_TRUE(eventually("the command ends with its session", [&] { return ::kill(pid, 0) != 0; }));
}

}  // namespace
}  // namespace vrk::test
