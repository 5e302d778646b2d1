// The registry's read-only HTTP side: what each path answers, rendered
// from the latest published status snapshot.
//
//   /              the status page (HTML; its style and script below)
//   /status.css, /status.js
//   /status.json   the page's data: the counts and the servers
//   /servers.json  the servers online as a game client sees them
//   /metrics       Prometheus text format
//   /healthz       200 while the registry listens and its store is open
//
// Runs on the HTTP server's thread; it never touches the registry itself.
#pragma once

#include <memory>
#include <string>

#include "registry/StatusSnapshot.h"
#include "web/HttpServer.h"

namespace halvenport::web {

// The bodies, from one snapshot. Text is converted from Windows-1252 to
// UTF-8 here.
std::string ServersJson(const StatusSnapshot& snapshot);
std::string StatusJson(const StatusSnapshot& snapshot);
std::string MetricsText(const StatusSnapshot& snapshot);

class StatusSite {
 public:
  explicit StatusSite(const StatusPublisher& publisher) : publisher_(publisher) {}

  // Answers one GET or HEAD request.
  HttpResponse Handle(const HttpRequest& request);

 private:
  // The rendered bodies of the last snapshot seen: scrapers asking many
  // times between two changes get the same text without rendering again.
  struct Rendered {
    std::shared_ptr<const StatusSnapshot> snapshot;
    std::string servers;
    std::string status;
    std::string metrics;
  };
  const Rendered& Current();

  const StatusPublisher& publisher_;
  Rendered rendered_;
};

}  // namespace halvenport::web
