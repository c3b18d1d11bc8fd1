#include "kubesim/runtime/log_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

#include "kubesim/runtime/api_status.h"

namespace kubesim {

namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

constexpr std::size_t chunkSize = 64 * 1024;
constexpr std::chrono::milliseconds followPause{100};

// True when the client has hung up; a log client sends nothing while it reads.
bool clientGone(TlsStream& stream) {
  pollfd polled{boost::beast::get_lowest_layer(stream).socket().native_handle(), POLLRDHUP, 0};
  return ::poll(&polled, 1, 0) > 0 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

class LogBody {
 public:
  LogBody(TlsStream& stream, const std::optional<Fault>& cut) : stream_(stream), cut_(cut) {}

  // Sends bytes as one chunk; false when the body must end here (the client
  // is gone or a fault cut it).
  bool send(const char* data, std::size_t size) {
    if (cut_) {
      const std::uint64_t left = cut_->afterBytes - sent_;
      if (size >= left) {
        write(data, static_cast<std::size_t>(left));
        cutNow();
        return false;
      }
    }
    return write(data, size);
  }

  void finish() {
    boost::beast::error_code error;
    net::write(stream_, http::make_chunk_last(), error);
  }

 private:
  bool write(const char* data, std::size_t size) {
    if (size == 0) return !failed_;
    boost::beast::error_code error;
    net::write(stream_, http::make_chunk(net::const_buffer(data, size)), error);
    sent_ += size;
    failed_ = failed_ || static_cast<bool>(error);
    return !failed_;
  }

  void cutNow() {
    if (cut_->cut == CutMode::abrupt) {
      dropConnection(stream_);
    } else {
      finish();
    }
  }

  TlsStream& stream_;
  const std::optional<Fault>& cut_;
  std::uint64_t sent_ = 0;
  bool failed_ = false;
};

bool writeHeader(TlsStream& stream, const HttpRequest& request) {
  http::response<http::empty_body> response{http::status::ok, request.version()};
  response.set(http::field::content_type, "text/plain");
  response.keep_alive(request.keep_alive());
  response.chunked(true);
  http::response_serializer<http::empty_body> serializer{response};
  boost::beast::error_code error;
  http::write_header(stream, serializer, error);
  return !error;
}

}  // namespace

void dropConnection(TlsStream& stream) {
  boost::beast::error_code ignored;
  boost::beast::get_lowest_layer(stream).socket().shutdown(net::socket_base::shutdown_both, ignored);
}

void serveContainerLog(TlsStream& stream, const HttpRequest& request, PodRunner& pod,
                       const std::string& container, Follow follow, const std::optional<Fault>& cut) {
  const auto file = pod.logFile(container);
  if (!file) {
    writeStatusResponse(stream, request, 400, "BadRequest", file.error().message());
    return;
  }
  if (!writeHeader(stream, request)) return;
  LogBody body(stream, cut);
  if (!body.send(nullptr, 0)) return;  // cut before the first byte
  // A container that ended before it wrote anything may have no file.
  const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(chunkSize);
  while (true) {
    // Read the state before the file, so that bytes written just before the
    // container ended are still read before the body ends.
    const bool ended = pod.outputEnded(container);
    const ssize_t got = fd >= 0 ? ::read(fd, buffer.data(), buffer.size()) : 0;
    if (got > 0) {
      if (!body.send(buffer.data(), static_cast<std::size_t>(got))) break;
      continue;
    }
    if (follow == Follow::no || ended) {
      body.finish();
      break;
    }
    if (clientGone(stream)) break;
    pod.waitForChange(followPause);
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace kubesim
