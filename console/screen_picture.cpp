#include "console/screen_picture.hpp"

#include <algorithm>

namespace talvik::picture {

namespace {

std::uint16_t word_at(std::span<const std::uint8_t, header_size> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void put_word(std::array<std::uint8_t, header_size>& out, std::size_t at, std::uint16_t w) {
  out[at] = static_cast<std::uint8_t>(w & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(w >> 8);
}

}  // namespace

Header decode_header(std::span<const std::uint8_t, header_size> bytes) {
  return {bytes[0], word_at(bytes, 1), word_at(bytes, 3), word_at(bytes, 5)};
}

std::array<std::uint8_t, header_size> encode_header(const Header& header) {
  std::array<std::uint8_t, header_size> out{};
  out[0] = header.type;
  put_word(out, 1, header.segment);
  put_word(out, 3, header.offset);
  put_word(out, 5, header.length);
  return out;
}

Parsed parse(std::span<const std::uint8_t> file) {
  Parsed result;
  if (file.size() < header_size) return result;
  result.header = decode_header(file.first<header_size>());
  const auto available = file.size() - header_size;
  const auto wanted = static_cast<std::size_t>(result.header.length);
  result.data = file.subspan(header_size, std::min(available, wanted));
  result.completeness = available >= wanted ? Completeness::complete : Completeness::short_data;
  return result;
}

int screen_byte_of(const Header& header, std::size_t index) {
  const std::uint64_t address = std::uint64_t{header.start_address()} + index;
  if (address < screen_address || address >= screen_address + screen_bytes) return -1;
  return static_cast<int>(address - screen_address);
}

ScreenRun screen_run(const Header& header, std::size_t data_count) {
  const std::uint64_t start = header.start_address();
  const std::uint64_t end = start + data_count;  // one past the last data byte's address
  const std::uint64_t lo = std::max<std::uint64_t>(start, screen_address);
  const std::uint64_t hi = std::min<std::uint64_t>(end, screen_address + screen_bytes);
  if (lo >= hi) return {};
  return {static_cast<std::size_t>(lo - start), static_cast<std::size_t>(hi - lo),
          static_cast<std::size_t>(lo - screen_address)};
}

std::size_t store(const Header& header, std::size_t first_index,
                  std::span<const std::uint8_t> data, std::span<Cell> cells) {
  const ScreenRun whole = screen_run(header, first_index + data.size());
  // The part of the run that falls inside data[0..].
  const std::size_t from = std::max(whole.first_data, first_index);
  const std::size_t to = whole.first_data + whole.count;
  if (from >= to) return 0;
  const std::size_t cell_bytes = cells.size() * 2;
  std::size_t changed = 0;
  for (std::size_t i = from; i < to; ++i) {
    const std::size_t screen_byte = whole.first_screen_byte + (i - whole.first_data);
    if (screen_byte >= cell_bytes) break;
    Cell& c = cells[screen_byte / 2];
    (screen_byte % 2 == 0 ? c.ch : c.attr) = data[i - first_index];
    ++changed;
  }
  return changed;
}

std::vector<std::uint8_t> full_screen(std::span<const Cell> cells) {
  std::vector<std::uint8_t> out;
  out.reserve(full_screen_file_size);
  const auto header = encode_header({usual_type, full_screen_segment, 0,
                                     static_cast<std::uint16_t>(screen_bytes)});
  out.insert(out.end(), header.begin(), header.end());
  const std::size_t n = std::min(cells.size(), screen_bytes / 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(cells[i].ch);
    out.push_back(cells[i].attr);
  }
  // Fewer cells than a screen: the rest as blanks, so that the file is always whole.
  for (std::size_t i = n; i < screen_bytes / 2; ++i) {
    out.push_back(' ');
    out.push_back(0x07);
  }
  return out;
}

}  // namespace talvik::picture
