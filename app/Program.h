// Start-up and shutdown of the registry program.
#pragma once

#include "registry/RegistryEdition.h"

namespace halvenport {

// Runs the registry of `edition` until its window is closed or the process
// receives a signal that would end it (SIGINT, SIGTERM and the others
// ProcessSignals takes); SIGHUP reloads halvenport.ini and the bans.
// Returns the process's exit status. A start-up
// failure is shown in a box (when there is a display) and written to
// standard error, and gives a non-zero status.
int RunRegistryProgram(RegistryEdition edition, int argc, char** argv);

}  // namespace halvenport
