#!/usr/bin/env bash
# End-to-end: an undo survives a kill. The real binary on a virtual X server: a roll from the
# command line, a scan, Ctrl+Z in the ID box, SIGKILL; the next start restores, and from
# outside the saved roll shows the count empty again, the recovery data the student pending,
# and hist.txt the check-in, its 取消 line and nothing rewritten.
# Usage (on an X server, e.g. under tests/xsession.sh): undo.sh VARNOLT_BINARY FIXTURE_DIR ARTIFACT_DIR
set -euo pipefail
app="$1"
fixtures="$2"
artifacts="$3"
e2e_name=e2e_undo
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cp "$fixtures/roll.xlsx" "$work/roll.xlsx"

hist_holds() { [[ -f hist.txt ]] && grep -q "$1" hist.txt; }
killed() { # SIGKILL, as a crash or a power-off of the session ends the tool
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    pid=""
}

"$app" "$work/roll.xlsx" &
pid=$!
main="$(wait_main)"
focus "$main"
# The roll comes in after the start, its recovery snapshot with it; then the Registration tab
# (the focus in the ID box).
loaded() { [[ -n "$(find "$XDG_STATE_HOME" -name roll.db 2>/dev/null)" ]]; }
wait_until "the roll to load" loaded
xdotool mousemove --window "$main" 92 36 click 1
xdotool type --delay 15 A01
xdotool key Return
wait_until "the check-in's line" hist_holds '^A01, '
xdotool key ctrl+z
wait_until "the undo's line" hist_holds '^A01, .*, 取消'
# An unknown ID after it: once its line is there, the undo's handler has run to its end (the
# recovery record is written before the window shows the undo).
xdotool type --delay 15 ZZ
xdotool key Return
wait_until "the unknown ID's line" hist_holds '^ZZ, '
killed

# The next start offers the roll call; Enter restores it.
start_and_restore
save_through_menu "$main" "$work/after.csv"
grep -q $'^,A01,1A,1,' after.csv || fail "the count of A01 is not empty: $(grep A01 after.csv)"
killed

# The pending roll the restored window holds, from its recovery data: A01 among the students.
db="$(find "$XDG_STATE_HOME" -name roll.db | head -1)"
[[ -n "$db" ]] || fail "no recovery data after the restore"
mkdir "$work/copy"
cp "$db" "$work/copy/roll.db"
[[ -f "$db-wal" ]] && cp "$db-wal" "$work/copy/roll.db-wal"
pending="$(python3 - "$work/copy/roll.db" <<'EOF'
import sqlite3, struct, sys
db = sqlite3.connect(sys.argv[1])
rows = db.execute("SELECT rows FROM grids WHERE tbl = 1").fetchone()[0]
ids = []
for r, data in db.execute("SELECT r, data FROM cells WHERE tbl = 1 AND r BETWEEN 1 AND ? "
                          "ORDER BY r", (rows - 1,)):
    cells, at = [], 0
    while at < len(data):
        (n,) = struct.unpack_from("<I", data, at)
        cells.append(data[at + 4:at + 4 + n].decode())
        at += 4 + n
    ids.append(cells[1])
print(rows, " ".join(sorted(ids)))
EOF
)"
[[ "$pending" == "4 A01 A02 B01" ]] || fail "the pending roll after the restore: $pending"

mapfile -t lines < <(tr -d '\r' < hist.txt)
[[ ${#lines[@]} -eq 3 ]] || fail "hist.txt holds ${#lines[@]} lines: ${lines[*]}"
[[ "${lines[0]}" =~ ^A01,\ [0-9/]{10},\ [0-9:]{8}$ ]] || fail "check-in line: ${lines[0]}"
[[ "${lines[1]}" =~ ^A01,\ [0-9/]{10},\ [0-9:]{8},\ 取消$ ]] || fail "undo line: ${lines[1]}"
echo "e2e_undo: 1 passed, 0 failed"
