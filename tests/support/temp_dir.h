// A temporary folder for one test, removed with everything in it when the object goes; a small
// disk mounted over a folder, where the machine lets a test mount one (as root).
#pragma once

#include <filesystem>
#include <string>

namespace lumetra::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A tmpfs of `size` ("1m") mounted over `where` while the object lives.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& where, const char* size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }  // why it could not be mounted

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string why_;
};

// The whole content of a file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace lumetra::testing
