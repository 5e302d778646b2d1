// The registry program. The build gives each deliverable its edition, fixed
// here at compile time: nothing at run time chooses it.
#include "app/Program.h"

#ifndef HALVENPORT_EDITION
#error "HALVENPORT_EDITION must name the edition this program is built as"
#endif

int main(int argc, char** argv) {
  constexpr auto kEdition = halvenport::RegistryEdition::HALVENPORT_EDITION;
  return halvenport::RunRegistryProgram(kEdition, argc, argv);
}
