/*
 * Compares the configuration files of several nodes and returns the conflicts between them as
 * lines of text. CheckNodes first reduces files named more than once to one entry, then runs its
 * comparisons on what is left. Nearly all of them work alike: GroupBy collects files by a value,
 * and either a group with several files is the fault (a line or port in use twice) or the
 * existence of several groups is (a mode or path that should agree). CheckDrives comes last and
 * only with a drive map, as it is the part that looks at the Unix file system.
 */
#include "node_check.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "ascii_case.h"
#include "setting_rules.h"
#include "settings_text.h"

namespace velmora {
namespace {

// Files that share a key, in the order the files were given.
struct Group {
  // The value as the first file of the group has it. With SamePath, later files may spell it
  // differently, and reports show this first spelling.
  std::string key;
  std::vector<std::string> files;
};

// Groups the files for which key gives a value; same() tells two keys apart.
std::vector<Group> GroupBy(std::span<const NodeFile> nodes,
                           const std::function<std::optional<std::string>(const NodeFile&)>& key,
                           const std::function<bool(const std::string&, const std::string&)>& same) {
  // Groups stay in the order their keys first appear, which makes the order of the report depend
  // on the command line alone. A key of nullopt leaves the file out, whereas an empty string is a
  // key like others: that is how an empty MultiLinePath can differ from G:\VELMORA\.
  std::vector<Group> groups;
  for (const NodeFile& node : nodes) {
    const std::optional<std::string> value = key(node);
    if (!value) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return same(g.key, *value); });
    if (group == groups.end())
      groups.push_back({*value, {node.name}});
    else
      group->files.push_back(node.name);
  }
  return groups;
}

bool Equal(const std::string& a, const std::string& b) { return a == b; }
// DOS paths name the same directory in any letter case.
bool SamePath(const std::string& a, const std::string& b) { return SameIgnoringAsciiCase(a, b); }

std::string Names(const std::vector<std::string>& files) {
  std::string out;
  for (const std::string& file : files) out += (out.empty() ? "" : ", ") + file;
  return out;
}

// Meant for two files or more; callers sort out groups of one beforehand.
std::string Each(const std::vector<std::string>& files) { return files.size() == 2 ? "both" : "each"; }

// An empty path would leave a gap in the report.
std::string PathShown(const std::string& path) { return path.empty() ? "NONE" : path; }

// The groups that hold more than one file, each as "files: what in each".
void SharedByMany(const std::vector<Group>& groups, const std::string& what, const std::string& after,
                  std::vector<std::string>& report) {
  for (const Group& group : groups)
    if (group.files.size() > 1)
      report.push_back(Names(group.files) + ": " + what + group.key + after + " in " + Each(group.files));
}

// "KEY in FILES; KEY in FILES"
std::string Listed(const std::vector<Group>& groups, const std::function<std::string(const std::string&)>& shown) {
  std::string out;
  for (const Group& group : groups) out += (out.empty() ? "" : "; ") + shown(group.key) + " in " + Names(group.files);
  return out;
}

void CheckDrives(std::span<const NodeFile> nodes, const DriveMap& drives, std::vector<std::string>& report) {
  // One Unix directory and the files whose MultiLinePath leads to it. Device and inode identify
  // it, so two spellings or links that reach the same directory count as one.
  struct Shared {
    std::string unixPath;
    dev_t device;
    ino_t inode;
    std::vector<std::string> files;
  };
  std::vector<Shared> sharedDirectories;
  for (const NodeFile& node : nodes) {
    const std::string line = ShownValue(node.record, kLineNumberRule);
    const bool multiLine = IsSet(node.record.MultiLine);
    for (const SettingRule* rule : {&kDropFilePathRule, &kMultiLinePathRule}) {
      const std::string path = ShownValue(node.record, *rule);
      // A MultiLinePath has no bearing while MultiLine is off, and an empty one names no place to
      // look up.
      if (rule == &kMultiLinePathRule && (path.empty() || !multiLine)) continue;
      const DosPathPlace place = PlaceDosPath(drives, path, line);
      if (!place.onDrive) continue;
      const std::string setting = node.name + ": " + std::string(rule->name) + "=" + path + ": ";
      if (!place.problem.empty()) {
        report.push_back(setting + place.problem);
        continue;
      }
      if (!place.exists) {
        const char letter = AsciiUpper(path[0]);
        // The map entry can be read without a test here: a path on an unmapped drive has a problem
        // and was dealt with above.
        report.push_back(setting + place.unixPath + " " + place.missing + " (" + letter + ": is " +
                         *drives.directories[static_cast<std::size_t>(letter - 'A')] + ")");
        continue;
      }
      // Drop file paths may well differ from node to node, so they are checked for existence
      // alone. Only multi-line paths are gathered for the comparison after the loop.
      if (rule != &kMultiLinePathRule) continue;
      auto shared = std::find_if(sharedDirectories.begin(), sharedDirectories.end(),
                                 [&](const Shared& s) { return s.device == place.device && s.inode == place.inode; });
      if (shared == sharedDirectories.end())
        sharedDirectories.push_back({place.unixPath, place.device, place.inode, {node.name}});
      else
        shared->files.push_back(node.name);
    }
  }
  // Directories that are missing or could not be placed were not gathered, so they do not count as
  // a difference here; each has its own line already.
  if (sharedDirectories.size() < 2) return;
  std::string groups;
  for (const Shared& shared : sharedDirectories)
    groups += (groups.empty() ? "" : "; ") + shared.unixPath + " for " + Names(shared.files);
  report.push_back("MultiLinePath is not one directory for every multi-line file, so the nodes never see each other: " +
                   groups);
}

}  // namespace

std::vector<std::string> CheckNodes(std::span<const NodeFile> named, const DriveMap& drives) {
  std::vector<std::string> report;
  // A name that leads to a file named before is no node of its own: the
  // rest would find it agreeing with itself, on one line and one port.
  const std::vector<Group> sameFiles = GroupBy(
      named, [](const NodeFile& n) -> std::optional<std::string> {
        if (n.identity.empty()) return std::nullopt;
        return n.identity;
      }, Equal);
  // Keeps the first file of each identity. Files with an empty identity are all kept, since
  // nothing tells whether they are the same.
  std::vector<NodeFile> distinct;
  for (const NodeFile& node : named)
    if (node.identity.empty() || std::none_of(distinct.begin(), distinct.end(),
                                              [&](const NodeFile& d) { return d.identity == node.identity; }))
      distinct.push_back(node);
  for (const Group& group : sameFiles)
    if (group.files.size() > 1)
      report.push_back(Names(group.files) + ": the same file under " + Each(group.files) + " name" +
                       (group.files.size() == 2 ? "s" : ""));
  // A view into distinct, which must not grow or shrink from here on.
  const std::span<const NodeFile> nodes = distinct;
  SharedByMany(GroupBy(
                   nodes, [](const NodeFile& n) { return ShownValue(n.record, kLineNumberRule); }, Equal),
               "LineNumber=", "", report);

  const std::vector<Group> modes = GroupBy(
      nodes, [](const NodeFile& n) { return std::string(IsSet(n.record.MultiLine) ? "true" : "false"); }, Equal);
  // There are at most two groups, so a second one means that the files disagree.
  if (modes.size() > 1) report.push_back("MultiLine=" + Listed(modes, [](const std::string& key) { return key; }));

  const std::vector<Group> paths = GroupBy(
      nodes,
      [](const NodeFile& n) -> std::optional<std::string> {
        if (!IsSet(n.record.MultiLine)) return std::nullopt;
        return ShownValue(n.record, kMultiLinePathRule);
      },
      SamePath);
  // Here several groups are the fault, not several files in one. Files with MultiLine off gave no
  // key and take no part.
  if (paths.size() > 1)
    report.push_back("MultiLinePath differs between the multi-line files: " + Listed(paths, PathShown));

  // Only the ASYNC ENGINE drives the port itself; how a FOSSIL driver
  // shares one is its own affair.
  const auto async = [](const NodeFile& n) { return !IsSet(n.record.UseFossil) && n.record.ComPortIndex <= 7; };
  SharedByMany(GroupBy(
                   nodes,
                   [&](const NodeFile& n) -> std::optional<std::string> {
                     if (!async(n)) return std::nullopt;
                     return std::string(PortName(n.record.ComPortIndex));
                   },
                   Equal),
               "ComPortIndex=", " with the ASYNC ENGINE", report);
  // The engine drives the port at its address: COM5 to COM8 keep the one
  // they were given, and any port may be given another.
  for (const Group& group : GroupBy(
           nodes,
           [&](const NodeFile& n) -> std::optional<std::string> {
             if (!async(n)) return std::nullopt;
             return ShownValue(n.record, kPortAddressRule);
           },
           Equal)) {
    std::vector<std::string> ports;
    for (const std::string& file : group.files) {
      // The group holds just names, so the record is found again by name. The search cannot miss,
      // as the names came from these same nodes.
      const auto node = std::find_if(nodes.begin(), nodes.end(), [&](const NodeFile& n) { return n.name == file; });
      const std::string port(PortName(node->record.ComPortIndex));
      // Lists each port once: files on COM1, COM1 and COM5 at one address give "(COM1, COM5)", and
      // the first two are also reported under ComPortIndex.
      if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    // One port name throughout is reported above.
    if (ports.size() > 1)
      report.push_back(Names(group.files) + ": PortAddress=" + group.key + " with the ASYNC ENGINE in " +
                       Each(group.files) + " (" + Names(ports) + ")");
  }

  if (!drives.Empty()) CheckDrives(nodes, drives, report);
  return report;
}

}  // namespace velmora
