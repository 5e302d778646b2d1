// The one error type of the account store: every failed operation throws
// it, with an error number and a text for the operator.
#pragma once

#include <stdexcept>
#include <string>

namespace halvenport {

// Error numbers of the store's own refusals, above every code SQLite uses.
// Failures of SQLite itself carry SQLite's extended result code instead.
enum StoreErrorNumber : int {
  kErrorNotEditing = 100001,       // SetField, StorePassword or Update without AddNew or Edit
  kErrorNoCurrentRecord = 100002,  // no row is current
  kErrorDuplicateKey = 100003,     // a second row with the same User
  kErrorFieldTooSmall = 100004,    // a text longer than its column
  kErrorRecordDeleted = 100005,    // SetBookmark to a row that no longer exists
  kErrorInTransaction = 100006,    // a Transaction inside a Transaction
  kErrorStart = 100007,            // start-up maintenance could not complete
  kErrorPasswordHash = 100008,     // the password library failed (out of memory)
  kErrorInUse = 100009,            // another registry or tool holds the folder's lock
  kErrorBansFull = 100010,         // all 255 ban entries are taken
};

class StoreError : public std::runtime_error {
 public:
  StoreError(int number, const std::string& text) : std::runtime_error(text), number_(number) {}
  int Number() const { return number_; }

 private:
  int number_;
};

}  // namespace halvenport
