#include "tools/picture/png.hpp"

#include <sys/mman.h>

#include <ansilove.h>

#include <string>

namespace talvik::picture {

Result<std::vector<std::uint8_t>> render_png(const Cells& cells) {
  std::vector<std::uint8_t> screen = bin_of(cells);
  for (std::size_t i = 1; i < screen.size(); i += 2) screen[i] &= 0x7F;

  ansilove_ctx ctx{};
  ansilove_options options{};
  if (ansilove_init(&ctx, &options) != 0) return {std::nullopt, "the renderer did not start"};
  options.font = ANSILOVE_FONT_CP437;
  options.bits = 8;
  options.columns = 80;
  options.icecolors = false;
  // The renderer reads the screen from the context's buffer; it is ours, not a mapped file,
  // so it is taken back before the context is cleaned up.
  ctx.buffer = screen.data();
  ctx.length = screen.size();
  const int rc = ansilove_binary(&ctx, &options);
  Result<std::vector<std::uint8_t>> result;
  if (rc != 0 || ctx.png.buffer == nullptr || ctx.png.length <= 0) {
    const char* why = ansilove_error(&ctx);
    result.error = std::string("the renderer failed: ") + (why != nullptr ? why : "no reason given");
  } else {
    result.value.emplace(ctx.png.buffer, ctx.png.buffer + ctx.png.length);
  }
  ctx.buffer = static_cast<std::uint8_t*>(MAP_FAILED);
  ctx.maplen = 0;
  ansilove_clean(&ctx);
  return result;
}

}  // namespace talvik::picture
