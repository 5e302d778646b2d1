/*
 * Turns a status snapshot into two JSON texts and a Prometheus text, and answers HTTP paths with
 * those or with built-in page assets. Handle picks the answer by path and gets the rendered bodies
 * from Current, which rebuilds them when the publisher offers a different snapshot object. The
 * rendering functions read the snapshot and build a string; both JSON texts share the server
 * array. The cached bodies are the site's only changing state and have no lock, so calls to Handle
 * must not overlap.
 */
#include "web/StatusSite.h"

#include <cstdio>
#include <string_view>
#include <type_traits>

#include "registry/Activity.h"
#include "registry/ConnectionTable.h"
#include "text/Json.h"
#include "web/Assets.h"

namespace halvenport::web {
namespace {

// Writes one server as a JSON object on one line. JsonString has to supply the surrounding quotes
// as well as the escaping, since none are added here.
void AppendServer(std::string& out, const ListedServer& s) {
  out += "{\"user\":" + JsonString(s.user) + ",\"address\":" + JsonString(s.address) +
         ",\"players\":" + std::to_string(s.players) + ",\"name\":" + JsonString(s.name) +
         ",\"official\":" + (s.official ? "true" : "false") +
         ",\"description\":" + JsonString(s.description) +
         ",\"update_url\":" + JsonString(s.updateUrl);
  // Tests presence, not value: a byte that is present but 0 is still written, while an absent one
  // leaves the key out instead of giving null.
  if (s.auxByte) out += ",\"aux_byte\":" + std::to_string(static_cast<unsigned>(*s.auxByte));
  out += "}";
}

// No servers gives "[]"; otherwise each object stands on its own line, as in
// "[\n{...},\n{...}\n]".
std::string ServerArray(const StatusSnapshot& snapshot, const char* indent) {
  std::string out = "[";
  bool first = true;
  for (const ListedServer& server : snapshot.servers) {
    out += first ? "\n" : ",\n";
    out += indent;
    AppendServer(out, server);
    first = false;
  }
  // If first is still true the loop never ran, so the bracket closes on the same line.
  out += first ? "]" : "\n]";
  return out;
}

int ServersOnline(const StatusSnapshot& snapshot) {
  return snapshot.connections[static_cast<std::size_t>(SlotMode::Server)];
}

// The figure of "Accesses/Hour = N".
std::string AccessesPerHour(const StatusSnapshot& snapshot) {
  // For "Accesses/Hour = 42" the match is at index 14, so the text from index 16, "42", is
  // returned. Both callers write it unquoted as a number, which is why a missing "= " yields "0"
  // and not an empty string.
  const std::size_t equals = snapshot.accessesPerHour.rfind("= ");
  if (equals == std::string::npos) return "0";
  return snapshot.accessesPerHour.substr(equals + 2);
}

// A reason's or outcome's text as a label value: "peer closed" becomes
// "peer_closed".
std::string LabelValue(std::string_view text) {
  // Only spaces are replaced. Quotes, backslashes and line breaks would pass through unescaped, so
  // the names given here must not contain them.
  std::string value(text);
  for (char& c : value) {
    if (c == ' ') c = '_';
  }
  return value;
}

// Six decimals keep whole microseconds: 1500 becomes "0.001500". Even the largest 64-bit count
// needs about 20 characters, so the buffer is big enough.
std::string Seconds(std::int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(microseconds) / 1e6);
  return text;
}

// Collects Prometheus text in one buffer. Call Family once for a metric, then write all its
// samples before starting the next family, because the format wants a metric's lines in one group.
class MetricsWriter {
 public:
  // The help text is written as it stands, so a line break in it would split the comment line.
  void Family(const char* name, const char* type, const char* help) {
    out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  template <typename Value>
  void Sample(const std::string& name, const std::string& labels, Value value) {
    out_ += name;
    if (!labels.empty()) out_ += "{" + labels + "}";
    out_ += " ";
    // Text such as the result of Seconds is written unchanged; numbers go through std::to_string.
    // The choice must be made at compile time, because std::to_string does not accept a string.
    if constexpr (std::is_convertible_v<Value, std::string>) {
      out_ += value;
    } else {
      out_ += std::to_string(value);
    }
    out_ += "\n";
  }
  // Moves the buffer out, so this is the last call on a writer.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// These tables choose which results are exported for each kind of request. A listed result gets a
// line even while its count is 0; a result missing from the table is counted but not shown. Table
// order affects only the order of the lines.
constexpr LoginOutcome kLoginOutcomes[] = {LoginOutcome::Accepted, LoginOutcome::Malformed,
                                           LoginOutcome::NoAccount, LoginOutcome::WrongPassword,
                                           LoginOutcome::AlreadyOnline};
constexpr LoginOutcome kCreationOutcomes[] = {LoginOutcome::Accepted, LoginOutcome::Malformed,
                                              LoginOutcome::RegistrationClosed,
                                              LoginOutcome::NameTaken};
constexpr LoginOutcome kOperatorOutcomes[] = {LoginOutcome::Accepted, LoginOutcome::Malformed,
                                              LoginOutcome::WrongUser, LoginOutcome::WrongPassword,
                                              LoginOutcome::NotConfigured};

// The counts are indexed by the outcome's enum value, not by its place in the table, so each
// listed value must be below M. A non-empty labelPrefix must end in a comma, since the result
// label is joined straight onto it.
template <std::size_t N, std::size_t M>
void OutcomeSamples(MetricsWriter& w, const char* metric, const std::string& labelPrefix,
                    const LoginOutcome (&outcomes)[N], const std::array<std::uint64_t, M>& counts) {
  for (const LoginOutcome outcome : outcomes) {
    w.Sample(metric, labelPrefix + "result=\"" + LabelValue(LoginOutcomeName(outcome)) + "\"",
             counts[static_cast<std::size_t>(outcome)]);
  }
}

}  // namespace

std::string ServersJson(const StatusSnapshot& snapshot) { return ServerArray(snapshot, "") + "\n"; }

std::string StatusJson(const StatusSnapshot& snapshot) {
  const auto& c = snapshot.connections;
  std::string out = "{\"edition\":\"";
  // Goes between the quotes without JsonString, so edition names must need no escaping.
  out += EditionName(snapshot.edition);
  out += "\",\"healthy\":";
  out += snapshot.Healthy() ? "true" : "false";
  // The connection counts are read by position: 0 new, 1 operator, 2 server. MetricsText uses the
  // same positions, so a change in the order of modes has to reach both.
  out += ",\"connections\":{\"new\":" + std::to_string(c[0]) +
         ",\"operator\":" + std::to_string(c[1]) + ",\"server\":" + std::to_string(c[2]) +
         "},\"servers_online\":" + std::to_string(ServersOnline(snapshot)) +
         ",\"accesses_per_hour\":" + AccessesPerHour(snapshot) +
         ",\"accesses\":" + std::to_string(snapshot.counts.accesses) +
         ",\"lists\":" + std::to_string(snapshot.counts.lists) +
         ",\"servers\":" + ServerArray(snapshot, "") + "}\n";
  return out;
}

std::string MetricsText(const StatusSnapshot& snapshot) {
  const ActivityCounts& counts = snapshot.counts;
  MetricsWriter w;

  w.Family("halvenport_info", "gauge", "The registry's edition; always 1.");
  w.Sample("halvenport_info", std::string("edition=\"") + EditionName(snapshot.edition) + "\"", 1);
  w.Family("halvenport_up", "gauge",
           "1 while the registry listens on its port and its account store is open.");
  w.Sample("halvenport_up", "", snapshot.Healthy() ? 1 : 0);

  w.Family("halvenport_connections", "gauge", "Connection slots in use, by mode.");
  w.Sample("halvenport_connections", "mode=\"new\"", snapshot.connections[0]);
  w.Sample("halvenport_connections", "mode=\"operator\"", snapshot.connections[1]);
  w.Sample("halvenport_connections", "mode=\"server\"", snapshot.connections[2]);
  w.Family("halvenport_servers_online", "gauge", "Game servers logged in.");
  w.Sample("halvenport_servers_online", "", ServersOnline(snapshot));
  w.Family("halvenport_accesses_per_hour", "gauge",
           "The rate of new connections over the last 100, as the status line shows it.");
  w.Sample("halvenport_accesses_per_hour", "", AccessesPerHour(snapshot));

  w.Family("halvenport_accesses_total", "counter", "Connections admitted since start.");
  w.Sample("halvenport_accesses_total", "", counts.accesses);
  w.Family("halvenport_lists_total", "counter", "ListServers requests answered with a page.");
  w.Sample("halvenport_lists_total", "", counts.lists);

  w.Family("halvenport_logins_total", "counter",
           "Game server Login and CreateAccount requests, by request and result.");
  // Both requests report under one family; the request label keeps their shared results, such as
  // Accepted, from becoming duplicate series.
  OutcomeSamples(w, "halvenport_logins_total", "request=\"login\",", kLoginOutcomes, counts.logins);
  OutcomeSamples(w, "halvenport_logins_total", "request=\"create_account\",", kCreationOutcomes,
                 counts.accountCreations);
  w.Family("halvenport_operator_logins_total", "counter", "OperatorLogin requests, by result.");
  OutcomeSamples(w, "halvenport_operator_logins_total", "", kOperatorOutcomes,
                 counts.operatorLogins);

  w.Family("halvenport_logins_throttled_total", "counter",
           "Login and OperatorLogin attempts refused unchecked by the login throttle; told in "
           "batches, so it may trail by up to one report period.");
  w.Sample("halvenport_logins_throttled_total", "request=\"login\"",
           counts.throttledLogins[static_cast<std::size_t>(LoginKind::Login)]);
  w.Sample("halvenport_logins_throttled_total", "request=\"operator_login\"",
           counts.throttledLogins[static_cast<std::size_t>(LoginKind::OperatorLogin)]);

  w.Family("halvenport_drops_total", "counter", "Connections dropped, by reason.");
  // The index is cast to the enum, which relies on the reasons being numbered from 0 without gaps,
  // in step with the counts. The refusals below rely on the same.
  for (std::size_t i = 0; i < kDropReasonCount; ++i) {
    w.Sample("halvenport_drops_total",
             "reason=\"" + LabelValue(DropReasonName(static_cast<DropReason>(i))) + "\"",
             counts.drops[i]);
  }
  w.Family("halvenport_refusals_total", "counter",
           "Connections refused before they got a slot, by reason.");
  for (std::size_t i = 0; i < kRefusalReasonCount; ++i) {
    w.Sample("halvenport_refusals_total",
             "reason=\"" + LabelValue(RefusalReasonName(static_cast<RefusalReason>(i))) + "\"",
             counts.refusals[i]);
  }

  w.Family("halvenport_password_check_seconds", "histogram",
           "Time a password check took on the registry's thread, by whose password.");
  for (std::size_t k = 0; k < kPasswordCheckCount; ++k) {
    const PasswordCheckHistogram& h = counts.passwordChecks[k];
    // Index 0 is labelled login and any other operator, so this suits exactly two kinds; a third
    // would repeat the operator series.
    const std::string check = std::string("check=\"") + (k == 0 ? "login" : "operator") + "\"";
    for (std::size_t i = 0; i < kPasswordCheckBounds.size(); ++i) {
      // Prometheus buckets are cumulative, and nothing is summed here, so buckets[i] must already
      // hold the checks at or below bound i. A bound of 5000 microseconds would be labelled
      // le="0.005000".
      w.Sample("halvenport_password_check_seconds_bucket",
               check + ",le=\"" + Seconds(kPasswordCheckBounds[i]) + "\"", h.buckets[i]);
    }
    // The +Inf bucket takes in every check, so it must equal the count sample below.
    w.Sample("halvenport_password_check_seconds_bucket", check + ",le=\"+Inf\"", h.count);
    w.Sample("halvenport_password_check_seconds_sum", check, Seconds(h.sumMicroseconds));
    w.Sample("halvenport_password_check_seconds_count", check, h.count);
  }

  const StoreFigures& store = counts.store;
  w.Family("halvenport_store_open_seconds", "gauge",
           "Time the account store took to open at start, its maintenance included.");
  w.Sample("halvenport_store_open_seconds", "", Seconds(store.openMicroseconds));
  w.Family("halvenport_store_recovered_temporary", "gauge",
           "1 when the start found the account file only in its temporary copy.");
  w.Sample("halvenport_store_recovered_temporary", "", store.recoveredLoneTemp ? 1 : 0);
  w.Family("halvenport_store_damaged", "gauge", "1 when the start found the account file damaged.");
  w.Sample("halvenport_store_damaged", "", store.damaged ? 1 : 0);
  w.Family("halvenport_store_rows_recovered", "gauge",
           "Account rows copied out of a damaged account file at start.");
  w.Sample("halvenport_store_rows_recovered", "", store.rowsRecovered);
  return w.Take();
}

// Compares snapshot addresses, not contents. Holding the old snapshot in the cache keeps its
// address from being reused by a newer one, which would look unchanged. The returned reference is
// to the cache, and a later call may overwrite it.
const StatusSite::Rendered& StatusSite::Current() {
  std::shared_ptr<const StatusSnapshot> latest = publisher_.Latest();
  if (latest != rendered_.snapshot) {
    rendered_.servers = ServersJson(*latest);
    rendered_.status = StatusJson(*latest);
    rendered_.metrics = MetricsText(*latest);
    // Stored last: if rendering throws, the old pointer stays and the next call renders again
    // instead of serving a half-updated set.
    rendered_.snapshot = std::move(latest);
  }
  return rendered_;
}

// Paths are compared whole, so "/metrics/" is a 404. Bodies are copied into the response, which
// therefore outlives a later re-rendering. Branches that set no status or content type keep the
// defaults of HttpResponse.
HttpResponse StatusSite::Handle(const HttpRequest& request) {
  HttpResponse response;
  const std::string& path = request.path;
  if (path == "/servers.json") {
    response.contentType = "application/json";
    response.body = Current().servers;
  } else if (path == "/status.json") {
    response.contentType = "application/json";
    response.body = Current().status;
  } else if (path == "/metrics") {
    // The version names the Prometheus text format, which scrapers use to choose a parser.
    response.contentType = "text/plain; version=0.0.4; charset=utf-8";
    response.body = Current().metrics;
  } else if (path == "/healthz") {
    // The verdict is in the status code, so a probe need not read the body.
    const bool healthy = Current().snapshot->Healthy();
    response.status = healthy ? 200 : 503;
    response.body = healthy ? "ok\n" : "unavailable\n";
  } else if (path == "/") {
    response.contentType = "text/html; charset=utf-8";
    response.body = assets::kIndexHtml;
    // Everything the page uses comes from here; nothing may be fetched
    // from elsewhere, nor framed by another site.
    response.headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'none'; script-src 'self'; style-src 'self'; "
        "connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
        "base-uri 'none'; form-action 'none'");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
  } else if (path == "/status.css") {
    response.contentType = "text/css; charset=utf-8";
    response.body = assets::kStatusCss;
  } else if (path == "/status.js") {
    response.contentType = "text/javascript; charset=utf-8";
    response.body = assets::kStatusJs;
  } else {
    response.status = 404;
    response.body = "not found\n";
  }
  return response;
}

}  // namespace halvenport::web
