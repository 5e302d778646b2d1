// The registry program's command line: --dir, --help and --version.
#pragma once

#include <optional>
#include <string>

#include "registry/RegistryEdition.h"

namespace halvenport {

struct RegistryOptions {
  std::string directory = ".";  // holds qvra.dat and halvenport.ini
};

// Reads the command line. Nothing when the program is to end at once: then
// `exitStatus` is 0 after --help or --version (printed on standard output)
// and 2 after a usage error (told on standard error).
std::optional<RegistryOptions> ParseRegistryCommandLine(RegistryEdition edition, int argc,
                                                        char** argv, int* exitStatus);

}  // namespace halvenport
