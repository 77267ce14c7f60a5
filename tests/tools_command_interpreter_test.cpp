#include "tools/command/command.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <fstream>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "talvik/version.hpp"
#include "tools/command/dos_console.hpp"

namespace talvik::command {
namespace {

namespace fs = std::filesystem;

TEST(CommandLine, IsWhatFollowsSlashC) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {{"/C", "Type talvik.ans"}, "Type talvik.ans"},
      {{"/c", "type", "talvik.ans"}, "type talvik.ans"},
      {{"/Ctype x"}, "type x"},
      {{"/C"}, ""},
      {{}, std::nullopt},
      {{"type", "x"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(command_line_of(c.arguments), c.line);

  EXPECT_EQ(split_words("  type \t  a.ans  "), (std::vector<std::string>{"type", "a.ans"}));
  EXPECT_TRUE(split_words(" \t ").empty());
}

// A scratch directory that is the current directory for the test.
class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("talvik_command_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    fs::current_path(dir_);
    io_.write_output = [this](std::string_view b) { output_ += b; };
    io_.exec = [this](const std::string& path, const std::vector<std::string>& argv) {
      exec_path_ = path;
      exec_argv_ = argv;
      return EACCES;
    };
    io_.cursor_column = [this] {
      ++column_asked_;
      return column_;
    };
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  static void write_file(const fs::path& p, const std::string& bytes, bool executable = false) {
    fs::create_directories(p.parent_path().empty() ? fs::path(".") : p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    if (executable) fs::permissions(p, fs::perms::owner_all);
  }

  fs::path old_, dir_;
  CommandIo io_;
  std::string output_;
  std::string exec_path_;
  std::vector<std::string> exec_argv_;
  int column_ = 1;
  int column_asked_ = 0;
};

TEST_F(InterpreterTest, TypeShowsTheArtBeforeItsEndOfFileMark) {
  const std::string art = "\x1b[2J\x1b[1;36m\xC9\xCD\xBB\r\n\xB0\tTalvik\n";
  write_file("talvik.ans", art + "\x1a" + "SAUCE00 title and other metadata");
  const std::string expected = translate_dos_console(art);
  for (const char* line : {"Type talvik.ans", "TYPE TALVIK.ANS", "type  Talvik.Ans"}) {
    output_.clear();
    EXPECT_EQ(run_command_line(line, io_), 0) << line;
    EXPECT_EQ(output_, expected) << line;
  }
  EXPECT_NE(expected.find("╔═╗"), std::string::npos);
  EXPECT_EQ(expected.find("SAUCE"), std::string::npos);
}

// The program's rule: every part of the path is found without regard to case, not only the
// last one.
TEST_F(InterpreterTest, TypeFindsEveryPartOfThePathWithoutRegardToCase) {
  write_file("sub/ART.ANS", "art");
  write_file("Pics/Old/title.ans", "title");
  const struct {
    const char* line;
    const char* content;
  } cases[] = {
      {"type SUB/art.ans", "art"},
      {"type sub\\Art.Ans", "art"},
      {"type ./Sub/art.ans", "art"},
      {"type pics/OLD/TITLE.ANS", "title"},
  };
  for (const auto& c : cases) {
    output_.clear();
    EXPECT_EQ(run_command_line(c.line, io_), 0) << c.line;
    EXPECT_EQ(output_, translate_dos_console(c.content)) << c.line;
  }
  output_.clear();
  EXPECT_EQ(run_command_line("type SUB/missing.ans", io_), 1);
  EXPECT_EQ(output_, file_not_found_message);
}

TEST_F(InterpreterTest, TypeStartsFromTheCursorColumn) {
  write_file("a.txt", "abc");
  column_ = 79;
  EXPECT_EQ(run_command_line("type a.txt", io_), 0);
  EXPECT_EQ(output_, "ab\r\nc");
  EXPECT_EQ(column_asked_, 1);
}

TEST_F(InterpreterTest, TypeFailures) {
  fs::create_directory("folder");
  write_file("locked.ans", "secret");
  fs::permissions("locked.ans", fs::perms::none);
  const bool root = geteuid() == 0;  // root reads the locked file anyway
  struct Case {
    const char* line;
    std::string_view message;
  };
  const Case cases[] = {
      {"type missing.ans", file_not_found_message},
      {"type folder", file_not_found_message},
      {"type nodir/x.ans", file_not_found_message},
      {"type", parameter_missing_message},
      {"type locked.ans", root ? std::string_view("secret") : access_denied_message},
  };
  for (const auto& c : cases) {
    output_.clear();
    EXPECT_EQ(run_command_line(c.line, io_), root && c.message == "secret" ? 0 : 1) << c.line;
    EXPECT_EQ(output_, c.message) << c.line;
  }
  EXPECT_EQ(file_not_found_message, "File not found\r\n");
}

TEST_F(InterpreterTest, ProgramsAreFoundAsOnThePc) {
  write_file("Tnet_Pol.COM", std::string("MZ\x90\x00\x03", 5), true);
  write_file("dosprog.exe", "\xB8\x00\x4C\xCD\x21");
  write_file("prog.com", "\xB4\x09\xCD\x21");
  write_file("script.com", "#!/bin/sh\nexit 0\n", true);
  write_file("tool", "#!/bin/sh\nexit 0\n", true);
  write_file("notes.txt", "not a program");
  write_file("sub/inner", "#!/bin/sh\n", true);
  write_file("bin/pathtool", "#!/bin/sh\n", true);
  fs::copy_file("/bin/true", "elftrue.exe");
  const std::string path_variable = (dir_ / "bin").string() + ":/bin:/usr/bin";
  struct Case {
    const char* name;
    ProgramKind kind;
    std::string path;  // empty: not checked
  };
  const Case cases[] = {
      {"tnet_pol.com", ProgramKind::dos_program, "./Tnet_Pol.COM"},
      {"TNET_POL.COM", ProgramKind::dos_program, "./Tnet_Pol.COM"},
      {"tnet_pol", ProgramKind::dos_program, "./Tnet_Pol.COM"},
      {"DOSPROG.EXE", ProgramKind::dos_program, "./dosprog.exe"},
      {"prog", ProgramKind::dos_program, "./prog.com"},
      {"script.com", ProgramKind::runnable, "./script.com"},
      {"elftrue.exe", ProgramKind::runnable, "./elftrue.exe"},
      {"TOOL", ProgramKind::runnable, "./tool"},
      {"sub/Inner", ProgramKind::runnable, "sub/inner"},
      {"sub\\inner", ProgramKind::runnable, "sub/inner"},
      {"SUB/INNER", ProgramKind::runnable, "sub/inner"},
      {"pathtool", ProgramKind::runnable, (dir_ / "bin/pathtool").string()},
      {"sh", ProgramKind::runnable, ""},
      {"notes.txt", ProgramKind::missing, ""},
      {"nothing", ProgramKind::missing, ""},
      {"sub/nothing", ProgramKind::missing, ""},
      {"", ProgramKind::missing, ""},
  };
  for (const auto& c : cases) {
    const FoundProgram found = find_program(c.name, path_variable);
    EXPECT_EQ(found.kind, c.kind) << c.name;
    if (!c.path.empty()) {
      EXPECT_EQ(found.path, c.path) << c.name;
    }
  }
}

TEST_F(InterpreterTest, CommandsAndTheirMessages) {
  write_file("tnet_pol.com", "MZ", true);
  write_file("tool", "#!/bin/sh\n", true);
  struct Case {
    const char* line;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      {"tnet_pol.com", 1, "tnet_pol.com is a DOS program and cannot run here\r\n"},
      {"no-such-command here", 1, "Bad command or file name\r\n"},
      {"", 0, ""},
      {"   ", 0, ""},
      // The fake exec fails with EACCES.
      {"TOOL a  b", 1, "Cannot run TOOL: Permission denied\r\n"},
  };
  for (const auto& c : cases) {
    output_.clear();
    EXPECT_EQ(run_command_line(c.line, io_), c.exit_code) << c.line;
    EXPECT_EQ(output_, c.output) << c.line;
  }
  EXPECT_EQ(exec_path_, "./tool");
  EXPECT_EQ(exec_argv_, (std::vector<std::string>{"TOOL", "a", "b"}));
  EXPECT_EQ(column_asked_, 0);

  output_.clear();
  EXPECT_EQ(command_main({}, io_), 0);
  EXPECT_EQ(command_main({"tool"}, io_), 1);
  EXPECT_NE(output_.find("/C"), std::string::npos);

  // --help and --version answer and run nothing; as a command line's words they are a program.
  output_.clear();
  exec_path_.clear();
  EXPECT_EQ(command_main({"--help"}, io_), 0);
  EXPECT_TRUE(output_.starts_with("Usage: talvik-command /C <command line>\n")) << output_;
  output_.clear();
  EXPECT_EQ(command_main({"--version"}, io_), 0);
  EXPECT_EQ(output_, "talvik-command " TALVIK_VERSION "\n");
  EXPECT_EQ(exec_path_, "");
  output_.clear();
  EXPECT_EQ(command_main({"/C", "--help"}, io_), 1);
  EXPECT_EQ(output_, "Bad command or file name\r\n");
}

// The whole interpreter in a child process, as the program starts it.
int run_interpreter(const std::vector<std::string>& arguments) {
  pid_t pid = fork();
  if (pid == 0) _exit(command_main(arguments, process_io()));
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(InterpreterTest, ExitCodeIsTheProgramsOrOneForOwnFailures) {
  write_file("exit3", "#!/bin/sh\nexit $1\n", true);
  write_file("out.txt", "typed\r\n");
  EXPECT_EQ(run_interpreter({"/C", "exit3 3"}), 3);
  EXPECT_EQ(run_interpreter({"/C", "EXIT3", "0"}), 0);
  EXPECT_EQ(run_interpreter({"/C", "missing-program"}), 1);
  EXPECT_EQ(run_interpreter({"/C", "type out.txt"}), 0);
  EXPECT_EQ(run_interpreter({"/C", "type gone.txt"}), 1);
}

TEST_F(InterpreterTest, TypeShowsAFileAsItIsReadAndStopsAtItsMark) {
  // A file without an end for now (a FIFO kept open here): what has come is on the screen
  // before the rest, and the end-of-file mark ends TYPE though more may follow.
  ASSERT_EQ(::mkfifo("slow.ans", 0600), 0);
  const int writer = ::open("slow.ans", O_RDWR);  // keeps a writer: reads wait for bytes
  ASSERT_GE(writer, 0);
  std::mutex lock;
  std::string seen;
  io_.write_output = [&](std::string_view b) {
    std::lock_guard<std::mutex> hold(lock);
    seen += b;
  };
  std::atomic<bool> done{false};
  std::thread type([&] {
    EXPECT_EQ(run_command_line("type slow.ans", io_), 0);
    done = true;
  });
  auto wait_for = [&](const std::function<bool()>& condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  };
  ASSERT_EQ(::write(writer, "first part\r\n", 12), 12);
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> hold(lock);
    return seen == "first part\r\n";
  })) << "nothing shown before the file ends";
  ASSERT_EQ(::write(writer, "second\x1a" "SAUCE00", 14), 14);
  EXPECT_TRUE(wait_for([&] { return done.load(); })) << "TYPE waits beyond the mark";
  ::close(writer);  // ends the read if it still waits
  type.join();
  EXPECT_EQ(seen, "first part\r\nsecond");
}

TEST(Tools, AFailingWriteOfTheOutputIsAMessageAndExitCodeOne) {
  // Standard output on a full disk: the tools say so and fail, instead of ending as if all had
  // been written.
  const std::string bin = std::string(TALVIK_BINARY_DIR) + "/bin/";
  const fs::path dir = fs::temp_directory_path() / ("talvik_full_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "art.ans", std::ios::binary) << "\x1b[1;33mart\r\n";
  const std::string picture = (dir / "menu.dat").string();
  const std::string convert = "'" + bin + "talvik-picture' from-ansi '" +
                              (dir / "art.ans").string() + "' '" + picture + "'";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  struct Case {
    std::string command;
  } cases[] = {
      {"cd '" + dir.string() + "' && '" + bin + "talvik-command' /C 'TYPE art.ans'"},
      {"'" + bin + "talvik-picture' to-ansi '" + picture + "'"},
      {"'" + bin + "talvik-picture' info '" + picture + "'"},
  };
  for (const auto& c : cases) {
    const std::string err = (dir / "err").string();
    const int status = std::system((c.command + " >/dev/full 2>'" + err + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.command;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.command;
    std::ifstream in(err);
    std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("No space left on device"), std::string::npos)
        << c.command << ": " << message;
  }
  fs::remove_all(dir);
}

TEST(CursorQuery, AsksTheTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::thread terminal([master] {
    std::string seen;
    char c;
    while (seen.find("\x1b[6n") == std::string::npos && read(master, &c, 1) == 1) seen += c;
    const char answer[] = "\x1b[7;42R";
    ASSERT_EQ(write(master, answer, sizeof answer - 1), static_cast<ssize_t>(sizeof answer - 1));
  });
  EXPECT_EQ(query_cursor_column(slave, slave, std::chrono::seconds(10)), 42);
  terminal.join();
  // Nobody answers now.
  EXPECT_EQ(query_cursor_column(slave, slave, std::chrono::milliseconds(20)), std::nullopt);
  close(master);
  close(slave);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(query_cursor_column(fds[0], fds[1], std::chrono::seconds(1)), std::nullopt);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace talvik::command
