#include "kubesim/runtime/exec_session.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "kubesim/runtime/api_status.h"
#include "kubesim/runtime/exec_request.h"
#include "kubesim/runtime/log_stream.h"
#include "kubesim/runtime/stream_pace.h"
#include "kubesim/runtime/tar_boundary.h"
#include "kubesim/runtime/websocket_frame.h"
#include "util/errno_text.h"

namespace kubesim {

namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

enum Channel : unsigned char {
  stdinChannel = 0,
  stdoutChannel = 1,
  stderrChannel = 2,
  errorChannel = 3,
  resizeChannel = 4,
  closeChannel = 255,
};

constexpr std::size_t maxFramePayload = 16 * 1024 * 1024;
// Stdin received and not yet taken by the process; past this the client's
// frames wait in the socket.
constexpr std::size_t stdinHighWater = 4 * 1024 * 1024;
// The same for a paced stdin: little is taken ahead of the pace, so the
// client is held back as on a slow network.
constexpr std::size_t pacedStdinHighWater = 64 * 1024;
constexpr std::size_t outputChunk = 256 * 1024;
constexpr int pipeSize = 1024 * 1024;
constexpr auto closeWait = std::chrono::seconds(5);
constexpr auto closeWaitMs = std::chrono::milliseconds(closeWait).count();
// Between the upgrade and the command's start, as a real API server spends
// it reaching the kubelet. kubectl (client-go of 1.30 to 1.32) drops output
// that arrives before it has set up its streams, which a command writing at
// once could otherwise hit.
constexpr auto startDelay = std::chrono::milliseconds(20);

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The ends of a pipe: the process gets child, the session keeps parent
// (non-blocking).
struct PipeEnds {
  Fd child;
  Fd parent;
};

enum class Direction { toProcess, fromProcess };

vrk::Result<PipeEnds> makePipe(Direction direction) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return vrk::fail("pipe: " + vrk::errnoText(errno));
  ::fcntl(fds[0], F_SETPIPE_SZ, pipeSize);
  PipeEnds ends;
  if (direction == Direction::toProcess) {
    ends.child.reset(fds[0]);
    ends.parent.reset(fds[1]);
  } else {
    ends.child.reset(fds[1]);
    ends.parent.reset(fds[0]);
  }
  ::fcntl(ends.parent.get(), F_SETFL, ::fcntl(ends.parent.get(), F_GETFL) | O_NONBLOCK);
  return ends;
}

std::string_view view(boost::beast::string_view text) {
  return {text.data(), text.size()};
}

std::string acceptKey(std::string_view key) {
  const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  EVP_Digest(input.data(), input.size(), digest, nullptr, EVP_sha1(), nullptr);
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return reinterpret_cast<char*>(encoded);
}

bool writeUpgrade(TlsStream& stream, const HttpRequest& request, ChannelProtocol protocol) {
  http::response<http::empty_body> response{http::status::switching_protocols, request.version()};
  response.set(http::field::upgrade, "websocket");
  response.set(http::field::connection, "Upgrade");
  response.set(http::field::sec_websocket_accept, acceptKey(view(request[http::field::sec_websocket_key])));
  response.set(http::field::sec_websocket_protocol, std::string(protocolName(protocol)));
  boost::beast::error_code error;
  http::write(stream, response, error);
  return !error;
}

// The upgraded connection: frames go out with blocking writes; bytes come in
// with non-blocking reads, so one thread can watch the socket and the
// process's pipes together.
class Connection {
 public:
  enum class Read { data, drained, closed };

  explicit Connection(TlsStream& stream)
      : stream_(stream), socket_(boost::beast::get_lowest_layer(stream).socket()) {}

  int fd() { return socket_.native_handle(); }

  bool send(ws::Opcode opcode, std::string_view head, std::string_view payload) {
    if (broken_) return false;
    // One contiguous buffer: Beast's TLS stream spins on a two-buffer array
    // whose first buffer has been written (it sees an empty first buffer).
    frame_ = ws::frameHeader(opcode, head.size() + payload.size());
    frame_.append(head);
    frame_.append(payload);
    boost::beast::error_code error;
    net::write(stream_, net::buffer(frame_), error);
    broken_ = static_cast<bool>(error);
    return !broken_;
  }

  // Reads what has arrived without waiting. drained means nothing is left
  // anywhere below (socket, TLS buffers), so waiting on the socket is safe.
  Read readSome(ws::FrameDecoder& decoder) {
    if (broken_) return Read::closed;
    boost::beast::error_code error;
    socket_.non_blocking(true, error);
    const std::size_t got = stream_.read_some(net::buffer(buffer_), error);
    boost::beast::error_code ignored;
    socket_.non_blocking(false, ignored);
    if (error == net::error::would_block) return Read::drained;
    if (error) {
      broken_ = true;
      return Read::closed;
    }
    decoder.feed(std::string_view(buffer_.data(), got));
    return Read::data;
  }

  void drop() {
    dropConnection(stream_);
    broken_ = true;
  }

 private:
  TlsStream& stream_;
  boost::asio::ip::tcp::socket& socket_;
  std::array<char, 64 * 1024> buffer_{};
  std::string frame_;
  bool broken_ = false;
};

// Relays one running process. The loop waits on the socket, the process's
// pipes and the process itself; it ends when the process exits (then its
// remaining output is sent) or the session cannot go on. A slow fault paces
// stdout and stdin, each on its own: a paced stream is left alone in the
// loop until its pace lets more through, and the wait becomes the poll's
// timeout.
class ExecSession {
 public:
  ExecSession(Connection& connection, ChannelProtocol protocol, const std::optional<Fault>& cut,
              const std::optional<Fault>& slow, const std::optional<Fault>& flip)
      : connection_(connection), protocol_(protocol), cut_(cut), slow_(slow), decoder_(maxFramePayload) {
    if (flip) flip_.emplace(flip->member);
  }

  void attach(Fd stdinFd, Fd stdoutFd, Fd stderrFd) {
    if (slow_) {
      const auto now = Clock::now();
      stdinPace_.emplace(slow_->bytesPerSecond, now);
      stdoutPace_.emplace(slow_->bytesPerSecond, now);
    }
    stdin_ = std::move(stdinFd);
    stdout_ = std::move(stdoutFd);
    stderr_ = std::move(stderrFd);
    flipOnStdin_ = static_cast<bool>(stdin_);
    if (cut_ && cut_->afterEntries) {
      boundary_.emplace(*cut_->afterEntries);
      cutOnStdin_ = static_cast<bool>(stdin_);
      if (cutOnStdin_ && boundary_->reached()) {
        stdinClosing_ = true;
        flushStdin();
      }
    }
  }

  // Whether a clean cut of stdin has been made: the process saw its input
  // end there and may have exited, while the client still sends the rest.
  bool stdinCut() const { return cutOnStdin_ && boundary_->reached(); }

  // Ends a session whose stdin was cut as if it were complete: the rest of
  // the client's input is taken and dropped until the client ends it (so
  // that nothing feeding kubectl fails to write), then the session closes
  // with 1000 and no status.
  void endWithoutStatus() {
    while (!over_ && !clientStdinEnded_) {
      bool mayHoldMore = false;
      if (!pumpSocket(mayHoldMore)) return;
      if (clientStdinEnded_ || mayHoldMore) continue;
      pollfd socket{connection_.fd(), POLLIN, 0};
      if (::poll(&socket, 1, static_cast<int>(closeWaitMs)) <= 0) break;
    }
    closeNormally();
  }

  // Returns true when the process ended on its own and the session can send
  // its final status.
  bool relay(ChildProcess& process) {
    bool socketMayHoldMore = true;
    while (!over_) {
      const auto now = Clock::now();
      const bool reading = pendingStdin() < stdinLimit();
      const bool stdinHeld = pendingStdin() > 0 && held(stdinPace_, now);
      const bool stdoutHeld = stdout_ && held(stdoutPace_, now);
      std::vector<pollfd> fds;
      fds.push_back({process.pidfd(), POLLIN, 0});
      fds.push_back({reading ? connection_.fd() : -1, POLLIN, 0});
      fds.push_back({pendingStdin() > 0 && !stdinHeld ? stdin_.get() : -1, POLLOUT, 0});
      fds.push_back({stdoutHeld ? -1 : stdout_.get(), POLLIN, 0});
      fds.push_back({stderr_.get(), POLLIN, 0});
      int timeout = -1;
      if (reading && socketMayHoldMore) {
        timeout = 0;
      } else if (stdinHeld || stdoutHeld) {
        timeout = paceTimeout(stdinHeld, stdoutHeld, now);
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return false;

      if (reading && (socketMayHoldMore || fds[1].revents != 0)) {
        socketMayHoldMore = false;
        if (!pumpSocket(socketMayHoldMore)) return false;
      }
      if (fds[2].revents != 0) flushStdin();
      if (fds[3].revents != 0) forward(stdout_, stdoutChannel);
      if (fds[4].revents != 0) forward(stderr_, stderrChannel);
      if (fds[0].revents != 0) return !over_;
    }
    return false;
  }

  // Sends what the process wrote before it exited; stops at the first pipe
  // that is empty, since an orphan may keep it open. A paced stdout goes on
  // at its pace.
  void drainOutput() {
    for (auto [fd, channel] : {std::pair{&stdout_, stdoutChannel}, {&stderr_, stderrChannel}}) {
      while (*fd && !over_) {
        if (channel == stdoutChannel && !awaitStdoutPace()) break;
        if (!forward(*fd, channel)) break;
      }
    }
  }

  void finish(const std::string& status) {
    if (over_) return;
    connection_.send(ws::Opcode::binary, std::string(1, static_cast<char>(errorChannel)), status);
    closeNormally();
  }

  bool over() const { return over_; }

 private:
  using Clock = StreamPace::Clock;

  std::size_t pendingStdin() const { return stdinBuffer_.size() - stdinOffset_; }
  std::size_t stdinLimit() const { return stdinPace_ ? pacedStdinHighWater : stdinHighWater; }

  // Whether a paced stream may not move at now.
  static bool held(std::optional<StreamPace>& pace, Clock::time_point now) {
    return pace && pace->allowance(now) == 0;
  }

  // How many bytes a stream may move now.
  static std::size_t allowance(std::optional<StreamPace>& pace) {
    return pace ? pace->allowance(Clock::now()) : std::numeric_limits<std::size_t>::max();
  }

  // The poll's timeout while paced streams are held: until the first of
  // them may move.
  int paceTimeout(bool stdinHeld, bool stdoutHeld, Clock::time_point now) {
    auto wait = std::chrono::milliseconds::max();
    if (stdinHeld) wait = std::min(wait, stdinPace_->wait(now));
    if (stdoutHeld) wait = std::min(wait, stdoutPace_->wait(now));
    return static_cast<int>(wait.count());
  }

  // Sleeps until stdout's pace lets some of it on; false when its pipe holds
  // nothing to wait for.
  bool awaitStdoutPace() {
    while (held(stdoutPace_, Clock::now())) {
      pollfd pipe{stdout_.get(), POLLIN, 0};
      if (::poll(&pipe, 1, 0) <= 0 || (pipe.revents & POLLIN) == 0) return false;
      ::poll(nullptr, 0, static_cast<int>(stdoutPace_->wait(Clock::now()).count()));
    }
    return true;
  }

  // Reads and handles the client's frames; false when the connection is gone
  // or the client closed it.
  bool pumpSocket(bool& mayHoldMore) {
    while (pendingStdin() < stdinLimit()) {
      switch (connection_.readSome(decoder_)) {
        case Connection::Read::drained:
          return true;
        case Connection::Read::closed:
          over_ = true;
          return false;
        case Connection::Read::data:
          if (!handleFrames()) return false;
          break;
      }
    }
    mayHoldMore = true;
    return true;
  }

  bool handleFrames() {
    while (!over_) {
      auto next = decoder_.next();
      if (!next) {
        connection_.send(ws::Opcode::close, {}, ws::closePayload(1002, next.error().message()));
        connection_.drop();
        over_ = true;
        return false;
      }
      if (!*next) return true;
      handleFrame(**next);
    }
    return false;
  }

  void handleFrame(const ws::Frame& frame) {
    switch (frame.opcode) {
      case ws::Opcode::ping:
        connection_.send(ws::Opcode::pong, {}, frame.payload);
        return;
      case ws::Opcode::close:
        connection_.send(ws::Opcode::close, {}, frame.payload.size() >= 2 ? frame.payload.substr(0, 2) : "");
        over_ = true;
        return;
      case ws::Opcode::binary:
        if (frame.payload.empty()) return;
        messageChannel_ = static_cast<unsigned char>(frame.payload[0]);
        handleData(*messageChannel_, std::string_view(frame.payload).substr(1));
        break;
      case ws::Opcode::continuation:
        if (messageChannel_) handleData(*messageChannel_, frame.payload);
        break;
      default:
        return;
    }
    if (frame.fin) messageChannel_.reset();
  }

  void handleData(unsigned char channel, std::string_view data) {
    if (channel == stdinChannel && stdin_ && !stdinClosing_ && cutOnStdin_) {
      cutStdin(data);
    } else if (channel == stdinChannel && stdin_ && !stdinClosing_) {
      const std::size_t allowed = spend(data.size());
      appendStdin(data.substr(0, allowed));
      flushStdin();
      if (allowed < data.size() || budgetSpent()) cutNow();
    } else if (channel == closeChannel && protocol_ == ChannelProtocol::v5 && data.size() == 1 &&
               data[0] == stdinChannel) {
      clientStdinEnded_ = true;
      stdinClosing_ = true;
      flushStdin();
    }
  }

  // Passes stdin on up to the archive's boundary; there the process's
  // stdin ends (clean) or the connection drops (abrupt).
  void cutStdin(std::string_view data) {
    appendStdin(data.substr(0, boundary_->before(data)));
    if (boundary_->reached()) stdinClosing_ = true;
    flushStdin();
    if (boundary_->reached() && cut_->cut == CutMode::abrupt) {
      connection_.drop();
      over_ = true;
    }
  }

  // Takes the client's bytes for the process, a flip fault applied.
  void appendStdin(std::string_view data) {
    const std::size_t at = stdinBuffer_.size();
    stdinBuffer_.append(data);
    if (flip_ && flipOnStdin_) flip_->apply(stdinBuffer_.data() + at, data.size());
  }

  void flushStdin() {
    while (stdin_ && pendingStdin() > 0) {
      const std::size_t size = std::min(pendingStdin(), allowance(stdinPace_));
      if (size == 0) break;
      const ssize_t wrote = ::write(stdin_.get(), stdinBuffer_.data() + stdinOffset_, size);
      if (wrote < 0 && errno == EAGAIN) break;
      if (wrote <= 0) {
        // The process closed its stdin: what the client sends is dropped.
        stdin_.reset();
        break;
      }
      stdinOffset_ += static_cast<std::size_t>(wrote);
      if (stdinPace_) stdinPace_->spend(static_cast<std::size_t>(wrote));
    }
    if (pendingStdin() == 0 || !stdin_) {
      stdinBuffer_.clear();
      stdinOffset_ = 0;
    }
    if (stdinClosing_ && pendingStdin() == 0) stdin_.reset();
  }

  // Sends one read of a pipe; false when there was nothing to read (or
  // stdout's pace lets nothing through).
  bool forward(Fd& fd, unsigned char channel) {
    const bool paced = channel == stdoutChannel && stdoutPace_;
    const std::size_t room = paced ? std::min(output_.size(), allowance(stdoutPace_)) : output_.size();
    if (room == 0) return false;
    const ssize_t got = ::read(fd.get(), output_.data(), room);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (got <= 0) {
      fd.reset();
      return false;
    }
    if (paced) stdoutPace_->spend(static_cast<std::size_t>(got));
    if (flip_ && !flipOnStdin_ && channel == stdoutChannel)
      flip_->apply(output_.data(), static_cast<std::size_t>(got));
    const bool cutHere = boundary_ && !cutOnStdin_ && channel == stdoutChannel;
    const std::size_t allowed =
        cutHere ? boundary_->before(std::string_view(output_.data(), static_cast<std::size_t>(got)))
                : spend(static_cast<std::size_t>(got));
    if (allowed > 0 && !connection_.send(ws::Opcode::binary, std::string(1, static_cast<char>(channel)),
                                         std::string_view(output_.data(), allowed))) {
      over_ = true;
      return false;
    }
    if (allowed < static_cast<std::size_t>(got) || budgetSpent() || (cutHere && boundary_->reached())) {
      cutNow();
      return false;
    }
    return true;
  }

  // The part of size bytes the fault lets through.
  std::size_t spend(std::size_t size) {
    if (!cut_ || boundary_) return size;
    const std::uint64_t left = cut_->afterBytes - relayed_;
    const std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
    relayed_ += allowed;
    return allowed;
  }

  bool budgetSpent() const { return cut_ && !boundary_ && relayed_ >= cut_->afterBytes; }

  void cutNow() {
    if (cut_->cut == CutMode::abrupt) {
      connection_.drop();
    } else {
      closeNormally();
    }
    over_ = true;
  }

  // Sends a close 1000 and waits a while for the client's answer.
  void closeNormally() {
    over_ = true;
    if (!connection_.send(ws::Opcode::close, {}, ws::closePayload(1000))) return;
    const auto deadline = std::chrono::steady_clock::now() + closeWait;
    while (std::chrono::steady_clock::now() < deadline) {
      switch (connection_.readSome(decoder_)) {
        case Connection::Read::closed:
          return;
        case Connection::Read::data:
          if (clientClosed()) return;
          continue;
        case Connection::Read::drained:
          break;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd socket{connection_.fd(), POLLIN, 0};
      ::poll(&socket, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    }
  }

  bool clientClosed() {
    while (true) {
      auto next = decoder_.next();
      if (!next || !*next) return !next;
      if ((*next)->opcode == ws::Opcode::close) return true;
    }
  }

  Connection& connection_;
  ChannelProtocol protocol_;
  const std::optional<Fault>& cut_;
  const std::optional<Fault>& slow_;
  ws::FrameDecoder decoder_;
  Fd stdin_;
  Fd stdout_;
  Fd stderr_;
  std::string stdinBuffer_;
  std::size_t stdinOffset_ = 0;
  bool stdinClosing_ = false;
  bool clientStdinEnded_ = false;        // the client's close signal for stdin came
  std::optional<TarBoundary> boundary_;  // an entry cut, of stdin or stdout
  bool cutOnStdin_ = false;
  std::optional<TarByteFlip> flip_;  // a changed byte, in stdin or stdout
  bool flipOnStdin_ = false;
  std::optional<unsigned char> messageChannel_;
  std::vector<char> output_ = std::vector<char>(outputChunk);
  std::uint64_t relayed_ = 0;
  std::optional<StreamPace> stdinPace_;   // with a slow fault
  std::optional<StreamPace> stdoutPace_;  // with a slow fault
  bool over_ = false;
};

// Answers a request the session will not serve, before any upgrade.
void refuse(TlsStream& stream, const HttpRequest& request, const std::string& message) {
  writeStatusResponse(stream, request, 400, "BadRequest", message);
}

struct ProcessPipes {
  PipeEnds in;
  PipeEnds out;
  PipeEnds err;
};

vrk::Result<ProcessPipes> makePipes(const ExecRequest& exec) {
  ProcessPipes pipes;
  if (exec.stdinWanted) {
    auto in = makePipe(Direction::toProcess);
    if (!in) return std::unexpected(in.error());
    pipes.in = std::move(*in);
  }
  if (exec.stdoutWanted) {
    auto out = makePipe(Direction::fromProcess);
    if (!out) return std::unexpected(out.error());
    pipes.out = std::move(*out);
  }
  if (exec.stderrWanted && !exec.tty) {
    auto err = makePipe(Direction::fromProcess);
    if (!err) return std::unexpected(err.error());
    pipes.err = std::move(*err);
  }
  return pipes;
}

// What runs for an exec that an execExit fault makes fail: a command that
// writes the fault's message on stderr and exits with its code.
std::vector<std::string> failingCommand(const Fault& exit) {
  return {"sh", "-c",         "[ -z \"$1\" ] || printf '%s\\n' \"$1\" >&2; exit \"$2\"",
          "sh", exit.message, std::to_string(exit.exitCode)};
}

void runSession(Connection& connection, ChannelProtocol protocol, const ExecRequest& exec, PodRunner& pod,
                const std::string& container, const std::optional<Fault>& cut,
                const std::optional<Fault>& exit, const std::optional<Fault>& slow,
                const std::optional<Fault>& flip) {
  ExecSession session(connection, protocol, cut, slow, flip);
  if (!pod.running(container)) {
    // What the API server answers when the kubelet has no such container
    // running, after it accepted the upgrade.
    session.finish(
        execInternalErrorStatus("unable to upgrade connection: container not found (\"" + container + "\")"));
    return;
  }
  auto pipes = makePipes(exec);
  if (!pipes) {
    session.finish(execInternalErrorStatus(pipes.error().message()));
    return;
  }
  // With a terminal, stderr shares stdout as it would on a tty.
  const int errFd = exec.tty ? pipes->out.child.get() : pipes->err.child.get();
  const auto command = exit ? failingCommand(*exit) : exec.command;
  auto process = pod.startExec(container, command, pipes->in.child.get(), pipes->out.child.get(), errFd);
  pipes->in.child.reset();
  pipes->out.child.reset();
  pipes->err.child.reset();
  if (!process) {
    session.finish(execInternalErrorStatus(
        "error executing command in container: failed to exec in container: failed to start exec: "
        "OCI runtime exec failed: exec failed: unable to start container process: " +
        process.error().message() + ": unknown"));
    return;
  }
  session.attach(std::move(pipes->in.parent), std::move(pipes->out.parent), std::move(pipes->err.parent));
  const bool exited = session.relay(*process);
  if (exited) session.drainOutput();
  // Unregister while the process is not yet reaped, so the pod can never
  // signal a process group whose id was reused.
  if (!exited) process->killGroup(SIGKILL);
  pod.endExec(process->pid());
  const int code = process->wait();
  if (!exited) return;
  if (session.stdinCut()) return session.endWithoutStatus();
  session.finish(code == 0 ? execSuccessStatus() : execExitCodeStatus(exec.command, code));
}

}  // namespace

void serveExecSession(TlsStream& stream, const HttpRequest& request, PodRunner* pod,
                      const std::string& podName, FaultTable& faults) {
  auto exec = parseExecRequest(view(request.target()));
  if (!exec) return refuse(stream, request, exec.error().message());
  if (pod == nullptr) return refuse(stream, request, "pod " + podName + " does not have a host assigned");
  auto container = pod->containerFor(exec->container);
  if (!container) return refuse(stream, request, container.error().message());
  if (!boost::beast::websocket::is_upgrade(request)) {
    return refuse(stream, request,
                  "kubesim serves exec over WebSocket only (v5.channel.k8s.io); "
                  "the SPDY/3.1 upgrade is not supported");
  }
  const auto protocol = chooseChannelProtocol(view(request[http::field::sec_websocket_protocol]));
  if (!protocol) {
    return refuse(stream, request,
                  "none of the offered WebSocket subprotocols is supported; "
                  "kubesim serves v5.channel.k8s.io and v4.channel.k8s.io");
  }
  if (request[http::field::sec_websocket_key].empty() ||
      request[http::field::sec_websocket_version] != "13") {
    return refuse(stream, request, "not a WebSocket version 13 handshake");
  }
  if (!writeUpgrade(stream, request, *protocol)) return;
  std::this_thread::sleep_for(startDelay);

  Connection connection(stream);
  const std::string program = exec->command.empty() ? "" : exec->command.front();
  const auto cut = faults.take(FaultKind::execCut, pod->ns(), pod->name(), *container, program);
  const auto exit = faults.take(FaultKind::execExit, pod->ns(), pod->name(), *container, program);
  const auto slow = faults.take(FaultKind::execSlow, pod->ns(), pod->name(), *container, program);
  const auto flip = faults.take(FaultKind::execFlip, pod->ns(), pod->name(), *container, program);
  runSession(connection, *protocol, *exec, *pod, *container, cut, exit, slow, flip);
}

}  // namespace kubesim
