// The request pipeline of kubesim: authentication, injected faults, routing
// to discovery, the resource handlers, watches, and the runtime's log and
// exec streams; authorization; the request log.
#pragma once

#include <atomic>
#include <string>

#include "kubesim/access_handlers.h"
#include "kubesim/cluster.h"
#include "kubesim/faults.h"
#include "kubesim/http_reply.h"
#include "kubesim/http_server.h"
#include "kubesim/request_log.h"
#include "kubesim/request_target.h"
#include "kubesim/resource_handlers.h"
#include "kubesim/resource_request.h"
#include "kubesim/service_account_tokens.h"
#include "kubesim/users.h"

namespace kubesim {

class ApiServer {
 public:
  ApiServer(Cluster& cluster, Users& users, const ServiceAccountTokens& tokens, Faults& faults,
            RequestLog& log)
      : cluster_(cluster),
        users_(users),
        tokens_(tokens),
        faults_(faults),
        log_(log),
        handlers_(cluster),
        accessHandlers_(cluster, tokens) {}

  // The address discovery reports, "127.0.0.1:PORT".
  void setAddress(std::string address) { address_ = std::move(address); }
  AfterRequest handle(TlsStream& stream, HttpRequest& request, const std::string& certificateUser);
  // Ends watches so their connections can close.
  void stop();

 private:
  // Serves an authenticated request; streams itself when it must.
  AfterRequest route(TlsStream& stream, HttpRequest& request, const RequestTarget& target, const User& user);
  AfterRequest serveResource(TlsStream& stream, HttpRequest& request, const RequestTarget& target,
                             const User& user);
  Reply resourceReply(const ResourceRequest& resource, const HttpRequest& request,
                      const RequestTarget& target);
  Reply guardedReply(const ResourceRequest& resource, const HttpRequest& request, const RequestTarget& target,
                     const User& user);
  Reply reviewReply(const ResourceRequest& resource, const HttpRequest& request, const User& user);
  Reply admin(const HttpRequest& request, const RequestTarget& target, const User& user);
  std::optional<Reply> discovery(const std::vector<std::string>& segments);
  AfterRequest respond(TlsStream& stream, const HttpRequest& request, const RequestTarget& target,
                       const std::string& user, const Reply& reply);
  void logRequest(const HttpRequest& request, const RequestTarget& target, const std::string& user,
                  int status);

  Cluster& cluster_;
  Users& users_;
  const ServiceAccountTokens& tokens_;
  Faults& faults_;
  RequestLog& log_;
  ResourceHandlers handlers_;
  AccessHandlers accessHandlers_;
  std::string address_;
  std::atomic<bool> stopping_{false};
};

}  // namespace kubesim
