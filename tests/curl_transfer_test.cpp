// A server that vanishes under a transfer: one that never completes a
// connection and one whose packets are lost mid-stream end the transfer with
// an error once the connection's liveness settings run out, instead of
// leaving it waiting forever. The settings are shortened here; the tool runs
// with the standard client's 30 seconds.
#include "transport/curl_transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vrk::k8s {
namespace {

using Clock = std::chrono::steady_clock;

const ConnectionLiveness shortLiveness{std::chrono::milliseconds(300), std::chrono::seconds(1),
                                       std::chrono::seconds(1), 1};

// A listening socket on 127.0.0.1; closed with the object.
class Listener {
 public:
  explicit Listener(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "listen: " << std::strerror(errno);
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // A client connection to this listener, connected or still connecting.
  int connectNonBlocking() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A server that never accepts, with its queue of pending connections full,
// drops the handshake of every further client: the connection attempt
// itself must be given up.
TEST(ConnectionLivenessTest, AServerThatNeverCompletesTheConnectionIsGivenUp) {
  Listener listener(0);
  std::vector<int> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(listener.connectNonBlocking());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the kernel fill the queue

  TransferOptions options;
  options.url = listener.url("/api");
  options.liveness = shortLiveness;
  const auto handle = newCurlHandle();
  const auto started = Clock::now();
  auto answer = performTransfer(handle.get(), options);
  const auto took = Clock::now() - started;
  for (const int fd : queued) ::close(fd);

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "Get \"" + options.url + "\": dial tcp " + listener.address() + ": i/o timeout");
  EXPECT_EQ(answer.error().kind(), Error::Kind::transport);
  EXPECT_LT(took, std::chrono::seconds(10));
}

// Brings the loopback interface of this network namespace up or down; down,
// every packet between the client and the server is lost.
bool setLoopbackUp(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (done) {
    request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
    done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return done;
}

constexpr const char* inOwnNetwork = "VRK_TEST_IN_OWN_NETWORK";

// Runs this one test again in a new user and network namespace, where it may
// take the loopback interface down without touching the machine's; bounded
// by the timeout command.
int rerunInOwnNetwork() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {"timeout",         "120",   "unshare", "--user",
                                   "--map-root-user", "--net", self,      filter};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {std::string(inOwnNetwork) + "=1"};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "timeout", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads a request, answers with the head of a chunked body and one chunk, as
// a followed log does, and then says nothing more.
void answerOnceThenFallSilent(int listener, int& connection) {
  connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(connection, buffer, sizeof buffer);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst\n\r\n";
  if (::write(connection, head.data(), head.size()) < 0) return;
  while (::read(connection, buffer, sizeof buffer) > 0) {
  }
}

TEST(ConnectionLivenessTest, AServerWhosePacketsAreLostEndsAFollowedStream) {
  if (!std::getenv(inOwnNetwork)) {
    EXPECT_EQ(rerunInOwnNetwork(), 0) << "the test failed in its own network namespace (output above)";
    return;
  }
  ASSERT_TRUE(setLoopbackUp(true)) << std::strerror(errno);
  Listener listener(4);
  int connection = -1;
  std::thread server(answerOnceThenFallSilent, listener.fd(), std::ref(connection));

  TransferOptions options;
  options.url = listener.url("/api/v1/namespaces/ns/pods/p/log?follow=true");
  options.liveness = shortLiveness;
  std::string received;
  const auto handle = newCurlHandle();
  const auto started = Clock::now();
  auto answer = performTransfer(handle.get(), options, [&](std::string_view piece) {
    received += piece;
    return setLoopbackUp(false);  // from here on every packet is lost
  });
  const auto took = Clock::now() - started;
  ::shutdown(connection, SHUT_RDWR);
  server.join();
  ::close(connection);

  EXPECT_EQ(received, "first\n");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->brokenBody, "read: connection timed out");
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace vrk::k8s
