/*
 * Publishes snapshots of the registry and its counters, and starts an HTTP server whose handler
 * passes requests to the site built on them. Start keeps a fixed order: a first snapshot, the
 * site, the server that calls it, then the timer.
 */
#include "app/StatusWeb.h"

#include "registry/Registry.h"
#include "web/HttpServer.h"
#include "web/StatusSite.h"

namespace halvenport {

StatusWeb::StatusWeb(WebSettings settings, const Registry& registry,
                     const ActivityCounters& counters)
    : settings_(std::move(settings)), registry_(registry), counters_(counters) {
  timer_.setInterval(10);
  timer_.callOnTimeout([this] { Publish(); });
}

// The server's handler holds a bare pointer to the site, so the server goes first.
StatusWeb::~StatusWeb() { server_.reset(); }

std::string StatusWeb::Start(std::string* problem) {
  if (!settings_.enabled) return {};
  // Done before the server starts, so that the first request already finds a snapshot.
  Publish();
  site_ = std::make_unique<web::StatusSite>(publisher_);
  web::StatusSite* site = site_.get();
  server_ = web::HttpServer::Start(
      settings_.address, settings_.port,
      [site](const web::HttpRequest& request) { return site->Handle(request); }, web::HttpLimits{},
      problem);
  if (!server_) {
    *problem = "the HTTP side is off: " + *problem;
    return {};
  }
  timer_.start();
  std::string where = "http://" + settings_.address + ":" + std::to_string(server_->Port()) + "/";
  if (!IsLoopbackAddress(settings_.address)) where += " (reachable from other machines)";
  return "status page, server list and metrics at " + where;
}

void StatusWeb::SetHealth(bool listening, bool storeOpen) {
  publisher_.SetHealth(listening, storeOpen);
  Publish();
}

void StatusWeb::Publish() { publisher_.Publish(registry_, counters_.Counts()); }

}  // namespace halvenport
