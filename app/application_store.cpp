#include "app/application_store.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "console/error.hpp"
#include "console/posix/ending_signals.hpp"

namespace talvik {

StoreError::StoreError(std::uint16_t number, Place place, int posix_error)
    : ConsoleError(number, place), posix_error_(posix_error) {}

std::string StoreError::reason() const {
  if (posix_error_ != 0) return std::strerror(posix_error_);
  return std::string(error_message(number()));
}

namespace {

[[noreturn]] void store_failed(std::uint16_t number, int posix_error, std::source_location where) {
  throw StoreError(number, Place::of(where), posix_error);
}

// Writes through a 512-byte buffer: a block goes out only when the buffer is full and another
// byte arrives, and the rest at the end, as the file always has been written.
class BlockWriter {
 public:
  BlockWriter(FileOps& ops, int fd) : ops_(ops), fd_(fd) {}

  // Returns 0, or the errno of the failing write (ENOSPC for a write that stored nothing).
  int put(std::string_view bytes) {
    for (char b : bytes) {
      if (count_ == block_.size()) {
        if (int e = flush()) return e;
      }
      block_[count_++] = b;
    }
    return 0;
  }

  int flush() {
    std::size_t done = 0;
    while (done < count_) {
      ssize_t n = ops_.write(fd_, block_.data() + done, count_ - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return ENOSPC;
      done += static_cast<std::size_t>(n);
    }
    count_ = 0;
    return 0;
  }

 private:
  FileOps& ops_;
  int fd_;
  std::array<char, 512> block_{};
  std::size_t count_ = 0;
};

mode_t ordinary_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string directory_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

constexpr std::string_view temporary_prefix = ".TALVIK.APP.";

// A temporary file of ours left by a run that was killed while it saved: `.TALVIK.APP.<pid>.<n>`,
// a regular file of this user, its process gone. Anything else of that name is left alone.
void remove_stale_temporaries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (!name.starts_with(temporary_prefix)) continue;
    std::string_view rest = name.substr(temporary_prefix.size());
    const auto dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size()) continue;
    const std::string_view pid_part = rest.substr(0, dot), attempt = rest.substr(dot + 1);
    auto digits = [](std::string_view d) {
      return d.size() < 10 && d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(pid_part) || !digits(attempt)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(pid_part)));
    struct ::stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    // A temporary of this process, or of one that still runs, may be being written now.
    if (pid == ::getpid() || !(::kill(pid, 0) != 0 && errno == ESRCH)) continue;
    ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(dir);
}

// Writes `content` into a new temporary file in `directory`, flushed to the disk, given the
// mode `mode` and closed, and returns its path; on a failure it is removed and ConsoleError
// thrown. Where the file system allows, the file has no name until it is complete (a kill
// leaves nothing); otherwise it is named after this process from the start, and a later save
// removes what a killed one left. It is readable by nobody else before it has its mode.
std::string write_temporary(std::string_view content, FileOps& ops, const std::string& directory,
                            mode_t mode, std::source_location where) {
  auto failure = [&](int posix_error, FileStep step) {
    store_failed(error_number_for_errno(posix_error, step), posix_error, where);
  };
  remove_stale_temporaries(directory);
  std::string temporary;
  auto name_temporary = [&](int attempt) {
    temporary = directory + "/" + std::string(temporary_prefix) + std::to_string(::getpid()) +
                "." + std::to_string(attempt);
  };
  int fd = ops.open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool nameless = fd >= 0;
  if (!nameless && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    failure(errno, FileStep::create);
  }
  for (int attempt = 0; fd < 0; ++attempt) {
    name_temporary(attempt);
    fd = ops.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) failure(errno, FileStep::create);
  }
  bool named = !nameless;
  auto abandon = [&](int posix_error, FileStep step) {
    ops.close(fd);
    if (named) ops.unlink(temporary.c_str());
    failure(posix_error, step);
  };

  BlockWriter writer(ops, fd);
  if (int e = writer.put(content)) abandon(e, FileStep::write);
  if (int e = writer.flush()) abandon(e, FileStep::write);
  if (ops.fsync(fd) != 0) abandon(errno, FileStep::sync);
  if (ops.fchmod(fd, mode) != 0) abandon(errno, FileStep::write);
  for (int attempt = 0; !named; ++attempt) {
    name_temporary(attempt);
    if (ops.link_descriptor(fd, temporary.c_str()) == 0) {
      named = true;
    } else if (errno != EEXIST || attempt > 100) {
      abandon(errno, FileStep::create);
    }
  }
  if (ops.close(fd) != 0) {
    int e = errno;
    ops.unlink(temporary.c_str());
    failure(e, FileStep::close);
  }
  return temporary;
}

// The new name is made durable by flushing the directory; a file system that cannot flush a
// directory has nothing more to give.
void sync_directory(FileOps& ops, const std::string& directory, std::source_location where) {
  int dir = ops.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir >= 0) {
    int synced = ops.fsync(dir);
    int e = errno;
    ops.close(dir);
    if (synced != 0 && e == EIO) store_failed(error::device_io_error, e, where);
  }
}

}  // namespace

int FileOps::stat(const char* path, struct ::stat* st) { return ::stat(path, st); }
int FileOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileOps::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileOps::fstat(int fd, struct ::stat* st) { return ::fstat(fd, st); }
int FileOps::link_descriptor(int fd, const char* path) {
  // A file opened with O_TMPFILE gets its name through /proc; without /proc, directly (which
  // needs more privilege).
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return 0;
  return ::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH);
}
int FileOps::close(int fd) { return ::close(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileOps::link(const char* from, const char* to) { return ::link(from, to); }
int FileOps::unlink(const char* path) { return ::unlink(path); }

void write_application_file(std::string_view content, FileOps& ops, std::source_location where,
                            const std::string& path) {
  const EndingSignalsHeld held;
  auto failure = [&](int posix_error, FileStep step) {
    store_failed(error_number_for_errno(posix_error, step), posix_error, where);
  };

  // An existing file is replaced only if it could be written in place: a read-only file, a
  // directory or anything else than a regular file of that name (a FIFO would block the open
  // for ever), or a file the user may not write is refused and left as it is.
  mode_t mode = ordinary_mode();
  struct ::stat old {};
  if (ops.stat(path.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0) {
      fail(error::path_file_access_error, where);
    }
    int probe = ops.open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (probe < 0) {
      if (errno == ENXIO) fail(error::path_file_access_error, where);  // became a FIFO
      failure(errno, FileStep::open_for_writing);
    }
    struct ::stat opened {};
    const bool regular = ops.fstat(probe, &opened) == 0 && S_ISREG(opened.st_mode);
    ops.close(probe);
    if (!regular) fail(error::path_file_access_error, where);
    // The permissions stay; set-user-ID, set-group-ID and sticky bits do not.
    mode = old.st_mode & 0777;
  } else if (errno != ENOENT) {
    failure(errno, FileStep::open_for_writing);
  }

  // The new content goes to a temporary file beside the old one and replaces it only once it
  // is whole and on the disk.
  const std::string temporary = write_temporary(content, ops, directory_of(path), mode, where);
  if (ops.rename(temporary.c_str(), path.c_str()) != 0) {
    int e = errno;
    ops.unlink(temporary.c_str());
    failure(e, FileStep::rename);
  }
  sync_directory(ops, directory_of(path), where);
}

std::string spool_file_name(std::string_view last_name, std::string_view node, std::time_t when,
                            int collision) {
  // Only letters and digits of what the caller typed reach the name: no path, no dot file.
  std::string name;
  for (char c : last_name) {
    const auto u = static_cast<unsigned char>(c);
    if (name.size() < 20 && u < 0x80 && std::isalnum(u)) {
      name += static_cast<char>(std::toupper(u));
    }
  }
  if (name.empty()) name = "APPLICANT";
  std::string number;
  for (char c : node) {
    if (number.size() < 10 && c >= '0' && c <= '9') number += c;
  }
  if (number.empty()) number = "P" + std::to_string(::getpid());
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string file = std::string(stamp) + "-N" + number + "-" + name;
  if (collision > 0) file += "-" + std::to_string(collision + 1);
  return file + ".APP";
}

std::string spool_application_file(std::string_view content, FileOps& ops,
                                   const ApplicationSpool& spool, std::string_view last_name,
                                   std::time_t when, std::source_location where) {
  const EndingSignalsHeld held;
  const std::string directory = spool.directory.empty() ? std::string(".") : spool.directory;
  const std::string temporary = write_temporary(content, ops, directory, ordinary_mode(), where);
  // A hard link gives the whole file its name at once and fails where the name is taken, so
  // that two callers confirming at the same moment never replace each other's application.
  for (int collision = 0;; ++collision) {
    const std::string name = spool_file_name(last_name, spool.node, when, collision);
    const std::string path = directory + "/" + name;
    if (ops.link(temporary.c_str(), path.c_str()) == 0) {
      ops.unlink(temporary.c_str());
      sync_directory(ops, directory, where);
      return name;
    }
    const int e = errno;
    if (e != EEXIST || collision >= 1000) {
      ops.unlink(temporary.c_str());
      store_failed(error_number_for_errno(e, FileStep::rename), e, where);
    }
  }
}

}  // namespace talvik
