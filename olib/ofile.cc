// olib/ofile.cc: the buffered file (see ofile.h).
#include "olib/ofile.h"

#include <new>
#include <string>

#include "dos/path.h"

namespace {

// Modes that may create the file; only these give a missing file a DOS name.
bool mode_creates(const char* mode) { return mode[0] == 'w' || mode[0] == 'a'; }

std::string host_path_for(const char* path, const char* mode) {
  if (mode_creates(mode)) return dos::resolve(path);
  if (auto found = dos::find_existing(path)) return *found;
  return dos::host_path(path);  // missing: let fopen give the failure
}

}  // namespace

OFile::OFile() : fp(nullptr) {}

OFile::OFile(char* path, char* mode) : OFile() { open(path, mode); }

OFile::~OFile() {
  if (fp != nullptr) std::fclose(fp);
  fp = nullptr;
}

int OFile::open(char* path, char* mode) {
  if (path == nullptr || mode == nullptr) return kBadArgument;
  // Reopening closes the old file first, as freopen does. freopen itself is
  // not used: when its open fails it keeps the FILE object allocated with no
  // pointer left to free it, so every failed reopen would leak one.
  if (fp != nullptr) {
    std::fclose(fp);
    fp = nullptr;
  }
  try {
    fp = std::fopen(host_path_for(path, mode).c_str(), mode);
  } catch (const std::bad_alloc&) {
    return kFailed;  // no memory to form the host path
  }
  return fp != nullptr ? kOk : kFailed;
}

int OFile::read(void* buf, int bytes) {
  if (fp == nullptr) return kNotOpen;
  if (buf == nullptr || bytes <= 0) return kBadArgument;
  return static_cast<int>(std::fread(buf, 1, static_cast<std::size_t>(bytes), fp));
}

int OFile::write(void* buf, int bytes) {
  if (fp == nullptr) return kNotOpen;
  if (buf == nullptr || bytes <= 0) return kBadArgument;
  return static_cast<int>(std::fwrite(buf, 1, static_cast<std::size_t>(bytes), fp));
}

int OFile::move(long offset) {
  if (fp == nullptr) return kNotOpen;
  if (offset < 0) return kBadArgument;
  if (std::fseek(fp, offset, SEEK_SET) != 0 || std::ftell(fp) != offset) return kFailed;
  return kOk;
}

long OFile::pos() {
  if (fp == nullptr) return kNotOpen;
  long at = std::ftell(fp);
  if (at == -1) return kFailed;
  return at;
}
