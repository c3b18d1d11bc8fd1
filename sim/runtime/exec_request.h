// The options of an exec request, read from its query string as the API
// server reads PodExecOptions, and the channel protocol the client asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace kubesim {

struct ExecRequest {
  std::vector<std::string> command;
  std::string container;  // empty: the pod's only container
  bool stdinWanted = false;
  bool stdoutWanted = false;
  bool stderrWanted = false;
  bool tty = false;
};

// The decoded key/value pairs of the query part of a request target, in order.
std::vector<std::pair<std::string, std::string>> queryParameters(std::string_view target);

// The options of an exec request target; the error is the API server's
// BadRequest message.
vrk::Result<ExecRequest> parseExecRequest(std::string_view target);

enum class ChannelProtocol {
  v4,  // channel frames, JSON status on channel 3
  v5,  // v4 plus the stdin close signal [255, 0]
};

// The protocol to answer a Sec-WebSocket-Protocol offer with (v5 preferred),
// or nullopt when none of the offered ones is served.
std::optional<ChannelProtocol> chooseChannelProtocol(std::string_view offered);
std::string_view protocolName(ChannelProtocol protocol);

}  // namespace kubesim
