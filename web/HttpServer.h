// A small HTTP/1.1 server for the registry's read-only HTTP side, on a
// thread of its own: one epoll loop over the listening socket and at most
// `maxConnections` connections, one request each (the connection closes
// after its response). It takes GET and HEAD only and bounds what a peer
// can make it hold or wait for: the size of the request head, its number
// of header lines, the time to send it, the life of a connection.
//
// Our own rather than Qt's HTTP server: the version Debian 12 ships (6.4)
// has no limit on request size, header count, idle time or connections
// (its configuration for these came with later versions), and the server
// must stay on its own thread, away from the registry's event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvenport::web {

struct HttpLimits {
  std::size_t maxRequestBytes = 8192;  // request line and header lines together
  int maxHeaderLines = 64;
  std::chrono::milliseconds requestTimeout{5000};      // from accept to the end of the head
  std::chrono::milliseconds connectionTimeout{15000};  // from accept to the close
  int maxConnections = 32;  // beyond these a connection is answered 503 and closed
};

struct HttpRequest {
  std::string method;  // "GET" or "HEAD" by the time a handler sees it
  std::string path;    // the target up to any '?'
  std::string query;   // after the '?', empty when none
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the standard ones
};

enum class ParseStatus {
  Incomplete,           // the head has not ended yet
  Complete,             // `request` is filled
  BadRequest,           // 400
  TooLarge,             // 431: the head passed maxRequestBytes
  TooManyHeaders,       // 431
  VersionNotSupported,  // 505
};

struct ParseResult {
  ParseStatus status = ParseStatus::Incomplete;
  HttpRequest request;
};

// Reads a request head from the bytes received so far. The method is not
// checked here (any token passes); the server answers 405 for one it does
// not serve.
ParseResult ParseRequestHead(std::string_view received, const HttpLimits& limits);

// The bytes of a response: status line, Content-Type, Content-Length,
// Cache-Control: no-store, X-Content-Type-Options: nosniff, Connection:
// close, the response's own headers, then the body unless `head`.
std::string SerializeResponse(const HttpResponse& response, bool head);

const char* StatusText(int status);

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on `address` (dotted IPv4) and `port` (0: any free port) and
  // serves on a new thread; `handler` is called on that thread. Nothing,
  // and `error` says why, when the socket cannot be set up.
  static std::unique_ptr<HttpServer> Start(const std::string& address, std::uint16_t port,
                                           Handler handler, HttpLimits limits, std::string* error);

  // Stops serving, closes every connection and joins the thread.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port it listens on.
  std::uint16_t Port() const;

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvenport::web
