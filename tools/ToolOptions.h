// Options several tools share, on CLI11.
#pragma once

#include <chrono>
#include <string>

#include "tools/PeerConnection.h"
#include "version/CommandLine.h"

namespace halvenport::tools {

// --timeout SECONDS: more than 0 and less than a day, fractions allowed.
inline CLI::Option* AddTimeoutOption(CLI::App& app, std::chrono::milliseconds* timeout,
                                     const std::string& what) {
  return app
      .add_option_function<std::string>(
          "--timeout",
          [timeout](const std::string& text) {
            if (!ParseTimeout(text.c_str(), timeout))
              throw CLI::ValidationError("--timeout",
                                         "needs seconds, more than 0 and less than a day");
          },
          what)
      ->type_name("SECONDS");
}

}  // namespace halvenport::tools
