#include "tools/app/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvik::app_tool {

namespace {

// The permissions a file created with 0666 gets under the process's umask.
unsigned new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw file_error(path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

FileError file_error(const std::string& path, int error_number) {
  return FileError(path + ": " + std::strerror(error_number));
}

FileBytes read_whole_file(const std::string& path, std::uintmax_t max_size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return {std::nullopt, errno == ENOENT ? std::string("no such file")
                                          : std::string("cannot be opened: ") + std::strerror(errno)};
  }
  struct stat st {};
  FileBytes result;
  if (::fstat(fd, &st) != 0) {
    result.problem = std::string("cannot be read: ") + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    result.problem = "is a directory";
  } else if (!S_ISREG(st.st_mode)) {
    result.problem = "is not a regular file";
  } else if (static_cast<std::uintmax_t>(st.st_size) > max_size) {
    result.problem = "more than " + std::to_string(max_size) + " bytes, far too large";
  } else {
    std::string bytes;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result.problem = std::string("read error: ") + std::strerror(errno);
        break;
      }
      if (n == 0) {
        result.bytes = std::move(bytes);
        break;
      }
      bytes.append(chunk, static_cast<std::size_t>(n));
      if (bytes.size() > max_size) {
        result.problem = "more than " + std::to_string(max_size) + " bytes, far too large";
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

std::optional<Owner> owner_for_files_in(const std::string& folder) {
  struct stat st {};
  if (::geteuid() != 0 || ::stat(folder.c_str(), &st) != 0 || st.st_uid == 0) return std::nullopt;
  return Owner{st.st_uid, st.st_gid};
}

std::string write_temporary(const std::string& directory, std::string_view bytes,
                            std::optional<unsigned> mode, std::optional<Owner> owner) {
  std::string path = directory + "/.talvik-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) throw file_error(directory, errno);
  try {
    write_all(fd, bytes, path);
    if ((owner && ::fchown(fd, owner->uid, owner->gid) != 0) ||
        ::fchmod(fd, mode.value_or(new_file_mode())) != 0 || ::fsync(fd) != 0) {
      throw file_error(path, errno);
    }
  } catch (...) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    throw file_error(path, e);
  }
  return path;
}

bool link_if_free(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  throw file_error(to, errno);
}

void replace_file(const std::string& path, std::string_view bytes, std::optional<Owner> owner) {
  const auto slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  std::optional<unsigned> mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    if (::geteuid() == 0) owner = Owner{st.st_uid, st.st_gid};
  }
  const std::string temporary = write_temporary(directory, bytes, mode, owner);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    throw file_error(path, e);
  }
  sync_directory(directory);
}

void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw file_error(directory, errno);
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  // Some file systems cannot flush a directory; the names are given all the same.
  if (rc != 0 && e != EINVAL && e != EROFS) throw file_error(directory, e);
}

void make_directory(const std::string& path, std::optional<Owner> owner) {
  if (::mkdir(path.c_str(), 0777) == 0) {
    if (owner && ::chown(path.c_str(), owner->uid, owner->gid) != 0) {
      const int e = errno;
      ::rmdir(path.c_str());
      throw file_error(path, e);
    }
    return;
  }
  const int e = errno;
  struct stat st {};
  if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  throw e == EEXIST ? FileError(path + ": is there and is not a folder") : file_error(path, e);
}

void remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw file_error(path, errno);
}

}  // namespace talvik::app_tool
