// log/log.cc: the log file (see log.h). Every write goes through the record's
// handle, opened append-only, so the file position after a write is the file's
// size; the rotation check relies on that.
#include "log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "dos/path.h"
#include "log/pathcomp.h"

namespace {

constexpr std::string_view kLogExtension = ".LOG";
constexpr std::string_view kBackupExtension = ".BAK";

// The host path of the DOS path `dos_name`: the drive dropped, backslashes
// made '/', each existing component found whatever its case. A component that
// doesn't exist stays as written, so a new file gets the upper-case name.
std::string host_file(std::string_view dos_name) {
  if (dos_name.size() >= 2 && dos_name[1] == ':') dos_name.remove_prefix(2);
  const std::string path = dos::host_path(dos_name);
  std::string resolved;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    resolved.push_back('/');
    pos = 1;
  }
  for (;;) {
    const size_t slash = path.find('/', pos);
    const std::string component =
        path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (component.empty() || component == "." || component == "..") {
      resolved += component;
    } else {
      std::string candidate = resolved + component;
      std::optional<std::string> found = dos::find_existing(candidate);
      resolved = found ? std::move(*found) : std::move(candidate);
    }
    if (slash == std::string::npos) break;
    resolved += '/';
    pos = slash + 1;
  }
  return resolved;
}

// Opens the log for writing at its end, creating it when missing. Returns the
// handle, or -1. A handle that doesn't fit the record's 16 bits is refused
// rather than stored cut, which would point at some other file.
int open_log_file(const char* name) {
  const int fd = ::open(host_file(name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd > std::numeric_limits<std::int16_t>::max()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes all `len` bytes (a write may take them in pieces). Returns `len`, or
// -1 when a write fails. Even an empty write is made, so that a bad handle
// shows as -1 whatever the length.
long write_all(int fd, const char* data, size_t len) {
  size_t done = 0;
  do {
    const ssize_t n = ::write(fd, data + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  } while (done < len);
  return static_cast<long>(done);
}

void log_reset(LOG_BLOCK* record) {
  *record = LOG_BLOCK{};  // name and bak_name empty
  record->handle = -1;
  record->max_size = LOG_DEFAULT_MAX_SIZE;
  record->commit_every = 1;
  record->commit_cnt = 0;
  record->stamp_info = 1;
}

// Writes "DATE  mm/dd/yyyy   TIME  hh:mm:ss.hh   TEXT\n" with the local time.
// The fixed part takes 40 characters; the three texts passed here fit the
// rest of the buffer.
void log_stamp(LOG_BLOCK* record, const char* text) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char line[82];
  int len = std::snprintf(line, sizeof line, "DATE  %2d/%02d/%04d   TIME  %2d:%02d:%02d.%02d   %s\n",
                          local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10'000'000),
                          text);
  if (len < 0) return;
  if (len >= static_cast<int>(sizeof line)) len = sizeof line - 1;
  write_all(record->handle, line, static_cast<size_t>(len));
}

void log_newline(LOG_BLOCK* record) { write_all(record->handle, "\n", 1); }

// Turns the log into its backup, in the log's own directory, and opens a
// fresh, empty log. When the fresh file can't be opened the record holds no
// file (handle -1), so later entries fail instead of reaching whatever file
// has since been given the old handle's number.
void log_rotate(LOG_BLOCK* record) {
  ::close(record->handle);
  record->handle = -1;

  char directory[PATH_COMPONENT_BUFFER];
  get_path_component(record->name, PATH_DRIVE | PATH_DIRECTORY, directory);
  const std::string backup = host_file(std::string(directory) + record->bak_name);
  const std::string log = host_file(record->name);
  // A log that is itself named *.BAK has no backup of its own: deleting the
  // "backup" would delete the log, so it is simply continued.
  if (backup != log) {
    ::unlink(backup.c_str());  // a missing backup is no error
    ::rename(log.c_str(), backup.c_str());
  }

  record->handle = static_cast<std::int16_t>(open_log_file(record->name));
}

// After each entry: commit when due, rotate once the file is past max_size
// (a file of exactly max_size bytes stays).
void log_maintain(LOG_BLOCK* record) {
  const int count = record->commit_cnt + 1;
  if (count >= record->commit_every) {
    record->commit_cnt = 0;
    ::fsync(record->handle);  // a failed commit is skipped silently
  } else {
    record->commit_cnt = static_cast<std::int16_t>(count);
  }

  const off_t size = ::lseek(record->handle, 0, SEEK_CUR);
  if (size > record->max_size) log_rotate(record);
}

std::int16_t saturate16(long n) {
  constexpr long kMax = std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(n > kMax ? kMax : n);
}

// The body of log_info once its arguments are gathered. The message is
// formatted twice, to learn its length and then into a buffer of exactly that
// size, so that no message is too long.
std::int16_t log_entry(LOG_BLOCK* record, const char* format, va_list args) {
  if (record->stamp_info) log_stamp(record, "LOG INFO");
  if (format == nullptr) return 0;

  va_list measure;
  va_copy(measure, args);
  const int len = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (len < 0) return 0;

  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(len) + 1]);
  if (!text) return 0;
  std::vsnprintf(text.get(), static_cast<size_t>(len) + 1, format, args);
  const long written = write_all(record->handle, text.get(), static_cast<size_t>(len));

  log_newline(record);
  log_maintain(record);
  return saturate16(written);
}

}  // namespace

LOG_BLOCK* log_open(LOG_BLOCK* record, const char* file_name) {
  if (record == nullptr || file_name == nullptr) return nullptr;
  log_reset(record);

  std::snprintf(record->name, sizeof record->name, "%.*s", LOG_NAME_MAX, file_name);
  for (char* c = record->name; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  if (std::strchr(record->name, '.') == nullptr) {
    // Cut a long dotless name so that the extension still fits.
    const size_t keep = LOG_NAME_MAX - kLogExtension.size();
    if (std::strlen(record->name) > keep) record->name[keep] = '\0';
    const size_t len = std::strlen(record->name);
    std::snprintf(record->name + len, sizeof record->name - len, "%.*s",
                  static_cast<int>(kLogExtension.size()), kLogExtension.data());
  }

  const int fd = open_log_file(record->name);
  if (fd < 0) return nullptr;

  char filename[PATH_MAX_FILENAME + 1];
  get_path_component(record->name, PATH_FILENAME, filename);
  std::snprintf(record->bak_name, sizeof record->bak_name, "%s%s", filename,
                kBackupExtension.data());

  record->handle = static_cast<std::int16_t>(fd);
  log_newline(record);
  log_stamp(record, "LOG OPENED");
  log_newline(record);
  return record;
}

std::int16_t log_info(LOG_BLOCK* record, const char* format, ...) {
  if (record == nullptr) return 0;
  va_list args;
  va_start(args, format);
  const std::int16_t result = log_entry(record, format, args);
  va_end(args);
  return result;
}

void log_close(LOG_BLOCK* record) {
  if (record == nullptr) return;
  log_stamp(record, "LOG CLOSED");
  log_newline(record);
  if (record->handle >= 0) ::close(record->handle);
  log_reset(record);
}
