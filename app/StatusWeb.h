// Wiring of the read-only HTTP side into the program: on the registry's
// thread, a 10 ms timer publishes a status snapshot when something
// changed; the HTTP server serves the latest one on a thread of its own,
// so no HTTP peer ever waits on the registry nor the registry on one.
#pragma once

#include <QTimer>
#include <memory>
#include <string>

#include "registry/ActivityCounters.h"
#include "registry/StatusSnapshot.h"
#include "settings/Settings.h"

namespace halvenport {

class Registry;
namespace web {
class HttpServer;
class StatusSite;
}  // namespace web

class StatusWeb {
 public:
  StatusWeb(WebSettings settings, const Registry& registry, const ActivityCounters& counters);
  ~StatusWeb();

  // Starts serving when the settings say so. A failure (the port taken,
  // say) leaves the registry running without its HTTP side; `problem`
  // then says why. Gives the text for the operator of where it serves,
  // or empty text when it does not.
  std::string Start(std::string* problem);
  // What the program knows of the registry's health; published at once.
  void SetHealth(bool listening, bool storeOpen);

 private:
  void Publish();

  WebSettings settings_;
  const Registry& registry_;
  const ActivityCounters& counters_;
  StatusPublisher publisher_;
  QTimer timer_;
  std::unique_ptr<web::StatusSite> site_;
  std::unique_ptr<web::HttpServer> server_;  // stopped before the site goes
};

}  // namespace halvenport
