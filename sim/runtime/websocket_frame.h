// WebSocket framing (RFC 6455), server side: headers of the unmasked frames
// the server sends and an incremental decoder of the masked frames a client
// sends.
//
// Written by hand rather than with Beast's websocket stream: an exec session
// multiplexes the client's socket with the process's pipes on one thread, so
// it must know when every received byte has been consumed, which Beast's
// buffered stream does not tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kubesim::ws {

enum class Opcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

enum class Fin { no, yes };

inline bool isControl(Opcode opcode) {
  return (static_cast<std::uint8_t>(opcode) & 0x8) != 0;
}

// Header of an unmasked frame carrying payloadSize bytes.
std::string frameHeader(Opcode opcode, std::size_t payloadSize, Fin fin = Fin::yes);

// A whole unmasked frame, header and payload.
std::string frame(Opcode opcode, std::string_view payload, Fin fin = Fin::yes);

// Payload of a close frame: the status code, then the reason.
std::string closePayload(std::uint16_t code, std::string_view reason = {});

struct Frame {
  bool fin = true;
  Opcode opcode = Opcode::binary;
  std::string payload;  // unmasked
};

// Decodes the frames of a client. Bytes are fed as they arrive; next()
// returns the frames once complete. A protocol violation (unmasked frame,
// reserved bits, oversized or fragmented control frame, payload larger than
// the limit) is an error after which the decoder must not be used.
class FrameDecoder {
 public:
  explicit FrameDecoder(std::size_t maxPayload) : maxPayload_(maxPayload) {}

  void feed(std::string_view bytes);
  // The next complete frame, or nullopt when more bytes are needed.
  vrk::Result<std::optional<Frame>> next();
  // Bytes received and not yet returned in a frame.
  std::size_t buffered() const { return buffer_.size() - position_; }

 private:
  std::size_t maxPayload_;
  std::string buffer_;
  std::size_t position_ = 0;
};

}  // namespace kubesim::ws
