#include "app/application_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/error.hpp"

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("TALVIK.APP");
    c.make(dir_);
    const auto before = fs::is_directory("TALVIK.APP") ? std::string() : read("TALVIK.APP");
    EXPECT_EQ(failure_of("new\r\n", real_), c.number);
    if (!fs::is_directory("TALVIK.APP")) {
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
    if ((flags & O_CREAT) && hit(Step::open)) return -1;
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

}  // namespace
}  // namespace talvik
