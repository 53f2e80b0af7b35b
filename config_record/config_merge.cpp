#include "config_merge.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmora {

namespace {

// clang-format off
constexpr std::string_view kJointUnits[][3] = {
    {"ComPortIndex", "PortAddress", "IrqNumber"},
    {"MultiLine", "MultiLinePath", ""},
};
// clang-format on

bool SameField(const ConfigBytes& a, const ConfigBytes& b, const ConfigField& field) {
  return std::memcmp(a.data() + field.offset, b.data() + field.offset, field.size) == 0;
}

const ConfigField& FieldNamed(std::string_view name) {
  for (const ConfigField& field : ConfigLayout())
    if (field.name == name) return field;
  throw std::logic_error("no configuration field named " + std::string(name));
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::vector<std::vector<std::string_view>> ConfigMergeUnits() {
  std::vector<std::vector<std::string_view>> units;
  auto jointUnitOf = [](std::string_view name) -> const std::string_view* {
    for (const auto& unit : kJointUnits)
      if (std::find(std::begin(unit), std::end(unit), name) != std::end(unit)) return unit;
    return nullptr;
  };
  for (const ConfigField& field : ConfigLayout()) {
    const std::string_view* joint = jointUnitOf(field.name);
    if (joint == nullptr) {
      units.push_back({field.name});
    } else if (joint[0] == field.name) {
      std::vector<std::string_view> unit;
      for (int i = 0; i < 3; ++i)
        if (!joint[i].empty()) unit.push_back(joint[i]);
      units.push_back(std::move(unit));
    }
  }
  return units;
}

ConfigMerge MergeConfig(const ConfigRecord& loaded, const ConfigRecord& edited, const ConfigRecord& current) {
  const ConfigBytes base = EncodeConfig(loaded);
  const ConfigBytes mine = EncodeConfig(edited);
  const ConfigBytes theirs = EncodeConfig(current);
  ConfigBytes result = mine;
  ConfigMerge merge;
  for (const auto& unit : ConfigMergeUnits()) {
    bool editedHere = false;
    for (const std::string_view name : unit) editedHere = editedHere || !SameField(base, mine, FieldNamed(name));
    for (const std::string_view name : unit) {
      const ConfigField& field = FieldNamed(name);
      if (!editedHere)
        std::memcpy(result.data() + field.offset, theirs.data() + field.offset, field.size);
      if (SameField(base, theirs, field)) continue;  // the other program left it alone
      (SameField(result, theirs, field) ? merge.keptFromFile : merge.overwritten).emplace_back(name);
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
