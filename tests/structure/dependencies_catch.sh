#!/usr/bin/env bash
# The boundary check must see each kind of breach: a small tree that commits
# every one of them, and the exact report expected of it.
#   dependencies_catch.sh CHECK_SCRIPT CMAKE SCRATCH_DIR
set -euo pipefail

check=$1
cmake=$2
scratch=$3
rm -rf "$scratch"
tree="$scratch/tree"
mkdir -p "$tree"/{screen,config_record,config_utility,dos_files,player_data,player_listing}

cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(fixture LANGUAGES NONE)
add_library(velmora_screen INTERFACE)
add_library(velmora_dos_files INTERFACE)
add_library(velmora_widgets INTERFACE)
target_link_libraries(velmora_widgets INTERFACE velmora_screen)
add_library(velmora_config_record INTERFACE)
target_link_libraries(velmora_config_record INTERFACE velmora_dos_files velmora_widgets)
add_library(velmora_player_data INTERFACE)
target_link_libraries(velmora_player_data INTERFACE velmora_dos_files velmora_widgets)
add_library(velmora_player_listing INTERFACE)
target_link_libraries(velmora_player_listing INTERFACE velmora_player_data velmora_screen velmora_dos_files)
CMAKE
touch "$tree"/screen/{console.h,pick_list.h,system_console.h,field_editors.h}
printf '#include "pick_list.h"\n#include <console.h>\n#include <vector>\n' >"$tree/config_record/record.cpp"
printf '#include "../screen/console.h"\n' >"$tree/config_record/record.h"
printf '#  include "console.h"  // indented\n#include "fine.h"\n' >"$tree/dos_files/files.cpp"
touch "$tree/dos_files/fine.h"
printf '#include "settings_text.h"\n#include "field_editors.h"\n' >"$tree/config_utility/settings_text.cpp"
touch "$tree/config_utility/settings_text.h"
printf '#include "field_editors.h"\n' >"$tree/config_utility/system_setup.cpp"
printf '#include "system_console.h"\n#include "record.h"\n' >"$tree/player_data/export.h"
touch "$tree/player_data/record.h"
printf '#include "console.h"\n#include "system_console.h"\n#include "pick_list.h"\n' >"$tree/player_listing/listing.cpp"
printf '#include "pick_list.h"\n' >"$tree/player_listing/listing_test.cpp"

expected='config_record/record.cpp: includes "pick_list.h" from screen/
config_record/record.cpp: includes <console.h> from screen/
config_record/record.h: includes "../screen/console.h" from screen/
dos_files/files.cpp: includes "console.h" from screen/
config_utility/settings_text.cpp: includes "field_editors.h" from screen/
player_data/export.h: includes "system_console.h" from screen/
player_listing/listing.cpp: includes "pick_list.h" from screen/
player_listing/listing_test.cpp: includes "pick_list.h" from screen/
velmora_config_record: links velmora_screen (velmora_dos_files velmora_widgets velmora_screen )
velmora_player_data: links velmora_screen (velmora_dos_files velmora_widgets velmora_screen )
velmora_player_data: links velmora_widgets
velmora_player_listing: links velmora_dos_files
12 breach(es) of the room boundaries'

status=0
actual=$(bash "$check" "$tree" "$cmake" "$scratch/build") || status=$?
if [[ $status -ne 1 || "$actual" != "$expected" ]]; then
  echo "exit status $status, expected 1"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi

echo "every breach reported"
