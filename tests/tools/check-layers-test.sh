#!/usr/bin/env bash
# The layer check on small trees: one that follows its layout passes, an upward include or a folder the
# layout does not list fails with the file and line named; the repository itself passes.
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers
repo=$(dirname "$check")/..
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
expect() { # expect pass|fail NAME TREE [TEXT]
    local want=$1 name=$2 tree=$3 text=${4:-} out status=0
    out=$("$check" "$tree" 2>&1) || status=$?
    if [[ $want == pass && $status -ne 0 ]] || [[ $want == fail && $status -ne 1 ]]; then
        echo "FAILED $name: exit $status"; echo "$out"; failed=$((failed + 1)); return
    fi
    if [[ -n $text && $out != *"$text"* ]]; then
        echo "FAILED $name: output lacks '$text'"; echo "$out"; failed=$((failed + 1)); return
    fi
    echo "ok $name"
}

make_tree() {
    local tree=$work/$1
    mkdir -p "$tree/core" "$tree/app/low" "$tree/app/low/views" "$tree/app/high"
    cat > "$tree/ARCHITECTURE.md" <<'MD'
# Map
## Layout
```
core/            plain code
app/low/         logic
app/high/        what stands on it
app/low/views/   the low room's widgets, above the high room
```
## Other
```
app/elsewhere/   not part of the layout
```
MD
    printf '#pragma once\n' > "$tree/core/Base.h"
    printf '#include "core/Base.h"\n#include <vector>\n' > "$tree/app/low/Low.h"
    printf '#include "app/low/Low.h"\n#include "app/high/High.h"\n' > "$tree/app/high/High.cpp"
    printf '#include "core/Base.h"\n' > "$tree/app/high/High.h"
    printf '#include "app/high/High.h"\n#include "app/low/Low.h"\n' > "$tree/app/low/views/LowView.cpp"
    echo "$tree"
}

expect pass "a tree that follows its layout" "$(make_tree good)" "4 folders"

tree=$(make_tree upward)
printf '#include "core/Base.h"\n\n  #include "app/high/High.h"\n' > "$tree/app/low/Low.cpp"
expect fail "an upward include" "$tree" "app/low/Low.cpp:3: includes app/high/High.h"

tree=$(make_tree views)
printf '#include "app/low/views/LowView.h"\n' >> "$tree/app/high/High.cpp"
expect fail "a view included from below it" "$tree" "app/high/High.cpp:3"

tree=$(make_tree unlisted)
mkdir -p "$tree/app/elsewhere"
printf '#include "core/Base.h"\n' > "$tree/app/elsewhere/Stray.cpp"
expect fail "a folder the layout does not list" "$tree" "app/elsewhere/Stray.cpp: its folder is not in"

tree=$(make_tree core)
printf '#include "app/low/Low.h"\n' > "$tree/core/Base.cpp"
expect fail "core including the application" "$tree" "core/Base.cpp:1"

expect pass "the repository" "$repo"

if ((failed)); then
    echo "$failed of 6 failed"
    exit 1
fi
echo "6 passed, 0 failed"
