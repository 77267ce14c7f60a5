#include "app/application_store.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/questionnaire.hpp"
#include "console/error.hpp"
#include "console/posix/terminal.hpp"
#include "support/fake_devices.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> split_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(file.substr(start, end - start));
  }
  EXPECT_EQ(start, file.size()) << "bytes after the last line end";
  return lines;
}

ApplicationRecord sample_record() {
  ApplicationRecord r;
  r.first_name = "John";
  r.last_name = "Doe";
  r.birth_date = "01/02/63";
  r.voice_phone = "555-0100";
  r.street_address = "12 Harbour Road";
  r.city = "Port Anders";
  r.state = "ON";
  r.zip_code = "K0A 1B0";
  r.bbs_name = "The Lighthouse";
  r.bbs_software = "Lantern 2.1";
  r.modem_info = "14400 v.32bis";
  r.system_hours = "24 hours";
  r.nodelist_flags = "CM,XA,V32B";
  r.front_end_mailer = "Harbour 1.0";
  r.fidonet_address = "1:234/56";
  r.other_addresses = "99:1/2, 98:3/4";
  r.internet_address = "sysop_john@lighthouse.example";
  r.data_phone = "555-0199";
  r.number_of_nodes = "2";
  return r;
}

TEST(ApplicationFormat, AllFieldsEmptyIsTheBareLayout) {
  const std::string file = format_application({});
  EXPECT_EQ(file.size(), 1075u);
  auto lines = split_lines(file);
  ASSERT_EQ(lines.size(), 36u);
  for (int n : {1, 7, 8}) EXPECT_EQ(lines[n - 1], std::string(14, ' ')) << "line " << n;
  for (int n : {13, 15, 20, 22}) EXPECT_EQ(lines[n - 1], std::string(38, ' ')) << "line " << n;
  for (int n : {34, 35}) EXPECT_EQ(lines[n - 1], std::string(21, ' ')) << "line " << n;
  EXPECT_EQ(lines[8], "First Name: ");
  EXPECT_EQ(lines[9], "Last Name:  ");
  EXPECT_EQ(lines[10], "D.O.B.:     ");
  EXPECT_EQ(lines[16], "City:  ");
  EXPECT_EQ(lines[24], "Modem Info:");
  EXPECT_EQ(lines[13], "--------------------------Location-------------------------------");
  EXPECT_EQ(lines[20], "----------------------System Information-------------------------");
  EXPECT_EQ(lines[35], "999,__,_,");
  EXPECT_EQ(file.find('\x1A'), std::string::npos);
}

TEST(ApplicationFormat, BannerIsFiveLinesOfCornersLinesAndSpaces) {
  auto lines = split_lines(format_application({}));
  const std::size_t lengths[] = {77, 74, 74, 74, 74};
  for (int i = 0; i < 5; ++i) {
    const std::string& line = lines[1 + i];
    EXPECT_EQ(line.size(), lengths[i]) << "banner line " << i + 1;
    EXPECT_NE(line.back(), ' ') << "banner line " << i + 1;
    for (unsigned char b : line) {
      EXPECT_TRUE(b == 0xDA || b == 0xC4 || b == ' ') << "byte " << int(b);
    }
  }
  // Nine letters with one blank column between them: every column that is blank in all five
  // rows separates two letters, so there are exactly eight such gaps.
  int gaps = 0;
  bool previous_blank = false;
  for (std::size_t col = 0; col < 77; ++col) {
    bool blank = true;
    for (int i = 0; i < 5; ++i) {
      const std::string& line = lines[1 + i];
      if (col < line.size() && line[col] != ' ') blank = false;
    }
    if (blank && !previous_blank) ++gaps;
    previous_blank = blank;
  }
  EXPECT_EQ(gaps, 8);
}

TEST(ApplicationFormat, ValuesStandAsTypedAndTheLastLineJoinsFive) {
  ApplicationRecord r = sample_record();
  r.bbs_name = "The Lighthouse, North_Shore";
  r.number_of_nodes = std::string(200, 'x');
  const std::string file = format_application(r);
  auto lines = split_lines(file);
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(lines[8], "First Name: John");
  EXPECT_EQ(lines[22], "BBS Name: The Lighthouse, North_Shore");
  EXPECT_EQ(lines[29], "Other Addresses: 99:1/2, 98:3/4");
  EXPECT_EQ(lines[32], "Number Of Nodes: " + std::string(200, 'x'));
  EXPECT_EQ(lines[35], "999,The Lighthouse, North_Shore_Port Anders_ON,John_Doe,");
  std::size_t values = 0;
  for (const std::string* v :
       {&r.first_name, &r.last_name, &r.birth_date, &r.voice_phone, &r.street_address, &r.city,
        &r.state, &r.zip_code, &r.bbs_name, &r.bbs_software, &r.modem_info, &r.system_hours,
        &r.nodelist_flags, &r.front_end_mailer, &r.fidonet_address, &r.other_addresses,
        &r.internet_address, &r.data_phone, &r.number_of_nodes}) {
    values += v->size();
  }
  values += r.bbs_name.size() + r.city.size() + r.state.size() + r.first_name.size() +
            r.last_name.size();
  EXPECT_EQ(file.size(), 1075 + values);
}

// Runs each test in a fresh directory of its own and returns to the old one afterwards.
class ApplicationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("talvik-app-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Other files in the directory than TALVIK.APP: a temporary file left behind shows here.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename() != "TALVIK.APP") names.push_back(e.path().filename());
    }
    return names;
  }
  // A small file system of its own in the test directory, where the machine allows it.
  bool mount_small_disk(const char* options) {
    if (::geteuid() != 0) return false;
    fs::current_path(old_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options) == 0;
    fs::current_path(dir_);
    return mounted_;
  }
  std::uint16_t failure_of(std::string_view content, FileOps& ops) {
    try {
      write_application_file(content, ops);
    } catch (const ConsoleError& e) {
      return e.number();
    }
    return 0;
  }

  fs::path old_;
  fs::path dir_;
  bool mounted_ = false;
  FileOps real_;
};

TEST_F(ApplicationFileTest, NewFileGetsTheContentAndOrdinaryPermissions) {
  mode_t old_mask = ::umask(022);
  write_application_file(format_application(sample_record()), real_);
  ::umask(old_mask);
  EXPECT_EQ(read("TALVIK.APP"), format_application(sample_record()));
  EXPECT_EQ(fs::status("TALVIK.APP").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ApplicationFileTest, ReplacesALongerOldFileWholeAndKeepsItsPermissions) {
  write("TALVIK.APP", std::string(5000, 'o'));
  fs::permissions("TALVIK.APP", fs::perms::owner_read | fs::perms::owner_write);
  write_application_file("first\r\n", real_);
  write_application_file("second\r\n", real_);
  EXPECT_EQ(read("TALVIK.APP"), "second\r\n");
  EXPECT_EQ(fs::status("TALVIK.APP").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ApplicationFileTest, RefusalsLeaveTheOldFileAndWriteNothing) {
  struct Case {
    const char* what;
    void (*make)(const fs::path&);
    std::uint16_t number;
  };
  const Case cases[] = {
      {"read-only file",
       [](const fs::path& d) {
         write(d / "TALVIK.APP", "old\r\n");
         fs::permissions(d / "TALVIK.APP", fs::perms::owner_read | fs::perms::group_read);
       },
       error::path_file_access_error},
      {"directory of that name", [](const fs::path& d) { fs::create_directory(d / "TALVIK.APP"); },
       error::path_file_access_error},
      // A FIFO would block the open until something reads it: refused as a directory is.
      {"FIFO of that name",
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "TALVIK.APP").c_str(), 0644), 0); },
       error::path_file_access_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("TALVIK.APP");
    c.make(dir_);
    const bool regular = fs::is_regular_file("TALVIK.APP");
    const auto before = regular ? read("TALVIK.APP") : std::string();
    EXPECT_EQ(failure_of("new\r\n", real_), c.number);
    if (regular) {
      EXPECT_EQ(read("TALVIK.APP"), before);
    }
    EXPECT_TRUE(leftovers().empty());
    std::error_code ignored;
    fs::permissions("TALVIK.APP", fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

TEST_F(ApplicationFileTest, AMissingDirectoryIsPathNotFound) {
  try {
    write_application_file("x\r\n", real_, std::source_location::current(),
                           (dir_ / "gone" / "TALVIK.APP").string());
    FAIL() << "no failure";
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::path_not_found);
  }
}

TEST_F(ApplicationFileTest, ADiskThatFillsUpKeepsTheOldApplication) {
  if (!mount_small_disk("size=8k")) GTEST_SKIP() << "no small file system can be made here";
  const std::string old_application = format_application(sample_record());
  write("TALVIK.APP", old_application);
  ApplicationRecord big = sample_record();
  big.other_addresses = std::string(255, 'a');
  big.internet_address = std::string(255, 'b');
  std::string content;
  while (content.size() < 16 * 1024) content += format_application(big);
  EXPECT_EQ(failure_of(content, real_), error::disk_full);
  EXPECT_EQ(read("TALVIK.APP"), old_application);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ApplicationFileTest, AReadOnlyFileSystemIsPermissionDenied) {
  if (!mount_small_disk("size=64k")) GTEST_SKIP() << "no small file system can be made here";
  write("TALVIK.APP", "old\r\n");
  fs::current_path(old_);
  ASSERT_EQ(::mount("tmpfs", dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  fs::current_path(dir_);
  EXPECT_EQ(failure_of("new\r\n", real_), error::permission_denied);
  EXPECT_EQ(read("TALVIK.APP"), "old\r\n");
}

// Makes the n-th call of one kind fail with a given errno, and records the sizes written.
class FailingOps : public FileOps {
 public:
  enum class Step { open, write, fsync, close, rename };
  FailingOps(Step step, int posix_error, int nth = 1) : step_(step), error_(posix_error), nth_(nth) {}

  int open(const char* path, int flags, mode_t mode) override {
    const bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    if (creates && hit(Step::open)) return -1;
    return FileOps::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    writes.push_back(size);
    if (hit(Step::write)) return -1;
    return FileOps::write(fd, data, size);
  }
  int fsync(int fd) override { return hit(Step::fsync) ? -1 : FileOps::fsync(fd); }
  int close(int fd) override {
    int r = FileOps::close(fd);
    return hit(Step::close) ? -1 : r;
  }
  int rename(const char* from, const char* to) override {
    return hit(Step::rename) ? -1 : FileOps::rename(from, to);
  }

  std::vector<std::size_t> writes;

 private:
  bool hit(Step s) {
    if (s != step_ || --nth_ != 0) return false;
    errno = error_;
    return true;
  }
  Step step_;
  int error_;
  int nth_;
};

TEST_F(ApplicationFileTest, EveryFailingStepHasItsMessageAndLosesNothing) {
  using S = FailingOps::Step;
  struct Case {
    S step;
    int posix_error;
    int nth;
    std::uint16_t number;
  } cases[] = {
      {S::open, EACCES, 1, error::path_file_access_error},
      {S::open, EROFS, 1, error::permission_denied},
      {S::open, EMFILE, 1, error::too_many_files},
      {S::open, ENOSPC, 1, error::disk_full},
      {S::write, ENOSPC, 1, error::disk_full},
      {S::write, ENOSPC, 2, error::disk_full},
      {S::write, EDQUOT, 3, error::disk_full},
      {S::write, EIO, 2, error::device_io_error},
      {S::fsync, EIO, 1, error::device_io_error},
      {S::fsync, ENOSPC, 1, error::disk_full},
      {S::close, EIO, 2, error::device_io_error},  // the first close is of the old file
      {S::rename, EACCES, 1, error::path_file_access_error},
      {S::rename, EIO, 1, error::device_io_error},
  };
  const std::string old_application = format_application(sample_record());
  const std::string content = format_application({});
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "step " << int(c.step) << " errno " << c.posix_error
                                      << " call " << c.nth);
    write("TALVIK.APP", old_application);
    FailingOps ops(c.step, c.posix_error, c.nth);
    EXPECT_EQ(failure_of(content, ops), c.number);
    EXPECT_EQ(read("TALVIK.APP"), old_application);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(ApplicationFileTest, WritesInBlocksOf512Bytes) {
  FailingOps ops(FailingOps::Step::rename, 0, 1000);  // never fails
  write_application_file(format_application({}), ops);
  EXPECT_EQ(ops.writes, (std::vector<std::size_t>{512, 512, 51}));
  EXPECT_EQ(read("TALVIK.APP").size(), 1075u);
}

TEST_F(ApplicationFileTest, AReplacedFileKeepsItsPermissionsButNoSpecialBits) {
  write("TALVIK.APP", "old\r\n");
  ASSERT_EQ(::chmod("TALVIK.APP", 07640), 0);
  struct ::stat st {};
  ASSERT_EQ(::stat("TALVIK.APP", &st), 0);
  if ((st.st_mode & 07000) == 0) GTEST_SKIP() << "the file system keeps no special bits";
  write_application_file("new\r\n", real_);
  ASSERT_EQ(::stat("TALVIK.APP", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read("TALVIK.APP"), "new\r\n");
}

// Ends the process with SIGKILL at its n-th file operation, before the operation is done;
// optionally on a file system without nameless temporary files.
class KillingOps : public FileOps {
 public:
  KillingOps(int nth, bool nameless) : nth_(nth), nameless_(nameless) {}
  int stat(const char* p, struct ::stat* st) override { return at(), FileOps::stat(p, st); }
  int open(const char* p, int f, mode_t m) override {
    at();
    if (!nameless_ && (f & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return FileOps::open(p, f, m);
  }
  ssize_t write(int fd, const void* d, std::size_t n) override {
    return at(), FileOps::write(fd, d, n);
  }
  int fsync(int fd) override { return at(), FileOps::fsync(fd); }
  int fchmod(int fd, mode_t m) override { return at(), FileOps::fchmod(fd, m); }
  int fstat(int fd, struct ::stat* st) override { return at(), FileOps::fstat(fd, st); }
  int link_descriptor(int fd, const char* p) override {
    return at(), FileOps::link_descriptor(fd, p);
  }
  int link(const char* f, const char* t) override { return at(), FileOps::link(f, t); }
  int close(int fd) override { return at(), FileOps::close(fd); }
  int rename(const char* f, const char* t) override { return at(), FileOps::rename(f, t); }
  int unlink(const char* p) override { return at(), FileOps::unlink(p); }

 private:
  void at() {
    if (--nth_ == 0) ::raise(SIGKILL);
  }
  int nth_;
  bool nameless_;
};

TEST_F(ApplicationFileTest, AKillAtAnyStepLeavesTheOldOrTheNewFileAndNothingForOthers) {
  // The save killed at each of its steps in turn: the file is always the old or the new one,
  // nothing left behind is readable by others unless it is the whole new file in its final
  // mode, and the next save leaves the directory holding the application alone.
  const std::string old_application = format_application(sample_record());
  const std::string content = format_application({});
  const mode_t old_mask = ::umask(022);
  for (const bool nameless : {true, false}) {
    write("TALVIK.APP", old_application);
    ::chmod("TALVIK.APP", 0644);
    int step = 1;
    for (;; ++step) {
      SCOPED_TRACE(::testing::Message() << (nameless ? "nameless" : "named") << ", killed at step "
                                        << step);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        KillingOps ops(step, nameless);
        try {
          write_application_file(content, ops);
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      const std::string now = read("TALVIK.APP");
      EXPECT_TRUE(now == old_application || now == content);
      for (const std::string& name : leftovers()) {
        struct ::stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_TRUE((st.st_mode & 077) == 0 || read(name) == content)
            << name << " mode " << std::oct << (st.st_mode & 0777);
      }
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        break;  // the save ran to its end before the step came
      }
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      write("TALVIK.APP", old_application);
    }
    EXPECT_GT(step, 8) << "too few steps to mean anything";
    KillingOps ops(0, nameless);  // never kills
    write_application_file(content, ops);
    EXPECT_EQ(read("TALVIK.APP"), content);
    EXPECT_TRUE(leftovers().empty());
  }
  ::umask(old_mask);
}

TEST_F(ApplicationFileTest, AFileSizeLimitIsDiskFullAndKeepsTheOldApplication) {
  // Under a file size limit the write past it fails (the terminal session ignores SIGXFSZ,
  // which would end the program otherwise): "Disk full", as for a full disk.
  const std::string old_application = format_application(sample_record());
  write("TALVIK.APP", old_application);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{600, 600};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TerminalSession session(TerminalStreams{-1, -1, ""});
    session.enter_raw_mode();
    try {
      write_application_file(format_application({}), real_);
    } catch (const ConsoleError& e) {
      ::_exit(e.number() == error::disk_full ? 0 : 3);
    }
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << sigabbrev_np(WTERMSIG(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read("TALVIK.APP"), old_application);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ApplicationFileTest, AnEndingSignalDuringTheSaveWaitsUntilTheFileIsWhole) {
  // SIGUSR1 in the middle of the writing, on a file system without nameless temporaries: the
  // program still ends by it, but only once the new file is in place and no temporary is left.
  write("TALVIK.APP", "old\r\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TerminalSession session(TerminalStreams{-1, -1, ""});
    session.enter_raw_mode();
    struct SignallingOps : FileOps {
      int open(const char* p, int f, mode_t m) override {
        if ((f & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
        return FileOps::open(p, f, m);
      }
      ssize_t write(int fd, const void* d, std::size_t n) override {
        ::raise(SIGUSR1);
        return FileOps::write(fd, d, n);
      }
    } ops;
    FakeClock clock;
    ScriptedKeySource keys{clock};
    RecordingBell bell;
    RecordingPrinter printer;
    TextScreen screen;
    Keyboard keyboard{screen, keys, clock, bell, printer};
    Console console{screen, keyboard};
    try {
      save_application(console, sample_record(), ops);
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGUSR1);
  EXPECT_EQ(read("TALVIK.APP"), format_application(sample_record()));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ApplicationFileTest, TemporariesOfKilledRunsGoAndNothingElse) {
  // What a killed save left (its process is gone) is removed by the next one; a temporary of a
  // process that still runs, and files that only look similar, stay.
  const pid_t gone = [] {
    const pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
  }();
  const std::string stale = ".TALVIK.APP." + std::to_string(gone) + ".0";
  const std::string running = ".TALVIK.APP." + std::to_string(::getppid()) + ".0";
  const std::vector<std::string> kept = {running, ".TALVIK.APP.notes", ".TALVIK.APP.1x.0",
                                         "TALVIK.APP.1.0"};
  write(stale, "stale\r\n");
  for (const auto& k : kept) write(k, "keep\r\n");
  fs::create_directory(".TALVIK.APP.2.0");  // not a regular file
  write_application_file("new\r\n", real_);
  EXPECT_FALSE(fs::exists(stale));
  for (const auto& k : kept) EXPECT_TRUE(fs::exists(k)) << k;
  EXPECT_TRUE(fs::exists(".TALVIK.APP.2.0"));
}

}  // namespace
}  // namespace talvik
