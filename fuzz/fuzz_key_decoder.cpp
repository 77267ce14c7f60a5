// Any byte stream with any timing through the key decoder. Only key inputs of the allowed forms
// may come out, its buffer stays within its bound, nothing is left pending once the escape and
// paste times have run out, and the same bytes give the same keys however the reads split them
// (as long as no gap between reads reaches the escape time).
//
// Input: one byte of options, then records of a control byte and a chunk. The control byte's low
// five bits are the chunk's length (0: no bytes, only the passing of time), its top three bits
// the time that passes before the chunk arrives.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/devices.hpp"
#include "console/key_event.hpp"
#include "console/posix/key_decoder.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace std::chrono_literals;
using talvik::KeyDecoder;
using talvik::KeyInput;
using talvik::Time;
using talvik::fuzz::check;

constexpr std::array<Time, 8> steps = {0ms, 1ms, 20ms, 49ms, 50ms, 51ms, 999ms, 1500ms};

struct Chunk {
  Time step;
  std::string bytes;
};

void check_forms(const std::vector<KeyInput>& out, std::size_t from) {
  for (std::size_t i = from; i < out.size(); ++i) {
    const KeyInput& in = out[i];
    switch (in.kind) {
      case KeyInput::Kind::key:
        if (in.key.is_special()) {
          check(talvik::is_known_special_key(in.key.scan), "a special key the PC does not have");
        } else {
          check(in.key.scan == 0, "a character key with a scan code");
        }
        break;
      case KeyInput::Kind::press_only:
      case KeyInput::Kind::break_request:
      case KeyInput::Kind::pause_request:
      case KeyInput::Kind::unusable_char:
        check(in.key == talvik::KeyEvent{}, "a request that carries a key");
        break;
      case KeyInput::Kind::end_of_input:
        check(false, "the decoder reported an end of input");
        break;
      default:
        check(false, "an input of no known kind");
    }
  }
}

void check_bounded(const KeyDecoder& decoder) {
  check(decoder.buffered() <= KeyDecoder::max_sequence, "the pending buffer outgrew its bound");
  if (decoder.buffered() != 0) {
    check(decoder.pending_deadline().has_value(), "bytes pending without a deadline");
  }
}

// Once the escape and the paste times have passed, nothing may be left waiting.
void check_settled(const KeyDecoder& decoder) {
  check(decoder.buffered() == 0, "bytes still pending after the escape time");
  check(!decoder.in_paste(), "a paste still open after the paste time");
  check(!decoder.pending_deadline().has_value(), "a deadline still pending after it passed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvik::fuzz::Reader in(data, size);
  const std::uint8_t options_byte = in.byte();
  KeyDecoder::Options options;
  switch (options_byte & 3) {
    case 0: options.erase_char = 0x7F; break;
    case 1: options.erase_char = 0x08; break;
    case 2: options.erase_char = static_cast<std::uint8_t>(options_byte >> 2); break;
    default: options.erase_char = 0; break;
  }
  const int cursor_reports = (options_byte >> 4) % 3;

  std::vector<Chunk> chunks;
  while (!in.empty()) {
    const std::uint8_t control = in.byte();
    auto bytes = in.bytes(control & 0x1F);
    chunks.push_back({steps[control >> 5], std::string(bytes.begin(), bytes.end())});
  }

  // 1. The timing as given: only allowed forms, a bounded buffer.
  {
    KeyDecoder decoder(options);
    for (int i = 0; i < cursor_reports; ++i) decoder.expect_cursor_report();
    std::vector<KeyInput> out;
    Time now{0};
    for (const Chunk& chunk : chunks) {
      now += chunk.step;
      const std::size_t before = out.size();
      if (chunk.bytes.empty()) {
        decoder.flush_expired(now, out);
      } else {
        decoder.feed(chunk.bytes, now, out);
      }
      check_forms(out, before);
      check_bounded(decoder);
      if (auto deadline = decoder.pending_deadline()) {
        check(*deadline >= now, "a deadline that has passed but was not acted on");
      }
    }
    const std::size_t before = out.size();
    decoder.flush_expired(now + 10s, out);
    check_forms(out, before);
    check_settled(decoder);
  }

  // 2. The same bytes at once and split as the chunks split them, each gap shorter than the
  //    escape time: the same keys.
  std::string all;
  for (const Chunk& chunk : chunks) all += chunk.bytes;
  std::vector<KeyInput> whole;
  {
    KeyDecoder decoder(options);
    for (int i = 0; i < cursor_reports; ++i) decoder.expect_cursor_report();
    decoder.feed(all, Time{0}, whole);
    check_bounded(decoder);
    decoder.flush_expired(10s, whole);
    check_settled(decoder);
  }
  std::vector<KeyInput> split;
  {
    KeyDecoder decoder(options);
    for (int i = 0; i < cursor_reports; ++i) decoder.expect_cursor_report();
    Time now{0};
    for (const Chunk& chunk : chunks) {
      // Only arrivals count for the escape time: a gap with no bytes is no gap here.
      if (chunk.bytes.empty()) continue;
      now += std::min(chunk.step, Time{49ms});
      decoder.feed(chunk.bytes, now, split);
      check_bounded(decoder);
    }
    decoder.flush_expired(now + 10s, split);
    check_settled(decoder);
  }
  check(whole == split, "the same bytes gave other keys when the reads split them");
  return 0;
}
