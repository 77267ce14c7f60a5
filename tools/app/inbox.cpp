#include "tools/app/inbox.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>

#include "charset/cp437.hpp"
#include "charset/shown_text.hpp"
#include "tools/app/cli.hpp"
#include "tools/app/dos_name.hpp"
#include "tools/app/files.hpp"
#include "tools/app/findings.hpp"
#include "tools/app/load.hpp"
#include "tools/app/nodelist.hpp"
#include "tools/app/text.hpp"

namespace talvik::app_tool {

namespace {

namespace fs = std::filesystem;

struct InboxUsage {
  std::string message;
};

struct InboxOptions {
  std::string folder;
  std::optional<std::string> accept;
  std::string accepted;  // empty: FOLDER/accepted
  int zone = default_zone;
  std::optional<int> node;
  bool lenient = false;
};

int number_value(const std::string& option, const std::string& value, int lo, int hi) {
  if (const auto n = whole_number(value, lo, hi)) return *n;
  throw InboxUsage{option + " takes a whole number from " + std::to_string(lo) + " to " +
                   std::to_string(hi) + ", not '" + value + "'"};
}

InboxOptions parse_inbox(const std::vector<std::string>& args) {
  InboxOptions o;
  std::vector<std::string> folders;
  bool files_only = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (files_only || a.empty() || a[0] != '-') {
      folders.push_back(a);
      continue;
    }
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw InboxUsage{a + " needs a value"};
      return args[++i];
    };
    if (a == "--") {
      files_only = true;
    } else if (a == "--accept") {
      o.accept = value();
    } else if (a == "--accepted") {
      o.accepted = value();
    } else if (a == "--zone") {
      o.zone = number_value(a, value(), 1, 32767);
    } else if (a == "--node") {
      o.node = number_value(a, value(), 1, 32767);
    } else if (a == "--lenient") {
      o.lenient = true;
    } else {
      throw InboxUsage{"unknown option " + a + " for inbox"};
    }
  }
  if (folders.size() != 1) throw InboxUsage{"inbox takes one folder, the mailer's inbound"};
  o.folder = folders[0];
  if ((o.node || !o.accepted.empty()) && !o.accept) {
    throw InboxUsage{"--node and --accepted go with --accept FILE"};
  }
  if (o.accepted.empty()) o.accepted = o.folder + "/accepted";
  return o;
}

bool is_application_name(const std::string& name) {
  return name.size() > 4 && name[0] != '.' && same_dos_name(name.substr(name.size() - 4), ".APP");
}

std::string utf8_trimmed(const std::string& cp437) { return cp437::to_utf8(trim(cp437)); }

class Inbox {
 public:
  Inbox(const InboxOptions& o, std::ostream& out, std::ostream& err) : o_(o), out_(out), err_(err) {}

  int list() {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(o_.folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      const std::string name = it->path().filename().string();
      if (is_application_name(name) && it->is_regular_file(type_ec)) names.push_back(name);
    }
    if (ec) return failed(o_.folder + ": " + ec.message());
    std::sort(names.begin(), names.end());
    if (names.empty()) {
      out_ << "no applications in " << shown_text(o_.folder) << "\n";
      return exit_ok;
    }
    std::vector<LoadedFile> files;
    for (const std::string& name : names) files.push_back(load_application(path_of(name), o_.lenient));

    std::vector<const ApplicationRecord*> records;
    std::vector<std::string> record_names;
    std::vector<std::size_t> index_of;
    std::vector<std::vector<Finding>> findings(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!files[i].record) continue;
      findings[i] = check_application(*files[i].record, CheckOptions{.zone = o_.zone});
      records.push_back(&*files[i].record);
      record_names.push_back(names[i]);
      index_of.push_back(i);
    }
    for (std::string& n : record_names) n = shown_text(n);
    for (const DuplicateFinding& d : find_duplicates(records, record_names)) {
      findings[index_of[d.index]].push_back(d.finding);
    }

    bool problems = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string name = shown_text(names[i]);
      if (!files[i].record) {
        out_ << name << ": not an application\n";
        for (const LayoutError& p : files[i].problems) out_ << "  " << problem_text(name, p) << "\n";
        problems = true;
        continue;
      }
      const ApplicationRecord& r = *files[i].record;
      out_ << name << ": " << quoted(trim(r.bbs_name)) << ", sysop "
           << utf8_trimmed(std::string(trim(r.first_name)) + " " + std::string(trim(r.last_name)))
           << ", " << utf8_trimmed(r.fidonet_address) << ": ";
      if (findings[i].empty()) {
        out_ << "no findings\n";
        continue;
      }
      out_ << findings[i].size() << (findings[i].size() == 1 ? " finding\n" : " findings\n");
      for (const Finding& f : findings[i]) {
        out_ << "  " << name << ":" << f.line << ": " << f.field << ": " << f.message << "\n";
      }
      problems = true;
    }
    return problems ? exit_problems : exit_ok;
  }

  int accept() {
    const std::string& wanted = *o_.accept;
    std::string name = wanted;
    if (wanted.find('/') != std::string::npos) {
      std::error_code ec;
      const fs::path p(wanted);
      if (!fs::equivalent(p.parent_path().empty() ? "." : p.parent_path(), o_.folder, ec)) {
        return failed(wanted + ": not in " + o_.folder + "; nothing moved");
      }
      name = p.filename().string();
    }
    if (name.empty() || name == "." || name == "..") {
      return failed(wanted + ": not a file name; nothing moved");
    }
    const LoadedFile file = load_application(path_of(name), o_.lenient);
    const std::string shown = shown_text(name);
    if (!file.record) {
      for (const LayoutError& p : file.problems) err_ << "talvik-app: " << problem_text(shown, p) << "\n";
      return failed(name + ": not an application; nothing moved");
    }
    std::string moved_to;
    try {
      // Made by root in the mailer's inbound, it belongs to the inbound's owner like the rest.
      make_directory(o_.accepted, owner_for_files_in(fs::path(o_.accepted).parent_path().string()));
      moved_to = move_without_replacing(path_of(name), file.bytes, file_stem(name), name);
    } catch (const FileError& e) {
      return failed(std::string(e.what()) + "; nothing moved");
    }
    err_ << "talvik-app: " << shown << " accepted: moved to " << shown_text(moved_to) << "\n";

    const NodelistEntry entry =
        nodelist_entry(*file.record, shown_text(moved_to), o_.node.value_or(default_node),
                       unknown_country);
    for (const std::string& line : entry.lines) out_ << line << "\r\n";
    for (const Finding& f : entry.changes) {
      err_ << "talvik-app: " << shown << ":" << f.line << ": " << f.field << ": " << f.message << "\n";
    }
    for (const Finding& f : entry.problems) {
      err_ << "talvik-app: " << shown << ":" << f.line << ": " << f.field
           << ": left out of the nodelist: " << f.message << "\n";
    }
    return entry.changes.empty() && entry.problems.empty() ? exit_ok : exit_problems;
  }

 private:
  std::string path_of(const std::string& name) const { return o_.folder + "/" + name; }

  int failed(const std::string& message) {
    err_ << "talvik-app: " << shown_text(message) << "\n";
    return exit_problems;
  }

  // Gives the file its name in the accepted folder, the first of NAME, STEM1.APP, STEM2.APP, ...
  // that no file there has, then takes the inbox's name away: at every moment the file has at
  // least one of the two names. Across file systems the bytes read are written there first.
  std::string move_without_replacing(const std::string& from, const std::string& bytes,
                                     std::string_view stem, const std::string& name) {
    std::string source = from;
    std::string temporary;
    for (int n = 0;; ++n) {
      if (n > 9999) throw FileError(o_.accepted + ": no free name for " + name);
      const std::string to = o_.accepted + "/" + (n == 0 ? name : dos_application_name(stem, n));
      if (::link(source.c_str(), to.c_str()) == 0) {
        sync_directory(o_.accepted);
        if (!temporary.empty()) remove_file(temporary);
        remove_file(from);
        sync_directory(o_.folder);
        return to;
      }
      const int e = errno;
      if (e == EEXIST) continue;
      if (e == EXDEV && temporary.empty()) {
        temporary = write_temporary(o_.accepted, bytes);
        source = temporary;
        --n;
        continue;
      }
      if (!temporary.empty()) remove_file(temporary);
      throw file_error(to, e);
    }
  }

  const InboxOptions& o_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

int run_inbox(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  InboxOptions o;
  try {
    o = parse_inbox(args);
  } catch (const InboxUsage& u) {
    err << "talvik-app: " << u.message << "\n"
        << "Try 'talvik-app --help'.\n";
    return exit_usage;
  }
  std::error_code ec;
  if (!fs::is_directory(o.folder, ec)) {
    err << "talvik-app: " << shown_text(o.folder) << ": no such folder\n";
    return exit_problems;
  }
  Inbox inbox(o, out, err);
  return o.accept ? inbox.accept() : inbox.list();
}

}  // namespace talvik::app_tool
