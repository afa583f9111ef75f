// Stream buffers for network file tests, so that 136 MB images can be varied
// and checked without copying them: a read-only chain of byte segments (with
// runs of one repeated byte) and a write-only sink that compares against such
// a chain.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace Tarnwick::Test {

// Segments: views of long-lived bytes, owned short strings, or runs of one
// repeated byte.
class Segments {
 public:
  Segments& view(std::string_view s) {
    parts.push_back({s.data(), s.size()});
    return *this;
  }
  Segments& own(std::string s) {
    owned.push_back(std::move(s));
    return view(owned.back());
  }
  Segments& fill(char byte, std::size_t n) {
    parts.push_back({nullptr, n, byte});
    return *this;
  }
  Segments& zeros(std::size_t n) { return fill(0, n); }
  std::size_t size() const {
    std::size_t n = 0;
    for (const Part& p : parts) n += p.size;
    return n;
  }

 protected:
  struct Part {
    const char* data;  // null: `size` times `byte`
    std::size_t size;
    char byte = 0;
  };
  std::vector<Part> parts;
  std::deque<std::string> owned;
};

class ChainBuffer : public std::streambuf, public Segments {
 protected:
  int_type underflow() override {
    while (next < parts.size() || fill_left) {
      if (fill_left) {
        const std::size_t n = std::min(fill_left, sizeof fill_block);
        fill_left -= n;
        setg(fill_block, fill_block, fill_block + n);
        return traits_type::to_int_type(*gptr());
      }
      const Part& p = parts[next++];
      if (!p.data) {
        fill_left = p.size;
        std::memset(fill_block, p.byte, std::min(fill_left, sizeof fill_block));
        continue;
      }
      if (!p.size) continue;
      char* d = const_cast<char*>(p.data);
      setg(d, d, d + p.size);
      return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }

 private:
  std::size_t next = 0, fill_left = 0;
  char fill_block[65536] = {};
};

// Accepts writes and tells whether they matched the expected segments exactly.
class MatchBuffer : public std::streambuf, public Segments {
 public:
  bool matched() const { return ok && part == parts.size(); }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    std::size_t n = std::size_t(count);
    while (n && ok) {
      while (part < parts.size() && offset == parts[part].size) ++part, offset = 0;
      if (part == parts.size()) return ok = false, count;
      const Part& p = parts[part];
      const std::size_t k = std::min(n, p.size - offset);
      if (p.data) ok = std::memcmp(s, p.data + offset, k) == 0;
      else ok = std::all_of(s, s + k, [&](char c) { return c == p.byte; });
      s += k, n -= k, offset += k;
    }
    while (part < parts.size() && offset == parts[part].size) ++part, offset = 0;
    return count;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      const char ch = char(c);
      xsputn(&ch, 1);
    }
    return c;
  }

 private:
  std::size_t part = 0, offset = 0;
  bool ok = true;
};

}  // namespace Tarnwick::Test
