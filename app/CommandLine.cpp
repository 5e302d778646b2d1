/*
 * Declares the registry's options to CLI11, parses the arguments and hands back either the filled
 * options or an exit status.
 */
#include "app/CommandLine.h"

#include "version/CommandLine.h"

namespace halvenport {

std::optional<RegistryOptions> ParseRegistryCommandLine(RegistryEdition edition, int argc,
                                                        char** argv, int* exitStatus) {
  CLI::App app(
      std::string("The central server registry of Mirevale") +
          (edition == RegistryEdition::Halvenport ? ", second edition" : "") +
          ". Listens on TCP port 5679 on every IPv4 address, keeps its accounts in "
          "\"qvra.dat\" and reads \"halvenport.ini\", both in the working directory or DIR. "
          "Without a display it runs headless; SIGINT, SIGTERM and every other signal that "
          "would end it stop it cleanly, and SIGHUP reads halvenport.ini and the bans again. "
          "The activity log "
          "goes to standard error, or to the systemd journal when run as a service.",
      EditionName(edition));
  // CLI11 keeps a reference to options.directory and writes it during parsing; without --dir it
  // stays ".".
  RegistryOptions options;
  app.add_option("--dir", options.directory,
                 "the folder of qvra.dat and halvenport.ini (default: the current one)")
      ->type_name("DIR")
      ->check(CLI::ExistingDirectory.description(""));
  AddVersionFlag(app);
  // The test is whether a status is present, not its value: --help gives 0 and still ends the
  // program.
  if (const auto status = ParseCommandLine(app, argc, argv)) {
    *exitStatus = *status;
    return std::nullopt;
  }
  return options;
}

}  // namespace halvenport
