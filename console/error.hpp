// The program's one failure path. Every console, file or system operation that fails throws a
// ConsoleError carrying the error number and the place of the failing step; the program's error
// report (app/) turns it into the message line and ends the program. Nothing catches it to retry.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace talvik {

namespace error {
inline constexpr std::uint16_t illegal_function_call = 5;
inline constexpr std::uint16_t out_of_memory = 7;
inline constexpr std::uint16_t device_fault = 25;
inline constexpr std::uint16_t file_not_found = 53;
inline constexpr std::uint16_t bad_file_mode = 54;
inline constexpr std::uint16_t device_io_error = 57;
inline constexpr std::uint16_t disk_full = 61;
inline constexpr std::uint16_t input_past_end = 62;
inline constexpr std::uint16_t too_many_files = 67;
inline constexpr std::uint16_t device_unavailable = 68;
inline constexpr std::uint16_t permission_denied = 70;
inline constexpr std::uint16_t disk_not_ready = 71;
inline constexpr std::uint16_t disk_media_error = 72;
inline constexpr std::uint16_t path_file_access_error = 75;
inline constexpr std::uint16_t path_not_found = 76;
}  // namespace error

// The place of a failing step, as the report prints it: SSSS:OOOO. The segment is a hash of the
// source file of the step, the offset its line, so two steps never share a place.
struct Place {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;

  static Place of(const std::source_location& where);
  std::string to_string() const;  // "1A2B:00C8", upper-case hex
  friend bool operator==(const Place&, const Place&) = default;
};

class ConsoleError : public std::exception {
 public:
  ConsoleError(std::uint16_t number, Place place);
  std::uint16_t number() const { return number_; }
  Place place() const { return place_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::uint16_t number_;
  Place place_;
  std::string what_;
};

// Throws ConsoleError(number, place of `where`). Operations take `where` as a defaulted
// parameter so that the place is the application's step that called them.
[[noreturn]] void fail(std::uint16_t number,
                       std::source_location where = std::source_location::current());

// The message of an error number; "Unprintable error" for a number that has none.
std::string_view error_message(std::uint16_t number);

// Which file operation a POSIX error came from; the same errno means different things at
// different steps (ENOENT on opening a picture is "File not found", on a rename "Path not found").
enum class FileStep { open_for_reading, read, open_for_writing, create, write, sync, rename, close };

// Maps a POSIX errno of a file operation to the error number the program reports.
std::uint16_t error_number_for_errno(int posix_error, FileStep step);

// Thrown by read_line when a Break is acted on. The screen's cursor stands at the editing
// position, where "*Break*" is to be written; pending keys have been discarded.
struct BreakRequested {};

// Thrown by poll_key when redirected standard input has run out: the program ends as at its
// normal end, with no message.
struct EndOfInput {};

// Thrown by the key source when the caller of a connection has hung up or the session's time
// is up: the program ends at once and quietly, with no report and no key prompt.
struct SessionEnded {};

}  // namespace talvik
