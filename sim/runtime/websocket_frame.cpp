/*
 * Builds unmasked WebSocket frames and takes masked ones apart as bytes arrive. Fed bytes are
 * appended to one buffer, and next() reads from a position in it that moves on only when a whole
 * frame is returned, so a header that is still incomplete is simply read again on the next call.
 * Since one feed can bring several frames, next() has to be called until it gives nullopt.
 */
#include "kubesim/runtime/websocket_frame.h"

#include <array>
#include <cstring>

namespace kubesim::ws {

std::string frameHeader(Opcode opcode, std::size_t payloadSize, Fin fin) {
  std::string header;
  header.push_back(static_cast<char>((fin == Fin::yes ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode)));
  // Lengths up to 125 fit the second byte; 126 and 127 there announce a 16-bit or 64-bit
  // big-endian length. A payload of 300 bytes gives 126, 1, 44.
  if (payloadSize < 126) {
    header.push_back(static_cast<char>(payloadSize));
  } else if (payloadSize <= 0xFFFF) {
    header.push_back(static_cast<char>(126));
    header.push_back(static_cast<char>(payloadSize >> 8));
    header.push_back(static_cast<char>(payloadSize & 0xFF));
  } else {
    header.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      header.push_back(static_cast<char>((static_cast<std::uint64_t>(payloadSize) >> shift) & 0xFF));
    }
  }
  return header;
}

std::string frame(Opcode opcode, std::string_view payload, Fin fin) {
  std::string out = frameHeader(opcode, payload.size(), fin);
  out.append(payload);
  return out;
}

std::string closePayload(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xFF));
  payload.append(reason);
  return payload;
}

namespace {

// XORs data with the 4-byte masking key, eight bytes at a time where it can.
void unmask(char* data, std::size_t size, const std::array<unsigned char, 4>& key) {
  // The key repeated twice, with key[0] in the lowest byte, so on a little-endian machine the
  // word's bytes line up with the data in memory.
  std::uint64_t wide = 0;
  for (int i = 0; i < 8; ++i) {
    wide |= static_cast<std::uint64_t>(key[i % 4]) << (8 * i);
  }
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    chunk ^= wide;
    std::memcpy(data + i, &chunk, 8);
  }
  // The tail starts at a multiple of 8, so i % 4 still picks the right key byte.
  for (; i < size; ++i) {
    data[i] = static_cast<char>(data[i] ^ key[i % 4]);
  }
}

bool knownOpcode(std::uint8_t code) {
  return code <= 0x2 || (code >= 0x8 && code <= 0xA);
}

}  // namespace

void FrameDecoder::feed(std::string_view bytes) {
  // Drop what was consumed before the buffer grows, so it never holds more
  // than one frame and the bytes after it.
  if (position_ > 0 && position_ >= buffer_.size() / 2) {
    // Waiting until about half the buffer is consumed keeps an erase from moving many more bytes
    // than it drops.
    buffer_.erase(0, position_);
    position_ = 0;
  }
  buffer_.append(bytes);
}

vrk::Result<std::optional<Frame>> FrameDecoder::next() {
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data() + position_);
  const std::size_t available = buffer_.size() - position_;
  if (available < 2) return std::nullopt;

  const bool fin = (bytes[0] & 0x80) != 0;
  if ((bytes[0] & 0x70) != 0) return vrk::fail("reserved bits set in a WebSocket frame");
  const std::uint8_t code = bytes[0] & 0x0F;
  if (!knownOpcode(code)) return vrk::fail("unknown WebSocket opcode " + std::to_string(code));
  const auto opcode = static_cast<Opcode>(code);
  if ((bytes[1] & 0x80) == 0) return vrk::fail("unmasked WebSocket frame from the client");

  std::size_t headerSize = 2;
  std::uint64_t length = bytes[1] & 0x7F;
  if (length == 126) {
    headerSize += 2;
    if (available < headerSize) return std::nullopt;
    length = (static_cast<std::uint64_t>(bytes[2]) << 8) | bytes[3];
  } else if (length == 127) {
    headerSize += 8;
    if (available < headerSize) return std::nullopt;
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | bytes[2 + i];
  }
  if (isControl(opcode) && (length > 125 || !fin)) return vrk::fail("malformed WebSocket control frame");
  // Checked on the declared length, so an oversized frame is refused without waiting for its
  // payload.
  if (length > maxPayload_)
    return vrk::fail("WebSocket frame larger than " + std::to_string(maxPayload_) + " bytes");

  std::array<unsigned char, 4> key{};
  if (available < headerSize + 4) return std::nullopt;
  std::memcpy(key.data(), bytes + headerSize, 4);
  headerSize += 4;
  if (available < headerSize + length) return std::nullopt;

  Frame frame;
  frame.fin = fin;
  frame.opcode = opcode;
  frame.payload.assign(buffer_, position_ + headerSize, length);
  unmask(frame.payload.data(), frame.payload.size(), key);
  position_ += headerSize + length;
  // With nothing left over the buffer is emptied here, which spares feed() from moving bytes.
  if (position_ == buffer_.size()) {
    buffer_.clear();
    position_ = 0;
  }
  return frame;
}

}  // namespace kubesim::ws
