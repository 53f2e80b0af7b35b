/*
 * Merges two diverged copies of a record against their common starting point, working on encoded
 * bytes. MergeConfig encodes the three records, walks the units that MergeUnits builds from the
 * layout, and picks one side for a unit as a whole but reports field by field. The result starts
 * as the edited bytes, so only a unit without an edit is copied from the file. DescribeMerge turns
 * the two name lists into one line of text.
 */
#include "config_merge.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace velmora {

namespace {

// The fields of a unit, in record order.
using Unit = std::vector<const ConfigField*>;

// clang-format off
constexpr const ConfigField* kJointUnits[][3] = {
    {&FieldOf(&ConfigRecord::ComPortIndex), &FieldOf(&ConfigRecord::PortAddress), &FieldOf(&ConfigRecord::IrqNumber)},
    {&FieldOf(&ConfigRecord::MultiLine), &FieldOf(&ConfigRecord::MultiLinePath), nullptr},
};
// clang-format on

bool SameField(const ConfigBytes& a, const ConfigBytes& b, const ConfigField& field) {
  // Compares stored bytes, not meanings: a flag going from 2 to 1, or a changed byte behind a
  // text's end, counts as a change.
  return std::memcmp(a.data() + field.offset, b.data() + field.offset, field.size) == 0;
}

// A joint unit is emitted once, when the layout reaches its first member, and its other members
// are then skipped. Fields are matched by address, which works because FieldOf and ConfigLayout
// both refer to rows of the same table.
std::vector<Unit> MergeUnits() {
  std::vector<Unit> units;
  auto jointUnitOf = [](const ConfigField& field) -> const ConfigField* const* {
    for (const auto& unit : kJointUnits)
      if (std::find(std::begin(unit), std::end(unit), &field) != std::end(unit)) return unit;
    return nullptr;
  };
  for (const ConfigField& field : ConfigLayout()) {
    const ConfigField* const* joint = jointUnitOf(field);
    if (joint == nullptr) {
      units.push_back({&field});
    } else if (joint[0] == &field) {
      Unit unit;
      for (int i = 0; i < 3; ++i)
        if (joint[i] != nullptr) unit.push_back(joint[i]);
      units.push_back(std::move(unit));
    }
  }
  return units;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::vector<std::vector<std::string_view>> ConfigMergeUnits() {
  std::vector<std::vector<std::string_view>> names;
  for (const Unit& unit : MergeUnits()) {
    std::vector<std::string_view>& unitNames = names.emplace_back();
    for (const ConfigField* field : unit) unitNames.push_back(field->name);
  }
  return names;
}

ConfigMerge MergeConfig(const ConfigRecord& loaded, const ConfigRecord& edited, const ConfigRecord& current) {
  const ConfigBytes base = EncodeConfig(loaded);
  const ConfigBytes mine = EncodeConfig(edited);
  const ConfigBytes theirs = EncodeConfig(current);
  ConfigBytes result = mine;
  ConfigMerge merge;
  for (const Unit& unit : MergeUnits()) {
    bool editedHere = false;
    // The whole unit is examined before any field is copied. If the edit changes only the IRQ from
    // 4 to 7 while the file sets the port index to 3, the loaded index 0 stays with IRQ 7.
    for (const ConfigField* field : unit) editedHere = editedHere || !SameField(base, mine, *field);
    for (const ConfigField* pointer : unit) {
      const ConfigField& field = *pointer;
      if (!editedHere)
        std::memcpy(result.data() + field.offset, theirs.data() + field.offset, field.size);
      // A field past this check counts as kept when the result equals the file's bytes, whether
      // they were copied or the edit made the same change.
      if (SameField(base, theirs, field)) continue;  // the other program left it alone
      (SameField(result, theirs, field) ? merge.keptFromFile : merge.overwritten).emplace_back(field.name);
    }
  }
  merge.record = DecodeConfig(result);
  return merge;
}

std::string DescribeMerge(const ConfigMerge& merge) {
  std::string text;
  if (!merge.keptFromFile.empty()) text = "kept from the file: " + Joined(merge.keptFromFile);
  if (!merge.overwritten.empty())
    text += (text.empty() ? "" : "; ") + std::string("overwritten by this edit: ") + Joined(merge.overwritten);
  return text;
}

}  // namespace velmora
