// Damaged and random input: every operation of the picture tool answers with a result or a
// message and an exit code, never a crash, whatever the bytes. The random files come from a
// fixed seed, so a failure repeats.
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

namespace talvik::picture {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Random files shaped like the inputs: pictures with plausible and implausible headers, ANSI
// art with many escapes, text sources with layer keywords, and plain noise.
class RandomFiles {
 public:
  explicit RandomFiles(std::uint32_t seed) : random_(seed) {}

  Bytes next() {
    const int kind = pick(0, 3);
    if (kind == 0) return picture();
    if (kind == 1) return ansi();
    if (kind == 2) return source();
    return noise(static_cast<std::size_t>(pick(0, 9000)));
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(pick(0, 255)); }

  Bytes noise(std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = byte();
    return b;
  }

  Bytes picture() {
    static constexpr std::uint16_t segments[] = {0xB800, 0xB000, 0xB8FA, 0xBFFF, 0x0000, 0xFFFF};
    const std::uint16_t segment = pick(0, 3) == 0 ? static_cast<std::uint16_t>(pick(0, 0xFFFF))
                                                  : segments[pick(0, 5)];
    const std::uint16_t offset = pick(0, 1) == 0 ? 0 : static_cast<std::uint16_t>(pick(0, 0xFFFF));
    const std::uint16_t length = pick(0, 1) == 0 ? 4000 : static_cast<std::uint16_t>(pick(0, 0xFFFF));
    Bytes b = {byte(), static_cast<std::uint8_t>(segment), static_cast<std::uint8_t>(segment >> 8),
               static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
               static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    const Bytes data = noise(static_cast<std::size_t>(pick(0, 1) == 0 ? length : pick(0, 8000)));
    b.insert(b.end(), data.begin(), data.end());
    b.resize(std::min<std::size_t>(b.size(), static_cast<std::size_t>(pick(0, 3) == 0 ? pick(0, 12) : 100000)));
    return b;
  }

  Bytes ansi() {
    static const char* const pieces[] = {"\x1b[", ";", "m", "H", "J", "K", "A", "B", "C", "D",
                                         "s", "u", "2J", "99", "0", "1", "\r\n", "\t", "\b",
                                         "\x1a", "SAUCE00", "COMNT", "=7l", "?", "\x1b"};
    std::string s;
    const int n = pick(0, 3000);
    for (int i = 0; i < n; ++i) {
      if (pick(0, 2) == 0) {
        s += pieces[pick(0, 24)];
      } else {
        s += static_cast<char>(byte());
      }
    }
    return Bytes(s.begin(), s.end());
  }

  Bytes source() {
    static const char* const pieces[] = {"colour ", "default ", "text\n", "colours\n", "|", "\n",
                                         "# x\n", "7 ", "0 ", "31 ", "A ", "╔", "█", "\xC3", "\xF0"};
    std::string s;
    const int n = pick(0, 400);
    for (int i = 0; i < n; ++i) s += pick(0, 1) == 0 ? pieces[pick(0, 14)] : std::string(1, static_cast<char>(pick(32, 126)));
    return Bytes(s.begin(), s.end());
  }

  std::mt19937 random_;
};

std::string_view text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

TEST(PictureRobustness, TheLibraryTakesRandomBytesInEveryOperation) {
  RandomFiles files(20260423);
  for (int i = 0; i < 3000; ++i) {
    const Bytes b = files.next();
    SCOPED_TRACE("file " + std::to_string(i) + " of " + std::to_string(b.size()) + " bytes");
    const InfoReport info = picture_info(b);
    EXPECT_FALSE(info.text.empty());
    const auto cells = picture_cells(b);
    EXPECT_NE(cells.value.has_value(), !cells.error.empty());
    if (cells) {
      // Whatever a picture holds, every check runs, and its screen survives the conversions.
      for (const auto& name : profile_names()) check_cells(*cells.value, *profile_for(name));
      EXPECT_EQ(*bin_cells(bin_of(*cells.value)).value, *cells.value);
      EXPECT_FALSE(terminal_ansi(*cells.value).empty());
    }
    const AnsiScreen typed = interpret_ansi(text(b));
    EXPECT_LE(typed.typed, b.size());
    EXPECT_GE(typed.row, 1);
    EXPECT_LE(typed.row, 25);
    EXPECT_GE(typed.column, 1);
    EXPECT_LE(typed.column, 80);
    check_title_art(typed);
    const auto compiled = compile_source(text(b));
    EXPECT_NE(compiled.value.has_value(), !compiled.error.empty());
    const auto bin = bin_cells(b);
    EXPECT_NE(bin.value.has_value(), !bin.error.empty());
  }
}

TEST(PictureRobustness, TheCommandLineAnswersEveryRandomFileWithAnExitCode) {
  const fs::path dir = fs::temp_directory_path() / ("talvik-picture-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string input = (dir / "input").string();
  const std::string output = (dir / "output").string();
  RandomFiles files(7);
  for (int i = 0; i < 300; ++i) {
    const Bytes b = files.next();
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                 static_cast<std::streamsize>(b.size()));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", input}, {"check", input, "--as", "ques2.dat"},
          {"check", input, "--as", "talvik.ans"}, {"to-ansi", input}, {"to-bin", input, output},
          {"from-bin", input, output}, {"from-ansi", input, output}, {"compile", input, output}}) {
      std::ostringstream out, err;
      const int code = run_picture_tool(args, out, err);
      EXPECT_TRUE(code == exit_ok || code == exit_bad_input) << args[0] << " on file " << i;
      if (code == exit_bad_input) {
        EXPECT_FALSE(err.str().empty() && out.str().find("warning") == std::string::npos)
            << args[0] << " failed without saying why";
      }
    }
  }
  fs::remove_all(dir);
}

TEST(PictureRobustness, AHugeFileIsRefusedBeforeItIsRead) {
  const fs::path dir = fs::temp_directory_path() / ("talvik-picture-huge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path huge = dir / "huge.dat";
  {
    std::ofstream(huge, std::ios::binary).write("\xFD\x00\xB8\x00\x00\xA0\x0F", 7);
  }
  fs::resize_file(huge, max_input_size + 4096);  // sparse: nothing is written to disk
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", huge.string()}, {"to-ansi", huge.string()},
        {"check", huge.string(), "--as", "menu.dat"}, {"from-ansi", huge.string(), huge.string() + ".out"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(run_picture_tool(args, out, err), exit_bad_input) << args[0];
    EXPECT_NE(err.str().find("far too large"), std::string::npos) << args[0] << ": " << err.str();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace talvik::picture
