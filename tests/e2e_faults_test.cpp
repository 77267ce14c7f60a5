// The built program killed from outside at every kind of moment: in the title's tight loop,
// while a line is read (the menu prompt, a field of the questionnaire), during a wait (the
// selection marker's second, an information page's wait without limit), while an outside
// program runs, and at the key prompt of the ending. Whatever the signal, the terminal is given back as it was found: its mode, the
// cursor shown, the colours reset, every mode switched on switched off again (the kitty
// keyboard flags popped as often as pushed), and no process of ours left running. SIGINT from
// outside is a Break; the crash signals end the program by the signal itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_pictures.hpp"
#include "support/pty_harness.hpp"
#include "support/terminal_output.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string program_path = std::string(TALVIK_BINARY_DIR) + "/bin/talvik";

// The interpreter given through COMSPEC. Every process it starts notes its number in "pids";
// the policy program leaves a sleeper behind it in its process group and waits for a line.
constexpr std::string_view interpreter_script = R"(#!/bin/sh
echo $$ >> pids
[ "$1" = "/C" ] || exit 1
case "$2" in
  "Type talvik.ans") printf 'TITLE ART FROM THE INTERPRETER\r\n' ;;
  "tnet_pol.com")
    sleep 600 &
    echo $! >> pids
    printf 'THE POLICY WAITS\r\n'
    read line
    ;;
esac
)";

TEST(TerminalStateInOutput, FindsWhatIsLeftBehind) {
  // Given back after everything it took.
  EXPECT_TRUE(modes_left_behind("\x1b[?2004h\x1b[?25l\x1b[1;33;45mx\x1b[4 q\x1b[0m\x1b[2 q"
                                "\x1b[?25h\x1b[?2004l")
                  .empty());
  EXPECT_TRUE(modes_left_behind("\x1b[?25l\x1b[0mx\x1b[?25h").empty());  // shape never set
  // A sequence cut short by CAN does not count: the reset behind it does.
  EXPECT_TRUE(modes_left_behind("\x1b[1;3\x18\x1b[0m\x1b[?25h").empty());
  EXPECT_EQ(modes_left_behind("\x1b[0m\x1b[1;33m").size(), 1u);
  EXPECT_EQ(modes_left_behind("\x1b[0m\x1b[?2004h\x1b[?1036h\x1b[?25l").size(), 3u);
  EXPECT_EQ(modes_left_behind("\x1b[m\x1b[>25u").size(), 1u);
  EXPECT_EQ(modes_left_behind("\x1b[m\x1b[>25u\x1b[<u\x1b[<u").size(), 1u);
  EXPECT_EQ(modes_left_behind("\x1b[m\x1b[4 q").size(), 1u);
  EXPECT_EQ(modes_left_behind("\x1b[m\x1b[4 q\x1b[0 q").size(), 1u);  // 0 is not as found
  EXPECT_TRUE(modes_left_behind("\x1b[m\x1b[4 q\x1b[1 q", 1).empty());
}

// --- Processes -----------------------------------------------------------------------------

// Gone: no such process, or a zombie that nobody of ours will reap (its parent ended).
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // Read by getline, which reports a process that is reaped while its file is read (ESRCH)
  // as the end of the file; the stream's buffer itself would throw.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// --- The table -----------------------------------------------------------------------------

enum class Moment {
  title,            // the title's loop, which never waits
  menu_prompt,      // read_line at the menu
  question_field,   // read_line in the first field of the questionnaire
  marker_second,    // the selection marker's wait of a second (choice 4)
  page_wait,        // the wait without limit of an information page (choice 3)
  outside_program,  // the policy program runs and waits for a line
  key_prompt,       // after a Break, the wait for a key at "Hit any key to return to system"
};

enum class Outcome {
  killed,        // ends by the signal itself, with its default action
  break_ending,  // "*Break*" at the next line read, the key prompt, exit code 0
};

struct Fault {
  Moment moment;
  int signal;
  Outcome outcome;
  bool kitty = false;  // the terminal speaks the kitty keyboard protocol
};

const char* name_of(Moment m) {
  switch (m) {
    case Moment::title: return "Title";
    case Moment::menu_prompt: return "MenuPrompt";
    case Moment::question_field: return "QuestionField";
    case Moment::marker_second: return "MarkerSecond";
    case Moment::page_wait: return "PageWait";
    case Moment::outside_program: return "OutsideProgram";
    case Moment::key_prompt: return "KeyPrompt";
  }
  return "?";
}

std::string name_of(const Fault& f) {
  std::string name = std::string(name_of(f.moment)) + sigabbrev_np(f.signal);
  if (f.kitty) name += "Kitty";
  return name;
}

void PrintTo(const Fault& f, std::ostream* os) { *os << name_of(f); }

using enum Moment;
using enum Outcome;

// Every signal at every moment; the kitty keyboard protocol in half of them, so that both
// kinds of terminal see every signal and every moment. (SIGINT at the key prompt is left out:
// there it is one more Break request, and the program is ending already.)
const std::vector<Fault> faults = {
    {title, SIGTERM, killed},
    {title, SIGHUP, killed, true},
    {title, SIGQUIT, killed},
    {title, SIGINT, break_ending, true},
    {title, SIGSEGV, killed},
    {title, SIGABRT, killed, true},
    {menu_prompt, SIGTERM, killed, true},
    {menu_prompt, SIGHUP, killed},
    {menu_prompt, SIGQUIT, killed, true},
    {menu_prompt, SIGINT, break_ending},
    {menu_prompt, SIGSEGV, killed, true},
    {menu_prompt, SIGABRT, killed},
    {question_field, SIGTERM, killed},
    {question_field, SIGHUP, killed, true},
    {question_field, SIGQUIT, killed},
    {question_field, SIGINT, break_ending, true},
    {question_field, SIGSEGV, killed},
    {question_field, SIGABRT, killed, true},
    {marker_second, SIGTERM, killed, true},
    {marker_second, SIGHUP, killed},
    {marker_second, SIGQUIT, killed, true},
    {marker_second, SIGINT, break_ending},
    {marker_second, SIGSEGV, killed, true},
    {marker_second, SIGABRT, killed},
    {page_wait, SIGTERM, killed},
    {page_wait, SIGHUP, killed, true},
    {page_wait, SIGQUIT, killed},
    {page_wait, SIGINT, break_ending, true},
    {page_wait, SIGSEGV, killed},
    {page_wait, SIGABRT, killed, true},
    {outside_program, SIGTERM, killed, true},
    {outside_program, SIGHUP, killed},
    {outside_program, SIGQUIT, killed, true},
    {outside_program, SIGINT, break_ending},
    {outside_program, SIGSEGV, killed, true},
    {outside_program, SIGABRT, killed},
    {outside_program, SIGTERM, killed},
    {outside_program, SIGINT, break_ending, true},
    {key_prompt, SIGTERM, killed, true},
    {key_prompt, SIGHUP, killed},
    {key_prompt, SIGQUIT, killed, true},
    {key_prompt, SIGSEGV, killed},
    {key_prompt, SIGABRT, killed, true},
    // Every other signal that ends the process by default ends it the same way.
    {title, SIGUSR1, killed},
    {title, SIGXCPU, killed, true},
    {menu_prompt, SIGALRM, killed},
    {question_field, SIGUSR2, killed, true},
    {question_field, SIGVTALRM, killed},
    {outside_program, SIGPROF, killed, true},
    {outside_program, SIGUSR1, killed},
    {key_prompt, SIGALRM, killed, true},
};

// The program in a directory of its own with the pictures and the interpreter.
class ProgramInItsDirectory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The crash signals and SIGQUIT dump core by default: not here, where nobody reads it.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
  }

  void SetUp() override {
    if (!fs::exists(program_path)) GTEST_SKIP() << "no program at " << program_path;
    std::string pattern = (fs::temp_directory_path() / "talvik-e2e-faults-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    interpreter_ = dir_ / "interpreter.sh";
    std::ofstream(interpreter_) << interpreter_script;
    fs::permissions(interpreter_, fs::perms::owner_all);
    write_picture(dir_ / "menu.dat", 0x1F, {{3, 30, "TALVIKNET MAIN MENU"}});
    write_picture(dir_ / "file.dat", 0x2F, {{3, 30, "FILE AREAS"}});
    write_picture(dir_ / "end.dat", 0x07, {{5, 30, "GOODBYE FROM TALVIKNET"}});
    write_picture(dir_ / "ques1.dat", 0x17, {{3, 30, "QUESTIONS PAGE ONE"}});
    write_picture(dir_ / "ques2.dat", 0x17, {{3, 30, "QUESTIONS PAGE TWO"}});
    write_picture(dir_ / "ques3.dat", 0x17, {{3, 30, "QUESTIONS PAGE THREE"}});
    write_picture(dir_ / "revise.dat", 0x17, {{3, 30, "REVIEW"}});
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  PtyOptions options(bool kitty) const {
    PtyOptions o;
    o.working_directory = dir_.string();
    o.environment = {"COMSPEC=" + interpreter_.string()};
    o.answer_kitty_query = kitty;
    return o;
  }

  void to_the_menu_prompt(PtySession& s) {
    ASSERT_TRUE(s.wait_for_text("Press 'J'")) << s.screen_text();
    s.send("J");
    ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): ")) << s.screen_text();
    ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 23 && s.cursor().column == 31; }))
        << s.screen_text();
  }

  // Brings the program to the moment and leaves it there.
  void reach(PtySession& s, Moment moment) {
    switch (moment) {
      case title:
        ASSERT_TRUE(s.wait_for_text("Press 'J'")) << s.screen_text();
        // The loop runs: the name has been drawn in both of its colours.
        ASSERT_TRUE(s.wait_until([&] { return s.attribute(12, 39) == 0x5B; }));
        ASSERT_TRUE(s.wait_until([&] { return s.attribute(12, 39) == 0x5F; }));
        return;
      case menu_prompt:
        to_the_menu_prompt(s);
        return;
      case question_field:
        to_the_menu_prompt(s);
        s.type("4\r");
        ASSERT_TRUE(s.wait_for_text("QUESTIONS PAGE ONE")) << s.screen_text();
        ASSERT_TRUE(s.wait_until([&] {
          const auto c = s.cursor();
          return c.visible && c.row == 8 && c.column == 14;
        })) << s.screen_text();
        return;
      case marker_second:
        to_the_menu_prompt(s);
        s.type("4\r");
        ASSERT_TRUE(s.wait_until([&] { return s.character(14, 27) == 0xFE; }))
            << s.screen_text();
        return;
      case page_wait:
        to_the_menu_prompt(s);
        s.type("3\r");
        ASSERT_TRUE(s.wait_for_text("FILE AREAS")) << s.screen_text();
        ASSERT_TRUE(s.wait_for_text("Please Press Enter")) << s.screen_text();
        return;
      case outside_program:
        to_the_menu_prompt(s);
        s.type("1\r");
        ASSERT_TRUE(s.wait_for_text("THE POLICY WAITS")) << s.screen_text();
        // The interpreter of the title, the policy's and its sleeper.
        ASSERT_TRUE(s.wait_until([&] { return pids_in(dir_ / "pids").size() == 3; }));
        return;
      case key_prompt:
        to_the_menu_prompt(s);
        s.send(keys::ctrl('C'));
        ASSERT_TRUE(s.wait_for_text("Hit any key to return to system")) << s.screen_text();
        return;
    }
  }

  // After a Break request, what brings the program to its next line read.
  void lead_to_a_line_read(PtySession& s, Moment moment) {
    switch (moment) {
      case title:
        s.send("J");  // the Break waits for the menu prompt
        return;
      case outside_program:
        s.send("done\r");  // the policy program reads its line and ends
        return;
      case page_wait:
        // The Break request ends the page's wait as a key press would, or this key does.
        s.send("\r");
        return;
      case menu_prompt:
      case question_field:
      case marker_second:
      case key_prompt:
        return;
    }
  }

  fs::path dir_;
  fs::path interpreter_;
};

class Kills : public ProgramInItsDirectory, public ::testing::WithParamInterface<Fault> {};

TEST_P(Kills, TerminalIsGivenBackAndNothingIsLeftRunning) {
  const Fault& f = GetParam();
  PtySession s(program_path, options(f.kitty));
  reach(s, f.moment);
  if (HasFatalFailure()) return;
  s.signal(f.signal);

  if (f.outcome == killed) {
    const auto status = s.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "still running:\n" << s.screen_text();
    ASSERT_TRUE(WIFSIGNALED(*status)) << "wait status " << *status;
    EXPECT_EQ(WTERMSIG(*status), f.signal);
  } else {
    lead_to_a_line_read(s, f.moment);
    ASSERT_TRUE(s.wait_for_text("Hit any key to return to system")) << s.screen_text();
    EXPECT_NE(s.screen_text().find("*Break*"), std::string::npos) << s.screen_text();
    EXPECT_TRUE(s.running()) << "it waits for the key";
    // The prompt drops what was typed before it waits: a key until the program has ended.
    for (int i = 0; i < 50 && s.running(); ++i) {
      s.send("x");
      if (s.wait_for_exit(200ms)) break;
    }
    const auto status = s.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "still running:\n" << s.screen_text();
    ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }

  EXPECT_TRUE(same_terminal_mode(s.initial_termios(), s.current_termios()))
      << "now:   " << describe_terminal_mode(s.current_termios())
      << "\nfound: " << describe_terminal_mode(s.initial_termios());
  EXPECT_TRUE(s.cursor().visible);
  const std::string out = s.output();
  if (f.kitty) {
    EXPECT_NE(out.find("\x1b[>"), std::string::npos) << "the kitty flags were never pushed";
  }
  for (const std::string& wrong : modes_left_behind(out)) ADD_FAILURE() << wrong;
  for (const std::string& wrong : s.not_as_found()) ADD_FAILURE() << wrong;

  const auto pids = pids_in(dir_ / "pids");
  EXPECT_FALSE(pids.empty()) << "the interpreter never ran";
  for (const pid_t pid : pids) {
    EXPECT_TRUE(s.wait_until([&] { return process_gone(pid); }, 5000ms))
        << "process " << pid << " still runs";
  }
}

INSTANTIATE_TEST_SUITE_P(Program, Kills, ::testing::ValuesIn(faults),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace talvik

namespace talvik {
namespace {

// Files and streams that are not what they should be.
class UnusableFiles : public ProgramInItsDirectory {};

TEST_F(UnusableFiles, AFifoInPlaceOfAPictureIsRefusedAtOnce) {
  // Opening it would wait for something to write to it, with no key to get out.
  fs::remove(dir_ / "menu.dat");
  ASSERT_EQ(::mkfifo((dir_ / "menu.dat").c_str(), 0644), 0);
  PtySession s(program_path, options(false));
  ASSERT_TRUE(s.wait_for_text("Press 'J'")) << s.screen_text();
  s.send("J");
  ASSERT_TRUE(s.wait_for_text("Path/File access error in module TALVIK")) << s.screen_text();
  ASSERT_TRUE(s.wait_for_text("Hit any key to return to system")) << s.screen_text();
  // The prompt drops what was typed before it waits: a key until the program has ended.
  for (int i = 0; i < 50 && s.running(); ++i) {
    s.send("x");
    if (s.wait_for_exit(200ms)) break;
  }
  const auto status = s.wait_for_exit();
  ASSERT_TRUE(status.has_value()) << s.screen_text();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(same_terminal_mode(s.initial_termios(), s.current_termios()));
}

TEST_F(UnusableFiles, AClosedStandardOutputEndsTheProgramAsUsual) {
  // Standard output is a pipe nobody reads any more: the report written there is lost, and
  // the program ends as it would have, with the terminal given back and exit code 0.
  fs::remove(dir_ / "menu.dat");
  PtyOptions o = options(false);
  o.arguments = {"-c", "{ \"$0\"; echo $? > status; } | true", program_path};
  PtySession s("/bin/sh", o);
  ASSERT_TRUE(s.wait_for_text("Press 'J'")) << s.screen_text();
  s.send("J");
  const auto status = s.wait_for_exit();
  ASSERT_TRUE(status.has_value()) << s.screen_text();
  std::string code;
  std::ifstream(dir_ / "status") >> code;
  EXPECT_EQ(code, "0") << "141 is death by SIGPIPE";
  EXPECT_TRUE(same_terminal_mode(s.initial_termios(), s.current_termios()))
      << "now:   " << describe_terminal_mode(s.current_termios())
      << "\nfound: " << describe_terminal_mode(s.initial_termios());
}

// Keys typed while the program ends reach a terminal that is already cooked again, where the
// interrupt and quit characters make signals. They come too late to be keys of ours, but they
// must not end the program with anything but exit code 0: the closing picture is left with a
// stream of them still coming.
class KeysWhileItEnds : public ProgramInItsDirectory,
                        public ::testing::WithParamInterface<char> {};

TEST_P(KeysWhileItEnds, NeverEndItBySignal) {
  const std::string key(1, GetParam());
  // The moment is short: a few ends in a row, each with the keys coming without pause.
  for (int round = 0; round < 8; ++round) {
    PtySession s(program_path, options(false));
    to_the_menu_prompt(s);
    if (HasFatalFailure()) return;
    s.type("5\r");
    // A key once the marker shows shortens its second.
    const auto goodbye = [&] {
      return s.screen_text().find("GOODBYE FROM TALVIKNET") != std::string::npos;
    };
    ASSERT_TRUE(s.wait_until([&] { return s.character(15, 27) == 0xFE || goodbye(); }))
        << s.screen_text();
    s.send(" ");
    ASSERT_TRUE(s.wait_for_text("GOODBYE FROM TALVIKNET")) << s.screen_text();
    // One key every few tens of microseconds: the terminal's input never fills up while the
    // program does not read (a write would then block), and the typing stops as soon as the
    // program has ended.
    const pid_t pid = s.pid();
    std::thread typist([&] {
      while (!process_gone(pid)) {
        s.send(key);
        std::this_thread::sleep_for(20us);
      }
    });
    const auto status = s.wait_for_exit();
    if (!status) s.signal(SIGKILL);
    typist.join();
    ASSERT_TRUE(status.has_value()) << "round " << round << ": still there (stopped?)";
    ASSERT_TRUE(WIFEXITED(*status)) << "round " << round << ": ended by signal "
                                    << sigabbrev_np(WTERMSIG(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(same_terminal_mode(s.initial_termios(), s.current_termios()));
  }
}

// (Ctrl+Z cannot be shown here: the program leads a session of its own on this terminal, and
// the terminal's suspend character is not sent to a process group without a parent there.)
INSTANTIATE_TEST_SUITE_P(Program, KeysWhileItEnds, ::testing::Values('\x03', '\x1c'),
                         [](const auto& info) {
                           return info.param == '\x03' ? "CtrlC" : "CtrlBackslash";
                         });

}  // namespace
}  // namespace talvik
