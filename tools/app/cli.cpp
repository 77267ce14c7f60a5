#include "tools/app/cli.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>

#include <talvik/version.hpp>

#include "app/format/application_format.hpp"
#include "app/format/application_reader.hpp"
#include "charset/cp437.hpp"
#include "charset/shown_text.hpp"
#include "tools/app/findings.hpp"
#include "tools/app/inbox.hpp"
#include "tools/app/nodelist.hpp"
#include "tools/app/send.hpp"
#include "tools/app/text.hpp"

namespace talvik::app_tool {

namespace {

constexpr const char* usage_text = R"usage(usage: talvik-app COMMAND [OPTIONS] FILE...

Reads the application files that the TalvikNet program saves (TALVIK.APP, renamed by each
operator to LASTNAME.APP): 36 lines ended by CR LF, the nineteen answers behind their labels.
A file that departs from that layout is reported with its line and what was expected, and
nothing is read from it.

commands:
  read [--csv] FILE...
        the nineteen fields of each file, converted from code page 437 to UTF-8: one JSON
        object per line and file ("file" and the field names first_name ... number_of_nodes),
        or with --csv a table with a header row (RFC 4180 quoting, CR LF line ends). So that
        a spreadsheet shows every value as the text it is and runs none as a formula, a CSV
        value that begins (after any spaces) with =, @, a tab or CR, or with + or - and then
        anything else than the digits, spaces, brackets, hyphens and dots of a phone number,
        gets a ' in front: "=1+1" becomes "'=1+1", "+358 2 555 0100" stays as it is. File
        names that are not UTF-8 have U+FFFD for the bytes that are not, as in JSON
  check [--zone Z] [--country C] FILE...
        one line per finding, "FILE:LINE: field: what is wrong": empty names, BBS name, city,
        data phone or flags; a FidoNet address that is not zone:net/node[.point][@domain] or
        is outside zone Z (default 99); flags that are not on the nodelist flag list
        (FTS-5001, compared without regard to case), with the flag probably meant, withdrawn
        ones, flags lacking the value they need (INA:host) or given one they take none of,
        pairs that do not go together, a flag given more than once; a birth date that is not
        a real MM/DD/YYYY date; a number of nodes that is not 1 to 255; two or more files
        with the same BBS name or FidoNet address (each of them names the others); and
        everything that would keep the file's entry out of the nodelist (see nodelist), so
        that a file check passes gets its entry. A file with nothing to report gets
        "FILE: no findings"
  nodelist [--node N] [--country C] FILE...
        a nodelist entry for each file, after a comment line naming it:
        ,node,system_name,location,sysop_name,phone,speed,flags with spaces as "_" and commas
        left out. The node number is N for the first file, N+1 for the next and so on, or 999
        for all as the file's last line has it. The phone begins with the country code: the
        one after a + or an international prefix (00, or 011 in country 1); a number without
        either is a national one of country C, with its trunk prefix 0 (or 1 in country 1)
        left out, and without --country it is refused rather than guessed. "(0)" after the
        country code is left out; a number holding "/" (two numbers?) is refused. The speed
        is the highest the modem information names (not a serial port's speed: "@ 57600",
        "115200 DTE"), or 300, and 300 for a node with -Unpublished- (keyword Pvt) or with
        ISDN flags and no modem flag. An entry that cannot be made (no name, city or phone
        the nodelist can hold, a sysop name over 36 characters, a phone number over 29, a
        user flag over 32, a line longer than 157 characters, ...) is left out, and ";E"
        comment lines say why
  send FILE --to ZONE:NET/NODE[.POINT] --outbound DIR [--from ADDRESS] [--strict]
       [--wait SECONDS] [--config BINKD_CONFIG]
        queues a copy of the application for the coordinator at the mailer's next session:
        the copy is named after the operator's last name (DOE.APP; DOE1.APP when that name
        is still queued) in DIR/talvik, and the flow file of the address lists it, to be
        removed once sent. FILE itself is left as it is. A file that is not an application
        is refused; the findings of check are shown, and with --strict refuse it. --from
        gives the mailer's own address where its zone is not the coordinator's. While the
        mailer is in a session with the address, waits up to SECONDS (30) for it to end
  inbox DIR [--zone Z]
  inbox DIR --accept FILE [--accepted FOLDER] [--node N]
        the applications (*.APP) the mailer has received into the folder DIR, one line each:
        file, BBS name, sysop, FidoNet address and the number of findings of check, then the
        findings. With --accept, moves FILE into FOLDER (DIR/accepted), under a name of its
        own when the name is taken there, and prints its nodelist entry as nodelist does
  --help     this text
  --version  the version

options for every command:
  --lenient  also read a file whose lines end with LF alone (a file edited by hand that lost
             its CR bytes), or that ends with a Ctrl+Z (the DOS end-of-file mark); each such
             file is named on standard error
  --         the arguments after it are files, even when they begin with "-"

A file named twice (X.APP and ./X.APP) is read once. Results go to standard output, messages
to standard error.
exit codes: 0 done and nothing found, 1 a file that could not be read, findings, or nodelist
entries left out or changed (send: 0 queued, 1 nothing queued), 2 wrong command line
)usage";

struct Usage {
  std::string message;
};

constexpr std::uintmax_t max_input_size = 1 << 20;

struct Options {
  std::string command;
  std::vector<std::string> files;
  bool csv = false;
  bool lenient = false;
  int zone = default_zone;
  int country = unknown_country;
  std::optional<int> node;
};

int number_option(const std::string& option, const std::string& value, int lo, int hi) {
  if (const auto n = whole_number(value, lo, hi)) return *n;
  throw Usage{option + " takes a whole number from " + std::to_string(lo) + " to " +
              std::to_string(hi) + ", not '" + value + "'"};
}

Options parse(const std::vector<std::string>& args) {
  Options o;
  o.command = args[0];
  bool files_only = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (files_only || a.empty() || a[0] != '-' || a == "-") {
      o.files.push_back(a);
      continue;
    }
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw Usage{a + " needs a value"};
      return args[++i];
    };
    if (a == "--") {
      files_only = true;
    } else if (a == "--lenient") {
      o.lenient = true;
    } else if (a == "--csv" && o.command == "read") {
      o.csv = true;
    } else if (a == "--zone" && o.command == "check") {
      o.zone = number_option(a, value(), 1, 32767);
    } else if (a == "--country" && o.command != "read") {
      o.country = number_option(a, value(), 1, 999);
    } else if (a == "--node" && o.command == "nodelist") {
      o.node = number_option(a, value(), 1, 32767);
    } else {
      throw Usage{"unknown option " + a + " for " + o.command};
    }
  }
  if (o.files.empty()) throw Usage{o.command + " needs at least one file"};
  if (o.node && *o.node + o.files.size() - 1 > 32767) {
    throw Usage{"--node " + std::to_string(*o.node) + " leaves no node numbers up to 32767 for " +
                std::to_string(o.files.size()) + " files"};
  }
  return o;
}

// A file named on the command line, and its record when it could be read. `name` is how
// messages and listings show it (its control bytes escaped), `path` as it was given.
struct Loaded {
  std::string name;
  std::optional<ApplicationRecord> record;
  std::string path;
};

class Tool {
 public:
  Tool(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int run(const std::vector<std::string>& args) {
    if (args.empty()) throw Usage{"no command given"};
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
      out_ << usage_text;
      return exit_ok;
    }
    if (command == "--version") {
      out_ << "talvik-app " << TALVIK_VERSION << "\n";
      return exit_ok;
    }
    if (command == "send") return run_send(args, out_, err_);
    if (command == "inbox") return run_inbox(args, out_, err_);
    if (command != "read" && command != "check" && command != "nodelist") {
      throw Usage{"unknown command '" + command + "'"};
    }
    const Options options = parse(args);
    std::vector<Loaded> files;
    std::vector<std::pair<std::string, FileId>> seen;
    for (const std::string& name : options.files) {
      const std::optional<FileId> id = file_id(name);
      if (id) {
        auto same = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.second == *id; });
        if (same != seen.end()) {
          err_ << "talvik-app: " << shown_text(name) << ": the same file as "
               << shown_text(same->first) << ", read once\n";
          continue;
        }
        seen.emplace_back(name, *id);
      }
      files.push_back(load(name, options.lenient));
    }
    if (command == "read") return read(files, options.csv);
    if (command == "check") return check(files, {options.zone, options.country});
    return nodelist(files, options.node, options.country);
  }

 private:
  // `file` as the command line gave it.
  void message(const std::string& file, std::size_t line, const std::string& text) {
    err_ << "talvik-app: " << shown_text(file);
    if (line > 0) err_ << ":" << line;
    err_ << ": " << text << "\n";
    problems_ = true;
  }

  std::optional<std::string> bytes_of(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
      message(path, 0, "no such file");
      return std::nullopt;
    }
    if (std::filesystem::is_directory(status)) {
      message(path, 0, "is a directory");
      return std::nullopt;
    }
    // A FIFO or a device would be read for ever, or wait for a writer that never comes.
    if (!std::filesystem::is_regular_file(status)) {
      message(path, 0,
              std::filesystem::is_fifo(status) ? "is a FIFO, not an application file"
                                               : "is not a regular file");
      return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      message(path, 0, std::string("cannot be opened: ") + std::strerror(errno));
      return std::nullopt;
    }
    std::string bytes;
    char chunk[65536];
    while (in) {
      in.read(chunk, sizeof chunk);
      bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
      if (bytes.size() > max_input_size) {
        message(path, 0, "more than 1 MB, far too large for an application");
        return std::nullopt;
      }
    }
    if (in.bad()) {
      message(path, 0, "read error");
      return std::nullopt;
    }
    return bytes;
  }

  // A file's device and inode, so that one file named in two ways is read once.
  using FileId = std::pair<dev_t, ino_t>;
  static std::optional<FileId> file_id(const std::string& path) {
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
  }

  Loaded load(const std::string& path, bool lenient) {
    Loaded loaded{shown_text(path), std::nullopt, path};
    auto bytes = bytes_of(path);
    if (!bytes) return loaded;
    // The DOS end-of-file mark an old editor leaves after the last line.
    const bool end_mark = bytes->ends_with("\n\x1A");
    if (end_mark && lenient) bytes->pop_back();
    ReadResult result = read_application(*bytes, lenient);
    if (not_an_application(*bytes, result)) {
      const std::size_t nul = bytes->find('\0');
      message(path, 0,
              nul != std::string::npos
                  ? "not an application file: binary data (a NUL byte at offset " +
                        std::to_string(nul) + "), which the program never writes"
                  : "not an application file: " + std::to_string(result.errors.size()) +
                        " departures from the layout, the first on line " +
                        std::to_string(result.errors[0].line) + ": " + result.errors[0].message);
      return loaded;
    }
    for (const LayoutError& e : result.errors) {
      const bool at_mark = end_mark && e.line == application_line_count + 1;
      message(path, e.line,
              e.message + (at_mark ? " (a Ctrl+Z, the DOS end-of-file mark, which --lenient "
                                     "reads past)"
                                   : ""));
    }
    if (result.record && (result.bare_line_feeds > 0 || (end_mark && lenient))) {
      err_ << "talvik-app: " << loaded.name << ": read with --lenient:";
      if (result.bare_line_feeds > 0) {
        err_ << " " << result.bare_line_feeds
             << (result.bare_line_feeds == 1 ? " line end was" : " line ends were")
             << " LF without CR" << (end_mark ? ";" : "");
      }
      if (end_mark) err_ << " a Ctrl+Z after the last line was passed over";
      err_ << "\n";
    }
    loaded.record = std::move(result.record);
    return loaded;
  }

  // Whether the file is something else altogether (a program, a picture, another text), which
  // one line says better than a departure from the layout on every line.
  static bool not_an_application(std::string_view bytes, const ReadResult& result) {
    if (result.errors.empty()) return false;
    const bool binary = bytes.find('\0') != std::string_view::npos;
    const bool first_line_wrong = result.errors[0].line <= 1;
    return first_line_wrong && (binary || result.errors.size() > 3);
  }

  int done() const { return problems_ ? exit_problems : exit_ok; }

  int read(const std::vector<Loaded>& files, bool csv) {
    if (csv) {
      out_ << "file";
      for (const RecordField& f : record_fields) out_ << "," << f.name;
      out_ << "\r\n";
    }
    for (const Loaded& file : files) {
      if (!file.record) continue;
      if (csv) {
        // Bytes that are not UTF-8 as JSON writes them (U+FFFD), control bytes escaped.
        out_ << csv_field(shown_text(valid_utf8(file.path)));
        for (const RecordField& f : record_fields) {
          out_ << "," << csv_field(cp437::to_utf8((*file.record).*f.member));
        }
        out_ << "\r\n";
      } else {
        out_ << "{\"file\":" << json_string(file.path);
        for (const RecordField& f : record_fields) {
          out_ << "," << json_string(f.name) << ":"
               << json_string(cp437::to_utf8((*file.record).*f.member));
        }
        out_ << "}\n";
      }
    }
    return done();
  }

  int check(const std::vector<Loaded>& files, const CheckOptions& options) {
    std::vector<const ApplicationRecord*> records;
    std::vector<std::string> names;
    std::vector<std::size_t> index_of;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!files[i].record) continue;
      records.push_back(&*files[i].record);
      names.push_back(files[i].name);
      index_of.push_back(i);
    }
    std::vector<std::vector<Finding>> findings(files.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
      findings[index_of[k]] = check_application(*records[k], options);
    }
    for (const DuplicateFinding& d : find_duplicates(records, names)) {
      findings[index_of[d.index]].push_back(d.finding);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!files[i].record) continue;
      if (findings[i].empty()) out_ << files[i].name << ": no findings\n";
      for (const Finding& f : findings[i]) {
        out_ << files[i].name << ":" << f.line << ": " << f.field << ": " << f.message << "\n";
        problems_ = true;
      }
    }
    return done();
  }

  int nodelist(const std::vector<Loaded>& files, std::optional<int> first_node, int country) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Loaded& file = files[i];
      const int node = first_node ? *first_node + static_cast<int>(i) : default_node;
      if (!file.record) {
        for (const std::string& line : unread_nodelist_entry(file.name)) out_ << line << "\r\n";
        continue;
      }
      const NodelistEntry entry = nodelist_entry(*file.record, file.name, node, country);
      for (const std::string& line : entry.lines) out_ << line << "\r\n";
      for (const Finding& f : entry.changes) {
        message(file.path, f.line, std::string(f.field) + ": " + f.message);
      }
      for (const Finding& f : entry.problems) {
        message(file.path, f.line,
                std::string(f.field) + ": left out of the nodelist: " + f.message);
      }
    }
    return done();
  }

  std::ostream& out_;
  std::ostream& err_;
  bool problems_ = false;
};

}  // namespace

int run_app_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Tool tool(out, err);
  try {
    return tool.run(args);
  } catch (const Usage& u) {
    err << "talvik-app: " << u.message << "\n"
        << "Try 'talvik-app --help'.\n";
    return exit_usage;
  } catch (const std::bad_alloc&) {
    err << "talvik-app: out of memory\n";
    return exit_problems;
  }
}

}  // namespace talvik::app_tool
