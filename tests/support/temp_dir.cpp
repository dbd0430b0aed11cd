/*
 * Makes and removes per-test temporary folders, mounts a size-limited tmpfs over a folder for an
 * object's lifetime, and reads or writes whole files as raw bytes.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lumetra::testing {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the template must end in those six
  // characters and be passed as writable data.
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumetra-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::filesystem::remove_all(path_, ec);
}

SmallDisk::SmallDisk(const std::filesystem::path& where, const char* size) : where_(where) {
  const std::string options = std::string("size=") + size;
  // On failure, mounted_ stays false and errno's text is kept for why().
  if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0)
    mounted_ = true;
  else
    why_ = std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH lets the unmount succeed even while files under it are still open.
  if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads raw bytes without skipping whitespace.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lumetra::testing
