#include "tools/app/send.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <thread>

#include "charset/shown_text.hpp"
#include "tools/app/cli.hpp"
#include "tools/app/dos_name.hpp"
#include "tools/app/findings.hpp"
#include "tools/app/load.hpp"
#include "tools/app/text.hpp"

namespace talvik::app_tool {

namespace {

// The folder of the outbound that holds the copies the flow files name.
constexpr const char* queue_folder_name = "talvik";
constexpr const char* default_binkd_config = "/etc/binkd/binkd.cfg";
constexpr int default_wait_seconds = 30;

struct SendUsage {
  std::string message;
};

struct SendOptions {
  std::string file;
  FidoAddress to;
  std::string to_text;
  std::optional<FidoAddress> from;
  std::string outbound;
  std::string binkd_config = default_binkd_config;
  int wait_seconds = default_wait_seconds;
  bool strict = false;
  bool lenient = false;
};

FidoAddress address_option(const std::string& option, const std::string& value) {
  const AddressResult parsed = parse_fidonet_address(value);
  if (!parsed.address) throw SendUsage{option + ": " + parsed.problem};
  return *parsed.address;
}

std::string address_text(const FidoAddress& a) {
  std::string text = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
                     std::to_string(a.node);
  if (a.point != 0) text += "." + std::to_string(a.point);
  return text;
}

SendOptions parse_send(const std::vector<std::string>& args) {
  SendOptions o;
  bool files_only = false;
  std::vector<std::string> files;
  bool have_to = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (files_only || a.empty() || a[0] != '-' || a == "-") {
      files.push_back(a);
      continue;
    }
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw SendUsage{a + " needs a value"};
      return args[++i];
    };
    if (a == "--") {
      files_only = true;
    } else if (a == "--to") {
      o.to = address_option(a, value());
      have_to = true;
    } else if (a == "--from") {
      o.from = address_option(a, value());
    } else if (a == "--outbound") {
      o.outbound = value();
    } else if (a == "--config") {
      o.binkd_config = value();
    } else if (a == "--wait") {
      const std::string& v = value();
      const auto n = whole_number(v, 0, 3600);
      if (!n) throw SendUsage{"--wait takes a number of seconds from 0 to 3600, not '" + v + "'"};
      o.wait_seconds = *n;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--lenient") {
      o.lenient = true;
    } else {
      throw SendUsage{"unknown option " + a + " for send"};
    }
  }
  if (files.size() != 1) throw SendUsage{"send takes one application file"};
  if (!have_to) throw SendUsage{"send needs --to ZONE:NET/NODE, the coordinator's address"};
  if (o.outbound.empty()) throw SendUsage{"send needs --outbound DIR, the mailer's outbound folder"};
  if (o.from && o.from->zone == o.to.zone && o.from->net == o.to.net &&
      o.from->node == o.to.node && o.from->point == o.to.point) {
    throw SendUsage{"--to and --from are the same address"};
  }
  o.file = files[0];
  o.to_text = address_text(o.to);
  return o;
}

BusyWait sleeping_wait(int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  return [until](const std::string&) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
  };
}

}  // namespace

int run_send(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const BusyWait& wait) {
  SendOptions o;
  try {
    o = parse_send(args);
  } catch (const SendUsage& u) {
    err << "talvik-app: " << u.message << "\n"
        << "Try 'talvik-app --help'.\n";
    return exit_usage;
  }
  auto refuse = [&](const std::string& why) {
    err << "talvik-app: " << shown_text(o.file) << ": nothing queued: " << why << "\n";
    return exit_problems;
  };

  const LoadedFile loaded = load_application(o.file, o.lenient);
  if (!loaded.record) {
    for (const LayoutError& p : loaded.problems) err << "talvik-app: " << problem_text(shown_text(o.file), p) << "\n";
    return refuse("it is not an application file");
  }
  if (loaded.bare_line_feeds > 0) {
    err << "talvik-app: " << shown_text(o.file) << ": read with --lenient; it is sent as it is, with "
        << loaded.bare_line_feeds << " line end(s) LF without CR\n";
  }
  const std::vector<Finding> findings = check_application(*loaded.record, CheckOptions{.zone = o.to.zone});
  for (const Finding& f : findings) {
    err << "talvik-app: " << shown_text(o.file) << ":" << f.line << ": " << f.field << ": " << f.message
        << (o.strict ? "\n" : " (a warning)\n");
  }
  if (o.strict && !findings.empty()) return refuse("--strict, and the checks found something");

  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string outbound = fs::absolute(o.outbound, ec).lexically_normal().string();
  if (ec || !fs::is_directory(outbound, ec)) {
    return refuse("the outbound folder " + shown_text(o.outbound) + " is not there");
  }
  std::string trimmed = outbound;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();

  Queued queued;
  try {
    const FlowFileLocation where =
        flow_file_location(trimmed, o.from ? o.from->zone : o.to.zone, o.to);
    queued = queue_application(where, trimmed + "/" + queue_folder_name, loaded.bytes,
                               dos_stem(loaded.record->last_name),
                               wait ? wait : sleeping_wait(o.wait_seconds));
  } catch (const NodeBusy& busy) {
    return refuse("the mailer is in a session with " + o.to_text + " (" + shown_text(busy.what()) +
                  "); try again once it is over");
  } catch (const FileError& e) {
    return refuse(shown_text(e.what()));
  }
  out << "queued " << shown_text(queued.file) << " for " << o.to_text << ", a copy of "
      << shown_text(o.file)
      << " (which is left as it is)\n"
      << "  listed in " << shown_text(queued.flow_file) << ", to be removed once sent\n"
      << "It goes at the mailer's next session with " << o.to_text << "; to send it now:\n"
      << "  binkd -p -P " << o.to_text << " " << shown_text(o.binkd_config) << "\n";
  return exit_ok;
}

}  // namespace talvik::app_tool
