// olib/ofile.h: OFile, one buffered C stream that the object owns from a
// successful open until the next open or its destruction. Paths are DOS paths
// (SHOP.SCH, TMP\__FDEF): an existing file is found whatever the case of its
// last component, exact match first, and a file that a "w" or "a" mode
// creates gets its last component in upper case. Mode strings go to fopen
// unchanged. Writes nothing to the console: every outcome is its result.
#pragma once

#include <cstdio>

class OFile {
 public:
  enum : int {
    kOk = 0,
    kBadArgument = -1,  // null path, mode or buffer; count not positive; negative offset
    kNotOpen = -2,
    kFailed = -3,       // the open, the seek or the position query failed
  };

  OFile();
  OFile(char* path, char* mode);  // open(path, mode), its result dropped
  ~OFile();
  // Opens `path`; an object that holds a stream closes it first, so after a
  // failure no stream is open at all.
  int open(char* path, char* mode);
  // Transfer counts below `bytes` mean end of file or an error, undistinguished.
  int read(void* buf, int bytes);
  int write(void* buf, int bytes);
  int move(long offset);  // from the start of the file
  long pos();

  OFile(const OFile&) = delete;
  OFile& operator=(const OFile&) = delete;

 protected:
  std::FILE* fp;  // the open stream, or null
};
