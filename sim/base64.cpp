/*
 * Wraps OpenSSL's one-shot base64 block functions, sizing their buffers and trimming their output.
 */
#include "base64.h"

#include <openssl/evp.h>

#include <vector>

namespace kubesim {

std::string base64Encode(const std::string& data) {
  // Every three bytes, rounded up, become four characters, and EVP_EncodeBlock adds a NUL: 4 bytes
  // need 8 + 1.
  std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
  int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(data.data()),
                               static_cast<int>(data.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
}

std::optional<std::string> base64Decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the bytes that padding stands for; drop them.
  size_t padding = 0;
  // "TQ==" decodes to length 3; two padding characters leave one byte, "M".
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length) - padding);
}

}  // namespace kubesim
