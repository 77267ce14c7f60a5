// Screen pictures: the header, where each data byte lands, and load_screen_picture on real files
// in a scratch current directory (whole, cut off, aimed elsewhere, names in another case,
// missing, a directory).
#include "console/screen_picture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "console/error.hpp"
#include "console/text_screen.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes picture_file(picture::Header header, const Bytes& data) {
  const auto head = picture::encode_header(header);
  Bytes file(head.size() + data.size());
  std::copy(head.begin(), head.end(), file.begin());
  std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(head.size()));
  return file;
}

// 4,000 data bytes of a recognisable screen: cell i holds character 'a' + i % 26 and
// attribute 0x10 + i % 0x60.
Bytes screen_data() {
  Bytes data;
  for (int i = 0; i < 2000; ++i) {
    data.push_back(static_cast<std::uint8_t>('a' + i % 26));
    data.push_back(static_cast<std::uint8_t>(0x10 + i % 0x60));
  }
  return data;
}

Cell picture_cell(int row, int column) {
  const int i = 80 * (row - 1) + (column - 1);
  return {static_cast<std::uint8_t>('a' + i % 26), static_cast<std::uint8_t>(0x10 + i % 0x60)};
}

// --- The format --------------------------------------------------------------------------------

TEST(ScreenPictureFormat, HeaderIsLittleEndian) {
  const Bytes bytes = {0xFD, 0x00, 0xB8, 0x34, 0x12, 0xA0, 0x0F};
  const auto header = picture::decode_header(std::span<const std::uint8_t, 7>(bytes.data(), 7));
  EXPECT_EQ(header, (picture::Header{0xFD, 0xB800, 0x1234, 0x0FA0}));
  const auto again = picture::encode_header(header);
  EXPECT_EQ(Bytes(again.begin(), again.end()), bytes);
}

TEST(ScreenPictureFormat, ParseTellsShortHeaderShortDataAndComplete) {
  const Bytes data = {1, 2, 3, 4, 5};
  const Bytes whole = picture_file({0xFD, 0xB800, 0, 5}, data);
  for (std::size_t size = 0; size < 7; ++size) {
    const auto parsed = picture::parse(std::span(whole).first(size));
    EXPECT_EQ(parsed.completeness, picture::Completeness::short_header) << size;
    EXPECT_TRUE(parsed.data.empty());
  }
  const auto cut = picture::parse(std::span(whole).first(10));
  EXPECT_EQ(cut.completeness, picture::Completeness::short_data);
  EXPECT_EQ(Bytes(cut.data.begin(), cut.data.end()), (Bytes{1, 2, 3}));

  Bytes longer = whole;
  longer.insert(longer.end(), {9, 9, 9});  // beyond the length: not part of the picture
  for (const Bytes* file : {&whole, static_cast<const Bytes*>(&longer)}) {
    const auto parsed = picture::parse(*file);
    EXPECT_EQ(parsed.completeness, picture::Completeness::complete);
    EXPECT_EQ(parsed.header.length, 5);
    EXPECT_EQ(Bytes(parsed.data.begin(), parsed.data.end()), data);
  }
}

TEST(ScreenPictureFormat, WhereDataBytesLand) {
  struct Case {
    std::uint16_t segment, offset;
    std::size_t index;
    int screen_byte;
  } cases[] = {
      {0xB800, 0x0000, 0, 0},          {0xB800, 0x0000, 3999, 3999},
      {0xB800, 0x0000, 4000, -1},      // 0xB8FA0: beyond the cells
      {0xB800, 0x0F9F, 0, 3999},       {0xB8FA, 0x0000, 0, -1},
      {0xBFFF, 0x000F, 0, -1},         // the last byte of screen memory
      {0xB7FF, 0x000F, 0, -1},         {0xB7FF, 0x000F, 1, 0},  // just below, then onto it
      {0xB000, 0x8000, 2, 2},          // the same address written another way
      {0xB000, 0x0000, 0, -1},         // the monochrome screen: not ours
      {0xFFFF, 0xFFFF, 65535, -1},     // above one megabyte: no wrap-around
      {0x0000, 0x0000, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.segment << ":" << c.offset << "+"
                                    << c.index);
    EXPECT_EQ(picture::screen_byte_of({0xFD, c.segment, c.offset, 0}, c.index), c.screen_byte);
  }
}

TEST(ScreenPictureFormat, ScreenRunAgreesWithByteByByte) {
  std::mt19937 random(4007);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int trial = 0; trial < 2000; ++trial) {
    // Mostly near the screen, where the edges are.
    const auto segment = static_cast<std::uint16_t>(pick(0, 2) == 0 ? pick(0, 0xFFFF)
                                                                     : pick(0xB700, 0xC000));
    const auto offset = static_cast<std::uint16_t>(pick(0, 1) == 0 ? pick(0, 0xFFFF)
                                                                    : pick(0, 0x1100));
    const std::size_t count = static_cast<std::size_t>(pick(0, 9000));
    const picture::Header header{0xFD, segment, offset, static_cast<std::uint16_t>(count)};
    const auto run = picture::screen_run(header, count);
    SCOPED_TRACE(testing::Message() << std::hex << segment << ":" << offset << " count "
                                    << std::dec << count);
    std::size_t landing = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const int b = picture::screen_byte_of(header, i);
      const bool inside = i >= run.first_data && i < run.first_data + run.count;
      ASSERT_EQ(b >= 0, inside) << i;
      if (inside) {
        ASSERT_EQ(static_cast<std::size_t>(b), run.first_screen_byte + (i - run.first_data));
      }
      landing += b >= 0;
    }
    ASSERT_EQ(landing, run.count);
  }
}

TEST(ScreenPictureFormat, StoreInPiecesEqualsStoreAtOnce) {
  const picture::Header header{0xFD, 0xB7FF, 0x0005, 4100};  // starts 11 bytes below the screen
  Bytes data(4100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<Cell> at_once(2000), in_pieces(2000);
  EXPECT_EQ(picture::store(header, 0, data, at_once), 4000u);
  std::size_t changed = 0;
  for (std::size_t from = 0; from < data.size(); from += 333) {
    const std::size_t n = std::min<std::size_t>(333, data.size() - from);
    changed += picture::store(header, from, std::span(data).subspan(from, n), in_pieces);
  }
  EXPECT_EQ(changed, 4000u);
  EXPECT_EQ(at_once, in_pieces);
  EXPECT_EQ(at_once[0], (Cell{data[11], data[12]}));
  EXPECT_EQ(at_once[1999], (Cell{data[11 + 3998], data[11 + 3999]}));
}

TEST(ScreenPictureFormat, FullScreenPictureOfCells) {
  std::vector<Cell> cells(2000);
  for (int i = 0; i < 2000; ++i) cells[i] = picture_cell(1 + i / 80, 1 + i % 80);
  const Bytes file = picture::full_screen(cells);
  ASSERT_EQ(file.size(), 4007u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 7), (Bytes{0xFD, 0x00, 0xB8, 0x00, 0x00, 0xA0, 0x0F}));
  EXPECT_EQ(Bytes(file.begin() + 7, file.end()), screen_data());
}

// --- Loading files -----------------------------------------------------------------------------

// Runs each test in a fresh scratch directory made the current directory, over a screen of
// dots in attribute 0x07 with the cursor and colours moved away from their start.
class LoadPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    previous_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("talvik-picture-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) screen_.set_cell(r, c, Cell{'.', 0x07});
    }
    screen_.set_color(11, 5);
    screen_.locate_cursor(7, 33);
  }
  void TearDown() override {
    fs::current_path(previous_);
    std::error_code ec;
    fs::permissions(dir_ / "locked.dat", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  static void write(const fs::path& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  static int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }

  // The error number load_screen_picture fails with, 0 when it loads.
  std::uint16_t load(const std::string& name) {
    try {
      screen_.load_screen_picture(name);
    } catch (const ConsoleError& e) {
      return e.number();
    }
    return 0;
  }

  void expect_cursor_and_colours_unchanged() const {
    EXPECT_EQ(screen_.cursor_row(), 7);
    EXPECT_EQ(screen_.cursor_column(), 33);
    EXPECT_EQ(screen_.foreground(), 11);
    EXPECT_EQ(screen_.background(), 5);
    EXPECT_EQ(screen_.attribute(), 0x5B);
  }
  void expect_all_dots() const {
    for (int r = 1; r <= 25; ++r) {
      ASSERT_EQ(screen_.row_text(r), std::string(80, '.')) << r;
    }
  }

  fs::path previous_, dir_;
  TextScreen screen_;
};

TEST_F(LoadPictureTest, FullScreenPictureReplacesEveryCellAndNothingElse) {
  write("menu.dat", picture_file({0xFD, 0xB800, 0, 4000}, screen_data()));
  ASSERT_EQ(load("menu.dat"), 0);
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(screen_.cell(r, c), picture_cell(r, c)) << r << "," << c;
  }
  expect_cursor_and_colours_unchanged();
  // What is printed next has the current colours, not the picture's.
  screen_.print_text("x", false);
  EXPECT_EQ(screen_.cell(7, 33), (Cell{'x', 0x5B}));
}

TEST_F(LoadPictureTest, TypeByteIsIgnoredAndBytesAfterTheLengthAreNotRead) {
  Bytes data = screen_data();
  data.insert(data.end(), 500, 0xEE);
  write("odd.dat", picture_file({0x00, 0xB800, 0, 4000}, data));
  ASSERT_EQ(load("odd.dat"), 0);
  EXPECT_EQ(screen_.cell(1, 1), picture_cell(1, 1));
  EXPECT_EQ(screen_.cell(25, 80), picture_cell(25, 80));
}

TEST_F(LoadPictureTest, ControlBytesAndBlinkingAttributesAreStoredAsTheyAre) {
  write("raw.dat", picture_file({0xFD, 0xB800, 0, 8}, {7, 0x8C, 10, 0xFF, 13, 0x00, 12, 0x80}));
  ASSERT_EQ(load("raw.dat"), 0);
  EXPECT_EQ(screen_.row_text(1).substr(0, 5), std::string("\x07\x0A\x0D\x0C."));
  EXPECT_EQ(screen_.row_attributes(1).substr(0, 10), "8CFF008007");
  expect_cursor_and_colours_unchanged();
}

TEST_F(LoadPictureTest, CutOffPictureLeavesItsFirstPartAndFailsWithBadFileMode) {
  Bytes file = picture_file({0xFD, 0xB800, 0, 4000}, screen_data());
  file.resize(2007);
  write("cut.dat", file);
  const int descriptors = open_descriptors();
  EXPECT_EQ(load("cut.dat"), error::bad_file_mode);
  EXPECT_EQ(open_descriptors(), descriptors);  // the file was closed
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const bool loaded = r <= 12 || (r == 13 && c <= 40);
      ASSERT_EQ(screen_.cell(r, c), (loaded ? picture_cell(r, c) : Cell{'.', 0x07}))
          << r << "," << c;
    }
  }
  expect_cursor_and_colours_unchanged();
}

TEST_F(LoadPictureTest, OddCutOffChangesTheLastCharacterOnly) {
  Bytes file = picture_file({0xFD, 0xB800, 0, 4000}, screen_data());
  file.resize(7 + 3);  // the character and attribute of 1,1, the character of 1,2
  write("cut.dat", file);
  EXPECT_EQ(load("cut.dat"), error::bad_file_mode);
  EXPECT_EQ(screen_.cell(1, 1), picture_cell(1, 1));
  EXPECT_EQ(screen_.cell(1, 2), (Cell{picture_cell(1, 2).ch, 0x07}));
  EXPECT_EQ(screen_.cell(1, 3), (Cell{'.', 0x07}));
}

TEST_F(LoadPictureTest, FilesShorterThanTheHeaderFailWithBadFileMode) {
  const Bytes header = {0xFD, 0x00, 0xB8, 0x00, 0x00, 0xA0, 0x0F};
  for (std::size_t size = 0; size < 7; ++size) {
    SCOPED_TRACE(size);
    write("short.dat", Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(size)));
    EXPECT_EQ(load("short.dat"), error::bad_file_mode);
    expect_all_dots();
  }
}

TEST_F(LoadPictureTest, PicturesAimedElsewhereChangeOnlyWhatLandsOnTheCells) {
  struct Case {
    const char* name;
    picture::Header header;
    // The run of data bytes expected on the screen: data[first, first + count) at screen_byte.
    std::size_t first, count, screen_byte;
  } cases[] = {
      {"length 0 changes nothing", {0xFD, 0xB800, 0, 0}, 0, 0, 0},
      {"beyond 0xB8F9F changes nothing", {0xFD, 0xB800, 0x0F00, 0x200}, 0, 0xA0, 0xF00},
      {"all beyond the cells", {0xFD, 0xB8FA, 0, 0x1000}, 0, 0, 0},
      {"starting below the screen", {0xFD, 0xB7F0, 0, 0x200}, 0x100, 0x100, 0},
      {"another adapter's memory", {0xFD, 0xB000, 0, 0x1000}, 0, 0, 0},
      {"far above", {0xFD, 0xF000, 0, 0xFFFF}, 0, 0, 0},
      {"mid-screen", {0xFD, 0xB800, 0x0A01, 3}, 0, 3, 0xA01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(c.header.length);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x80 + i % 97);
    write("aimed.dat", picture_file(c.header, data));
    TextScreen expected = screen_;
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::size_t b = c.screen_byte + i;
      Cell cell = expected.cell(1 + static_cast<int>(b / 2 / 80), 1 + static_cast<int>(b / 2 % 80));
      (b % 2 == 0 ? cell.ch : cell.attr) = data[c.first + i];
      expected.set_cell(1 + static_cast<int>(b / 2 / 80), 1 + static_cast<int>(b / 2 % 80), cell);
    }
    ASSERT_EQ(load("aimed.dat"), 0);
    for (int r = 1; r <= 25; ++r) {
      ASSERT_EQ(screen_.row_text(r), expected.row_text(r)) << r;
      ASSERT_EQ(screen_.row_attributes(r), expected.row_attributes(r)) << r;
    }
    expect_cursor_and_colours_unchanged();
  }
}

TEST_F(LoadPictureTest, NamesAreFoundWithoutRegardToCase) {
  write("MENU.DAT", picture_file({0xFD, 0xB800, 0, 2}, {'M', 0x1F}));
  fs::create_directory("Pics");
  write("Pics/Ques1.Dat", picture_file({0xFD, 0xB800, 0, 2}, {'Q', 0x2F}));
  ASSERT_EQ(load("menu.dat"), 0);
  EXPECT_EQ(screen_.cell(1, 1), (Cell{'M', 0x1F}));
  ASSERT_EQ(load("pics/QUES1.dat"), 0);
  EXPECT_EQ(screen_.cell(1, 1), (Cell{'Q', 0x2F}));
}

TEST_F(LoadPictureTest, TheExactNameComesFirst) {
  write("End.dat", picture_file({0xFD, 0xB800, 0, 1}, {'1'}));
  write("end.dat", picture_file({0xFD, 0xB800, 0, 1}, {'2'}));
  write("END.DAT", picture_file({0xFD, 0xB800, 0, 1}, {'3'}));
  ASSERT_EQ(load("end.dat"), 0);
  EXPECT_EQ(screen_.cell(1, 1).ch, '2');
  // With no exact match, the first of the names in byte order: "END.DAT" < "End.dat".
  ASSERT_EQ(load("eNd.dat"), 0);
  EXPECT_EQ(screen_.cell(1, 1).ch, '3');
}

TEST_F(LoadPictureTest, FailuresToOpen) {
  fs::create_directory("pages");
  write("plain.dat", {0xFD});
  ASSERT_EQ(::mkfifo("pipe.dat", 0644), 0);
  struct Case {
    const char* name;
    std::uint16_t number;
  } cases[] = {
      {"missing.dat", error::file_not_found},
      {"", error::file_not_found},
      {"pages/missing.dat", error::file_not_found},
      {"nowhere/menu.dat", error::path_not_found},
      {"plain.dat/menu.dat", error::path_not_found},  // a file where a directory should be
      {"pages", error::path_file_access_error},
      {"PAGES", error::path_file_access_error},
      // Only a regular file is a picture: a FIFO would block the open until something
      // writes to it, a device would be read as long as it gives.
      {"pipe.dat", error::path_file_access_error},
      {"PIPE.DAT", error::path_file_access_error},
      {"/dev/zero", error::path_file_access_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load(c.name), c.number);
    expect_all_dots();
  }
}

TEST_F(LoadPictureTest, RefusedAccessIsPathFileAccessError) {
  write("locked.dat", picture_file({0xFD, 0xB800, 0, 2}, {'L', 0x4C}));
  fs::permissions("locked.dat", fs::perms::none);
  if (std::FILE* f = std::fopen("locked.dat", "rb")) {
    std::fclose(f);
    GTEST_SKIP() << "running with rights that ignore file permissions";
  }
  EXPECT_EQ(load("locked.dat"), error::path_file_access_error);
  expect_all_dots();
}

TEST_F(LoadPictureTest, FailureCarriesTheCallersPlace) {
  const auto here = std::source_location::current();
  try {
    screen_.load_screen_picture("missing.dat", here);
    FAIL() << "loaded";
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::file_not_found);
    EXPECT_EQ(e.place(), Place::of(here));
  }
}

}  // namespace
}  // namespace talvik
