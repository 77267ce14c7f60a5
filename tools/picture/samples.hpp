// The sample set a new user starts from: the pictures, the title art and the policy program
// that the package installs, copied into a directory of the user's own.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

namespace talvik::picture {

// The installed sample set, found from the running executable: share/talvik/sample of the
// tree it is installed in, else the sample directory of the build tree it was built in.
std::optional<std::filesystem::path> installed_samples();

// Copies every file of `from` into `to`, making `to` when it is missing. When any of them is
// there already, nothing is copied unless `force`. Says what it did on `out` and what went
// wrong on `err`; returns true when every file was copied.
bool copy_samples(const std::filesystem::path& from, const std::filesystem::path& to, bool force,
                  std::ostream& out, std::ostream& err);

}  // namespace talvik::picture
