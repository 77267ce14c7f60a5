#include "console/error.hpp"

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace talvik {

namespace {

struct Message {
  std::uint16_t number;
  std::string_view text;
};

constexpr Message messages[] = {
    {5, "Illegal function call"}, {7, "Out of memory"},       {25, "Device fault"},
    {53, "File not found"},       {54, "Bad file mode"},      {57, "Device I/O error"},
    {61, "Disk full"},            {62, "Input past end of file"},
    {67, "Too many files"},       {68, "Device unavailable"}, {70, "Permission denied"},
    {71, "Disk not ready"},       {72, "Disk-media error"},   {75, "Path/File access error"},
    {76, "Path not found"},
};

// FNV-1a over the file's base name, folded to 16 bits: stable across build directories.
std::uint16_t file_hash(std::string_view path) {
  if (auto slash = path.find_last_of('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  std::uint32_t h = 2166136261u;
  for (unsigned char c : path) {
    h = (h ^ c) * 16777619u;
  }
  return static_cast<std::uint16_t>(h ^ (h >> 16));
}

}  // namespace

Place Place::of(const std::source_location& where) {
  return {file_hash(where.file_name()), static_cast<std::uint16_t>(where.line())};
}

std::string Place::to_string() const {
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

ConsoleError::ConsoleError(std::uint16_t number, Place place)
    : number_(number), place_(place), what_(std::string(error_message(number)) + " at " +
                                            place.to_string()) {}

void fail(std::uint16_t number, std::source_location where) {
  throw ConsoleError(number, Place::of(where));
}

std::string_view error_message(std::uint16_t number) {
  for (const auto& m : messages) {
    if (m.number == number) return m.text;
  }
  return "Unprintable error";
}

std::uint16_t error_number_for_errno(int posix_error, FileStep step) {
  const bool reading = step == FileStep::open_for_reading || step == FileStep::read;
  switch (posix_error) {
    case ENOENT:
      // A missing file when a picture is opened; for the application file the directory
      // itself must be gone (the file is created when missing).
      return step == FileStep::open_for_reading ? error::file_not_found : error::path_not_found;
    case ENOTDIR:
      return error::path_not_found;
    case EACCES:
    case EISDIR:
    case EPERM:
      return error::path_file_access_error;
    case EROFS:
      return error::permission_denied;  // the disk is write-protected
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:                        // a lock another program holds
      return error::permission_denied;  // another program holds the file
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return error::disk_full;
    case EMFILE:
    case ENFILE:
      return error::too_many_files;
    case ENOMEM:
      return error::out_of_memory;
    case ENXIO:
    case ENODEV:
      return error::device_unavailable;
    case ENOMEDIUM:
      return error::disk_not_ready;
    case EMEDIUMTYPE:
      return error::disk_media_error;
    case ENAMETOOLONG:
    case ELOOP:
      return reading ? error::file_not_found : error::path_not_found;
    case EIO:
      return error::device_io_error;
    default:
      switch (step) {
        case FileStep::open_for_reading:
          return error::file_not_found;  // a picture that cannot be opened for another reason
        case FileStep::open_for_writing:
        case FileStep::create:
          return error::too_many_files;  // an open or create refused for another reason
        default:
          return error::device_io_error;
      }
  }
}

}  // namespace talvik
