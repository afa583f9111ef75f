// Writes a large file in big aligned blocks that bypass the page cache
// (O_DIRECT) where the file system allows it, else through ordinary writes.
// Checkpoints are a gigabyte or more: copying them into the page cache cost
// the training seconds per superbatch.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Tarnwick::Training {

class DirectFile {
 public:
  // Creates or truncates path; throws std::runtime_error when it cannot.
  explicit DirectFile(const std::string& path);
  ~DirectFile();
  DirectFile(const DirectFile&) = delete;
  DirectFile& operator=(const DirectFile&) = delete;

  void write(const void* data, std::size_t bytes);
  // Writes what is buffered and closes the file; throws on a failed write.
  void close();

 private:
  void flush_blocks(bool last);

  std::string path;
  int fd = -1;
  bool direct = false;
  struct FreeBlock {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, FreeBlock> buffer;
  std::size_t used = 0, written = 0;
};

}  // namespace Tarnwick::Training
