// Where applications are kept: TALVIK.APP replaced whole, or a file of its own in the spool
// directory, written so that a failure never destroys the application saved before and no
// signal that ends the program leaves half a file behind.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <ctime>

#include <functional>

#include "app/format/application_format.hpp"
#include "console/error.hpp"

namespace talvik {

// The file operations the writer uses, so that tests can make any one of them fail. Each
// returns what its POSIX namesake returns and leaves errno set on failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int stat(const char* path, struct ::stat* st);
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fstat(int fd, struct ::stat* st);
  // Gives a file opened with O_TMPFILE the name `path` (linkat).
  virtual int link_descriptor(int fd, const char* path);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int link(const char* from, const char* to);
  virtual int unlink(const char* path);
};

// Where the applications of many callers go: a directory in which each confirmed application
// is a file of its own, named by the time, the node and the caller's last name.
struct ApplicationSpool {
  std::string directory;
  std::string node;  // the BBS's node number; empty: the process number stands for it
  // Told, in one line for the operator, when an application could not be spooled.
  std::function<void(const std::string&)> report_failure = {};
};

// A failure to store an application: the error report's number and place, and the system's
// own reason when a system call gave one.
class StoreError : public ConsoleError {
 public:
  StoreError(std::uint16_t number, Place place, int posix_error);
  int posix_error() const { return posix_error_; }  // 0: none
  // In words: the system's ("No space left on device"), else the error report's message.
  std::string reason() const;

 private:
  int posix_error_;
};

// The name of a spooled application: YYYYMMDD-HHMMSS-N<node>-<LASTNAME>.APP, the last name
// cut down to at most 20 letters and digits in capitals (APPLICANT when none are left).
std::string spool_file_name(std::string_view last_name, std::string_view node, std::time_t when,
                            int collision = 0);

// Replaces `path` with `content`. The content goes to a temporary file beside it (nameless
// until it is complete where the file system allows), written in blocks of 512 bytes, flushed
// to disk and renamed over the old file, so that at every moment the file is either the old
// one or the whole new one. A read-only file, a directory or other file that is not a regular
// one, or a file the user may not write is refused before anything is written. Failures throw
// ConsoleError with the number the error report shows; the temporary file is removed. The
// signals that end the program are held back meanwhile and take effect once the file is whole.
void write_application_file(std::string_view content, FileOps& ops,
                            std::source_location where = std::source_location::current(),
                            const std::string& path = std::string(application_file_name));

// Writes `content` into the spool directory with the same care (a temporary file, flushed,
// then given its name, the ending signals held back), under a name no other file has: a name that is taken is never
// replaced, the next one (-2, -3, ...) is tried. Returns the name given, without the directory.
std::string spool_application_file(std::string_view content, FileOps& ops,
                                   const ApplicationSpool& spool, std::string_view last_name,
                                   std::time_t when,
                                   std::source_location where = std::source_location::current());

}  // namespace talvik
