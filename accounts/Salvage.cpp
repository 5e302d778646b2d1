#include "accounts/Salvage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "net/UniqueFd.h"

namespace halvenport::salvage {
namespace {

// SQLite's file format: a 100-byte header on page 1, then b-tree pages.
// Page types: table interior 5, table leaf 13, index interior 2, index
// leaf 10. Numbers are big-endian; row ids and sizes are varints.
constexpr std::uint8_t kTableInterior = 5;
constexpr std::uint8_t kTableLeaf = 13;
constexpr std::uint8_t kIndexInterior = 2;
constexpr std::uint8_t kIndexLeaf = 10;

// Rows longer than this are damage: no row of either table comes near it.
constexpr std::uint64_t kMaxPayload = 1 << 20;

std::uint32_t Be16(std::string_view bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 8) |
         static_cast<unsigned char>(bytes[at + 1]);
}

std::uint32_t Be32(std::string_view bytes, std::size_t at) {
  return (Be16(bytes, at) << 16) | Be16(bytes, at + 2);
}

// Reads a varint at `at`, moving `at` past it; nothing when it runs past
// the end of `bytes`.
std::optional<std::uint64_t> Varint(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= bytes.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    if (i == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return value;
  }
  return value;
}

// One value of a record: NULL, an integer or a text (blobs and reals are
// kept as their kind only: no column of the store holds them).
struct Value {
  enum Kind { kNull, kInteger, kText, kOther } kind = kNull;
  std::int64_t integer = 0;
  std::string_view text;
};

// Decodes a record; nothing when it is malformed.
std::optional<std::vector<Value>> DecodeRecord(std::string_view record) {
  std::size_t at = 0;
  const auto headerSize = Varint(record, at);
  if (!headerSize || *headerSize > record.size() || *headerSize < at) return std::nullopt;
  std::size_t body = static_cast<std::size_t>(*headerSize);
  std::vector<Value> values;
  while (at < *headerSize) {
    const auto type = Varint(record, at);
    if (!type || at > *headerSize || values.size() > 64) return std::nullopt;
    Value value;
    std::size_t size = 0;
    switch (*type) {
      case 0:
        break;
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6: {
        static constexpr std::size_t kSizes[] = {0, 1, 2, 3, 4, 6, 8};
        size = kSizes[*type];
        if (body + size > record.size()) return std::nullopt;
        std::uint64_t bits = static_cast<unsigned char>(record[body]) & 0x80 ? ~0ull : 0;
        for (std::size_t i = 0; i < size; ++i) {
          bits = (bits << 8) | static_cast<unsigned char>(record[body + i]);
        }
        value.kind = Value::kInteger;
        value.integer = static_cast<std::int64_t>(bits);
        break;
      }
      case 7:
        size = 8;
        value.kind = Value::kOther;
        break;
      case 8:
      case 9:
        value.kind = Value::kInteger;
        value.integer = static_cast<std::int64_t>(*type - 8);
        break;
      case 10:
      case 11:
        return std::nullopt;
      default:
        size = static_cast<std::size_t>((*type - 12) / 2);
        if (*type % 2 == 1) {
          value.kind = Value::kText;
          if (body + size > record.size()) return std::nullopt;
          value.text = record.substr(body, size);
        } else {
          value.kind = Value::kOther;
        }
    }
    if (size > record.size() - body) return std::nullopt;
    body += size;
    values.push_back(value);
  }
  return values;
}

// The file, page by page. Pages past its end (a cut file) do not exist.
class PageFile {
 public:
  explicit PageFile(std::string bytes) : bytes_(std::move(bytes)) {
    if (bytes_.size() < 100) return;
    std::uint32_t size = Be16(bytes_, 16);
    if (size == 1) size = 65536;
    // A damaged header falls back to SQLite's default page size.
    if (size < 512 || (size & (size - 1)) != 0) size = 4096;
    const auto reserved = static_cast<unsigned char>(bytes_[20]);
    pageSize_ = size;
    usable_ = size - reserved;
    if (usable_ < 480) usable_ = size;
    pageCount_ = static_cast<std::uint32_t>(bytes_.size() / size);
  }

  std::uint32_t PageCount() const { return pageCount_; }
  std::size_t Usable() const { return usable_; }
  std::string_view Header() const { return std::string_view(bytes_).substr(0, 100); }
  bool Exists(std::uint64_t page) const { return page >= 1 && page <= pageCount_; }
  // The usable bytes of an existing page.
  std::string_view Page(std::uint32_t page) const {
    return std::string_view(bytes_).substr(static_cast<std::size_t>(page - 1) * pageSize_, usable_);
  }
  // Where the b-tree header of a page starts.
  static std::size_t TreeHeader(std::uint32_t page) { return page == 1 ? 100 : 0; }

 private:
  std::string bytes_;
  std::size_t pageSize_ = 4096;
  std::size_t usable_ = 4096;
  std::uint32_t pageCount_ = 0;
};

// Walks b-trees and the free list, remembering which pages belong where.
class Reader {
 public:
  explicit Reader(const PageFile& file) : file_(file), seen_(file.PageCount() + 1, false) {}

  using TableRow = std::function<void(std::int64_t rowid, std::string_view record)>;
  using IndexRecord = std::function<void(std::string_view record)>;

  // Walks the tree at `root`; gives true when no page of it was damaged.
  // `onRow` gets each row of a table tree, `onRecord` each record of an
  // index tree.
  bool WalkTree(std::uint64_t root, const TableRow& onRow, const IndexRecord& onRecord) {
    bool complete = true;
    std::vector<std::uint64_t> pending{root};
    std::optional<bool> isTable;
    while (!pending.empty()) {
      const std::uint64_t number = pending.back();
      pending.pop_back();
      if (!file_.Exists(number) || seen_[number]) {
        complete = false;
        continue;
      }
      const auto page = static_cast<std::uint32_t>(number);
      seen_[page] = true;
      const std::string_view bytes = file_.Page(page);
      const std::size_t header = PageFile::TreeHeader(page);
      const auto type = static_cast<unsigned char>(bytes[header]);
      const bool table = type == kTableInterior || type == kTableLeaf;
      const bool leaf = type == kTableLeaf || type == kIndexLeaf;
      if ((!table && type != kIndexInterior && type != kIndexLeaf) ||
          (isTable && *isTable != table)) {
        complete = false;
        continue;
      }
      isTable = table;
      const std::size_t pointers = header + (leaf ? 8 : 12);
      const std::uint32_t cells = Be16(bytes, header + 3);
      if (pointers + 2 * cells > bytes.size()) {
        complete = false;
        continue;
      }
      if (!leaf) pending.push_back(Be32(bytes, header + 8));
      for (std::uint32_t i = 0; i < cells; ++i) {
        const std::size_t cell = Be16(bytes, pointers + 2 * i);
        if (cell < pointers + 2 * cells || cell >= bytes.size()) {
          complete = false;
          continue;
        }
        std::size_t at = cell;
        if (!leaf) {
          if (at + 4 > bytes.size()) {
            complete = false;
            continue;
          }
          pending.push_back(Be32(bytes, at));
          at += 4;
          if (table) continue;  // an inner table cell holds a key only
        }
        const auto size = Varint(bytes, at);
        std::optional<std::uint64_t> rowid = 0;
        if (table) rowid = Varint(bytes, at);
        std::string payload;
        if (!size || !rowid || !Payload(bytes, at, *size, table, payload)) {
          complete = false;
          continue;
        }
        if (table) {
          onRow(static_cast<std::int64_t>(*rowid), payload);
        } else {
          onRecord(payload);
        }
      }
    }
    return complete;
  }

  // Marks the pages of the free list; true when it was read whole.
  bool WalkFreeList() {
    const std::string_view header = file_.Header();
    if (header.size() < 100) return false;
    std::uint64_t trunk = Be32(header, 32);
    const std::uint64_t total = Be32(header, 36);
    std::uint64_t marked = 0;
    while (trunk != 0) {
      if (!file_.Exists(trunk) || seen_[trunk]) return false;
      seen_[trunk] = true;
      ++marked;
      const std::string_view bytes = file_.Page(static_cast<std::uint32_t>(trunk));
      const std::uint32_t leaves = Be32(bytes, 4);
      if (8 + 4 * static_cast<std::uint64_t>(leaves) > bytes.size()) return false;
      for (std::uint32_t i = 0; i < leaves; ++i) {
        const std::uint32_t leaf = Be32(bytes, 8 + 4 * i);
        if (!file_.Exists(leaf) || seen_[leaf]) return false;
        seen_[leaf] = true;
        ++marked;
      }
      trunk = Be32(bytes, 0);
    }
    return marked == total;
  }

  // Rows of every table leaf page that no tree and the free list reached.
  void ScanUnreached(const TableRow& onRow) {
    for (std::uint32_t page = 2; page <= file_.PageCount(); ++page) {
      if (seen_[page]) continue;
      if (static_cast<unsigned char>(file_.Page(page)[0]) != kTableLeaf) continue;
      WalkTree(page, onRow, [](std::string_view) {});
    }
  }

 private:
  // The whole payload of a cell whose local part starts at `at`: the
  // local bytes and the overflow pages after them.
  bool Payload(std::string_view bytes, std::size_t at, std::uint64_t size, bool table,
               std::string& out) {
    if (size > kMaxPayload) return false;
    const std::size_t usable = file_.Usable();
    const std::size_t most = table ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    const std::size_t least = (usable - 12) * 32 / 255 - 23;
    std::size_t local = static_cast<std::size_t>(size);
    if (size > most) {
      local = least + static_cast<std::size_t>((size - least) % (usable - 4));
      if (local > most) local = least;
    }
    if (at + local > bytes.size()) return false;
    out.assign(bytes.substr(at, local));
    if (local == size) return true;
    if (at + local + 4 > bytes.size()) return false;
    std::uint64_t next = Be32(bytes, at + local);
    std::set<std::uint64_t> chain;
    while (out.size() < size) {
      if (!file_.Exists(next) || !chain.insert(next).second) return false;
      const std::string_view overflow = file_.Page(static_cast<std::uint32_t>(next));
      const std::size_t take = std::min<std::size_t>(usable - 4, size - out.size());
      out.append(overflow.substr(4, take));
      next = Be32(overflow, 0);
    }
    for (std::uint64_t page : chain) seen_[page] = true;
    return true;
  }

  const PageFile& file_;
  std::vector<bool> seen_;
};

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

bool IsText(const Value& value) { return value.kind == Value::kText; }
bool IsInteger(const Value& value) { return value.kind == Value::kInteger; }

// A Servers record: five texts, then Official.
bool LooksLikeServer(const std::vector<Value>& values) {
  if (values.size() != 6 || !IsInteger(values[5])) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (!IsText(values[i])) return false;
  }
  return true;
}

// A Bans record: Number, three texts, UnbanDate.
bool LooksLikeBan(const std::vector<Value>& values) {
  return values.size() == 5 && IsInteger(values[0]) && IsText(values[1]) && IsText(values[2]) &&
         IsText(values[3]) && IsInteger(values[4]);
}

struct Roots {
  std::uint64_t servers = 0;
  std::uint64_t bans = 0;
  std::uint64_t userIndex = 0;
  std::vector<std::uint64_t> others;  // every other tree, to mark its pages
};

}  // namespace

Outcome CopyReadableRows(const std::string& source, sqlite::Database& to) {
  const PageFile file(ReadWholeFile(source));
  Reader reader(file);
  Outcome outcome;
  if (file.PageCount() == 0) return outcome;

  // The schema table on page 1 names the roots.
  Roots roots;
  const bool schemaWhole = reader.WalkTree(
      1,
      [&](std::int64_t, std::string_view record) {
        const auto values = DecodeRecord(record);
        if (!values || values->size() != 5 || !IsText((*values)[1]) || !IsInteger((*values)[3])) {
          return;
        }
        const std::string_view name = (*values)[1].text;
        const auto root = static_cast<std::uint64_t>((*values)[3].integer);
        if (name == "Servers") {
          roots.servers = root;
        } else if (name == "Bans") {
          roots.bans = root;
        } else if (name == "User") {
          roots.userIndex = root;
        } else if (root != 0) {
          roots.others.push_back(root);
        }
      },
      [](std::string_view) {});

  sqlite::Statement putServer(to, R"(INSERT OR IGNORE INTO Servers
      (rowid, "User", Password, Name, Description, UpdateURL, Official)
      VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))");
  sqlite::Statement putBan(to, R"(INSERT OR IGNORE INTO Bans
      (Number, Name, IPMask, Reason, UnbanDate) VALUES (?1, ?2, ?3, ?4, ?5))");
  std::set<std::int64_t> kept;
  long unusable = 0;  // rows found but not fit to keep

  const auto keepServer = [&](std::int64_t rowid, const std::vector<Value>& values) {
    if (kept.contains(rowid)) return;
    putServer.Reset().BindInt(1, rowid);
    for (int i = 0; i < 5; ++i) putServer.BindText(i + 2, values[static_cast<std::size_t>(i)].text);
    putServer.BindInt(7, values[5].integer);
    putServer.Run();
    if (sqlite3_changes(to.get()) == 1) {
      kept.insert(rowid);
    } else {
      ++unusable;  // a value outside its column, or a name met twice
    }
  };
  const auto keepBan = [&](const std::vector<Value>& values) {
    putBan.Reset().BindInt(1, values[0].integer);
    for (int i = 1; i < 4; ++i) putBan.BindText(i + 1, values[static_cast<std::size_t>(i)].text);
    putBan.BindInt(5, values[4].integer).Run();
  };
  const auto onServer = [&](std::int64_t rowid, std::string_view record) {
    const auto values = DecodeRecord(record);
    if (values && LooksLikeServer(*values)) {
      keepServer(rowid, *values);
    } else {
      ++unusable;
    }
  };
  const auto onBan = [&](std::int64_t, std::string_view record) {
    const auto values = DecodeRecord(record);
    if (values && LooksLikeBan(*values)) keepBan(*values);
  };
  const auto ignoreRecord = [](std::string_view) {};
  const auto ignoreRow = [](std::int64_t, std::string_view) {};

  const bool serversWhole =
      schemaWhole && roots.servers != 0 && reader.WalkTree(roots.servers, onServer, ignoreRecord);
  if (roots.bans != 0) reader.WalkTree(roots.bans, onBan, ignoreRecord);
  // The User index holds each row's key first and its rowid last.
  std::map<std::int64_t, std::string> indexed;
  const auto onIndexRecord = [&](std::string_view record) {
    const auto values = DecodeRecord(record);
    if (!values || values->size() < 2 || !IsInteger(values->back())) return;
    indexed.emplace(values->back().integer, values->front().text);
  };
  const bool indexWhole =
      roots.userIndex != 0 && reader.WalkTree(roots.userIndex, ignoreRow, onIndexRecord);
  for (std::uint64_t root : roots.others) reader.WalkTree(root, ignoreRow, ignoreRecord);

  // Leaves cut off from their tree: only where the tree was damaged, and
  // only when the free list is whole, so that no page freed by an earlier
  // delete brings its rows back.
  if (!serversWhole && reader.WalkFreeList()) {
    reader.ScanUnreached([&](std::int64_t rowid, std::string_view record) {
      const auto values = DecodeRecord(record);
      if (!values) return;
      if (LooksLikeServer(*values)) {
        keepServer(rowid, *values);
      } else if (LooksLikeBan(*values) && roots.bans == 0) {
        keepBan(*values);
      }
    });
  }

  outcome.kept = static_cast<long>(kept.size());
  if (serversWhole) {
    outcome.lost = unusable;
  } else if (indexWhole) {
    outcome.lost = 0;
    for (const auto& [rowid, key] : indexed) {
      if (kept.contains(rowid)) continue;
      ++outcome.lost;
      if (outcome.lostKeys.size() < 10) outcome.lostKeys.push_back(key);
    }
  }
  return outcome;
}

}  // namespace halvenport::salvage
