// Reading and writing the files of the outbound and the inbox so that nothing half-written ever
// carries a name another program reads, and no file that is there is replaced by accident.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace talvik::app_tool {

// A step on the file system that failed: the path and the system's reason.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "PATH: reason" for the errno of a failed call.
FileError file_error(const std::string& path, int error_number);

// The whole of a regular file of at most `max_size` bytes, or what keeps it from being read.
struct FileBytes {
  std::optional<std::string> bytes;
  std::string problem;  // "no such file", "is a directory", ...
};
FileBytes read_whole_file(const std::string& path, std::uintmax_t max_size);

// Who the files made for another program belong to. Run as root in a folder of the mailer's
// user, the files and folders made there are given to that user, so that the mailer may read,
// change and remove them.
struct Owner {
  uid_t uid;
  gid_t gid;
};
// The owner of `folder` when this process runs as root and the folder is someone else's;
// nothing otherwise (files then belong to whoever runs the command, as usual).
std::optional<Owner> owner_for_files_in(const std::string& folder);

// Writes `bytes` to a new file in `directory` under a hidden name of its own (".talvik-"
// and six characters), flushes it to disk, gives it the permissions a new file of the user
// gets (0666 less the umask, or `mode` when one is given) and `owner`, and returns its path.
std::string write_temporary(const std::string& directory, std::string_view bytes,
                            std::optional<unsigned> mode = std::nullopt,
                            std::optional<Owner> owner = std::nullopt);

// Gives the file at `from` the further name `to` when nothing has that name yet; false when
// something has. The file is whole under the new name from the first moment.
bool link_if_free(const std::string& from, const std::string& to);

// Puts `bytes` in place of the file at `path` (or as a new file there) in one step, by
// renaming a complete temporary beside it over it; the file keeps its permissions (and, run
// as root, its owner). A new file gets `owner`.
void replace_file(const std::string& path, std::string_view bytes,
                  std::optional<Owner> owner = std::nullopt);

// Flushes a directory's entries to disk, so that a name given or taken survives a crash.
void sync_directory(const std::string& directory);

// Creates the directory when it is not there yet (its parent has to be), for `owner`.
void make_directory(const std::string& path, std::optional<Owner> owner = std::nullopt);

// unlink(2), ignoring a file that is already gone.
void remove_file(const std::string& path);

}  // namespace talvik::app_tool
