// The faults that lie between the files of a multi-line BBS, one file per
// node, which no file shows alone; and, given the emulator's drive letters,
// the DOS paths in them that lead nowhere on the Unix side.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "config_record.h"
#include "dos_drives.h"

namespace velmora {

struct NodeFile {
  std::string name;  // as the command line gave it
  ConfigRecord record;
  std::string identity = "";  // the same for two names of one file (a link, a name given twice)
};

// One line per fault, each naming the files it concerns; a file named more
// than once is said so and compared once:
//   NODE1.CFG, NODE3.CFG: the same file under both names
//   NODE1.CFG, NODE3.CFG: LineNumber=1 in each
//   MultiLine=true in NODE1.CFG, NODE2.CFG but false in NODE3.CFG
//   MultiLinePath differs between the multi-line files: G:\A\ in NODE1.CFG; G:\B\ in NODE2.CFG
//   NODE1.CFG, NODE2.CFG: ComPortIndex=COM2 with the ASYNC ENGINE in each
//   NODE1.CFG, NODE5.CFG: PortAddress=$03F8 with the ASYNC ENGINE in both (COM1, COM5)
// With a drive map (not empty), also every DropFilePath and MultiLinePath on
// a drive whose directory is not there, and multi-line files whose
// MultiLinePath are different Unix directories:
//   NODE2.CFG: DropFilePath=D:\: /sbbs/node2/ does not exist (D: is /sbbs/node%N)
//   MultiLinePath is a different directory for each group: /sbbs/node1/SHARED for NODE1.CFG; ...
std::vector<std::string> CheckNodes(std::span<const NodeFile> nodes, const DriveMap& drives);

}  // namespace velmora
