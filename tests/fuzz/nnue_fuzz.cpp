// The network file reader. Input: a mode byte, then
//   even mode: the bytes of a whole network file (bit 1: the stream can tell
//     its size, as a file can, or not, as the built-in image cannot);
//   odd mode: edits of the real built-in network: a length choice (the whole
//     file, a few bytes more or less, a cut inside the header or at a fraction
//     of the file) and a list of byte changes, most of them in the header.
// The reader must refuse the file or load it; a file it loads must be the
// size the format gives for its description and be written back byte for
// byte. The real file is 136 MB: it is served piece by piece, never copied.
#include <algorithm>
#include <cstring>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "core/bitboard.h"
#include "core/position.h"
#include "fuzz_support.h"
#include "nnue/architecture.h"
#include "nnue/network.h"

using namespace Tarnwick;
using namespace Tarnwick::Eval::NNUE;

namespace {

struct Edit {
  std::uint64_t offset;
  std::uint8_t xor_mask;
};

// A file of `length` bytes: `base` (zeros past its end) with the edits applied.
class VirtualFile {
 public:
  VirtualFile(std::string_view base, std::uint64_t length, std::vector<Edit> edits)
      : base(base), length(length), edits(std::move(edits)) {
    std::sort(this->edits.begin(), this->edits.end(),
              [](const Edit& a, const Edit& b) { return a.offset < b.offset; });
  }
  std::uint64_t size() const { return length; }
  // Copies bytes [from, from + n) into out.
  void copy(std::uint64_t from, std::size_t n, char* out) const {
    const std::uint64_t in_base = from < base.size() ? std::min<std::uint64_t>(n, base.size() - from) : 0;
    if (in_base) std::memcpy(out, base.data() + from, in_base);
    std::memset(out + in_base, 0, n - in_base);
    auto it = std::lower_bound(edits.begin(), edits.end(), from,
                               [](const Edit& e, std::uint64_t off) { return e.offset < off; });
    for (; it != edits.end() && it->offset < from + n; ++it) out[it->offset - from] ^= char(it->xor_mask);
  }

 private:
  std::string_view base;
  std::uint64_t length;
  std::vector<Edit> edits;
};

// Reads a virtual file in 64 KB pieces; optionally seekable.
class FileReadBuffer : public std::streambuf {
 public:
  FileReadBuffer(const VirtualFile& file, bool seekable) : file(file), seekable(seekable) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    next += std::uint64_t(egptr() - eback());
    return fill();
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (!seekable) return pos_type(off_type(-1));
    const std::uint64_t here = next + std::uint64_t(gptr() - eback());
    const std::int64_t origin = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? std::int64_t(here)
                                                                                             : std::int64_t(file.size());
    return seekpos(pos_type(origin + off), std::ios_base::in);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    if (!seekable || off_type(pos) < 0 || std::uint64_t(off_type(pos)) > file.size()) return pos_type(off_type(-1));
    next = std::uint64_t(off_type(pos));
    setg(buffer, buffer, buffer);
    return pos;
  }

 private:
  int_type fill() {
    const std::uint64_t n = std::min<std::uint64_t>(sizeof buffer, file.size() - std::min(next, file.size()));
    file.copy(next, std::size_t(n), buffer);
    setg(buffer, buffer, buffer + n);
    return n ? traits_type::to_int_type(buffer[0]) : traits_type::eof();
  }

  const VirtualFile& file;
  bool seekable;
  std::uint64_t next = 0;  // file offset of eback()
  char buffer[1 << 16];
};

// Compares what is written with a virtual file.
class CompareBuffer : public std::streambuf {
 public:
  explicit CompareBuffer(const VirtualFile& file) : file(file) {}
  std::uint64_t written = 0;
  bool same = true;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize done = 0; done < n && same;) {
      const std::size_t piece = std::size_t(std::min<std::streamsize>(n - done, sizeof expected));
      if (written + piece > file.size()) {
        same = false;
        break;
      }
      file.copy(written, piece, expected);
      same = std::memcmp(expected, s + done, piece) == 0;
      written += piece;
      done += std::streamsize(piece);
    }
    return n;
  }
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = char(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  const VirtualFile& file;
  char expected[1 << 16];
};

Network& network() {
  static NetworkPtr net = make_network();
  return *net;
}

VirtualFile edited_image(velmora_fuzz::ByteReader& in) {
  const std::string_view image = embedded_network();
  const std::uint8_t choice = in.u8();
  const std::int64_t delta = std::int16_t(in.u16());
  const std::uint32_t description = image.size() >= 12 ? std::uint32_t(image[8] & 0xFF) : 0;
  std::int64_t length;
  switch (choice % 8) {
    case 0: length = std::int64_t(image.size()); break;
    case 1: length = std::int64_t(image.size()) + delta % 64; break;
    case 2:
    case 3:
    case 4: length = 16 + description + delta % 256; break;  // around the end of the header
    default: length = std::int64_t(image.size() / 64 * (choice >> 3)) + delta; break;
  }
  length = std::max<std::int64_t>(length, 0);
  std::vector<Edit> edits;
  while (in.left() >= 2 && edits.size() < 64) {
    const std::uint8_t kind = in.u8();
    std::uint64_t offset = (kind & 1) ? in.u8() : in.u32();
    if (length) offset %= std::uint64_t(length);
    edits.push_back({offset, std::uint8_t(in.u8() | 1)});
  }
  return VirtualFile(image, std::uint64_t(length), std::move(edits));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  init_bitboards();
  Position::init();
  network();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora_fuzz::ByteReader in(data, size);
  const std::uint8_t mode = in.u8();
  std::optional<VirtualFile> file;
  if (mode & 1) {
    file.emplace(edited_image(in));
  } else {
    const std::string_view raw = in.rest();
    file.emplace(raw, raw.size(), std::vector<Edit>{});
  }

  FileReadBuffer buffer(*file, (mode & 2) != 0);
  std::istream stream(&buffer);
  const std::optional<std::string> description = network().read_network(stream);
  if (!description) return 0;

  FUZZ_CHECK(file->size() == network_file_size(description->size()));
  CompareBuffer compare(*file);
  std::ostream out(&compare);
  FUZZ_CHECK(network().write_network(out, *description));
  FUZZ_CHECK(compare.same && compare.written == file->size());
  return 0;
}
