// The context an API call is made with.
#pragma once

namespace vrk::k8s {

// The background context: never cancelled and without deadline, the only
// one the tool uses. Calls take it so that a caller states which context it
// runs under, as every API call of the platform's client does.
struct CallContext {};

inline CallContext Background() {
  return {};
}

}  // namespace vrk::k8s
