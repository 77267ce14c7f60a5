#include "tools/picture/samples.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

// The package's data directory as seen from the directory of the installed executable; the
// build sets it from the install layout.
#ifndef TALVIK_DATA_FROM_BIN
#define TALVIK_DATA_FROM_BIN "../share/talvik"
#endif

namespace talvik::picture {

namespace fs = std::filesystem;

namespace {

// Copies through a temporary file of a fresh name beside the target and renames it over the
// target, so that a link or a half-copied file left where the target is never gets written
// through. The copy keeps the source's permissions (the policy program stays executable).
bool copy_one(const fs::path& source, const fs::path& target, std::ostream& err) {
  std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    err << "talvik-picture: " << target.string() << ": cannot be written: " << std::strerror(errno)
        << "\n";
    return false;
  }
  ::close(fd);
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    err << "talvik-picture: " << target.string() << ": " << ec.message() << "\n";
    return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> installed_samples() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path bin = executable.parent_path();
  for (const fs::path& candidate : {bin / TALVIK_DATA_FROM_BIN / "sample", bin / ".." / "sample"}) {
    if (fs::is_directory(candidate, ec)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

bool copy_samples(const fs::path& from, const fs::path& to, bool force, std::ostream& out,
                  std::ostream& err) {
  const auto fail = [&](const fs::path& path, const std::string& what) {
    err << "talvik-picture: " << path.string() << ": " << what << "\n";
    return false;
  };

  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) names.push_back(it->path().filename());
  }
  if (ec) return fail(from, "cannot be read: " + ec.message());
  if (names.empty()) return fail(from, "holds no sample files");
  std::sort(names.begin(), names.end());

  const auto status = fs::status(to, ec);
  if (fs::exists(status) && !fs::is_directory(status)) return fail(to, "is not a directory");
  if (!fs::exists(status)) {
    fs::create_directories(to, ec);
    if (ec) return fail(to, "cannot be made: " + ec.message());
  }

  // Everything is looked at before anything is written: either the whole set is copied or,
  // when files are in the way, none of it.
  std::vector<fs::path> in_the_way;
  for (const fs::path& name : names) {
    const auto there = fs::symlink_status(to / name, ec);
    if (fs::is_directory(there)) return fail(to / name, "is a directory");
    if (fs::exists(there) || fs::is_symlink(there)) in_the_way.push_back(to / name);
  }
  if (!in_the_way.empty() && !force) {
    for (const fs::path& path : in_the_way) {
      err << "talvik-picture: " << path.string() << ": is there already\n";
    }
    err << "talvik-picture: nothing copied; --force replaces "
        << (in_the_way.size() == 1 ? "it" : "them") << "\n";
    return false;
  }

  for (const fs::path& name : names) {
    if (!copy_one(from / name, to / name, err)) return false;
  }
  out << "Copied " << names.size() << " sample files from " << from.string() << " to "
      << to.string() << "\n";
  return true;
}

}  // namespace talvik::picture
