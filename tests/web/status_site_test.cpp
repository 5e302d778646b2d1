// The bodies of the HTTP side, rendered from snapshots made by hand: the
// server list's JSON, the Prometheus text, health, and the routes.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "registry/StatusSnapshot.h"
#include "web/StatusSite.h"

namespace halvenport::web {
namespace {

// Feeds hand-made snapshots to the renderers and checks the resulting text, then asks the site for
// its routes. The snapshot built here holds one official and one plain server, with strings that
// need converting or escaping in JSON and an aux byte only for the Halvenport1 edition. The JSON
// test compares whole output, while the metrics test adds counted events to the snapshot and looks
// series up by name through Samples. The route test uses a publisher that has published nothing.
StatusSnapshot TwoServers(RegistryEdition edition) {
  StatusSnapshot snapshot;
  snapshot.edition = edition;
  ListedServer official{"SEVEN", "192.0.2.7",        0,           "Caf\xE9 \x80",
                        true,    "say \"hi\"\\\x01", "http://7/", std::nullopt};
  ListedServer plain{"two", "192.0.2.2", 20, "<untitled>", false, "", "", std::nullopt};
  // The plain server gets 0 and is not left unset: a zero is printed as a value, while an unset
  // byte leaves the field out.
  if (edition == RegistryEdition::Halvenport1) {
    official.auxByte = 81;
    plain.auxByte = 0;
  }
  snapshot.servers = {official, plain};
  // In the order new, operator, server, as the metrics test reads them back.
  snapshot.connections = {3, 1, 2};
  // Given as a line of text; the metrics are expected to carry only its number, 1234.
  snapshot.accessesPerHour = "Accesses/Hour = 1234";
  snapshot.listening = true;
  snapshot.storeOpen = true;
  snapshot.generation = 1;
  return snapshot;
}

TEST(StatusSiteTest, ServersJsonHasTheListToolsFieldsInListOrder) {
  EXPECT_EQ(ServersJson(TwoServers(RegistryEdition::Halvenport1)),
            "[\n"
            "{\"user\":\"SEVEN\",\"address\":\"192.0.2.7\",\"players\":0,"
            "\"name\":\"Caf\xC3\xA9 \xE2\x82\xAC\",\"official\":true,"
            "\"description\":\"say \\\"hi\\\"\\\\\\u0001\",\"update_url\":\"http://7/\","
            "\"aux_byte\":81},\n"
            "{\"user\":\"two\",\"address\":\"192.0.2.2\",\"players\":20,"
            "\"name\":\"<untitled>\",\"official\":false,\"description\":\"\","
            "\"update_url\":\"\",\"aux_byte\":0}\n"
            "]\n");
  // For the other edition the key is missing altogether, not present with a null.
  const std::string second = ServersJson(TwoServers(RegistryEdition::Halvenport));
  EXPECT_EQ(second.find("aux_byte"), std::string::npos) << second;
  EXPECT_EQ(ServersJson(StatusSnapshot{}), "[]\n");
}

// Every sample line of a metrics text, by name and labels.
std::map<std::string, std::string> Samples(const std::string& text) {
  // Keyed by name and labels together, so a series printed twice would leave only its last value
  // here.
  std::map<std::string, std::string> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last space, so spaces inside labels do no harm: "halvenport_up 1"
    // gives the key "halvenport_up" and the value "1".
    const auto space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

TEST(StatusSiteTest, MetricsCarryTheCountsAndAWellFormedHistogram) {
  StatusSnapshot snapshot = TwoServers(RegistryEdition::Halvenport1);
  ActivityCounters counters;
  counters.ConnectionAdmitted(1, "a");
  counters.ConnectionAdmitted(2, "a");
  counters.ListServed(2);
  counters.Login(1, "a", "u", LoginOutcome::WrongPassword);
  counters.OperatorLogin(1, "a", LoginOutcome::NotConfigured);
  counters.Dropped(1, "a", "", DropReason::PeerClosed);
  counters.ConnectionRefused("a", RefusalReason::Banned);
  counters.Dropped(2, "a", "", DropReason::Evicted);
  // Throttled logins add up by the number passed and not by call: 4 + 2 gives the 6 expected
  // below.
  counters.LoginsThrottled("a", LoginKind::Login, 4);
  counters.LoginsThrottled("a", LoginKind::Login, 2);
  // 30000 microseconds are 0.03 s, above the 0.025 bound and below 0.05. Buckets are cumulative,
  // so the first stays 0 while the 0.05 and +Inf buckets both show 1.
  counters.PasswordChecked(PasswordCheck::Login, std::chrono::microseconds(30000));
  MaintenanceReport report;
  report.rowsRecovered = 3;
  counters.StoreOpened(report, std::chrono::microseconds(250000));
  // Taken after the last event, so that all of them are in the counts.
  snapshot.counts = counters.Counts();

  const std::string text = MetricsText(snapshot);
  const auto samples = Samples(text);
  // Not the full output: series missing from this table are not checked. The zero entries matter,
  // because a series has to be present even when its event never happened.
  const std::map<std::string, std::string> expected = {
      {"halvenport_connections{mode=\"new\"}", "3"},
      {"halvenport_connections{mode=\"operator\"}", "1"},
      {"halvenport_connections{mode=\"server\"}", "2"},
      {"halvenport_servers_online", "2"},
      {"halvenport_up", "1"},
      {"halvenport_accesses_total", "2"},
      {"halvenport_accesses_per_hour", "1234"},
      {"halvenport_lists_total", "1"},
      {"halvenport_logins_total{request=\"login\",result=\"wrong_password\"}", "1"},
      {"halvenport_logins_total{request=\"login\",result=\"accepted\"}", "0"},
      {"halvenport_logins_total{request=\"create_account\",result=\"name_taken\"}", "0"},
      {"halvenport_operator_logins_total{result=\"no_operator_credentials\"}", "1"},
      {"halvenport_drops_total{reason=\"peer_closed\"}", "1"},
      {"halvenport_drops_total{reason=\"nothing_to_list\"}", "0"},
      {"halvenport_drops_total{reason=\"evicted\"}", "1"},
      {"halvenport_logins_throttled_total{request=\"login\"}", "6"},
      {"halvenport_logins_throttled_total{request=\"operator_login\"}", "0"},
      {"halvenport_refusals_total{reason=\"banned\"}", "1"},
      {"halvenport_refusals_total{reason=\"registry_full\"}", "0"},
      {"halvenport_password_check_seconds_bucket{check=\"login\",le=\"0.025000\"}", "0"},
      {"halvenport_password_check_seconds_bucket{check=\"login\",le=\"0.050000\"}", "1"},
      {"halvenport_password_check_seconds_bucket{check=\"login\",le=\"+Inf\"}", "1"},
      {"halvenport_password_check_seconds_sum{check=\"login\"}", "0.030000"},
      {"halvenport_password_check_seconds_count{check=\"login\"}", "1"},
      {"halvenport_password_check_seconds_count{check=\"operator\"}", "0"},
      {"halvenport_store_open_seconds", "0.250000"},
      {"halvenport_store_rows_recovered", "3"},
      {"halvenport_store_damaged", "0"},
  };
  for (const auto& [series, value] : expected) {
    const auto found = samples.find(series);
    // Stops the test before the end iterator could be dereferenced.
    ASSERT_NE(found, samples.end()) << series << "\n" << text;
    EXPECT_EQ(found->second, value) << series;
  }
  // Each family is introduced once, before its samples.
  EXPECT_EQ(text.find("# TYPE halvenport_drops_total counter"),
            text.rfind("# TYPE halvenport_drops_total counter"));
  // Also catches a missing TYPE line: the equality above would hold with npos on both sides, but
  // npos is less than nothing.
  EXPECT_LT(text.find("# TYPE halvenport_drops_total counter"),
            text.find("halvenport_drops_total{"));
}

TEST(StatusSiteTest, RoutesAndHealth) {
  StatusPublisher publisher;
  StatusSite site(publisher);
  auto get = [&](const std::string& path) {
    HttpRequest request;
    request.method = "GET";
    request.path = path;
    return site.Handle(request);
  };
  // Before anything is published the registry is not known to serve.
  EXPECT_EQ(get("/healthz").status, 503);
  // The list is still valid JSON at this point, just empty.
  EXPECT_EQ(get("/servers.json").body, "[]\n");
  EXPECT_EQ(get("/nope").status, 404);
  // Paths match exactly, so a trailing slash makes an unknown route.
  EXPECT_EQ(get("/servers.json/").status, 404);

  const HttpResponse page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<script src=\"/status.js\""), std::string::npos);
  // Stays false when the header is absent, so the check fails for a missing policy as well as for
  // one that does not begin with default-src 'none'.
  bool csp = false;
  for (const auto& [name, value] : page.headers) {
    if (name == "Content-Security-Policy") csp = value.find("default-src 'none'") == 0;
  }
  EXPECT_TRUE(csp);
  EXPECT_EQ(get("/status.js").contentType, "text/javascript; charset=utf-8");
  EXPECT_EQ(get("/status.css").contentType, "text/css; charset=utf-8");
  EXPECT_EQ(get("/metrics").contentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(get("/status.json").contentType, "application/json");
}

}  // namespace
}  // namespace halvenport::web
