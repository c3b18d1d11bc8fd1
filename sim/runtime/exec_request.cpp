/*
 * Reads what a client asks for when it opens an exec session. queryParameters splits and decodes
 * the request target, and parseExecRequest turns the pairs into an ExecRequest or an error text.
 * Separately, chooseChannelProtocol picks the protocol from the client's comma-separated offer,
 * and protocolName gives the name of that choice.
 */
#include "kubesim/runtime/exec_request.h"

#include <cctype>

namespace kubesim {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a blank, "%XY" a byte; a malformed escape stays as is.
std::string formDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // A literal plus sign therefore has to arrive as %2B.
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      // For %2F this is 2 * 16 + 15 = 47, the slash. The check on i + 2 above makes sure both
      // digits exist, so a text ending in "%2" keeps those characters.
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Go's strconv.ParseBool, which the API server's query decoder uses.
std::optional<bool> parseBool(std::string_view value) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == no) return false;
  }
  return std::nullopt;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Keeps the order and repeated keys, which the words of a command depend on. A target without "?"
// gives an empty list, and a key without "=" gets an empty value.
std::vector<std::pair<std::string, std::string>> queryParameters(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> parameters;
  const auto question = target.find('?');
  if (question == std::string_view::npos) return parameters;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) {
      parameters.emplace_back(formDecode(pair), "");
    } else {
      // Splitting comes before decoding, so an encoded %26 or %3D stays part of its value. Only
      // the first "=" separates: command=a=b gives the value a=b.
      parameters.emplace_back(formDecode(pair.substr(0, equals)), formDecode(pair.substr(equals + 1)));
    }
  }
  return parameters;
}

vrk::Result<ExecRequest> parseExecRequest(std::string_view target) {
  ExecRequest request;
  for (const auto& [key, value] : queryParameters(target)) {
    if (key == "command") {
      // Each command parameter is one word, so command=ls&command=-l gives ls and -l. For
      // container and the flags the last occurrence wins.
      request.command.push_back(value);
      continue;
    }
    if (key == "container") {
      request.container = value;
      continue;
    }
    bool* flag = key == "stdin"    ? &request.stdinWanted
                 : key == "stdout" ? &request.stdoutWanted
                 : key == "stderr" ? &request.stderrWanted
                 : key == "tty"    ? &request.tty
                                   : nullptr;
    // Unknown parameters are ignored, whereas a known flag with a value parseBool does not accept,
    // the empty one included, rejects the whole request.
    if (flag == nullptr) continue;
    const auto parsed = parseBool(value);
    if (!parsed) return vrk::fail("strconv.ParseBool: parsing \"" + value + "\": invalid syntax");
    *flag = *parsed;
  }
  if (request.command.empty()) return vrk::fail("you must specify at least 1 command");
  // tty does not count as a stream, so a request with tty alone is refused.
  if (!request.stdinWanted && !request.stdoutWanted && !request.stderrWanted) {
    return vrk::fail("you must specify at least 1 of stdin, stdout, stderr");
  }
  return request;
}

// v5 wins over v4 wherever it stands in the offer: "v4.channel.k8s.io, v5.channel.k8s.io" gives
// v5. The blank after the comma is why names are trimmed. An offer with neither gives nullopt.
std::optional<ChannelProtocol> chooseChannelProtocol(std::string_view offered) {
  bool v4 = false;
  bool v5 = false;
  while (!offered.empty()) {
    const auto comma = offered.find(',');
    const std::string name = trim(offered.substr(0, comma));
    offered = comma == std::string_view::npos ? std::string_view{} : offered.substr(comma + 1);
    v5 = v5 || name == "v5.channel.k8s.io";
    v4 = v4 || name == "v4.channel.k8s.io";
  }
  if (v5) return ChannelProtocol::v5;
  if (v4) return ChannelProtocol::v4;
  return std::nullopt;
}

std::string_view protocolName(ChannelProtocol protocol) {
  return protocol == ChannelProtocol::v5 ? "v5.channel.k8s.io" : "v4.channel.k8s.io";
}

}  // namespace kubesim
