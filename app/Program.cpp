#include "app/Program.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountStore.h"
#include "app/CommandLine.h"
#include "app/PasswordEvents.h"
#include "app/ProcessSignals.h"
#include "app/QtSocketLayer.h"
#include "app/Reload.h"
#include "app/ServiceNotifier.h"
#include "app/StatusWeb.h"
#include "console/Dialogs.h"
#include "console/MainWindow.h"
#include "log/Log.h"
#include "passwords/PasswordPool.h"
#include "protocol/Messages.h"
#include "registry/ActivityCounters.h"
#include "registry/ActivityLog.h"
#include "registry/PoolPasswordWork.h"
#include "registry/Registry.h"
#include "registry/Startup.h"
#include "registry/TickClock.h"
#include "settings/Settings.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

// Without a display the registry serves headless: Qt tries the X server
// first and falls back to its offscreen platform. An explicit
// QT_QPA_PLATFORM is left alone.
void ChoosePlatform() {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) return;
  const bool display =
      std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  ::setenv("QT_QPA_PLATFORM", display ? "xcb;offscreen" : "offscreen", 1);
}

bool Headless() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

// Tells the operator: always on standard error, and in a box when someone
// can see it.
void Tell(Dialogs& dialogs, const std::string& text) {
  std::cerr << "halvenport: " << text << std::endl;
  if (!Headless()) dialogs.Message(nullptr, QString::fromStdString(Cp1252ToUtf8(text)));
}

// Closes the window as its close box would, after any modal dialog or box
// has been dismissed first: the code behind a modal box goes on only when
// the box closes, and must not find the registry already shut down.
void CloseWhenUnblocked(QWidget* window) {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    QTimer::singleShot(10, window, [window] { CloseWhenUnblocked(window); });
    return;
  }
  window->close();
}

}  // namespace

int RunRegistryProgram(RegistryEdition edition, int argc, char** argv) {
  // --help, --version and a usage error end here, before anything opens.
  // --dir makes DIR the working directory, so every file the registry
  // keeps there (the account file, halvenport.ini, temp.txt) lands in it.
  int exitStatus = EXIT_SUCCESS;
  const std::optional<RegistryOptions> options =
      ParseRegistryCommandLine(edition, argc, argv, &exitStatus);
  if (!options) return exitStatus;
  if (::chdir(options->directory.c_str()) != 0) {
    std::cerr << EditionName(edition) << ": cannot work in \"" << options->directory
              << "\": " << std::strerror(errno) << std::endl;
    return EXIT_FAILURE;
  }

  ProcessSignals processSignals;  // before any thread starts, so all inherit the mask
  ServiceNotifier service;
  // The workers that run every password hash of the network's requests:
  // processes forked before any other thread starts and before anything is
  // opened that they need not hold. They stop after the registry, which
  // abandons what still runs at shutdown.
  std::unique_ptr<PasswordPool> pool;
  std::string poolFailure;
  try {
    pool = std::make_unique<PasswordPool>(PasswordCost::Production());
  } catch (const std::exception& error) {
    poolFailure = std::string("The password workers could not start: ") + error.what();
  }
  ChoosePlatform();
  QApplication app(argc, argv);
  QtDialogs dialogs;
  if (!pool) {
    Tell(dialogs, poolFailure);
    return EXIT_FAILURE;
  }
  MonotonicTickClock clock;

  // The access history starts at the first reading of the clock.
  const Tick startTick = clock.Now();

  // Open the account store, with its start-up maintenance.
  std::unique_ptr<AccountStore> store;
  MaintenanceReport report;
  std::chrono::microseconds openTook{0};
  try {
    const auto openBegin = std::chrono::steady_clock::now();
    store = AccountStore::OpenStore(".", PasswordCost::Production(), &report);
    openTook = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - openBegin);
    if (!report.message.empty()) Tell(dialogs, report.message);
  } catch (const StoreError& error) {
    Tell(dialogs, error.what());
    return EXIT_FAILURE;
  }

  std::vector<std::string> problems;
  Settings settings = Settings::Load(kSettingsFileName, &problems);

  // The activity log: standard error, or the journal under systemd. The
  // settings' problems are its first lines.
  const std::unique_ptr<LogWriter> logWriter = OpenLogWriter(EditionName(edition));
  ActivityLog activityLog(*logWriter, ParseLogLevel(settings.logLevel).value_or(LogLevel::Info));
  for (const std::string& problem : problems) activityLog.Note(LogLevel::Warning, problem);

  PoolPasswordWork passwordWork(*pool);

  QtSocketLayer sockets;
  Registry registry(edition, sockets, clock, *store, passwordWork, settings.operatorCredentials,
                    startTick);
  PasswordEvents passwordEvents(*pool, registry);
  registry.SetPeerLimits(settings.peerLimits);
  // The activity log, and counters for the HTTP side's metrics.
  ActivityCounters counters;
  ActivityFanOut activity;
  activity.Add(activityLog);
  activity.Add(counters);
  registry.AttachActivity(&activity);
  activity.StoreOpened(report, openTook);
  StatusWeb statusWeb(settings.web, registry, counters);

  try {
    registry.LoadBans();
  } catch (const StoreError& error) {
    Tell(dialogs, error.what());
    return EXIT_FAILURE;
  }

  // Shutdown, when the window goes: every connection in slot order, the
  // store, the listening socket, then the events.
  bool stopped = false;
  auto stopRegistry = [&] {
    if (stopped) return;
    stopped = true;
    service.Stopping();
    activityLog.ShuttingDown(registry.ConnectedCount());
    passwordEvents.Stop();
    StopRegistry(registry, store, [&sockets] { sockets.CloseListener(); });
    statusWeb.SetHealth(false, false);
    sockets.SetEvents(nullptr);
    registry.AttachConsole(nullptr);
  };

  // Loading the window starts ClientTimer; its ticks are handled once the
  // event loop runs.
  MainWindow window(registry, dialogs, stopRegistry);
  registry.AttachConsole(&window);
  window.SetAllowNewAccounts(settings.allowNewAccounts);
  // From here on a signal that would end the program closes the window
  // (or dismisses a start-up failure's box, which then ends the program),
  // and SIGHUP reads halvenport.ini and the bans again.
  processSignals.Watch(
      &window,
      [&window, &activityLog](const std::string& name) {
        activityLog.Note(LogLevel::Notice, name + " received, shutting down");
        CloseWhenUnblocked(&window);
      },
      [&] {
        service.Reloading();
        ReloadSettingsAndBans(registry, settings, kSettingsFileName, activityLog);
        service.Reloaded();
      });
  if (service.Enabled()) {
    registry.SetSweepListener(
        [&] { service.Tick(registry.ConnectedCount(), registry.ServerCount()); });
  }
  registry.ShowConnectedCount();
  sockets.SetEvents(&registry);

  // The listening socket and its options. A failure ends the program
  // before the window is ever shown.
  auto startupFailure = [&](const char* text) {
    Tell(dialogs, text);
    passwordEvents.Stop();
    sockets.SetEvents(nullptr);
    registry.AttachConsole(nullptr);
    return EXIT_FAILURE;
  };
  const char* failure = nullptr;
  UniqueFd listener = OpenListeningSocket(kRegistryPort, &failure);
  if (!listener.Valid()) return startupFailure(failure);
  sockets.WatchListener(std::move(listener));
  // The HTTP side starts before the listening line, which stays the last
  // line of a start (scripts wait for it); where it serves is told at the
  // debug level only, a failure to serve as a warning.
  statusWeb.SetHealth(true, true);
  std::string webProblem;
  const std::string serving = statusWeb.Start(&webProblem);
  if (!webProblem.empty()) activityLog.Note(LogLevel::Warning, webProblem);
  if (!serving.empty()) activityLog.Note(LogLevel::Debug, serving);
  activityLog.Listening("0.0.0.0", kRegistryPort, EditionName(edition), store->RecordCount(),
                        report.message);
  service.Ready(registry.ConnectedCount(), registry.ServerCount());

  window.show();
  app.exec();
  stopRegistry();
  return EXIT_SUCCESS;
}

}  // namespace halvenport
