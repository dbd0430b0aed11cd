// What a written EPUB's documents were made from, kept with the file's stamp, and the earlier
// file opened to copy from.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>

#include "collect/epub/archive_file.h"
#include "collect/epub/epub.h"

namespace lumetra {
namespace epub_parts {
namespace {

// Changes whenever a chapter's document would be made otherwise from the same row: a record of an
// older version then copies nothing.
constexpr std::uint32_t record_version = 1;
// The first four bytes of every packed record; unpack rejects bytes that begin otherwise.
constexpr char record_magic[4] = {'L', 'E', 'R', 'C'};

// True only for a regular file whose device, inode, size and both times match the record to the
// nanosecond, so a file that was replaced, rewritten or even had its metadata touched (the change
// time) no longer passes.
bool stamped_as(const struct stat& st, const EpubRecord& record) {
  // Times become whole nanoseconds, e.g. 2 s and 5 ns give 2000000005; stamp uses the same formula
  // so the two compare.
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == record.device &&
         static_cast<std::uint64_t>(st.st_ino) == record.inode &&
         static_cast<std::uint64_t>(st.st_size) == record.size &&
         ns(st.st_mtim) == record.modified_ns && ns(st.st_ctim) == record.changed_ns;
}

void stamp(const struct stat& st, EpubRecord& record) {
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  record.device = static_cast<std::uint64_t>(st.st_dev);
  record.inode = static_cast<std::uint64_t>(st.st_ino);
  record.size = static_cast<std::uint64_t>(st.st_size);
  record.modified_ns = ns(st.st_mtim);
  record.changed_ns = ns(st.st_ctim);
}

}  // namespace

// Checks the stamp on the opened descriptor, not the path, so the file checked is the file the
// archive reads even if the name is replaced meanwhile; null when it is missing, stamped otherwise
// or no archive.
zip_t* open_earlier(const std::filesystem::path& path, const EpubRecord& record) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  int error = 0;
  zip_t* zip =
      ::fstat(fd, &st) == 0 && stamped_as(st, record) ? zip_fdopen(fd, 0, &error) : nullptr;
  if (zip == nullptr) ::close(fd);  // zip_fdopen closes it only when it opened the archive
  return zip;
}

void stamp(const std::filesystem::path& path, EpubRecord& record) {
  struct stat st {};
  // When stat fails the record keeps the stamp it had.
  if (::stat(path.c_str(), &st) == 0) stamp(st, record);
}

}  // namespace epub_parts

using namespace epub_parts;

// Raw fields in the machine's own byte order: magic, version, the five stamp fields, the row
// count, then the rows as 64-bit values.
Bytes EpubRecord::pack() const {
  Bytes out(record_magic, sizeof record_magic);
  auto put = [&out](auto value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  put(record_version);
  put(device);
  put(inode);
  put(size);
  put(modified_ns);
  put(changed_ns);
  put(static_cast<std::uint64_t>(rows.size()));
  out.append(reinterpret_cast<const char*>(rows.data()), rows.size() * sizeof(std::uint64_t));
  return out;
}

// Each take copies the next field and shortens the view, failing when too few bytes remain; after
// the count exactly count rows must be left, e.g. count 3 needs 24 bytes, or the whole record is
// rejected.
std::optional<EpubRecord> EpubRecord::unpack(std::string_view bytes) {
  auto take = [&bytes](auto& value) {
    if (bytes.size() < sizeof value) return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    bytes.remove_prefix(sizeof value);
    return true;
  };
  char magic[sizeof record_magic];
  std::uint32_t version = 0;
  std::uint64_t count = 0;
  EpubRecord r;
  if (!take(magic) || std::memcmp(magic, record_magic, sizeof magic) != 0 || !take(version) ||
      version != record_version || !take(r.device) || !take(r.inode) || !take(r.size) ||
      !take(r.modified_ns) || !take(r.changed_ns) || !take(count) ||
      bytes.size() % sizeof(std::uint64_t) != 0 || bytes.size() / sizeof(std::uint64_t) != count)
    return std::nullopt;
  r.rows.resize(count);
  // The remaining bytes equal count rows by the check above, so the copy fills the resized rows
  // exactly.
  std::memcpy(r.rows.data(), bytes.data(), bytes.size());
  return r;
}

// A chapter file that begins with the title yields the bytes after it; any other is returned
// whole.
Text chapter_text_of(const Bytes& chapter_file, const Text& title) {
  return chapter_file.starts_with(title) ? chapter_file.substr(title.size()) : chapter_file;
}

}  // namespace lumetra
