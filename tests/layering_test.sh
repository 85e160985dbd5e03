#!/usr/bin/env bash
# Checks the include rules between layers that target links alone cannot see.
set -u
src=${1:?source folder}
cd "$src" || exit 2
fail=0
report() { echo "layering: $1"; echo "$2"; fail=1; }

# 1. The model layers use no Qt at all.
qt_free="common host/storage host/packages host/config host/commands"
for wb in core utils domain project workspaces history import io graph trace analysis features; do
  qt_free="$qt_free workbench/$wb"
done
for d in $qt_free; do
  [ -d "$d" ] || continue
  hits=$(grep -rnE '#include\s*<Q[A-Za-z]|#include\s*<Qt' "$d" || true)
  [ -z "$hits" ] || report "$d must not use Qt" "$hits"
done

# 2. The Workbench reaches the Host only through the bridge header.
if [ -d workbench ]; then
  hits=$(grep -rnE '#include\s*"host/' workbench | grep -v '"host/commands/bridge.h"' || true)
  [ -z "$hits" ] || report "workbench may include only host/commands/bridge.h" "$hits"
fi

# 3. The Host never includes Workbench headers.
if [ -d host ]; then
  hits=$(grep -rnE '#include\s*"workbench/' host || true)
  [ -z "$hits" ] || report "host must not include workbench headers" "$hits"
fi

# 4. Render draws with QtGui only, never widgets.
if [ -d workbench/render ]; then
  hits=$(grep -rnE '#include\s*<Qt?Widgets|#include\s*<Q(Widget|Dialog|MainWindow|Label|PushButton)' workbench/render || true)
  [ -z "$hits" ] || report "render must not use widgets" "$hits"
fi

[ $fail -eq 0 ] && echo "layering: ok"
exit $fail
