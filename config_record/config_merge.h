// Joining this program's edits with another program's save of the same file:
// a three-way merge of the record, field by field, driven by the layout table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config_record.h"

namespace velmora {

struct ConfigMerge {
  ConfigRecord record;  // what is to be saved
  // Fields whose value now comes from the file, changed there since the load.
  std::vector<std::string> keptFromFile;
  // Fields the other program changed whose change this edit replaced.
  std::vector<std::string> overwritten;
};

// The settings that change together and so merge as one: the port with its
// address and IRQ, and multi-line operation with its path. Every other field
// of the layout is a unit of its own.
std::vector<std::vector<std::string_view>> ConfigMergeUnits();

// Takes each unit from `edited` when the edit changed it (compared with
// `loaded`, byte for byte), else from `current`, the file as it is now.
// When `current` equals `loaded` the result is `edited` exactly.
ConfigMerge MergeConfig(const ConfigRecord& loaded, const ConfigRecord& edited, const ConfigRecord& current);

// "kept from the file: IrqNumber; overwritten by this edit: PortAddress", or
// empty when nothing came from the file and nothing was overwritten.
std::string DescribeMerge(const ConfigMerge& merge);

}  // namespace velmora
