#include "tools/app/outbound.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/app/dos_name.hpp"

namespace talvik::app_tool {

namespace {

constexpr std::uintmax_t max_flow_file = 16u << 20;

std::string hex(int value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, static_cast<unsigned>(value));
  return buf;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Who holds a busy flag, from the process number a mailer writes into it.
std::string holder_of(const std::string& flag) {
  const FileBytes content = read_whole_file(flag, 64);
  if (!content.bytes) return {};
  std::string digits;
  for (char c : *content.bytes) {
    if (c < '0' || c > '9') break;
    digits += c;
  }
  if (digits.empty() || digits.size() > 9) return {};
  const pid_t pid = static_cast<pid_t>(std::stol(digits));
  if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
    return "process " + digits + ", which no longer runs here (left by a mailer that "
           "ended without cleaning up? remove it if no mailer uses this outbound)";
  }
  return "process " + digits;
}

// The node's busy flag, created so that only one program at a time can hold it.
class BusyFlag {
 public:
  BusyFlag(std::string path, const BusyWait& wait) : path_(std::move(path)) {
    for (;;) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        const ssize_t ignored = ::write(fd, pid.data(), pid.size());
        (void)ignored;
        ::close(fd);
        return;
      }
      if (errno != EEXIST) throw file_error(path_, errno);
      if (!wait(path_)) throw NodeBusy(path_, holder_of(path_));
    }
  }
  ~BusyFlag() { ::unlink(path_.c_str()); }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

 private:
  std::string path_;
};

// The line end the flow file already uses; LF for a new one.
std::string_view line_end_of(std::string_view content) {
  const auto lf = content.find('\n');
  return lf != std::string_view::npos && lf > 0 && content[lf - 1] == '\r' ? "\r\n" : "\n";
}

}  // namespace

FlowFileLocation flow_file_location(const std::string& outbound, int home_zone,
                                    const FidoAddress& to) {
  std::string folder = outbound;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (to.zone != home_zone) {
    if (to.zone > 0xFFF) {
      throw FileError("zone " + std::to_string(to.zone) +
                      " has no outbound folder (zones of other outbounds go up to 4095)");
    }
    folder += "." + hex(to.zone, 3);
  }
  const std::string node = hex(to.net, 4) + hex(to.node, 4);
  if (to.point == 0) return {folder, node};
  return {folder + "/" + node + ".pnt", hex(to.point, 8)};
}

std::vector<std::string> files_to_send(std::string_view flow_file) {
  std::vector<std::string> files;
  while (!flow_file.empty()) {
    const auto lf = flow_file.find('\n');
    std::string_view line = flow_file.substr(0, lf);
    flow_file.remove_prefix(lf == std::string_view::npos ? flow_file.size() : lf + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.front() == '~' || line.front() == '!') continue;
    if (line.front() == '^' || line.front() == '#' || line.front() == '-' || line.front() == '@') {
      line.remove_prefix(1);
    }
    if (!line.empty()) files.emplace_back(line);
  }
  return files;
}

Queued queue_application(const FlowFileLocation& where, const std::string& queue_folder,
                         std::string_view bytes, std::string_view stem, const BusyWait& wait) {
  // The folders of another zone and of a point are made on first use; the outbound itself
  // has to be there, or a mistyped path would start an outbound nobody reads.
  const auto slash = queue_folder.rfind('/');
  const std::optional<Owner> owner =
      owner_for_files_in(slash == std::string::npos ? std::string(".") : queue_folder.substr(0, slash));
  const auto point_slash = where.folder.rfind('/');
  if (where.folder.ends_with(".pnt") && point_slash != std::string::npos) {
    const std::string zone_folder = where.folder.substr(0, point_slash);
    if (::access(zone_folder.c_str(), F_OK) != 0) make_directory(zone_folder, owner);
  }
  make_directory(where.folder, owner);
  make_directory(queue_folder, owner);

  const std::string temporary = write_temporary(queue_folder, bytes, std::nullopt, owner);
  std::string queued;
  try {
    const BusyFlag busy(where.busy_flag(), wait);
    const std::string flow_path = where.flow_file();
    std::string flow;
    const FileBytes existing = read_whole_file(flow_path, max_flow_file);
    if (existing.bytes) {
      flow = *existing.bytes;
    } else if (existing.problem != "no such file") {
      throw FileError(flow_path + ": " + existing.problem);
    }
    const std::vector<std::string> listed = files_to_send(flow);
    for (int n = 0; queued.empty(); ++n) {
      if (n > 9999) throw FileError(queue_folder + ": no free name for " + std::string(stem));
      const std::string name = dos_application_name(stem, n);
      bool taken = false;
      for (const std::string& file : listed) taken = taken || same_dos_name(base_name(file), name);
      if (taken) continue;
      if (link_if_free(temporary, queue_folder + "/" + name)) queued = queue_folder + "/" + name;
    }
    sync_directory(queue_folder);
    const std::string_view end = line_end_of(flow);
    if (!flow.empty() && flow.back() != '\n') flow += end;
    flow += "^" + queued;
    flow += end;
    replace_file(flow_path, flow, owner);
  } catch (...) {
    if (!queued.empty()) ::unlink(queued.c_str());
    ::unlink(temporary.c_str());
    throw;
  }
  remove_file(temporary);
  return {queued, where.flow_file()};
}

}  // namespace talvik::app_tool
