// The two deliverables built from these sources. The edition of a program
// is fixed when it is built (see registry/main.cpp); the registry's logic
// takes it as a constructor argument so that one test run covers both.
#pragma once

namespace halvenport {

enum class RegistryEdition {
  Halvenport1,  // with AuxByte, operator codes 5 to 15, server codes 5 to 8
  Halvenport,   // no AuxByte, operator codes 5 to 9, server codes 5 to 7
};

constexpr const char* EditionName(RegistryEdition edition) {
  return edition == RegistryEdition::Halvenport1 ? "halvenport1" : "halvenport";
}

}  // namespace halvenport
