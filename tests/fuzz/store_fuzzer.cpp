// libFuzzer target: start-up maintenance fed an arbitrary account file.
//
// The first byte of an input chooses where the rest goes: bit 0 names it
// "qvra.tmp" (the lone copy of an interrupted start) instead of
// "qvra.dat"; with bit 1 the next two bytes give a length, and what
// follows that many bytes becomes the file's write-ahead log. OpenStore
// then checks, compacts or salvages the file in a folder of its own; a
// store that opens is read through once and closed. StoreError is an
// expected outcome; anything else (a crash, a sanitizer report, an escaping
// exception) is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "accounts/AccountStore.h"

namespace {

namespace fs = std::filesystem;

// The folder of every run, made once and removed when the fuzzer exits.
class Scratch {
 public:
  Scratch() {
    const char* shm = "/dev/shm";
    path_ =
        ((fs::is_directory(shm) ? fs::path(shm) : fs::temp_directory_path()) / "store-fuzz-XXXXXX")
            .string();
    if (mkdtemp(path_.data()) == nullptr) abort();
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const std::string& Folder() {
  static const Scratch scratch;
  return scratch.Path();
}

void Write(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Clear(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvenport;
  if (size == 0) return 0;
  const std::string& folder = Folder();
  Clear(folder);
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view log;
  if ((flags & 2) != 0 && rest.size() >= 2) {
    const std::size_t length =
        std::min<std::size_t>(rest.size() - 2, (static_cast<unsigned char>(rest[0]) << 8) |
                                                   static_cast<unsigned char>(rest[1]));
    log = rest.substr(2 + length);
    rest = rest.substr(2, length);
  }
  const std::string name = (flags & 1) != 0 ? "qvra.tmp" : "qvra.dat";
  Write(folder + "/" + name, rest);
  if (!log.empty()) Write(folder + "/" + name + "-wal", log);

  try {
    MaintenanceReport report;
    auto store = AccountStore::OpenStore(folder, PasswordCost::Minimal(), &report);
    long rows = 0;
    for (store->MoveFirst(); !store->IsEOF(); store->MoveNext()) {
      static_cast<void>(store->GetField(TextColumn::User));
      static_cast<void>(store->GetField(ByteColumn::Official));
      ++rows;
    }
    if (rows != store->RecordCount()) abort();  // the walk and the count disagree
    static_cast<void>(store->LoadBans());
    if (report.damaged && report.rowsRecovered != rows) abort();
  } catch (const StoreError&) {
  }
  return 0;
}
