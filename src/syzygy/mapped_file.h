// Read-only memory mapping of a whole file, with the operating-system calls
// kept behind this small interface. Tables are probed at random offsets, so
// the mapping is advised for random access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tarnwick::Tablebases {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { close(); }

  // Opens the file for reading; false when it cannot be opened or is not a
  // regular file (only those can be mapped).
  bool open(const std::string& path);
  // Size of the opened file in bytes.
  std::uint64_t size() const { return size_; }
  // Maps the whole opened file read-only and releases the file handle; the
  // mapping is guarded against the file being cut short (mapping_guard.h).
  // On failure returns false and leaves the system error code in error().
  bool map();
  int error() const { return error_; }

  const std::uint8_t* data() const { return data_; }
  // Unmaps the view and closes whatever is still open.
  void close();

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  const std::uint8_t* data_ = nullptr;
  int error_ = 0;
};

// Whether a regular file exists and can be opened for reading.
bool file_readable(const std::string& path);

// Path separator used to join a directory and a file name.
constexpr char PATH_SEPARATOR = '/';

}  // namespace Tarnwick::Tablebases
