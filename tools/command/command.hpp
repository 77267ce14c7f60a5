// The command interpreter: `talvik-command /C <command line>` runs one command line and ends.
// TYPE shows a file as the PC console did; any other first word names a program, looked for in
// the current directory without regard to case (as on the PC) and then on PATH.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvik::command {

// The interpreter's own messages, as it writes them to standard output.
inline constexpr std::string_view file_not_found_message = "File not found\r\n";
inline constexpr std::string_view access_denied_message = "Access denied\r\n";
inline constexpr std::string_view parameter_missing_message = "Required parameter missing\r\n";
inline constexpr std::string_view bad_command_message = "Bad command or file name\r\n";
std::string dos_program_message(std::string_view name);
std::string cannot_run_message(std::string_view name, int posix_error);

// The exit code of the interpreter's own failures.
inline constexpr int failure_exit_code = 1;

// The command line of an invocation: what follows "/C" (either case), the arguments after it
// joined with spaces; "/Ctype x" is accepted too. Nothing when there is no /C.
std::optional<std::string> command_line_of(const std::vector<std::string>& arguments);

// The words of a command line, separated by runs of spaces and tabs.
std::vector<std::string> split_words(std::string_view line);

// `name` as a file that exists, found as the program finds its files: every part of the path
// whose exact name is missing is matched without regard to case (the first in name order when
// several do). A backslash separates directories as a slash does.
std::optional<std::string> resolve_ignoring_case(std::string_view name);

// The file starts with an executable header of the PC ("MZ"), or is named .com, .exe or .bat
// and is neither a script ("#!") nor a program of this system.
bool is_dos_program(const std::string& path);

enum class ProgramKind { missing, dos_program, runnable };
struct FoundProgram {
  ProgramKind kind = ProgramKind::missing;
  std::string path;
};

// Finds the program a command's first word names. A name with a directory in it is taken as
// it stands (without regard to case, as resolve_ignoring_case does). A bare name is looked for in the current
// directory, without regard to case, as given and then with .com, .exe and .bat added when it
// has no extension; then in the directories of `path_variable`, as given. There a file counts
// when it can be executed, or when it is a DOS program.
FoundProgram find_program(std::string_view name, std::string_view path_variable);

struct CommandIo {
  // Standard output.
  std::function<void(std::string_view)> write_output;
  // Replaces this process with the program. Returns only when that fails, with the errno.
  std::function<int(const std::string& path, const std::vector<std::string>& argv)> exec;
  // The column the cursor stands in when TYPE begins (asked only by TYPE); empty: column 1.
  std::function<int()> cursor_column;
  std::string path_variable;
};

// TYPE: the file's bytes before its first Ctrl+Z, as the console would show them.
int type_file(std::string_view name, const CommandIo& io);

// Runs one command line. An empty one does nothing. Returns the exit code.
int run_command_line(std::string_view line, const CommandIo& io);

// The whole interpreter, given its arguments (without the program name).
int command_main(const std::vector<std::string>& arguments, const CommandIo& io);

// The CommandIo of the real process: standard output, execv, the cursor asked of the terminal.
CommandIo process_io();

// Asks the terminal on `out_fd` where its cursor is (DSR, ESC[6n) and reads the answer
// (ESC[row;columnR) from `in_fd`. Nothing when they are no terminal or no answer comes in time.
std::optional<int> query_cursor_column(int in_fd, int out_fd, std::chrono::milliseconds timeout);

}  // namespace talvik::command
