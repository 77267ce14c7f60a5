// The text screen's hot paths: a text that fits and holds no control code, written in one
// pass, against the same text placed byte by byte; and loading a whole-screen picture.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console/screen_picture.hpp"
#include "console/text_screen.hpp"

namespace talvik {
namespace {

std::string plain_text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

// print_text of a fitting text from column 1 of rows 1 to 23, so that no scroll comes in.
void PrintTextFitting(benchmark::State& state) {
  const std::string text = plain_text(static_cast<std::size_t>(state.range(0)));
  TextScreen screen;
  int row = 1;
  for (auto _ : state) {
    screen.set_cursor(row, 1);
    screen.print_text(text, false);
    row = row == 23 ? 1 : row + 1;
    benchmark::DoNotOptimize(screen.cell(row, 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(PrintTextFitting)->Arg(8)->Arg(30)->Arg(80);

// The same text through put_char, one byte at a time.
void PutCharByteByByte(benchmark::State& state) {
  const std::string text = plain_text(static_cast<std::size_t>(state.range(0)));
  TextScreen screen;
  int row = 1;
  for (auto _ : state) {
    screen.set_cursor(row, 1);
    for (char c : text) screen.put_char(static_cast<std::uint8_t>(c));
    row = row == 23 ? 1 : row + 1;
    benchmark::DoNotOptimize(screen.cell(row, 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(PutCharByteByByte)->Arg(8)->Arg(30)->Arg(80);

// A text with a control code takes the byte-by-byte path of print_text.
void PrintTextWithTab(benchmark::State& state) {
  std::string text = plain_text(static_cast<std::size_t>(state.range(0)) - 1);
  text.insert(text.begin(), '\t');
  TextScreen screen;
  int row = 1;
  for (auto _ : state) {
    screen.set_cursor(row, 1);
    screen.print_text(text, false);
    row = row == 23 ? 1 : row + 1;
    benchmark::DoNotOptimize(screen.cell(row, 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(PrintTextWithTab)->Arg(30)->Arg(72);

// load_screen_picture of a 4,007-byte whole-screen picture from the current directory.
void LoadFullScreenPicture(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path previous = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("talvik-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  std::vector<Cell> cells(2000);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 3)};
  }
  const auto bytes = picture::full_screen(cells);
  {
    std::ofstream out("menu.dat", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  TextScreen screen;
  for (auto _ : state) {
    screen.load_screen_picture(state.range(0) == 0 ? "menu.dat" : "MENU.DAT");
    benchmark::DoNotOptimize(screen.cell(25, 80));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  fs::current_path(previous);
  fs::remove_all(dir);
}
// 0: the exact name; 1: a name in another case, found by searching the directory.
BENCHMARK(LoadFullScreenPicture)->Arg(0)->Arg(1);

}  // namespace
}  // namespace talvik
