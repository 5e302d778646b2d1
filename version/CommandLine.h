// What every program's command line does alike, on CLI11: --help and
// --version print on standard output and end with status 0; a usage error
// is told on standard error and ends with status 2.
#pragma once

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

#include "version/Version.h"

namespace halvenport {

inline constexpr int kExitUsageError = 2;

// Adds --version ("PROGRAM VERSION") to `app`.
inline void AddVersionFlag(CLI::App& app) {
  app.set_version_flag("--version", app.get_name() + " " + kVersion);
}

// Parses the command line into `app`'s options. Nothing when the program
// goes on; otherwise the status it must end with, after the help, the
// version or the usage error has been printed.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& error) {
    std::cerr << app.get_name() << ": " << error.what() << "\n"
              << "Run " << app.get_name() << " --help for the usage.\n";
    return kExitUsageError;
  }
  return std::nullopt;
}

}  // namespace halvenport
