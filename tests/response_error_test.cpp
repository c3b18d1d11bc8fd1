/*
 * Checks how a failed HTTP answer becomes an Error. A body that is a failing Kubernetes Status
 * supplies the message and gives the kind apiStatus; other answers get a general sentence for
 * their HTTP code, with the verb and resource added where the request path names one. The cases
 * are rows of a table run by one parameterised test, and a separate test covers the length limit
 * for a quoted body.
 */
#include "transport/response_error.h"

#include <gtest/gtest.h>

namespace vrk::k8s {
namespace {

// One answer, the request it belongs to and the Error expected from it. The rows fill the fields
// by position, so a new field belongs at the end with a default value; anywhere else it would
// shift the values of existing rows.
struct AnswerCase {
  // Becomes part of the test's name, so GoogleTest needs it unique and without spaces or
  // punctuation.
  std::string name;
  // Given as HTTP code, content type and body; an empty content type stands for an answer that
  // names none.
  HttpAnswer answer;
  std::string method;
  // The resource in the message is read from this path.
  // /apis/apps/v1/namespaces/ns/deployments/db/scale becomes "deployments.apps db": the group
  // follows the resource after a dot, and the namespace and the subresource are left out. Paths
  // such as /version or /healthz name no resource, and the part in brackets is dropped.
  std::string path;
  // Compared in full, so wording and escapes count. The code decides what becomes of the body: a
  // 404 quotes it, a 500 quotes it if it is text, a 403 takes a text body trimmed and without
  // quotes, and a 503 ignores it.
  std::string message;
  // The code inside the Status if it has one, otherwise the HTTP code.
  int code;
  Error::Kind kind = Error::Kind::httpStatus;  // apiStatus only for a Status body
};

// Needs no state of its own; each test reads its row through GetParam().
class ResponseErrorTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(ResponseErrorTest, ReadsAsTheStandardClientReportsIt) {
  const auto& c = GetParam();
  // The method goes in as sent, in capitals, and the message shows it in lower case: DELETE reads
  // as "delete pods x".
  const Error error = errorFromAnswer(c.answer, c.method, c.path);
  EXPECT_EQ(error.kind(), c.kind);
  EXPECT_EQ(error.message(), c.message);
  EXPECT_EQ(error.code(), c.code);
}

// A complete failing Status, sent by several rows with different content types. It is recognised
// as application/json, with or without a charset, and with no type at all, but as text/plain it is
// treated as ordinary text.
const std::string notFound =
    R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",)"
    R"("message":"pods \"x\" not found","reason":"NotFound","details":{"name":"x","kind":"pods"},"code":404})";
// An object of the core group, which adds no group to the resource: the message says "pods x".
const std::string podPath = "/api/v1/namespaces/ns/pods/x";

// The first rows settle what counts as a Status: kind must be Status, status must be Failure, and
// an apiVersion, if there is one, must be v1. Its own code wins, so HTTP 500 with code 409 gives
// 409; without one the HTTP code is used, and a missing message stays empty. The later rows go
// through the general sentences by HTTP code. A 404 there also says that no Status was found and
// shows the start of the body, so that a wrong path is not mistaken for a missing object.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseErrorTest,
    testing::Values(
        AnswerCase{"StatusMessageAsItStands",
                   {404, "application/json", notFound},
                   "GET",
                   podPath,
                   "pods \"x\" not found",
                   404,
                   Error::Kind::apiStatus},
        AnswerCase{"StatusWithoutContentType",
                   {404, "", notFound},
                   "GET",
                   podPath,
                   "pods \"x\" not found",
                   404,
                   Error::Kind::apiStatus},
        AnswerCase{"StatusWithCharset",
                   {404, "application/json; charset=utf-8", notFound},
                   "GET",
                   podPath,
                   "pods \"x\" not found",
                   404,
                   Error::Kind::apiStatus},
        AnswerCase{
            "StatusCodeWinsOverHttpCode",
            {500, "application/json", R"({"kind":"Status","status":"Failure","message":"m","code":409})"},
            "PUT",
            podPath,
            "m",
            409,
            Error::Kind::apiStatus},
        AnswerCase{"StatusWithoutCodeTakesHttpCode",
                   {403, "application/json", R"({"kind":"Status","status":"Failure","message":"denied"})"},
                   "GET",
                   podPath,
                   "denied",
                   403,
                   Error::Kind::apiStatus},
        AnswerCase{
            "StatusWithEmptyMessage",
            {401, "application/json", R"({"kind":"Status","apiVersion":"v1","status":"Failure","code":401})"},
            "GET",
            podPath,
            "",
            401,
            Error::Kind::apiStatus},
        // Not a failing Status: the generic text for the code, naming the resource.
        AnswerCase{
            "StatusSuccessIsNoStatusError",
            {404, "application/json", R"({"kind":"Status","status":"Success","message":"m"})"},
            "GET",
            podPath,
            R"(the server could not find the requested resource (get pods x): HTTP status 404 without a )"
            R"(Kubernetes Status, body "{\"kind\":\"Status\",\"status\":\"Success\",\"message\":\"m\"}")",
            404},
        AnswerCase{
            "StatusWithoutKind",
            {404, "application/json", R"({"status":"Failure","message":"m"})"},
            "GET",
            podPath,
            R"(the server could not find the requested resource (get pods x): HTTP status 404 without a )"
            R"(Kubernetes Status, body "{\"status\":\"Failure\",\"message\":\"m\"}")",
            404},
        AnswerCase{
            "StatusOfOtherGroupVersion",
            {404, "application/json",
             R"({"kind":"Status","apiVersion":"meta.k8s.io/v2","status":"Failure","message":"m"})"},
            "GET",
            podPath,
            R"(the server could not find the requested resource (get pods x): HTTP status 404 without a )"
            R"(Kubernetes Status, body "{\"kind\":\"Status\",\"apiVersion\":\"meta.k8s.io/v2\",\"status)"
            R"(\":\"Failure\",\"message\":\"m\"}")",
            404},
        AnswerCase{
            "StatusSentAsText",
            {404, "text/plain", notFound},
            "GET",
            podPath,
            R"(the server could not find the requested resource (get pods x): HTTP status 404 without a )"
            R"(Kubernetes Status, body "{\"kind\":\"Status\",\"apiVersion\":\"v1\",\"metadata\":{},\"status)"
            R"(\":\"Failure\",\"message\":\"pods \\\"x\\\" not found\""...)",
            404},
        AnswerCase{"ListOfANamedGroup",
                   {404, "text/plain", "404 page not found"},
                   "GET",
                   "/apis/project.dravix.io/v1alpha1/namespaces/ns/projects",
                   "the server could not find the requested resource (get projects.project.dravix.io): HTTP "
                   "status 404 "
                   "without a Kubernetes Status, body \"404 page not found\"",
                   404},
        AnswerCase{
            "NotFoundWithoutBody",
            {404, "", ""},
            "DELETE",
            podPath,
            "the server could not find the requested resource (delete pods x): HTTP status 404 without a "
            "Kubernetes Status, empty body",
            404},
        AnswerCase{"ClusterScopedObject",
                   {401, "", ""},
                   "GET",
                   "/api/v1/namespaces/ns",
                   "the server has asked for the client to provide credentials (get namespaces ns)",
                   401},
        AnswerCase{"Subresource",
                   {409, "", "x"},
                   "PUT",
                   "/apis/apps/v1/namespaces/ns/deployments/db/scale",
                   "the server reported a conflict (put deployments.apps db)",
                   409},
        AnswerCase{"DeleteVerb",
                   {400, "", ""},
                   "DELETE",
                   podPath,
                   "the server rejected our request for an unknown reason (delete pods x)",
                   400},
        AnswerCase{"ForbiddenKeepsTheTextBody",
                   {403, "text/plain", "  no access for you\n"},
                   "GET",
                   podPath,
                   "no access for you (get pods x)",
                   403},
        AnswerCase{"ForbiddenWithJsonBodyIsUnknown",
                   {403, "application/json", R"({"a":1})"},
                   "GET",
                   podPath,
                   "unknown (get pods x)",
                   403},
        AnswerCase{
            "NotAcceptable",
            {406, "", ""},
            "GET",
            podPath,
            "the server was unable to respond with a content type that the client supports (get pods x)",
            406},
        AnswerCase{"MethodNotAllowed",
                   {405, "", ""},
                   "GET",
                   podPath,
                   "the server does not allow this method on the requested resource (get pods x)",
                   405},
        AnswerCase{"Unprocessable",
                   {422, "", ""},
                   "POST",
                   "/api/v1/namespaces/ns/pods",
                   "the server rejected our request due to an error in our request (post pods)",
                   422},
        AnswerCase{
            "TooManyRequests",
            {429, "", ""},
            "GET",
            podPath,
            "the server has received too many requests and has asked us to try again later (get pods x)",
            429},
        AnswerCase{"Unavailable",
                   {503, "text/plain", "busy"},
                   "GET",
                   podPath,
                   "the server is currently unable to handle the request (get pods x)",
                   503},
        AnswerCase{
            "GatewayTimeout",
            {504, "", ""},
            "GET",
            podPath,
            "the server was unable to return a response in the time allotted, but may still be processing "
            "the request (get pods x)",
            504},
        AnswerCase{"ServerErrorQuotesTheTextBody",
                   {500, "text/plain; charset=utf-8", "oops \"bad\"\n\tline2\x01\xff"},
                   "GET",
                   podPath,
                   "an error on the server (\"oops \\\"bad\\\"\\n\\tline2\\x01\\xff\") has prevented the "
                   "request from "
                   "succeeding (get pods x)",
                   500},
        AnswerCase{"ServerErrorQuotesAnyTextBody",
                   {502, "text/html", "<html>é</html>"},
                   "GET",
                   "/version",
                   "an error on the server (\"<html>é</html>\") has prevented the request from succeeding",
                   502},
        AnswerCase{"ServerErrorWithoutTextIsUnknown",
                   {500, "application/octet-stream", "x"},
                   "GET",
                   "/healthz",
                   "an error on the server (\"unknown\") has prevented the request from succeeding",
                   500},
        AnswerCase{"OtherCode",
                   {418, "", ""},
                   "GET",
                   "/api",
                   "the server responded with the status code 418 but did not return more information",
                   418}),
    [](const auto& info) { return info.param.name; });

TEST(ResponseErrorTest, LongTextBodyIsCut) {
  // Of the 5000 characters the first 2048 are kept. Unlike the shortened body in a 404 message,
  // this cut leaves no dots behind it.
  const std::string body(5000, 'a');
  // The path /x names no resource, so the expected text ends without a verb and resource in
  // brackets.
  const Error error = errorFromAnswer({500, "text/plain", body}, "GET", "/x");
  EXPECT_EQ(error.message(), "an error on the server (\"" + std::string(2048, 'a') +
                                 "\") has prevented the request from succeeding");
}

}  // namespace
}  // namespace vrk::k8s
