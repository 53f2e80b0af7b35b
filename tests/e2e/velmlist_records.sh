# Sourced by the velmlist end-to-end tests: writes player records byte by byte.

# player_record NAME [ALIAS]: one 262-byte record on stdout. NAME may hold
# printf escapes (\033 for ESC); the status byte is 1 (ready).
player_record() {
  name=$(printf "$1")
  alias=${2:-}
  # 0-35 BbsUserName, 36-71 GameAlias, 72-208 zeros, 209 status, 210-261 zeros.
  printf "\\$(printf %o ${#name})"; printf '%s' "$name"; head -c $((35 - ${#name})) /dev/zero
  printf "\\$(printf %o ${#alias})"; printf '%s' "$alias"; head -c $((35 - ${#alias})) /dev/zero
  head -c 137 /dev/zero
  printf '\001'
  head -c 52 /dev/zero
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
