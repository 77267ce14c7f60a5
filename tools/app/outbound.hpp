// The outbound folder as binkp mailers read it: for each node a flow file that lists the
// files to send it, beside a busy flag that whoever changes the node's files holds meanwhile.
//
//   OUTBOUND/00010000.flo             99:1/0, when 99 is the outbound's own zone
//   OUTBOUND/00c8000e.pnt/00000003.flo  99:200/14.3
//   OUTBOUND.002/139c0034.flo          2:5020/52, a zone other than the outbound's own
//
// Net and node (and the point) are four hexadecimal digits each, the zone three. A line of a
// flow file names one file by its full path; "^" before it has the mailer remove the file once
// it is sent, and the mailer marks a line it has sent with "~".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/app/files.hpp"
#include "tools/app/findings.hpp"

namespace talvik::app_tool {

// Where the files of one node are: the folder and the name before ".flo" and ".bsy".
struct FlowFileLocation {
  std::string folder;
  std::string stem;
  std::string flow_file() const { return folder + "/" + stem + ".flo"; }
  std::string busy_flag() const { return folder + "/" + stem + ".bsy"; }
};

// The location for `to` in the outbound folder `outbound` of an operator in `home_zone`.
// Throws FileError for a zone that has no outbound folder name (above 4095).
FlowFileLocation flow_file_location(const std::string& outbound, int home_zone,
                                    const FidoAddress& to);

// The files a flow file still has to send: the paths of its lines, without the sign before
// them, leaving out lines already sent ("~") or to be skipped ("!").
std::vector<std::string> files_to_send(std::string_view flow_file);

// Called while another program holds the busy flag at `flag`; returns whether to try again.
using BusyWait = std::function<bool(const std::string& flag)>;

// The busy flag is held by someone else and the wait gave up.
class NodeBusy : public FileError {
 public:
  NodeBusy(const std::string& flag, std::string holder)
      : FileError(flag + ": held by " + (holder.empty() ? std::string("another program") : holder)),
        flag_(flag) {}
  const std::string& flag() const { return flag_; }

 private:
  std::string flag_;
};

struct Queued {
  std::string file;       // the full path of the copy queued
  std::string flow_file;  // the flow file that lists it
};

// Queues a copy of `bytes` for the node at `where`: the copy goes into `queue_folder` under
// dos_application_name(stem, n) for the first n that names neither a file there nor a file the
// flow file still has to send, and a line "^" + its path is added at the end of the flow file,
// whose other lines stay as they are. The flow file is changed only while this process holds
// the node's busy flag, and replaced whole. Folders that are not there yet are made (not the
// outbound itself). Run as root, what is made belongs to the owner of the folder that holds
// `queue_folder` (the outbound). On any failure nothing is queued and no copy stays behind.
Queued queue_application(const FlowFileLocation& where, const std::string& queue_folder,
                         std::string_view bytes, std::string_view stem, const BusyWait& wait);

}  // namespace talvik::app_tool
