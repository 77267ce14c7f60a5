// Any bytes from a telnet client through the server's codec: the data and the answers are the
// same however the reads split the bytes, the data is never longer than what came, and what the
// codec sends never holds a lone IAC.
//
// Input: one byte, the place of the split (as a share of the rest), then the client's bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/posix/telnet.hpp"
#include "fuzz_check.hpp"

namespace {

using talvik::TelnetCodec;
using talvik::fuzz::check;

struct Result {
  std::string data, reply, encoded;
  std::string type;
};

Result run(std::string_view bytes, std::size_t cut) {
  TelnetCodec codec;
  Result r;
  r.reply = codec.opening();
  codec.decode(bytes.substr(0, cut), r.data, r.reply);
  codec.decode(bytes.substr(cut), r.data, r.reply);
  codec.encode(r.data, r.encoded);
  r.type = codec.terminal_type();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = bytes.size() * data[0] / 255;
  const Result whole = run(bytes, bytes.size());
  const Result split = run(bytes, cut);
  check(whole.data == split.data, "the data depends on where the reads split");
  check(whole.reply == split.reply, "the answers depend on where the reads split");
  check(whole.type == split.type, "the terminal type depends on where the reads split");
  check(whole.data.size() <= bytes.size(), "more data than bytes");
  check(whole.type.size() <= 64, "an unbounded terminal type");
  for (std::size_t i = 0; i < whole.encoded.size(); ++i) {
    if (static_cast<unsigned char>(whole.encoded[i]) == 0xFF) {
      check(i + 1 < whole.encoded.size() && static_cast<unsigned char>(whole.encoded[i + 1]) == 0xFF,
            "a lone IAC in the output");
      ++i;
    }
  }
  return 0;
}
