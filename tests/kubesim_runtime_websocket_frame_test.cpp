/*
 * Exercises WebSocket framing in memory, without a socket: client bytes are fed to a FrameDecoder,
 * and server headers and close payloads are compared byte for byte. clientFrame turns a header
 * from frameHeader into a client's by setting the mask bit, adding the key and masking the
 * payload, so the decoding tests lean on frameHeader too; the last test pins its output to literal
 * bytes. The tests tell apart three outcomes of next(): an error, no complete frame yet, and a
 * frame.
 */
#include "kubesim/runtime/websocket_frame.h"

#include <gtest/gtest.h>

#include <array>

namespace kubesim::ws {
namespace {

// A frame as a client sends it: masked with key.
std::string clientFrame(Opcode opcode, std::string_view payload, Fin fin = Fin::yes,
                        std::array<unsigned char, 4> key = {0x12, 0x34, 0x56, 0x78}) {
  std::string header = frameHeader(opcode, payload.size(), fin);
  // The top bit of the second byte is the mask flag and the other seven hold the length, so a
  // length byte of 0x7d becomes 0xfd and the length stays readable.
  header[1] = static_cast<char>(header[1] | 0x80);
  std::string out = header;
  out.append(reinterpret_cast<const char*>(key.data()), key.size());
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return out;
}

// Bytes run 3, 10, 17 and so on, and repeat only after 256 positions because 7 and 256 share no
// factor. A payload that is shifted or unmasked with the wrong key byte therefore does not compare
// equal.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + 3) % 256);
  return text;
}

TEST(WebSocketFrame, PayloadsOfEveryLengthClassSurviveWhateverTheReadsLookLike) {
  // The length form changes between 125 and 126 and between 65535 and 65536, so both sides of each
  // border are here.
  for (std::size_t size : {0, 1, 7, 125, 126, 127, 65535, 65536, 70001}) {
    const std::string payload = pattern(size);
    const std::string wire = clientFrame(Opcode::binary, payload);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, wire.size()}) {
      FrameDecoder decoder(1 << 20);
      std::optional<Frame> frame;
      for (std::size_t at = 0; at < wire.size(); at += piece) {
        EXPECT_FALSE(frame) << "a frame came out before all its bytes arrived";
        decoder.feed(std::string_view(wire).substr(at, piece));
        auto next = decoder.next();
        ASSERT_TRUE(next) << next.error().message();
        // The outer value says whether decoding failed, the inner optional whether a frame is
        // complete.
        if (*next) frame = std::move(**next);
      }
      ASSERT_TRUE(frame) << "size " << size << " piece " << piece;
      EXPECT_EQ(frame->payload, payload) << "size " << size << " piece " << piece;
      EXPECT_EQ(frame->opcode, Opcode::binary);
      EXPECT_TRUE(frame->fin);
      EXPECT_EQ(decoder.buffered(), 0u);
    }
  }
}

TEST(WebSocketFrame, SeveralFramesInOneReadComeOutInOrder) {
  // What kubectl sends at the end of stdin: the last data, then [255, 0].
  const std::string wire = clientFrame(Opcode::binary, std::string("\0tail", 5)) +
                           clientFrame(Opcode::binary, std::string("\xff\0", 2)) +
                           clientFrame(Opcode::ping, "") +
                           clientFrame(Opcode::binary, "\x01partial").substr(0, 5);
  FrameDecoder decoder(1024);
  decoder.feed(wire);
  const std::vector<std::pair<Opcode, std::string>> expected = {{Opcode::binary, std::string("\0tail", 5)},
                                                                {Opcode::binary, std::string("\xff\0", 2)},
                                                                {Opcode::ping, ""}};
  for (const auto& [opcode, payload] : expected) {
    auto next = decoder.next();
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->opcode, opcode);
    EXPECT_EQ((*next)->payload, payload);
  }
  auto rest = decoder.next();
  ASSERT_TRUE(rest);
  EXPECT_FALSE(*rest) << "an incomplete frame was returned";
  // The cut frame keeps its two header bytes and three of its four key bytes, and they must stay
  // buffered for a later feed.
  EXPECT_EQ(decoder.buffered(), 5u);
}

TEST(WebSocketFrame, ProtocolViolationsAreErrors) {
  struct Case {
    std::string label;
    std::string wire;
  };
  std::string unmasked = frame(Opcode::binary, "abc");
  std::string reserved = clientFrame(Opcode::binary, "abc");
  reserved[0] = static_cast<char>(reserved[0] | 0x40);
  std::string unknown = clientFrame(Opcode::binary, "abc");
  // Keeps the fin bit and replaces the opcode with 3, which the protocol reserves.
  unknown[0] = static_cast<char>((unknown[0] & 0xF0) | 0x3);
  const std::vector<Case> cases = {
      {"unmasked client frame", unmasked},
      {"reserved bit", reserved},
      {"unknown opcode", unknown},
      {"control frame over 125 bytes", clientFrame(Opcode::ping, std::string(126, 'p'))},
      {"fragmented control frame", clientFrame(Opcode::close, "", Fin::no)},
      {"payload over the limit", clientFrame(Opcode::binary, std::string(2000, 'x'))},
  };
  for (const auto& c : cases) {
    FrameDecoder decoder(1024);
    decoder.feed(c.wire);
    // This has to be an error: a decoder merely waiting for more bytes would return a true result
    // holding an empty optional.
    EXPECT_FALSE(decoder.next()) << c.label;
  }
}

TEST(WebSocketFrame, ServerFramesAreUnmaskedWithTheShortestLengthForm) {
  struct Case {
    std::size_t size;
    std::string header;
  };
  // Headers containing a zero byte need the explicit length, since a plain literal would end at
  // the first one.
  const std::vector<Case> cases = {
      {0, std::string("\x82\x00", 2)},
      {125, "\x82\x7d"},
      {126, std::string("\x82\x7e\x00\x7e", 4)},
      {65535, "\x82\x7e\xff\xff"},
      {65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) EXPECT_EQ(frameHeader(Opcode::binary, c.size), c.header) << c.size;
  EXPECT_EQ(frameHeader(Opcode::binary, 3, Fin::no)[0], '\x02');
  // Close codes go out high byte first: 1000 is 0x03e8 and 1011 is 0x03f3.
  EXPECT_EQ(closePayload(1000), std::string("\x03\xe8", 2));
  EXPECT_EQ(closePayload(1011, "gone"), std::string("\x03\xf3gone", 6));
}

}  // namespace
}  // namespace kubesim::ws
