#!/usr/bin/env bash
# scripts/setup --tests where no moto_server runs: it makes the project's virtual environment (here a
# temporary one) and asks pip for moto; a pip that cannot reach its index (a closed loopback port)
# makes it say so in one line with what to do, and fail. Nothing is downloaded.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# PATH without any moto_server (a folder that holds one, pyenv's shims say, is left out).
path=""
IFS=: read -ra folders <<<"$PATH"
for folder in "${folders[@]}"; do
    [[ -n "$folder" && ! -e "$folder/moto_server" ]] && path+="${path:+:}$folder"
done
# A loopback port nobody listens on: taken and given back.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

status=0
env -u PIP_EXTRA_INDEX_URL -u PIP_FIND_LINKS -u VIRTUAL_ENV \
    PATH="$path" HOME="$work/home" PIP_CONFIG_FILE=/dev/null PIP_NO_CACHE_DIR=1 PIP_RETRIES=0 PIP_TIMEOUT=5 \
    PIP_INDEX_URL="http://127.0.0.1:$port/simple" FERROWYN_MOTO_VENV="$work/venv" \
    "$root/scripts/setup" --tests >"$work/out" 2>"$work/err" || status=$?

[[ $status -ne 0 ]] || fail "setup ended with status 0"
lines=$(wc -l <"$work/err")
[[ $lines -eq 1 ]] || fail "setup printed $lines lines of errors, not one"
grep -q "^setup: pip could not reach its package index for moto\[server\]==5.2.1 .*PIP_INDEX_URL.*scripts/setup --tests' again$" "$work/err" ||
    fail "the message does not say that the index is out of reach and what to do"
grep -q "^setup: installing moto\[server\]==5.2.1 into $work/venv$" "$work/out" || fail "the install was not tried in the venv given"
[[ -x "$work/venv/bin/pip" ]] || fail "no virtual environment was made"
[[ ! -e "$work/venv/bin/moto_server" ]] || fail "moto_server was installed all the same"
if ((failed)); then
    echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
    exit 1
fi
echo "ok setup reports an unreachable index in one line"
