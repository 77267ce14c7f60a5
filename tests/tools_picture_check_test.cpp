// Where the program writes on each picture, checked against the pictures: the sample set must
// fit, and damaged or badly drawn pictures must be told apart from good ones.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/picture/cli.hpp"
#include "tools/picture/picture_tool.hpp"

namespace talvik::picture {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path sample_dir = fs::path(TALVIK_BINARY_DIR) / "sample";
const fs::path screens_dir = fs::path(TALVIK_SOURCE_DIR) / "screens";

const char* const pictures[] = {"menu.dat",  "echo1.dat", "echo2.dat", "file.dat",  "end.dat",
                                "ques1.dat", "ques2.dat", "ques3.dat", "revise.dat"};

Bytes read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Cells sample(const char* name) {
  auto cells = picture_cells(read(sample_dir / name));
  if (!cells) ADD_FAILURE() << name << ": " << cells.error;
  return cells ? *cells.value : blank_cells();
}

std::string messages(const std::vector<Warning>& warnings) {
  std::string out;
  for (const auto& w : warnings) out += w.message + "\n";
  return out;
}

struct ToolRun {
  int code;
  std::string out;
  std::string err;
};
ToolRun tool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = run_picture_tool(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(PictureSampleSet, AllElevenFilesAreBuilt) {
  for (const char* name : pictures) {
    EXPECT_EQ(fs::file_size(sample_dir / name), 4007u) << name;
  }
  EXPECT_TRUE(fs::exists(sample_dir / "talvik.ans"));
  const auto perms = fs::status(sample_dir / "tnet_pol.com").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << "tnet_pol.com must be executable";
  EXPECT_EQ(read(sample_dir / "tnet_pol.com").at(0), '#');
}

TEST(PictureSampleSet, EveryPictureFitsWhereTheProgramWrites) {
  for (const char* name : pictures) {
    const ToolRun r = tool({"check", (sample_dir / name).string()});
    EXPECT_EQ(r.code, exit_ok) << r.err;
    const ToolRun info = tool({"info", (sample_dir / name).string()});
    EXPECT_EQ(info.code, exit_ok) << info.out;
    EXPECT_NE(info.out.find("the whole screen"), std::string::npos) << info.out;
  }
  const ToolRun title = tool({"check", (sample_dir / "talvik.ans").string()});
  EXPECT_EQ(title.code, exit_ok) << title.err;
}

TEST(PictureSampleSet, TheTitleArtIsItsSourceTypedAndEndsInASauceRecord) {
  const Bytes art = read(sample_dir / "talvik.ans");
  const AnsiScreen typed = interpret_ansi({reinterpret_cast<const char*>(art.data()), art.size()});
  EXPECT_TRUE(typed.end_mark);
  EXPECT_TRUE(typed.sauce);
  EXPECT_EQ(typed.scrolled, 0);
  EXPECT_TRUE(typed.ignored.empty());
  const Bytes source = read(screens_dir / "title.txt");
  auto compiled = compile_source({reinterpret_cast<const char*>(source.data()), source.size()});
  ASSERT_TRUE(compiled) << compiled.error;
  EXPECT_EQ(typed.cells, *compiled.value) << "talvik.ans no longer matches screens/title.txt";
}

TEST(PictureSampleSet, TheMenuChoicesAndFieldLabelsAreWhereTheProgramExpectsThem) {
  const Cells menu = sample("menu.dat");
  for (int row = 11; row <= 15; ++row) {
    EXPECT_EQ(cell_at(menu, row, 27), (Cell{' ', 0x5F})) << "marker spot on row " << row;
    EXPECT_EQ(cell_at(menu, row, 23).ch, '0' + (row - 10)) << "choice number on row " << row;
  }
  // The label of every field ends with a colon in the column before it.
  struct Field {
    const char* page;
    int row, column;
  } fields[] = {{"ques1.dat", 8, 14},  {"ques1.dat", 9, 15},  {"ques1.dat", 10, 18},
                {"ques1.dat", 15, 19}, {"ques1.dat", 16, 9},  {"ques1.dat", 17, 10},
                {"ques1.dat", 18, 12}, {"ques2.dat", 8, 13},  {"ques2.dat", 9, 17},
                {"ques2.dat", 10, 21}, {"ques2.dat", 8, 57},  {"ques2.dat", 9, 59},
                {"ques2.dat", 15, 21}, {"ques2.dat", 16, 20}, {"ques2.dat", 17, 28},
                {"ques2.dat", 18, 21}, {"ques3.dat", 9, 25},  {"ques3.dat", 10, 24},
                {"ques3.dat", 11, 22}, {"revise.dat", 10, 17}, {"revise.dat", 11, 17},
                {"revise.dat", 13, 21}, {"revise.dat", 14, 21}, {"revise.dat", 16, 21},
                {"revise.dat", 17, 12}, {"revise.dat", 18, 11}, {"revise.dat", 13, 53},
                {"revise.dat", 14, 57}, {"revise.dat", 15, 61}, {"revise.dat", 20, 23},
                {"revise.dat", 21, 23}};
  for (const Field& f : fields) {
    EXPECT_EQ(cell_at(sample(f.page), f.row, f.column - 1).ch, ':')
        << f.page << " row " << f.row << " column " << f.column;
  }
}

// --- The checks find what is wrong ------------------------------------------------------------

TEST(PictureCheck, TheMenuMarkerAndPromptNeedFreeCellsOfTheirColours) {
  const Profile& menu = *profile_for("menu.dat");
  Cells cells = sample("menu.dat");
  ASSERT_TRUE(check_cells(cells, menu).empty()) << messages(check_cells(cells, menu));

  Cells art_under_marker = cells;
  cell_at(art_under_marker, 13, 27).ch = 0xB1;
  auto w = check_cells(art_under_marker, menu);
  ASSERT_EQ(w.size(), 1u) << messages(w);
  EXPECT_EQ(w[0].row, 13);
  EXPECT_NE(w[0].message.find("selection marker"), std::string::npos) << w[0].message;

  Cells black_marker_spot = cells;
  cell_at(black_marker_spot, 11, 27).attr = 0x0F;
  w = check_cells(black_marker_spot, menu);
  ASSERT_EQ(w.size(), 1u) << messages(w);
  EXPECT_NE(w[0].message.find("written on magenta but the picture is black"), std::string::npos)
      << w[0].message;

  // The prompt takes columns 1 to 30 of row 23 and the choice is typed in column 31.
  for (int column : {1, 30, 31}) {
    Cells art_in_prompt = cells;
    cell_at(art_in_prompt, 23, column) = Cell{'x', 0x07};
    EXPECT_EQ(check_cells(art_in_prompt, menu).size(), 1u) << column;
  }
  Cells beside_prompt = cells;
  cell_at(beside_prompt, 23, 40) = Cell{'x', 0x4F};
  EXPECT_TRUE(check_cells(beside_prompt, menu).empty());
}

TEST(PictureCheck, FieldsNeedTheirLabelClearOfTheStartAndABoxInTheirBackground) {
  const Profile& ques1 = *profile_for("QUES1.DAT");  // names match in either case, as on DOS
  Cells cells = sample("ques1.dat");
  ASSERT_TRUE(check_cells(cells, ques1).empty());

  Cells long_label = cells;
  cell_at(long_label, 8, 14) = Cell{':', 0x1F};
  auto w = check_cells(long_label, ques1);
  ASSERT_FALSE(w.empty());
  EXPECT_NE(w[0].message.find("a label runs into the last name"), std::string::npos) << w[0].message;

  Cells wrong_box = cells;
  for (int c = 15; c <= 30; ++c) cell_at(wrong_box, 15, c + 4).attr = 0x4B;  // red, not magenta
  w = check_cells(wrong_box, ques1);
  ASSERT_EQ(w.size(), 1u) << messages(w);
  EXPECT_NE(w[0].message.find("street address is written on magenta but the picture is red"),
            std::string::npos)
      << w[0].message;

  Cells narrow_box = cells;
  cell_at(narrow_box, 16, 12).attr = 0x07;  // the city's box ends after 3 cells
  w = check_cells(narrow_box, ques1);
  ASSERT_EQ(w.size(), 1u) << messages(w);
  EXPECT_NE(w[0].message.find("only 3 cells wide"), std::string::npos) << w[0].message;
}

TEST(PictureCheck, ReviewValuesAndPagePromptsAreWrittenOnBlack) {
  Cells revise = sample("revise.dat");
  cell_at(revise, 20, 25).attr = 0x17;
  auto w = check_cells(revise, *profile_for("revise"));
  ASSERT_EQ(w.size(), 1u) << messages(w);
  EXPECT_NE(w[0].message.find("FidoNet address"), std::string::npos) << w[0].message;

  Cells page = sample("echo1.dat");
  cell_at(page, 23, 49) = Cell{0xC4, 0x07};  // under the closing guillemet of the prompt
  EXPECT_EQ(check_cells(page, *profile_for("echo1.dat")).size(), 1u);
  cell_at(page, 23, 49) = Cell{' ', 0x07};
  cell_at(page, 23, 50) = Cell{0xC4, 0x07};  // just after it
  EXPECT_TRUE(check_cells(page, *profile_for("echo1.dat")).empty());
  EXPECT_TRUE(check_cells(page, *profile_for("end.dat")).empty());
}

TEST(PictureCheck, TitleArtMustNotScrollNorLeaveTheCursorOnTheLastRow) {
  std::string art = "\x1b[12;30H\x1b[45m" + std::string(25, ' ') + "\x1b[0m\x1b[25;1Hcredits";
  auto w = check_title_art(interpret_ansi(art));
  ASSERT_EQ(w.size(), 1u) << messages(w);
  EXPECT_NE(w[0].message.find("cursor on row 25"), std::string::npos) << w[0].message;

  art = "\x1b[12;30H\x1b[45m" + std::string(25, ' ') + "\x1b[0m\x1b[25;1H\r\n";
  w = check_title_art(interpret_ansi(art));
  // Scrolled, so the name's band moved up to row 11, and the line end left the cursor on row 25.
  ASSERT_EQ(w.size(), 3u) << messages(w);
  EXPECT_NE(messages(w).find("name is written on magenta but the picture is black"), std::string::npos);
  EXPECT_NE(messages(w).find("scrolls the screen by 1 row:"), std::string::npos) << messages(w);
}

TEST(PictureCheck, TheCommandLineSaysWhichPictureAndExitsWithOneOnWarnings) {
  const fs::path menu = sample_dir / "menu.dat";
  ToolRun r = tool({"check", menu.string()});
  EXPECT_EQ(r.code, exit_ok);
  EXPECT_NE(r.out.find("fits the program as menu.dat"), std::string::npos) << r.out;
  // Checked as a question page, the menu does not fit: its field places hold art.
  r = tool({"check", menu.string(), "--as", "ques2"});
  EXPECT_EQ(r.code, exit_bad_input);
  EXPECT_NE(r.err.find("warning: "), std::string::npos);
  // A picture the program does not know needs --as.
  r = tool({"check", (screens_dir / "menu.txt").string()});
  EXPECT_EQ(r.code, exit_usage);
  EXPECT_NE(r.err.find("--as"), std::string::npos);
}

// --- info and damaged files ---------------------------------------------------------------------

Bytes header(std::uint16_t segment, std::uint16_t offset, std::uint16_t length, std::uint8_t type = 0xFD) {
  return {type,
          static_cast<std::uint8_t>(segment & 0xFF), static_cast<std::uint8_t>(segment >> 8),
          static_cast<std::uint8_t>(offset & 0xFF), static_cast<std::uint8_t>(offset >> 8),
          static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
}

Bytes picture(std::uint16_t segment, std::uint16_t offset, std::uint16_t length, std::size_t data,
              std::uint8_t type = 0xFD) {
  Bytes b = header(segment, offset, length, type);
  b.resize(b.size() + data, 0x20);
  return b;
}

TEST(PictureInfo, TellsTheHeaderTheRowsAndWhatIsOdd) {
  struct Case {
    const char* what;
    Bytes file;
    bool clean;
    std::vector<std::string> says;
  } cases[] = {
      {"whole screen", picture(0xB800, 0, 4000, 4000), true,
       {"segment:   0xB800", "length:    4000 data bytes", "address:   B8000 to B8F9F",
        "1 (column 1) to 25 (column 80), the whole screen"}},
      {"other type byte", picture(0xB800, 0, 4000, 4000, 0x00), true,
       {"type:      0x00 (usually 0xFD; it loads the same)"}},
      {"top half", picture(0xB800, 0, 2000, 2000), true, {"1 (column 1) to 13 (column 40)\n"}},
      {"same place, other segment", picture(0xB000, 0x8000, 160, 160), true, {"1 (column 1) to 1 (column 80)"}},
      {"too short for a header", Bytes{0xFD, 0, 0xB8}, false, {"shorter than the 7-byte header"}},
      {"empty", Bytes{}, false, {"file size: 0 bytes", "shorter than the 7-byte header"}},
      {"length past the end", picture(0xB800, 0, 4000, 2000), false,
       {"holds 2000 data bytes, 2000 fewer than the length says", "Bad file mode"}},
      {"bytes after the data", picture(0xB800, 0, 100, 150), false, {"50 bytes after the data are never read"}},
      {"monochrome memory", picture(0xB000, 0, 100, 100), false,
       {"rows:      none", "100 data bytes are aimed outside the screen memory"}},
      {"beyond the cells", picture(0xB800, 3990, 20, 20), false,
       {"25 (column 76) to 25 (column 80)", "10 data bytes land in screen memory beyond the 2,000 cells"}},
      {"attribute first", picture(0xB800, 1, 10, 10), false, {"starts on an attribute byte"}},
      {"nothing", picture(0xB800, 0, 0, 0), true, {"length:    0 data bytes", "rows:      none"}},
  };
  for (const Case& c : cases) {
    const InfoReport report = picture_info(c.file);
    EXPECT_EQ(report.clean, c.clean) << c.what << "\n" << report.text;
    for (const auto& s : c.says) {
      EXPECT_NE(report.text.find(s), std::string::npos) << c.what << ": wanted '" << s << "' in\n"
                                                        << report.text;
    }
  }
}

TEST(PictureInfo, ADamagedPictureIsRefusedByEveryCommandThatDrawsIt) {
  const fs::path dir = fs::temp_directory_path() / ("talvik-picture-check-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path damaged = dir / "menu.dat";
  const Bytes cut = picture(0xB800, 0, 4000, 1000);
  std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(cut.data()), 1007);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", damaged.string()}, {"to-ansi", damaged.string()},
        {"to-bin", damaged.string(), (dir / "out.bin").string()},
        {"to-png", damaged.string(), (dir / "out.png").string()}, {"info", damaged.string()}}) {
    const ToolRun r = tool(args);
    EXPECT_EQ(r.code, exit_bad_input) << args[0];
    EXPECT_NE((r.err + r.out).find("1000"), std::string::npos) << args[0] << ": " << r.err << r.out;
  }
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  EXPECT_FALSE(fs::exists(dir / "out.png"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace talvik::picture
