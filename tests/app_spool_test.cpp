// Applications of many callers in one spool directory: names of their own, never replaced,
// nothing torn, nothing left behind.
#include <gtest/gtest.h>

#include <cstring>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/application_store.hpp"
#include "console/error.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;

class SpoolDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("talvik-spool-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path());
    return out;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST(SpoolFileName, OnlyLettersAndDigitsOfTheCallersNameReachIt) {
  const std::time_t when = 0;
  struct Case {
    std::string last_name, node;
    int collision;
    std::string ends;
  };
  const std::vector<Case> cases = {
      {"Doe", "7", 0, "-N7-DOE.APP"},
      {"../../etc/passwd", "1", 0, "-N1-ETCPASSWD.APP"},
      {"", "2", 0, "-N2-APPLICANT.APP"},
      {".\x01 /", "2", 0, "-N2-APPLICANT.APP"},
      {"O'Brien-Smith", "12", 0, "-N12-OBRIENSMITH.APP"},
      {std::string(40, 'x'), "1", 0, "-N1-" + std::string(20, 'X') + ".APP"},
      {"Doe", "3;rm -rf", 0, "-N3-DOE.APP"},
      {"Doe", "1", 1, "-N1-DOE-2.APP"},
      {"M\xFCller", "1", 0, "-N1-MLLER.APP"},
  };
  for (const auto& c : cases) {
    const std::string name = spool_file_name(c.last_name, c.node, when, c.collision);
    EXPECT_TRUE(name.ends_with(c.ends)) << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_NE(name[0], '.');
  }
  EXPECT_NE(spool_file_name("Doe", "", when).find("-NP"), std::string::npos);
}

TEST_F(SpoolDirectory, CallersConfirmingAtTheSameMomentEachGetAFileOfTheirOwn) {
  constexpr int callers = 12;
  const std::time_t when = std::time(nullptr);
  std::vector<std::string> names(callers);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      FileOps ops;
      const std::string content = "application " + std::to_string(i) + "\r\n";
      names[static_cast<std::size_t>(i)] =
          spool_application_file(content, ops, {dir_.string(), "1"}, "Doe", when);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), std::size_t{callers});
  EXPECT_EQ(files().size(), std::size_t{callers});  // no temporary file left
  std::set<std::string> contents;
  for (const auto& name : names) contents.insert(read(dir_ / name));
  EXPECT_EQ(contents.size(), std::size_t{callers});
  for (const auto& c : contents) EXPECT_TRUE(c.starts_with("application ") && c.ends_with("\r\n"));
}

TEST_F(SpoolDirectory, AnExistingFileOfThatNameIsNeverReplaced) {
  const std::time_t when = std::time(nullptr);
  const fs::path taken = dir_ / spool_file_name("Doe", "4", when);
  std::ofstream(taken) << "earlier";
  FileOps ops;
  const std::string name = spool_application_file("later", ops, {dir_.string(), "4"}, "Doe", when);
  EXPECT_NE(dir_ / name, taken);
  EXPECT_EQ(read(taken), "earlier");
  EXPECT_EQ(read(dir_ / name), "later");
}

// Fails one step of the spooling with an errno.
class FailingOps : public FileOps {
 public:
  enum class Step { write, fsync, link } step;
  int error;
  FailingOps(Step s, int e) : step(s), error(e) {}
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (step == Step::write) return errno = error, -1;
    return FileOps::write(fd, data, size);
  }
  int fsync(int fd) override {
    if (step == Step::fsync) return errno = error, -1;
    return FileOps::fsync(fd);
  }
  int link(const char* from, const char* to) override {
    if (step == Step::link) return errno = error, -1;
    return FileOps::link(from, to);
  }
};

TEST_F(SpoolDirectory, AFailureLeavesNothingAndIsReported) {
  for (auto [step, error] : {std::pair{FailingOps::Step::write, ENOSPC},
                             std::pair{FailingOps::Step::write, EDQUOT},
                             std::pair{FailingOps::Step::write, EFBIG},
                             std::pair{FailingOps::Step::fsync, EIO},
                             std::pair{FailingOps::Step::link, EACCES},
                             std::pair{FailingOps::Step::link, EROFS}}) {
    FailingOps ops(step, error);
    // The error report's number for the screen, the system's reason for the operator.
    try {
      spool_application_file("x", ops, {dir_.string(), "1"}, "Doe", 0);
      ADD_FAILURE() << "no failure for " << std::strerror(error);
    } catch (const StoreError& e) {
      EXPECT_EQ(e.posix_error(), error);
      EXPECT_EQ(e.reason(), std::strerror(error));
    }
    EXPECT_TRUE(files().empty());
  }
  // A spool directory that is gone.
  FileOps ops;
  try {
    spool_application_file("x", ops, {(dir_ / "gone").string(), "1"}, "Doe", 0);
    ADD_FAILURE() << "no failure for a missing directory";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.reason(), std::strerror(ENOENT));
  }
}

}  // namespace
}  // namespace talvik
