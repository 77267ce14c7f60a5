// The failure path: the error numbers a POSIX errno becomes at each file step, the messages and
// the place of the failing step.
#include "console/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace talvik {
namespace {

TEST(ErrorNumberForErrno, EachFileStepGetsItsNumber) {
  using S = FileStep;
  struct Case {
    int posix_error;
    FileStep step;
    std::uint16_t number;
  } cases[] = {
      // Opening a picture.
      {ENOENT, S::open_for_reading, error::file_not_found},
      {ENOTDIR, S::open_for_reading, error::path_not_found},
      {EACCES, S::open_for_reading, error::path_file_access_error},
      {EPERM, S::open_for_reading, error::path_file_access_error},
      {EISDIR, S::open_for_reading, error::path_file_access_error},
      {EAGAIN, S::open_for_reading, error::permission_denied},
      {EIO, S::open_for_reading, error::device_io_error},
      {ENOMEDIUM, S::open_for_reading, error::disk_not_ready},
      {EMEDIUMTYPE, S::open_for_reading, error::disk_media_error},
      {ENAMETOOLONG, S::open_for_reading, error::file_not_found},
      {ELOOP, S::open_for_reading, error::file_not_found},
      {EMFILE, S::open_for_reading, error::too_many_files},
      {EINVAL, S::open_for_reading, error::file_not_found},  // any other reason
      // Reading it.
      {EIO, S::read, error::device_io_error},
      {EISDIR, S::read, error::path_file_access_error},  // a directory opens but cannot be read
      {ENOMEDIUM, S::read, error::disk_not_ready},
      {EINVAL, S::read, error::device_io_error},
      // Opening and creating the application file.
      {ENOENT, S::open_for_writing, error::path_not_found},
      {ENOENT, S::create, error::path_not_found},
      {ENOTDIR, S::create, error::path_not_found},
      {EACCES, S::open_for_writing, error::path_file_access_error},
      {EISDIR, S::open_for_writing, error::path_file_access_error},
      {EROFS, S::open_for_writing, error::permission_denied},
      {ETXTBSY, S::open_for_writing, error::permission_denied},
      {EMFILE, S::open_for_writing, error::too_many_files},
      {ENFILE, S::create, error::too_many_files},
      {EINVAL, S::create, error::too_many_files},  // any other refusal
      {ENAMETOOLONG, S::create, error::path_not_found},
      {ENOMEM, S::create, error::out_of_memory},
      {EIO, S::create, error::device_io_error},
      // Writing, flushing, closing, renaming.
      {ENOSPC, S::write, error::disk_full},
      {EDQUOT, S::write, error::disk_full},
      {EFBIG, S::write, error::disk_full},
      {EIO, S::write, error::device_io_error},
      {EROFS, S::write, error::permission_denied},
      {EACCES, S::write, error::path_file_access_error},
      {ENXIO, S::write, error::device_unavailable},
      {ENODEV, S::write, error::device_unavailable},
      {EIO, S::sync, error::device_io_error},
      {ENOSPC, S::sync, error::disk_full},
      {EIO, S::close, error::device_io_error},
      {EDQUOT, S::close, error::disk_full},
      {ENOENT, S::rename, error::path_not_found},
      {EACCES, S::rename, error::path_file_access_error},
      {EBUSY, S::rename, error::permission_denied},
      {EXDEV, S::rename, error::device_io_error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_number_for_errno(c.posix_error, c.step), c.number)
        << std::strerror(c.posix_error) << " at step " << static_cast<int>(c.step);
  }
}

TEST(ErrorNumberForErrno, EveryResultHasAMessage) {
  for (int e = 1; e < 134; ++e) {
    for (int step = 0; step <= static_cast<int>(FileStep::close); ++step) {
      const auto number = error_number_for_errno(e, static_cast<FileStep>(step));
      EXPECT_NE(error_message(number), "Unprintable error") << e << " " << step;
    }
  }
}

TEST(ErrorMessage, KnownNumbersAndTheRest) {
  struct Case {
    std::uint16_t number;
    std::string_view message;
  } cases[] = {
      {5, "Illegal function call"}, {53, "File not found"},  {54, "Bad file mode"},
      {57, "Device I/O error"},     {61, "Disk full"},       {70, "Permission denied"},
      {75, "Path/File access error"}, {76, "Path not found"}, {0, "Unprintable error"},
      {1, "Unprintable error"},     {256, "Unprintable error"}, {65535, "Unprintable error"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_message(c.number), c.message) << c.number;
}

TEST(Place, IsTheCallersFileAndLineInUpperCaseHex) {
  EXPECT_EQ((Place{0x1A2B, 0x00C8}).to_string(), "1A2B:00C8");
  EXPECT_EQ((Place{0, 0}).to_string(), "0000:0000");
  EXPECT_EQ((Place{0xFFFF, 0xFFFF}).to_string(), "FFFF:FFFF");

  const auto here = std::source_location::current();
  try {
    fail(error::disk_full, here);
    FAIL() << "fail returned";
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::disk_full);
    EXPECT_EQ(e.place(), Place::of(here));
    EXPECT_EQ(e.place().offset, here.line());
    EXPECT_EQ(std::string(e.what()), "Disk full at " + Place::of(here).to_string());
  }
}

TEST(Place, TwoStepsOnDifferentLinesNeverShareOne) {
  const auto first = Place::of(std::source_location::current());
  const auto second = Place::of(std::source_location::current());
  EXPECT_NE(first, second);
  EXPECT_EQ(first.segment, second.segment);
}

}  // namespace
}  // namespace talvik
