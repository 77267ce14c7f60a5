#include "tools/picture/cli.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <span>
#include <string_view>
#include <system_error>
#include <sys/stat.h>

#include "tools/picture/ansi_interpreter.hpp"
#include "tools/picture/picture_tool.hpp"
#include "tools/picture/png.hpp"
#include "tools/picture/samples.hpp"

namespace talvik::picture {

namespace {

constexpr const char* usage_text = R"(usage: talvik-picture COMMAND ARGUMENTS

Screen pictures are the 4,007-byte memory images of the 80x25 colour text screen that the
program loads (menu.dat, ques1.dat, ...): a 7-byte header (type 0xFD, segment, offset, length)
and the character and attribute of every cell.

commands:
  from-ansi ART.ans PICTURE.dat [--strict]
        type ANSI art as the DOS console shows it and save the screen as a picture;
        --strict: exit 1 without writing when the art scrolls or uses sequences the
        console ignores
  to-ansi PICTURE.dat
        write the picture to standard output in colour (UTF-8 and SGR)
  to-png PICTURE.dat IMAGE.png
        draw the picture as the PC showed it (8x16 font, 640x400 pixels)
  from-bin SCREEN.bin PICTURE.dat
        a bare 4,000-byte screen dump (a SAUCE record behind it is allowed) to a picture
  to-bin PICTURE.dat SCREEN.bin
        a picture to a bare 4,000-byte screen dump
  compile SOURCE.txt PICTURE.dat
        build a picture from its readable source (a text layer and a colour layer)
  to-dos-ansi PICTURE.dat ART.ans [--title T] [--author A] [--group G] [--date CCYYMMDD]
        write the picture as DOS ANSI art with a SAUCE record; a cell the console
        cannot type (bell, backspace, tab, line feed, carriage return, Ctrl+Z) or NUL
        (which today's terminals drop) becomes a space with a warning, and the art is
        written all the same
  check PICTURE [--as NAME]
        warn where the picture and the program's own texts get in each other's way; the
        name (or --as) says which picture it is: )";

constexpr const char* usage_tail = R"(
        a .ans file is typed first and checked as the title art
  info PICTURE.dat
        the header, the rows the picture covers and what is odd about the file
  samples DIR [--force]
        copy the installed sample set (the pictures, the title art and the policy
        program) into DIR, made when missing, to start the program there; when any
        of its files is in DIR already, nothing is copied unless --force
  --help
        this text
  --version
        the version of the program

exit codes: 0 done, 1 bad input or warnings (from-ansi: only with --strict), 2 wrong
command line
)";

struct Usage {
  std::string message;
};

Result<std::vector<std::uint8_t>> read_input(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return {std::nullopt, path + ": no such file"};
  if (std::filesystem::is_directory(status)) return {std::nullopt, path + ": is a directory"};
  const auto too_large = [&] {
    return Result<std::vector<std::uint8_t>>{
        std::nullopt, path + ": more than " + std::to_string(max_input_size >> 20) +
                          " MB, far too large for a screen"};
  };
  if (std::filesystem::is_regular_file(status)) {
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > max_input_size) return too_large();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, path + ": cannot be opened: " + std::strerror(errno)};
  std::vector<std::uint8_t> bytes;
  constexpr std::size_t chunk = 65536;
  // A device or a pipe has no size to ask for beforehand: its reading stops at the limit.
  while (in) {
    const std::size_t had = bytes.size();
    bytes.resize(had + chunk);
    in.read(reinterpret_cast<char*>(bytes.data() + had), chunk);
    bytes.resize(had + static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_input_size) return too_large();
  }
  if (in.bad()) return {std::nullopt, path + ": read error"};
  return {std::move(bytes), {}};
}

// The same file under two names (or one): the same device and inode.
bool same_file(const std::string& a, const std::string& b) {
  struct ::stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Writes through a temporary file beside the target and renames it, so that a failure never
// leaves a half-written picture where a good one was. The target is never the file the output
// was made from: that would replace the source with its own conversion.
bool write_output(const std::string& path, const std::string& input, std::string_view bytes,
                  std::ostream& err) {
  if (same_file(path, input)) {
    err << "talvik-picture: " << path << ": is the input file itself; nothing written\n";
    return false;
  }
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      err << "talvik-picture: " << path << ": cannot be written: " << std::strerror(errno) << "\n";
      return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    errno = 0;
    out.close();
    if (!out) {
      err << "talvik-picture: " << path << ": write error"
          << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
      std::remove(temporary.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    err << "talvik-picture: " << path << ": " << ec.message() << "\n";
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool write_output(const std::string& path, const std::string& input,
                  std::span<const std::uint8_t> bytes, std::ostream& err) {
  return write_output(path, input,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      err);
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool ends_with(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) {
      return false;
    }
  }
  return true;
}

// Splits the arguments of one command into positional ones and --options with a value.
struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  bool strict = false;

  std::string option(std::string_view name) const {
    for (const auto& [n, v] : options) {
      if (n == name) return v;
    }
    return {};
  }
  bool has(std::string_view name) const {
    for (const auto& o : options) {
      if (o.first == name) return true;
    }
    return false;
  }
};

Arguments split(const std::vector<std::string>& args, std::initializer_list<std::string_view> valued,
                bool strict_allowed) {
  Arguments a;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--strict" && strict_allowed) {
      a.strict = true;
    } else if (s.size() > 2 && s.starts_with("--")) {
      bool known = false;
      for (auto v : valued) known = known || s == v;
      if (!known) throw Usage{"unknown option " + s + " for " + args[0]};
      if (i + 1 >= args.size()) throw Usage{s + " needs a value"};
      a.options.emplace_back(s, args[++i]);
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

void need(const Arguments& a, std::size_t n, std::string_view command) {
  if (a.positional.size() != n) {
    throw Usage{std::string(command) + " takes " + std::to_string(n) +
                (n == 1 ? " file" : " files") + ", not " + std::to_string(a.positional.size())};
  }
}

class Tool {
 public:
  Tool(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int run(const std::vector<std::string>& args) {
    if (args.empty()) throw Usage{"no command given"};
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
      out_ << usage();
      return exit_ok;
    }
    if (command == "from-ansi") return from_ansi(split(args, {}, true));
    if (command == "to-ansi") return to_ansi(split(args, {}, false));
    if (command == "to-png") return to_png(split(args, {}, false));
    if (command == "from-bin") return from_bin(split(args, {}, false));
    if (command == "to-bin") return to_bin(split(args, {}, false));
    if (command == "compile") return compile(split(args, {}, false));
    if (command == "to-dos-ansi") {
      return to_dos_ansi(split(args, {"--title", "--author", "--group", "--date"}, false));
    }
    if (command == "check") return check(split(args, {"--as"}, false));
    if (command == "info") return info(split(args, {}, false));
    if (command == "samples") return samples(args);
    throw Usage{"unknown command '" + command + "'"};
  }

  static std::string usage() {
    std::string names;
    for (const auto& n : profile_names()) names += (names.empty() ? "" : ", ") + n;
    return std::string(usage_text) + names + "." + usage_tail;
  }

 private:
  int bad(const std::string& message) {
    err_ << "talvik-picture: " << message << "\n";
    return exit_bad_input;
  }

  // The cells of a picture file, or nullopt after saying what is wrong with it.
  std::optional<Cells> load_picture(const std::string& path) {
    auto bytes = read_input(path);
    if (!bytes) {
      bad(bytes.error);
      return std::nullopt;
    }
    auto cells = picture_cells(*bytes.value);
    if (!cells) {
      bad(path + ": not a usable picture: " + cells.error);
      return std::nullopt;
    }
    return cells.value;
  }

  int from_ansi(const Arguments& a) {
    need(a, 2, "from-ansi");
    auto bytes = read_input(a.positional[0]);
    if (!bytes) return bad(bytes.error);
    const AnsiScreen screen = interpret_ansi(as_text(*bytes.value));
    bool warned = false;
    if (screen.scrolled > 0) {
      err_ << "warning: " << a.positional[0] << ": the art scrolls the screen by "
           << screen.scrolled << (screen.scrolled == 1 ? " row" : " rows")
           << "; the picture holds the last 25 rows\n";
      warned = true;
    }
    for (const std::string& message : typing_warnings(screen)) {
      err_ << "warning: " << a.positional[0] << ": " << message << "\n";
      warned = true;
    }
    if (warned && a.strict) return bad("nothing written (--strict)");
    const auto picture = full_screen(screen.cells);
    return write_output(a.positional[1], a.positional[0], std::span<const std::uint8_t>(picture), err_) ? exit_ok
                                                                                      : exit_bad_input;
  }

  int to_ansi(const Arguments& a) {
    need(a, 1, "to-ansi");
    auto cells = load_picture(a.positional[0]);
    if (!cells) return exit_bad_input;
    out_ << terminal_ansi(*cells);
    return exit_ok;
  }

  int to_png(const Arguments& a) {
    need(a, 2, "to-png");
    auto cells = load_picture(a.positional[0]);
    if (!cells) return exit_bad_input;
    auto png = render_png(*cells);
    if (!png) return bad(png.error);
    return write_output(a.positional[1], a.positional[0], std::span<const std::uint8_t>(*png.value), err_)
               ? exit_ok
               : exit_bad_input;
  }

  int from_bin(const Arguments& a) {
    need(a, 2, "from-bin");
    auto bytes = read_input(a.positional[0]);
    if (!bytes) return bad(bytes.error);
    auto cells = bin_cells(*bytes.value);
    if (!cells) return bad(a.positional[0] + ": " + cells.error);
    const auto picture = full_screen(*cells.value);
    return write_output(a.positional[1], a.positional[0], std::span<const std::uint8_t>(picture), err_) ? exit_ok
                                                                                      : exit_bad_input;
  }

  int to_bin(const Arguments& a) {
    need(a, 2, "to-bin");
    auto cells = load_picture(a.positional[0]);
    if (!cells) return exit_bad_input;
    const auto bin = bin_of(*cells);
    return write_output(a.positional[1], a.positional[0], std::span<const std::uint8_t>(bin), err_) ? exit_ok
                                                                                 : exit_bad_input;
  }

  int compile(const Arguments& a) {
    need(a, 2, "compile");
    auto bytes = read_input(a.positional[0]);
    if (!bytes) return bad(bytes.error);
    auto cells = compile_source(as_text(*bytes.value));
    if (!cells) return bad(a.positional[0] + ": " + cells.error);
    const auto picture = full_screen(*cells.value);
    return write_output(a.positional[1], a.positional[0], std::span<const std::uint8_t>(picture), err_) ? exit_ok
                                                                                      : exit_bad_input;
  }

  int to_dos_ansi(const Arguments& a) {
    need(a, 2, "to-dos-ansi");
    const std::string date = a.option("--date");
    if (a.has("--date") && (date.size() != 8 || date.find_first_not_of("0123456789") != std::string::npos)) {
      throw Usage{"--date takes CCYYMMDD, eight digits"};
    }
    auto cells = load_picture(a.positional[0]);
    if (!cells) return exit_bad_input;
    const auto losses = dos_ansi_losses(*cells);
    for (const Warning& w : losses) {
      err_ << "warning: " << a.positional[0] << ": " << w.message << "\n";
    }
    const std::string art =
        dos_ansi(*cells, {a.option("--title"), a.option("--author"), a.option("--group"), date});
    if (!write_output(a.positional[1], a.positional[0], std::string_view(art), err_)) return exit_bad_input;
    return losses.empty() ? exit_ok : exit_bad_input;
  }

  int check(const Arguments& a) {
    need(a, 1, "check");
    const std::string& path = a.positional[0];
    const std::string name = a.has("--as") ? a.option("--as") : path;
    const Profile* profile = profile_for(name);
    if (profile == nullptr) {
      throw Usage{"the program uses no picture called '" + name + "'; give --as NAME"};
    }
    std::vector<Warning> warnings;
    if (ends_with(path, ".ans")) {
      auto bytes = read_input(path);
      if (!bytes) return bad(bytes.error);
      const AnsiScreen screen = interpret_ansi(as_text(*bytes.value));
      warnings = profile == profile_for("talvik.ans") ? check_title_art(screen)
                                                      : check_cells(screen.cells, *profile);
    } else {
      auto cells = load_picture(path);
      if (!cells) return exit_bad_input;
      warnings = check_cells(*cells, *profile);
    }
    for (const Warning& w : warnings) err_ << "warning: " << path << ": " << w.message << "\n";
    if (!warnings.empty()) return exit_bad_input;
    out_ << path << ": fits the program as " << profile->name << "\n";
    return exit_ok;
  }

  int info(const Arguments& a) {
    need(a, 1, "info");
    auto bytes = read_input(a.positional[0]);
    if (!bytes) return bad(bytes.error);
    const InfoReport report = picture_info(*bytes.value);
    out_ << a.positional[0] << ":\n" << report.text;
    return report.clean ? exit_ok : exit_bad_input;
  }

  int samples(const std::vector<std::string>& args) {
    bool force = false;
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--force") {
        force = true;
      } else if (args[i].size() > 2 && args[i].starts_with("--")) {
        throw Usage{"unknown option " + args[i] + " for samples"};
      } else {
        positional.push_back(args[i]);
      }
    }
    if (positional.size() != 1) {
      throw Usage{"samples takes one directory, not " + std::to_string(positional.size())};
    }
    const auto from = installed_samples();
    if (!from) return bad("the installed sample screens are not to be found beside this program");
    return copy_samples(*from, positional[0], force, out_, err_) ? exit_ok : exit_bad_input;
  }

  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

int run_picture_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Tool tool(out, err);
  try {
    const int code = tool.run(args);
    // What was written to standard output must have got there (a full disk, a closed pipe).
    const int before = errno;
    errno = 0;
    out.flush();
    if (!out) {
      const int e = errno != 0 ? errno : before;
      err << "talvik-picture: standard output cannot be written"
          << (e != 0 ? std::string(": ") + std::strerror(e) : std::string()) << "\n";
      return exit_bad_input;
    }
    return code;
  } catch (const Usage& u) {
    err << "talvik-picture: " << u.message << "\n" << "Try 'talvik-picture --help'.\n";
    return exit_usage;
  } catch (const std::bad_alloc&) {
    err << "talvik-picture: out of memory\n";
    return exit_bad_input;
  }
}

}  // namespace talvik::picture
