// halvenport-make-accounts N DIR: writes an account file "qvra.dat" with N
// accounts into DIR, so that start-up can be measured on a large file.
// Every account gets the same password, hashed once at production cost
// (the file then has the size of a real one); all rows go in one
// transaction.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "accounts/AccountStore.h"
#include "bench/AccountFile.h"

int main(int argc, char** argv) {
  long count = 0;
  const std::string_view countText = argc == 3 ? argv[1] : "";
  const auto [end, error] =
      std::from_chars(countText.data(), countText.data() + countText.size(), count);
  if (argc != 3 || error != std::errc{} || end != countText.data() + countText.size() ||
      count < 0 || count > halvenport::bench::kMaxAccountFileRows) {
    std::fprintf(stderr, "usage: halvenport-make-accounts N DIR\n");
    return 2;
  }
  try {
    halvenport::bench::MakeAccountFile(argv[2], count);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "halvenport-make-accounts: %s\n", e.what());
    return 1;
  }
  std::printf("wrote %ld accounts to %s/qvra.dat\n", count, argv[2]);
  return 0;
}
