#!/usr/bin/env bash
# Checks which rooms reach the screen toolkit, in the source includes and in
# CMake's link graph of what ships:
#   - nothing under config_record/ or dos_files/ includes a screen/ header,
#     and neither library links velmora_screen, directly or through another;
#   - the settings text of config_utility/ includes no screen/ header: it
#     reads and writes texts, and draws nothing;
#   - the player data (player_data/) includes no screen/ header, and
#     velmora_player_data links only velmora_dos_files, never velmora_screen;
#   - the sources of player_listing/ include from screen/ only the
#     console (console.h, system_console.h), and velmora_player_listing links
#     only velmora_player_data and velmora_screen. Its tests drive the console
#     through the test doubles of tests/support, which are no screen/ header.
#
#   dependencies.sh SOURCE_DIR CMAKE SCRATCH_DIR
# Prints each breach and exits 1 when there is one.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
cmake=$2
scratch=$3

breaches=0
breach() {
  echo "$*"
  breaches=$((breaches + 1))
}

# The folder, relative to the source tree, that holds the header a file
# includes as "name" or <name>: the including file's own folder first, as the
# compiler looks, otherwise every folder of the tree that has a file of that
# path (none for the system's headers).
header_folders() {
  local file=$1 name=$2 dir
  dir=$(dirname "$file")
  if [[ -f "$dir/$name" ]]; then
    realpath --relative-to="$source_dir" "$(dirname "$dir/$name")"
    return
  fi
  (cd "$source_dir" &&
     find . \( -name '.git' -o -name 'build*' \) -prune -o -type f -path "*/$name" -print |
     sed 's|^\./||' | xargs -r -n1 dirname | sort -u)
}

# check_includes PLACE ALLOWED... : every include in the files of PLACE (a
# folder, or one file)
# (with --shipping, only those that are not *_test.cpp) that resolves into
# screen/ must be one of the ALLOWED header names.
check_includes() {
  local shipping=0
  if [[ $1 == --shipping ]]; then
    shipping=1
    shift
  fi
  local folder=$1
  shift
  local allowed=" $* "
  local file line spelled name found
  [[ -e "$source_dir/$folder" ]] || { breach "$folder: no such folder or file"; return; }
  while IFS= read -r file; do
    ((shipping)) && [[ $file == *_test.cpp ]] && continue
    while IFS= read -r line; do
      spelled=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*("[^"]+"|<[^>]+>).*/\1/' <<<"$line")
      name=${spelled:1:${#spelled}-2}
      while IFS= read -r found; do
        if [[ $found == screen || $found == screen/* ]] && [[ $allowed != *" $(basename "$name") "* ]]; then
          breach "${file#"$source_dir"/}: includes $spelled from $found/"
        fi
      done < <(header_folders "$file" "$name")
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*("|<)' "$file" || true)
  done < <(find "$source_dir/$folder" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
}

check_includes config_record
check_includes dos_files
check_includes config_utility/settings_text.cpp
check_includes config_utility/settings_text.h
check_includes player_data
check_includes player_listing console.h system_console.h

# The link graph of the shipping targets, from a configure of its own with
# the tests left out; "a -> b" edges, one a line.
rm -rf "$scratch"
mkdir -p "$scratch"
if ! "$cmake" -S "$source_dir" -B "$scratch" -DVELMORA_TESTS=OFF --graphviz="$scratch/links.dot" >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log"
  breach "the link graph could not be made"
else
  edges=$(sed -nE 's|.*// ([^ ]+) -> ([^ ]+)$|\1 \2|p' "$scratch/links.dot")

  # Everything a target links, directly or through another.
  reaches() {
    local -A seen=()
    local queue=("$1") target from to
    while ((${#queue[@]})); do
      target=${queue[0]}
      queue=("${queue[@]:1}")
      while read -r from to; do
        [[ $from == "$target" && -z ${seen[$to]:-} ]] || continue
        seen[$to]=1
        queue+=("$to")
        echo "$to"
      done <<<"$edges"
    done
  }

  for library in velmora_config_record velmora_dos_files velmora_player_data; do
    grep -qx "$library" < <(sed -nE 's|.*label = "([^"]+)".*|\1|p' "$scratch/links.dot") ||
      breach "$library: not in the link graph"
    if reaches "$library" | grep -qx velmora_screen; then
      breach "$library: links velmora_screen ($(reaches "$library" | tr '\n' ' '))"
    fi
  done
  # allowed_links LIBRARY ALLOWED...: LIBRARY links nothing else directly.
  allowed_links() {
    local library=$1 from to
    shift
    local allowed=" $* "
    while read -r from to; do
      [[ $from == "$library" ]] || continue
      [[ $allowed == *" $to "* ]] || breach "$library: links $to"
    done <<<"$edges"
  }
  allowed_links velmora_player_data velmora_dos_files
  allowed_links velmora_player_listing velmora_player_data velmora_screen
fi

if ((breaches)); then
  echo "$breaches breach(es) of the room boundaries"
  exit 1
fi
echo "room boundaries kept"
