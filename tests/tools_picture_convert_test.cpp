// Conversions between pictures, bare screen dumps, ANSI and PNG, and compiling a picture from
// its text and colour layers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/picture/cli.hpp"
#include "tools/picture/picture_tool.hpp"
#include "tools/picture/png.hpp"

namespace talvik::picture {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Cells with every character and attribute byte somewhere, in a fixed pattern.
Cells pattern_cells() {
  Cells cells;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i] = Cell{static_cast<std::uint8_t>(i * 7 + 3), static_cast<std::uint8_t>(i * 13 + 1)};
  }
  return cells;
}

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("talvik-picture-test-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file(name);
  }
  Bytes read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path path_;
};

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

Bytes sauce_record() {
  Bytes r(128, ' ');
  const std::string head = "SAUCE00Some screen";
  std::copy(head.begin(), head.end(), r.begin());
  r[104] = 0;
  return r;
}

TEST(PictureBinConversion, ABareScreenAndItsPictureHoldTheSameCells) {
  const Cells cells = pattern_cells();
  const Bytes bin = bin_of(cells);
  ASSERT_EQ(bin.size(), 4000u);
  auto back = bin_cells(bin);
  ASSERT_TRUE(back) << back.error;
  EXPECT_EQ(*back.value, cells);

  // The picture is the same 4,000 bytes behind the full-screen header.
  const Bytes picture = full_screen(cells);
  ASSERT_EQ(picture.size(), 4007u);
  EXPECT_EQ(Bytes(picture.begin(), picture.begin() + 7), (Bytes{0xFD, 0x00, 0xB8, 0x00, 0x00, 0xA0, 0x0F}));
  EXPECT_EQ(Bytes(picture.begin() + 7, picture.end()), bin);
}

TEST(PictureBinConversion, ASauceRecordBehindTheScreenIsLeftOut) {
  Bytes bin = bin_of(pattern_cells());
  Bytes with_sauce = bin;
  with_sauce.push_back(0x1A);
  const Bytes record = sauce_record();
  with_sauce.insert(with_sauce.end(), record.begin(), record.end());
  auto cells = bin_cells(with_sauce);
  ASSERT_TRUE(cells) << cells.error;
  EXPECT_EQ(*cells.value, pattern_cells());
}

TEST(PictureBinConversion, AScreenOfTheWrongSizeIsRefusedWithItsSize) {
  for (std::size_t size : {0u, 3999u, 4001u, 8000u}) {
    auto cells = bin_cells(Bytes(size, 0x41));
    EXPECT_FALSE(cells) << size;
    EXPECT_NE(cells.error.find(std::to_string(size)), std::string::npos) << cells.error;
  }
}

TEST(PictureBinConversion, TheCommandLineRoundTripIsByteForByte) {
  TempDir dir;
  const Bytes bin = bin_of(pattern_cells());
  dir.write("screen.bin", bin);
  ASSERT_EQ(tool({"from-bin", dir.file("screen.bin"), dir.file("screen.dat")}).code, exit_ok);
  EXPECT_EQ(dir.read("screen.dat"), full_screen(pattern_cells()));
  ASSERT_EQ(tool({"to-bin", dir.file("screen.dat"), dir.file("again.bin")}).code, exit_ok);
  EXPECT_EQ(dir.read("again.bin"), bin);

  // A picture that covers only part of the screen comes out on blanks.
  Bytes top = {0xFD, 0x00, 0xB8, 0x00, 0x00, 0x04, 0x00, 'H', 0x1F, 'i', 0x1F};
  dir.write("top.dat", top);
  ASSERT_EQ(tool({"to-bin", dir.file("top.dat"), dir.file("top.bin")}).code, exit_ok);
  const Bytes out = dir.read("top.bin");
  ASSERT_EQ(out.size(), 4000u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{'H', 0x1F, 'i', 0x1F, ' ', 0x07}));
}

TEST(PictureDosAnsi, TypedBackItGivesThePictureCellForCell) {
  // Bytes the console driver acts on (and the blank-looking NUL) cannot be typed as glyphs;
  // ESC can, and so can every bottom-right cell.
  Cells cells = pattern_cells();
  for (Cell& c : cells) {
    if (c.ch == 0 || c.ch == 7 || c.ch == 8 || c.ch == 9 || c.ch == 10 || c.ch == 13 ||
        c.ch == 0x1A) {
      c.ch = '#';
    }
  }
  // ESC followed by [ in the same colours, and an ESC at the end of a row.
  cell_at(cells, 3, 10) = Cell{0x1B, 0x1E};
  cell_at(cells, 3, 11) = Cell{'[', 0x1E};
  cell_at(cells, 4, 80) = Cell{0x1B, 0x1E};
  EXPECT_TRUE(dos_ansi_losses(cells).empty());
  EXPECT_GT(dos_ansi_losses(pattern_cells()).size(), 1u);  // with tabs and line ends

  struct Corner {
    const char* what;
    Cell cell;
  } corners[] = {
      {"a character", Cell{'Z', 0x9E}},
      {"an ESC", Cell{0x1B, 0x4F}},
      {"a blank in colour", Cell{' ', 0x17}},
      {"a blinking blank", Cell{' ', 0xC0}},
      {"a plain blank", Cell{' ', 0x07}},
  };
  for (const Corner& k : corners) {
    Cells picture = cells;
    cell_at(picture, 25, 80) = k.cell;
    const std::string art = dos_ansi(picture, {"Title", "Author", "Group", "19930412"});
    const AnsiScreen typed = interpret_ansi(art);
    EXPECT_EQ(typed.scrolled, 0) << k.what;
    EXPECT_TRUE(typed.end_mark);
    EXPECT_TRUE(typed.ignored.empty()) << k.what << ": " << typed.ignored.front();
    EXPECT_TRUE(typed.partly_ignored.empty()) << k.what;
    EXPECT_EQ(typed.cells, picture) << k.what;
    EXPECT_EQ(cell_at(typed.cells, 25, 80), k.cell) << k.what;
    EXPECT_EQ(typed.row, 1) << k.what;  // never on row 25, where the program would scroll the art
  }

  const std::string art = dos_ansi(cells, {"Title", "Author", "Group", "19930412"});
  // Ctrl+Z, then the record: "SAUCE00", the title, the data size, 80 by 25.
  ASSERT_GE(art.size(), 129u);
  const std::string record = art.substr(art.size() - 128);
  EXPECT_EQ(art[art.size() - 129], '\x1a');
  EXPECT_EQ(record.substr(0, 12), "SAUCE00Title");
  EXPECT_EQ(record.substr(82, 8), "19930412");
  const std::size_t size = static_cast<std::uint8_t>(record[90]) | static_cast<std::uint8_t>(record[91]) << 8;
  EXPECT_EQ(size, art.size() - 129);
  EXPECT_EQ(record[96], 80);
  EXPECT_EQ(record[98], 25);
}

TEST(PictureCommandLine, ToDosAnsiWritesTheArtAndExitsWithOneWhenACellIsLost) {
  TempDir dir;
  Cells cells = blank_cells();
  cell_at(cells, 1, 1) = Cell{0x1B, 0x1F};
  cell_at(cells, 25, 80) = Cell{0xDB, 0x0E};
  dir.write("clean.dat", full_screen(cells));
  ToolRun r = tool({"to-dos-ansi", dir.file("clean.dat"), dir.file("clean.ans")});
  EXPECT_EQ(r.code, exit_ok) << r.err;
  EXPECT_EQ(r.err, "");
  const Bytes clean = dir.read("clean.ans");
  EXPECT_EQ(interpret_ansi(std::string(clean.begin(), clean.end())).cells, cells);

  cell_at(cells, 2, 5) = Cell{0x09, 0x07};  // a tab: typed, it would move the cursor
  dir.write("tab.dat", full_screen(cells));
  r = tool({"to-dos-ansi", dir.file("tab.dat"), dir.file("tab.ans")});
  EXPECT_EQ(r.code, exit_bad_input);
  EXPECT_EQ(r.err, "warning: " + dir.file("tab.dat") +
                       ": the glyph of byte 9 at row 2, column 5 cannot be typed: it becomes a "
                       "space\n");
  EXPECT_TRUE(fs::exists(dir.file("tab.ans"))) << "the art is written all the same";

  // NUL is a blank on the console, but today's terminals drop it: it cannot come back as 0x00.
  cell_at(cells, 2, 5) = Cell{0x00, 0x07};
  dir.write("nul.dat", full_screen(cells));
  r = tool({"to-dos-ansi", dir.file("nul.dat"), dir.file("nul.ans")});
  EXPECT_EQ(r.code, exit_bad_input);
  EXPECT_EQ(r.err, "warning: " + dir.file("nul.dat") +
                       ": the glyph of byte 0 at row 2, column 5 cannot be typed: it becomes a "
                       "space\n");
}

TEST(PictureCommandLine, FromAnsiNamesWhereALoneEscapeStandsAfterTheArtScrolled) {
  TempDir dir;
  std::string art;
  for (int i = 0; i < 22; ++i) art += "row\r\n";
  art += "\x1b" "A\r\n\r\n\r\n";  // typed on row 23, then the art scrolls up one row
  const std::string prefix = "warning: " + dir.file("art.ans") + ": ";
  const std::string scrolled = prefix + "the art scrolls the screen by 1 row; the picture holds "
                                        "the last 25 rows\n";
  std::string off = "\x1b" "A";
  for (int i = 0; i < 25; ++i) off += "\r\n";
  const std::vector<std::pair<std::string, std::string>> table = {
      {art, scrolled + prefix +
                "1 ESC starts no escape sequence (no [ follows) and is shown as the glyph "
                "\u2190, the first at row 22, column 1\n"},
      {"\x1b" + art, scrolled + prefix +
                         "2 ESCs start no escape sequence (no [ follows): 1 shown as the glyph "
                         "\u2190, the first at row 22, column 1; 1 scrolled off the picture or "
                         "typed over\n"},
      {off, scrolled + prefix +
                "1 ESC starts no escape sequence (no [ follows); it scrolled off the picture or "
                "was typed over\n"},
  };
  for (const auto& [bytes, warning] : table) {
    dir.write("art.ans", Bytes(bytes.begin(), bytes.end()));
    const ToolRun r = tool({"from-ansi", dir.file("art.ans"), dir.file("art.dat")});
    EXPECT_EQ(r.code, exit_ok);
    EXPECT_EQ(r.err, warning);
  }
}

TEST(PictureCommandLine, FromAnsiSaysExactlyWhatTheConsoleIgnored) {
  TempDir dir;
  const std::string art = "\x1b[41;97mA\x1b[22;39mB\x1b" "C\x1b[?25l\x1b[1;5;38;5;9mD";
  dir.write("art.ans", Bytes(art.begin(), art.end()));
  const ToolRun r = tool({"from-ansi", dir.file("art.ans"), dir.file("art.dat")});
  EXPECT_EQ(r.code, exit_ok);
  const std::string prefix = "warning: " + dir.file("art.ans") + ": ";
  EXPECT_EQ(r.err,
            prefix + "2 escape sequences the console ignores, not acted on at all: ESC[22;39m, "
                     "ESC[?25l\n" +
                prefix + "2 colour sequences acted on in part: the console skips the parameters "
                         "in brackets: ESC[41;97m (97), ESC[1;5;38;5;9m (38, 9)\n" +
                prefix + "1 ESC starts no escape sequence (no [ follows) and is shown as the "
                         "glyph \u2190, the first at row 1, column 3\n");
  const Bytes picture = dir.read("art.dat");
  ASSERT_EQ(picture.size(), 4007u);
  EXPECT_EQ(picture[7 + 0], 'A');
  EXPECT_EQ(picture[7 + 1], 0x47);  // the 41 acted: white on red
  EXPECT_EQ(picture[7 + 3], 0x47);  // 22 and 39 changed nothing
  EXPECT_EQ(picture[7 + 4], 0x1B);
  EXPECT_EQ(picture[7 + 6], 'C');
  EXPECT_EQ(picture[7 + 9], 0xCF);  // 1 and 5 acted: blinking bright white on red
  EXPECT_EQ(tool({"from-ansi", "--strict", dir.file("art.ans"), dir.file("strict.dat")}).code,
            exit_bad_input);
}

TEST(PictureTerminalAnsi, OneLinePerRowInColourWithTheGlyphs) {
  Cells cells = blank_cells();
  cell_at(cells, 1, 1) = Cell{0xC9, 0x1E};  // ╔ yellow on blue
  cell_at(cells, 1, 2) = Cell{0x01, 0x8C};  // ☺ light red, blinking
  const std::string out = terminal_ansi(cells);
  EXPECT_EQ(out.rfind("\x1b[0;93;44m╔\x1b[0;91;40;5m☺\x1b[0;37;40m ", 0), 0u) << out.substr(0, 60);
  std::size_t lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 25u);
  EXPECT_TRUE(out.ends_with("\x1b[0m\n"));
}

TEST(PicturePng, APictureIsDrawnAt640By400AndBlinkingCellsInTheirVisiblePhase) {
  Cells steady = blank_cells();
  Cells blinking = blank_cells();
  for (int c = 1; c <= 80; ++c) {
    cell_at(steady, 3, c) = Cell{'A', 0x0C};
    cell_at(blinking, 3, c) = Cell{'A', 0x8C};  // blinking light red on black
  }
  auto a = render_png(steady);
  auto b = render_png(blinking);
  ASSERT_TRUE(a) << a.error;
  ASSERT_TRUE(b) << b.error;
  const Bytes& png = *a.value;
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  auto be32 = [&](std::size_t at) {
    return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
  };
  EXPECT_EQ(be32(16), 640);
  EXPECT_EQ(be32(20), 400);
  // A blinking cell on black shows as the same cell steady, not on a grey background.
  EXPECT_EQ(*a.value, *b.value);
  // ... while a real background colour does change the image.
  Cells blue = steady;
  cell_at(blue, 3, 1).attr = 0x1C;
  EXPECT_NE(*render_png(blue).value, *a.value);
}

// --- Compiling -----------------------------------------------------------------------------

std::string source(const std::string& text_row1, const std::string& colour_row1,
                   const std::string& legend = "colour . 7 0\ncolour R 12 4\ncolour b 28 5\n") {
  std::string s = "# a test picture\n" + legend + "default .\ntext\n|" + text_row1 + "\n";
  for (int i = 1; i < 25; ++i) s += "|\n";
  s += "colours\n|" + colour_row1 + "\n";
  for (int i = 1; i < 25; ++i) s += "|\n";
  return s;
}

TEST(PictureCompile, TextAndColourLayersMakeTheCells) {
  auto cells = compile_source(source("╔═ Hi ☺", "RRRbb"));
  ASSERT_TRUE(cells) << cells.error;
  const Cells& c = *cells.value;
  EXPECT_EQ(cell_at(c, 1, 1), (Cell{0xC9, 0x4C}));
  EXPECT_EQ(cell_at(c, 1, 2), (Cell{0xCD, 0x4C}));
  EXPECT_EQ(cell_at(c, 1, 4), (Cell{'H', 0xDC}));   // 28 on 5: blinking light red on magenta
  EXPECT_EQ(cell_at(c, 1, 6), (Cell{' ', 0x07}));   // past the colour line: the default
  EXPECT_EQ(cell_at(c, 1, 7), (Cell{0x01, 0x07}));
  EXPECT_EQ(cell_at(c, 25, 80), (Cell{' ', 0x07}));

  // A full row may carry an end mark after its 80th cell.
  auto full = compile_source(source(std::string(80, 'x') + "|", std::string(80, 'R') + "|"));
  ASSERT_TRUE(full) << full.error;
  EXPECT_EQ(cell_at(*full.value, 1, 80), (Cell{'x', 0x4C}));
}

TEST(PictureCompile, MistakesAreReportedWithTheirLine) {
  struct Case {
    std::string source;
    std::string message;
  } cases[] = {
      {source(std::string(81, 'x'), ""), "line 7: 81 cells, more than 80"},
      {source("abc", "..Z"), "line 33: column 3: no colour for key 'Z'"},
      {source("€", ""), "line 7: column 1: no code page 437 character for U+20AC"},
      {source("\xC3", ""), "line 7: not valid UTF-8"},
      // Overlong forms, a surrogate and a code point past U+10FFFF are no characters either.
      {source("\xC1\x81", ""), "line 7: not valid UTF-8"},
      {source("\xE0\x81\x81", ""), "line 7: not valid UTF-8"},
      {source("\xED\xA0\x80", ""), "line 7: not valid UTF-8"},
      {source("\xF4\x90\x80\x80", ""), "line 7: not valid UTF-8"},
      {source("", "", "colour . 7 9\n"), "line 2: the background must be 0 to 7"},
      {source("", "", "colour . 32 0\n"), "line 2: the foreground must be 0 to 31"},
      {source("", "", "colour . 7 0\ncolour . 1 1\n"), "line 3: colour key '.' given twice"},
      {source("", "", "colour .. 7 0\n"), "line 2: expected: colour KEY"},
      {source("", "", "shade . 7 0\n"), "line 2: unknown keyword 'shade'"},
      {"colour . 7 0\ntext\n|a\n|b\n", "line 5: the 'text' layer needs 25 lines"},
      {"colour . 7 0\n", "no 'text' layer"},
  };
  for (const Case& c : cases) {
    auto cells = compile_source(c.source);
    EXPECT_FALSE(cells) << c.message;
    EXPECT_EQ(cells.error.rfind(c.message, 0), 0u) << "got: " << cells.error;
  }
}

TEST(PictureCommandLine, UsageMistakesExitWithTwoAndHelpWithZero) {
  EXPECT_EQ(tool({}).code, exit_usage);
  EXPECT_EQ(tool({"paint"}).code, exit_usage);
  EXPECT_EQ(tool({"info"}).code, exit_usage);
  EXPECT_EQ(tool({"to-png", "a.dat"}).code, exit_usage);
  EXPECT_EQ(tool({"check", "a.dat", "--as"}).code, exit_usage);
  EXPECT_EQ(tool({"check", "a.dat", "--colour", "red"}).code, exit_usage);
  EXPECT_EQ(tool({"check", "unknown.dat"}).code, exit_usage);
  EXPECT_EQ(tool({"to-dos-ansi", "a.dat", "b.ans", "--date", "1993"}).code, exit_usage);
  EXPECT_EQ(tool({"samples"}).code, exit_usage);
  EXPECT_EQ(tool({"samples", "a", "b"}).code, exit_usage);
  EXPECT_EQ(tool({"samples", "a", "--overwrite"}).code, exit_usage);
  const ToolRun help = tool({"--help"});
  EXPECT_EQ(help.code, exit_ok);
  EXPECT_NE(help.out.find("from-ansi ART.ans PICTURE.dat"), std::string::npos);
  EXPECT_NE(help.out.find("menu.dat, echo1.dat"), std::string::npos);
}

TEST(PictureCommandLine, FromAnsiWritesTheFullScreenPictureAndStrictRefusesOddArt) {
  TempDir dir;
  const std::string art = "\x1b[1;33mHi\x1b[0m\x1a";
  dir.write("art.ans", Bytes(art.begin(), art.end()));
  ToolRun r = tool({"from-ansi", dir.file("art.ans"), dir.file("art.dat")});
  ASSERT_EQ(r.code, exit_ok) << r.err;
  const Bytes picture = dir.read("art.dat");
  ASSERT_EQ(picture.size(), 4007u);
  EXPECT_EQ(picture[7], 'H');
  EXPECT_EQ(picture[8], 0x0E);

  std::string scrolling;
  for (int i = 0; i < 30; ++i) scrolling += "x\r\n";
  dir.write("long.ans", Bytes(scrolling.begin(), scrolling.end()));
  r = tool({"from-ansi", dir.file("long.ans"), dir.file("long.dat")});
  EXPECT_EQ(r.code, exit_ok);
  EXPECT_NE(r.err.find("scrolls the screen by 6 rows"), std::string::npos) << r.err;
  r = tool({"from-ansi", "--strict", dir.file("long.ans"), dir.file("strict.dat")});
  EXPECT_EQ(r.code, exit_bad_input);
  EXPECT_FALSE(fs::exists(dir.file("strict.dat")));
}

TEST(PictureCommandLine, AnOutputThatIsTheInputIsRefusedAndTheSourceKept) {
  // The same file under its own name, another spelling of the path, or a second hard link:
  // writing would replace the source with its own conversion.
  TempDir dir;
  const Bytes picture = full_screen(pattern_cells());
  const Bytes bin = bin_of(pattern_cells());
  const std::string art = "\x1b[1;33mart\r\n";
  std::ifstream sample(std::string(TALVIK_SOURCE_DIR) + "/screens/menu.txt", std::ios::binary);
  const std::string source((std::istreambuf_iterator<char>(sample)), {});
  dir.write("p.dat", picture);
  dir.write("s.bin", bin);
  dir.write("a.ans", Bytes(art.begin(), art.end()));
  dir.write("screen.txt", Bytes(source.begin(), source.end()));
  fs::create_hard_link(dir.file("p.dat"), dir.file("link.dat"));
  struct Case {
    std::string command, input, output;
  } cases[] = {
      {"from-ansi", "a.ans", "a.ans"},   {"from-bin", "s.bin", "s.bin"},
      {"to-bin", "p.dat", "p.dat"},      {"to-png", "p.dat", "p.dat"},
      {"compile", "screen.txt", "screen.txt"}, {"to-dos-ansi", "p.dat", "p.dat"},
      {"to-bin", "p.dat", "link.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.input + " " + c.output);
    const Bytes before = dir.read(c.input);
    const std::string spelled = (fs::path(dir.file("")) / "." / c.output).string();
    for (const std::string& output : {dir.file(c.output), spelled}) {
      const ToolRun r = tool({c.command, dir.file(c.input), output});
      EXPECT_EQ(r.code, exit_bad_input);
      EXPECT_NE(r.err.find("is the input file itself; nothing written"), std::string::npos)
          << r.err;
      EXPECT_EQ(dir.read(c.input), before);
      EXPECT_FALSE(fs::exists(output + ".part"));
    }
  }
  // Another file is written as usual.
  EXPECT_EQ(tool({"to-bin", dir.file("p.dat"), dir.file("other.bin")}).code, exit_ok);
}

TEST(PictureCommandLine, AFailedConversionLeavesTheOldOutputAlone) {
  TempDir dir;
  const Bytes old = full_screen(pattern_cells());
  dir.write("out.dat", old);
  dir.write("short.bin", Bytes(100, 'x'));
  const ToolRun r = tool({"from-bin", dir.file("short.bin"), dir.file("out.dat")});
  EXPECT_EQ(r.code, exit_bad_input);
  EXPECT_NE(r.err.find("this one 100"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("out.dat"), old);
  // A missing input and a directory as input are bad input, not a crash.
  EXPECT_EQ(tool({"to-ansi", dir.file("missing.dat")}).code, exit_bad_input);
  EXPECT_EQ(tool({"info", dir.file("")}).code, exit_bad_input);
}

}  // namespace
}  // namespace talvik::picture
