/*
 * Looks slots up by scanning from 1 upwards, so the lowest match wins and 0 can mean none.
 */
#include "registry/ConnectionTable.h"

#include "text/Text1252.h"

namespace halvenport {

int ConnectionTable::FindServerSlot(std::string_view user) const {
  const std::string wanted = UpperCase1252(user);
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    const ConnectionSlot& s = (*this)[slot];
    // Compare without building a copy of every User: this runs per command.
    if (s.Mode != SlotMode::Server || s.User.size() != wanted.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; equal && i < wanted.size(); ++i) {
      // The sizes are equal by now, so wanted[i] stays in range; the loop ends at the first byte
      // that differs.
      equal = UpperCase1252(s.User[i]) == wanted[i];
    }
    if (equal) return slot;
  }
  return 0;
}

int ConnectionTable::FindFreeSlot() const {
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    if (!(*this)[slot].InUse) return slot;
  }
  return 0;
}

}  // namespace halvenport
