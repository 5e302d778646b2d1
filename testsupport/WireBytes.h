// Expected bytes for tests, built here independently of the code under
// test, so that a fault in the registry's own framing cannot hide itself.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace halvenport::test {

// A string from byte values: Bytes({0x00, 0x02, 0x00, 0x04}).
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Fields joined by one NUL each: Nul({"bob", "secret"}) is "bob\0secret".
inline std::string Nul(std::initializer_list<std::string_view> fields) {
  std::string out;
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out.push_back('\0');
    out.append(f);
    first = false;
  }
  return out;
}

// One frame: 16-bit big-endian length of code plus payload, code, payload.
inline std::string F(int code, std::string_view payload = {}) {
  const std::size_t length = payload.size() + 1;
  std::string out;
  out.push_back(static_cast<char>((length >> 8) & 0xFF));
  out.push_back(static_cast<char>(length & 0xFF));
  out.push_back(static_cast<char>(code));
  out.append(payload);
  return out;
}

}  // namespace halvenport::test
