// Saves the record held in one file into a configuration file, the way the
// configuration utility saves: for the kill-at-every-system-call proof.
//   save_record CONFIG-FILE RECORD-FILE [--named-temporary]
//   save_record CONFIG-FILE --load-only [--named-temporary]
// --named-temporary creates and saves as on a file system without unnamed
// temporary files; --load-only loads, or creates, and saves nothing.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "config_file.h"
#include "config_record.h"
#include "file_error.h"

int main(int argc, char** argv) {
  const bool named = argc == 4 && std::strcmp(argv[3], "--named-temporary") == 0;
  if (argc != 3 && !named) {
    std::fputs("usage: save_record CONFIG-FILE RECORD-FILE|--load-only [--named-temporary]\n", stderr);
    return 2;
  }
  const bool loadOnly = std::strcmp(argv[2], "--load-only") == 0;
  velmora::ConfigBytes record{};
  if (!loadOnly) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != velmora::kConfigRecordSize) {
      std::fputs("save_record: the record file must hold one whole record\n", stderr);
      return 2;
    }
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(bytes[i]);
  }
  try {
    // As the forms do: load, then save the record over what was loaded.
    velmora::ConfigFileOptions options;
    options.unnamedTemporary = !named;
    options.told = [](const std::string& path, const std::string& what) {
      std::fprintf(stderr, "save_record: %s: %s\n", path.c_str(), what.c_str());
    };
    const velmora::LoadedConfig loaded = velmora::LoadOrCreateConfig(argv[1], options);
    if (!loadOnly) {
      const velmora::SaveResult saved =
          velmora::SaveConfig(argv[1], &loaded.record, velmora::DecodeConfig(record), options);
      // As the forms end: the record is in the file, yet may not be on disk.
      if (!saved.notSafe.empty()) {
        std::printf("saved, but not yet safe on disk: %s\n", saved.notSafe.c_str());
        return 97;
      }
    }
  } catch (const velmora::FileError& error) {
    // As the forms end: the stop for a failed file operation, the line for a
    // lock that did not come.
    std::puts((error.StopsWithRuntimeError() ? velmora::RuntimeErrorText(error)
                                             : velmora::FileErrorLine("save_record", error))
                  .c_str());
    return error.ExitStatus();
  } catch (const std::exception& error) {
    std::printf("%s\n", error.what());
    return 99;
  }
  return 0;
}
