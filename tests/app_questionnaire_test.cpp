#include "app/questionnaire.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "console/error.hpp"
#include "console/screen_picture.hpp"
#include "support/fake_devices.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;

// A full-screen picture of one character in one attribute, so that what the program writes
// over it stands out.
std::string filled_picture(char ch, std::uint8_t attr) {
  std::string bytes = {'\xFD', '\x00', '\xB8', '\x00', '\x00', '\xA0', '\x0F'};
  for (int i = 0; i < 2000; ++i) {
    bytes += ch;
    bytes += static_cast<char>(attr);
  }
  return bytes;
}

class QuestionnaireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("talvik-ques-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    put("ques1.dat", filled_picture('1', 0x07));
    put("ques2.dat", filled_picture('2', 0x07));
    put("ques3.dat", filled_picture('3', 0x07));
    put("revise.dat", filled_picture('.', 0x07));
    screen_.set_bell(&bell_);
    screen_.set_color(15, 0);  // as the selection marker leaves them
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Types the nineteen answers in the order they are asked, one line a second.
  void answer_all(const std::vector<std::string>& answers) {
    for (const auto& a : answers) {
      keys_.type(a, next_);
      keys_.enter(next_);
      next_ += 1s;
    }
  }
  void answer(const std::string& line) {
    keys_.type(line, next_);
    keys_.enter(next_);
    next_ += 1s;
  }
  void run() { run_questionnaire(console_, record_); }

  std::string row(int r) const { return screen_.row_text(r); }
  std::uint8_t attr(int r, int c) const { return screen_.cell(r, c).attr; }

  fs::path old_, dir_;
  FakeClock clock_;
  ScriptedKeySource keys_{clock_};
  RecordingBell bell_;
  RecordingPrinter printer_;
  TextScreen screen_;
  Keyboard keyboard_{screen_, keys_, clock_, bell_, printer_};
  Console console_{screen_, keyboard_};
  ApplicationRecord record_;
  Time next_ = 1s;
};

// In the order asked: last name, first name, birth date, street, city, state, zip, BBS name,
// software, modem, hours, flags, mailer, FidoNet, other, Internet, voice, data, nodes.
const std::vector<std::string> sample_answers = {
    "Doe",      "John",       "01/02/63",   "12 Harbour Road", "Port Anders", "ON",
    "K0A 1B0",  "Lighthouse", "Lantern",    "14400",           "24 hours",    "CM,XA",
    "Harbour",  "1:234/56",   "99:1/2",     "john@light.example", "555-0100", "555-0199",
    "2"};

TEST_F(QuestionnaireTest, AWholePassIsAskedReviewedAndSaved) {
  answer_all(sample_answers);
  answer("Y");
  keys_.enter(next_ + 10s);  // the key that ends the closing message
  run();

  const ApplicationRecord& r = record_;
  EXPECT_EQ(r.last_name, "Doe");
  EXPECT_EQ(r.first_name, "John");
  EXPECT_EQ(r.zip_code, "K0A 1B0");
  EXPECT_EQ(r.bbs_name, "Lighthouse");
  EXPECT_EQ(r.nodelist_flags, "CM,XA");
  EXPECT_EQ(r.internet_address, "john@light.example");
  EXPECT_EQ(r.number_of_nodes, "2");
  EXPECT_EQ(read("TALVIK.APP"), format_application(r));

  // The closing message: row 15 full, row 16 right below, row 17 empty, the blinking prompt.
  EXPECT_EQ(row(15), "Your application has been saved as TALVIK.APP. Please rename it to LASTNAME.APP.");
  EXPECT_EQ(row(16), "     (eg. If your name was John Doe, you would rename it to): DOE.APP" +
                         std::string(11, ' '));
  EXPECT_EQ(row(17), std::string(80, ' '));
  EXPECT_EQ(row(20), std::string(31, ' ') + "\xAE* Press Enter *\xAF" + std::string(32, ' '));
  EXPECT_EQ(attr(15, 1), 0x0F);
  EXPECT_EQ(attr(20, 32), 0x8C);
  EXPECT_EQ(attr(20, 48), 0x8C);
  EXPECT_EQ(screen_.foreground(), 15);
  EXPECT_EQ(screen_.background(), 0);
  EXPECT_EQ(keys_.remaining(), 0u);
}

TEST_F(QuestionnaireTest, TheSecondPageTakesItsAnswersInRedAndGreen) {
  std::vector<std::string> answers(sample_answers.begin(), sample_answers.begin() + 16);
  answers[10] = std::string(30, 'h');
  answer_all(std::vector<std::string>(answers.begin(), answers.begin() + 15));
  keys_.type("john", next_);
  keys_.break_request(next_ + 1s);
  EXPECT_THROW(run(), BreakRequested);
  auto at = [&](int r, int c, std::size_t n) { return row(r).substr(c - 1, n); };
  EXPECT_EQ(at(8, 13, 10), "Lighthouse");
  EXPECT_EQ(attr(8, 13), 0x4C);
  // 30 characters from column 57 fill row 8 and go on at column 1 of row 9, where the
  // nodelist flags are typed next at column 59.
  EXPECT_EQ(at(8, 57, 24), std::string(24, 'h'));
  EXPECT_EQ(at(9, 1, 6), std::string(6, 'h'));
  EXPECT_EQ(at(9, 59, 5), "CM,XA");
  EXPECT_EQ(at(15, 21, 7), "Harbour");
  EXPECT_EQ(attr(15, 21), 0x2A);
  EXPECT_EQ(at(18, 21, 4), "john");
  EXPECT_EQ(attr(18, 21), 0x2A);
  EXPECT_EQ(at(18, 20, 1), "2");
}

TEST_F(QuestionnaireTest, TheReviewPageShowsTwelveValuesAndLongOnesMoveDown) {
  std::vector<std::string> answers = sample_answers;
  answers[7] = std::string(29, 'B');  // a BBS name too long for the rest of row 13
  answers[0] = "Doe";
  answer_all(answers);
  // A Break at the confirmation prompt ends the run with the review page on the screen.
  keys_.break_request(next_);
  EXPECT_THROW(run(), BreakRequested);
  auto at = [&](int r, int c, std::size_t n) { return row(r).substr(c - 1, n); };
  EXPECT_EQ(at(10, 17, 4), "John");
  EXPECT_EQ(at(11, 17, 3), "Doe");
  EXPECT_EQ(at(13, 21, 8), "555-0100");
  EXPECT_EQ(at(16, 21, 15), "12 Harbour Road");
  EXPECT_EQ(at(17, 12, 2), "ON");
  EXPECT_EQ(at(18, 11, 11), "Port Anders");
  // 29 characters do not fit from column 53: the name starts at row 14, column 1, over the
  // data phone printed there before, and the software is printed over it from column 57.
  EXPECT_EQ(at(14, 1, 29), std::string(29, 'B'));
  EXPECT_EQ(at(14, 57, 7), "Lantern");
  EXPECT_EQ(at(13, 53, 5), ".....");
  EXPECT_EQ(at(15, 61, 7), "Harbour");
  EXPECT_EQ(at(20, 23, 8), "1:234/56");
  EXPECT_EQ(at(21, 23, 18), "john@light.example");
  EXPECT_EQ(attr(10, 17), 0x0B);
  EXPECT_EQ(attr(21, 23), 0x0B);
  EXPECT_EQ(row(23).substr(0, 47), "Did You Enter Your Information Correct? (Y/N): ");
  EXPECT_FALSE(fs::exists("TALVIK.APP"));
}

TEST_F(QuestionnaireTest, EchoesOnTheQuestionPagesTakeTheFieldColours) {
  // Break at the third page's second field leaves that page on the screen.
  std::vector<std::string> first_seventeen(sample_answers.begin(), sample_answers.begin() + 17);
  answer_all(first_seventeen);
  keys_.type("555", next_);
  keys_.break_request(next_ + 1s);
  EXPECT_THROW(run(), BreakRequested);
  EXPECT_EQ(row(9).substr(24, 8), "555-0100");
  EXPECT_EQ(attr(9, 25), 0x19);
  EXPECT_EQ(row(9).substr(23, 1), "3");  // the picture stands right before the field
  EXPECT_EQ(row(10).substr(23, 3), "555");
  EXPECT_EQ(attr(10, 24), 0x19);
  EXPECT_FALSE(fs::exists("TALVIK.APP"));
}

TEST_F(QuestionnaireTest, RefusedAnswersRingAndAskAgainOverTheSameRow) {
  answer_all(sample_answers);
  answer("yes");
  answer("Y ");
  answer("");
  answer("Y");
  keys_.enter(next_ + 10s);
  run();
  EXPECT_EQ(bell_.rings(), 3);
  EXPECT_TRUE(fs::exists("TALVIK.APP"));
}

TEST_F(QuestionnaireTest, ARefusedYesLeavesItsTailVisibleAfterTheY) {
  answer_all(sample_answers);
  answer("yes");
  keys_.type("Y", next_);
  keys_.break_request(next_ + 1s);  // Break before Enter: the row can be seen as typed
  EXPECT_THROW(run(), BreakRequested);
  EXPECT_EQ(row(23).substr(0, 50), "Did You Enter Your Information Correct? (Y/N): Yes");
  EXPECT_EQ(bell_.rings(), 1);
}

TEST_F(QuestionnaireTest, NStartsOverWithEmptyLines) {
  answer_all(sample_answers);
  answer("N");
  std::vector<std::string> second(19, "");
  second[0] = "Roe";
  answer_all(second);
  answer("y");
  keys_.enter(next_ + 10s);
  run();
  EXPECT_EQ(record_.last_name, "Roe");
  EXPECT_EQ(record_.first_name, "");
  EXPECT_EQ(record_.number_of_nodes, "");
  ApplicationRecord expected;
  expected.last_name = "Roe";
  EXPECT_EQ(read("TALVIK.APP"), format_application(expected));
}

TEST_F(QuestionnaireTest, AMissingQuestionPictureEndsWithFileNotFound) {
  fs::remove("ques1.dat");
  try {
    run();
    FAIL() << "no failure";
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::file_not_found);
  }
  EXPECT_FALSE(fs::exists("TALVIK.APP"));
}

TEST_F(QuestionnaireTest, AKeyDuringTheClosingPauseEndsItButTheLastWaitNeedsAnother) {
  answer_all(sample_answers);
  answer("Y");
  keys_.enter(next_ + 1s);   // ends the four-second pause early
  keys_.enter(next_ + 20s);  // ends the final wait
  run();
  EXPECT_EQ(keys_.remaining(), 0u);
  // Both keys were left in the type-ahead for the menu.
  EXPECT_EQ(keyboard_.type_ahead_size(), 2u);
}

}  // namespace
}  // namespace talvik

namespace talvik {
namespace {

// Writes the file as usual, but a hang-up (SIGHUP) arrives while its bytes are being written.
class HangUpWhileWriting : public FileOps {
 public:
  ssize_t write(int fd, const void* data, std::size_t size) override {
    raise(SIGHUP);
    return FileOps::write(fd, data, size);
  }
};

std::atomic<int> spooled_files_at_hang_up{-1};
std::string spool_being_watched;

void count_spooled_files(int) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(spool_being_watched)) {
    if (!e.path().filename().string().starts_with(".")) ++n;
  }
  spooled_files_at_hang_up = n;
}

TEST_F(QuestionnaireTest, WithASpoolTheClosingLinesSayWhereTheApplicationWentAndAHangUpWaits) {
  const fs::path spool = dir_ / "spool";
  fs::create_directories(spool);
  spool_being_watched = spool.string();
  struct sigaction watch {}, before {};
  watch.sa_handler = count_spooled_files;
  sigemptyset(&watch.sa_mask);
  sigaction(SIGHUP, &watch, &before);
  answer_all(sample_answers);
  answer("Y");
  keys_.enter(next_ + 10s);
  HangUpWhileWriting ops;
  const ApplicationSpool where{spool.string(), "3"};
  run_questionnaire(console_, record_, ops, &where);
  sigaction(SIGHUP, &before, nullptr);

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(spool)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(name.ends_with("-N3-DOE.APP")) << name;
  EXPECT_EQ(read(files[0]), format_application(record_));
  EXPECT_FALSE(fs::exists("TALVIK.APP"));
  // The hang-up took effect only once the application was whole and had its name.
  EXPECT_EQ(spooled_files_at_hang_up.load(), 1);
  // Rows 15 and 16 in bright white, where the advice to rename it stands without a spool.
  EXPECT_EQ(row(15).substr(0, 35), "Your application has been received.");
  EXPECT_NE(row(16).find("It was filed as " + name), std::string::npos) << row(16);
  EXPECT_EQ(attr(15, 1), 0x0F);
  EXPECT_EQ(attr(16, 6), 0x0F);
  EXPECT_EQ(row(20), std::string(31, ' ') + "\xAE* Press Enter *\xAF" + std::string(32, ' '));
}

// The spool cannot take the application (the disk is full, a file-size limit, the directory
// gone): the caller reads on the rows of the closing lines that it was not received, the
// operator gets one line naming the node, the applicant and the reason, and the session goes
// on as after a saved application.
TEST_F(QuestionnaireTest, WhenTheSpoolFailsTheCallerIsToldItWasNotReceivedAndTheOperatorWhy) {
  class FullDisk : public FileOps {
   public:
    ssize_t write(int, const void*, std::size_t) override { return errno = ENOSPC, -1; }
  };
  const fs::path spool = dir_ / "spool";
  fs::create_directories(spool);
  answer_all(sample_answers);
  answer("Y");
  keys_.enter(next_ + 10s);
  FullDisk ops;
  std::vector<std::string> told;
  const ApplicationSpool where{spool.string(), "3",
                               [&](const std::string& line) { told.push_back(line); }};
  run_questionnaire(console_, record_, ops, &where);

  EXPECT_TRUE(fs::is_empty(spool));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "talvik: node 3: the application of John Doe could not be spooled: " +
                         std::string(std::strerror(ENOSPC)));
  EXPECT_EQ(row(15).substr(0, 39), "Your application has NOT been received:");
  EXPECT_EQ(row(16).find("received"), std::string::npos) << row(16);
  EXPECT_EQ(attr(15, 1), 0x0F);
  EXPECT_EQ(row(20), std::string(31, ' ') + "\xAE* Press Enter *\xAF" + std::string(32, ' '));
  EXPECT_EQ(keys_.remaining(), 0u);
}

}  // namespace
}  // namespace talvik
