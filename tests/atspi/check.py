# The running program as a screen reader meets it through AT-SPI: the accessible tree (roles,
# names), the three grids as tables, what is told after an Enter with an ID on the roll
# and with an unknown one and what is not told again when the tab changes, the current cell
# of a grid as it moves, and, after the program is killed with unsaved check-ins and started
# again, its recovery offer. Run by run.sh, on a display with the accessibility bus.
# Usage: check.py PID SPOKEN_FILE|- PROGRAM
#   (SPOKEN_FILE: what the speech server was given to say; PROGRAM: to start it again)
import os
import signal
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

pid = int(sys.argv[1])
spoken_file = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] != "-" else None
program = sys.argv[3] if len(sys.argv) > 3 else None
failures = []


def fail(what):
    print(f"atspi: FAIL: {what}", file=sys.stderr, flush=True)
    failures.append(what)


def check(condition, what):
    if not condition:
        fail(what)
    return condition


def pump(seconds, until=lambda: False):
    """Runs the event loop for at most `seconds`, or until `until()` holds."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    tick = GLib.timeout_add(50, lambda: True)  # never blocks longer than a tick
    try:
        while time.monotonic() < end:
            if until():
                return True
            context.iteration(True)
        return until()
    finally:
        GLib.source_remove(tick)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def walk(obj, found):
    try:
        found.append(obj)
        for i in range(obj.childCount):
            child = obj.getChildAtIndex(i)
            # A table's cells are read through its table interface, not walked one by one.
            if child is not None and child.getRole() != pyatspi.ROLE_TABLE_CELL:
                walk(child, found)
    except Exception as e:  # an object gone while walked
        print(f"atspi: note: {e}", file=sys.stderr)


def objects():
    app = application()
    found = []
    if app is not None:
        walk(app, found)
    return found


def by_name(role, name):
    for o in objects():
        try:
            if o.getRole() == role and o.name == name:
                return o
        except Exception:
            pass
    return None


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


# The application shows up on the accessibility bus with its window and controls.
if not pump(60, lambda: application() is not None):
    fail("the program never appeared on the accessibility bus")
    sys.exit(1)
pump(60, lambda: (t := by_name(pyatspi.ROLE_TABLE, "名簿（全て）")) is not None
     and t.queryTable().nRows == 3)

for role, name in [
    (pyatspi.ROLE_FRAME, "Quennet"),
    (pyatspi.ROLE_TEXT, "学生ID"),
    (pyatspi.ROLE_RADIO_BUTTON, "全て"),
    (pyatspi.ROLE_RADIO_BUTTON, "未確認のみ"),
    (pyatspi.ROLE_PAGE_TAB, "\u3000\u3000\u3000登 録\u3000\u3000\u3000"),
    (pyatspi.ROLE_TABLE, "名簿（全て）"),
    (pyatspi.ROLE_TABLE, "名簿（未確認のみ）"),
    (pyatspi.ROLE_TABLE, "履歴"),
]:
    check(by_name(role, name) is not None, f"no {role} named {name!r}")
edit = by_name(pyatspi.ROLE_TEXT, "学生ID")
check(edit is not None and edit.description != "", "the ID box has no description")

HEAD = ["確認", "学籍番号", "クラス", "出席番号", "学生氏名"]
ROWS = [["", "A01", "1A", "1", "山田 太郎"], ["", "A02", "1A", "2", "佐藤, 花子"],
        ["", "B01", "1B", "1", '鈴木 "一郎"']]


def table_rows(name):
    t = by_name(pyatspi.ROLE_TABLE, name).queryTable()
    return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]


def check_table(name, head, rows):
    obj = by_name(pyatspi.ROLE_TABLE, name)
    if not check(obj is not None, f"{name}: not a table"):
        return
    t = obj.queryTable()
    check((t.nRows, t.nColumns) == (len(rows), len(head)),
          f"{name}: {t.nRows} rows x {t.nColumns} columns, expected {len(rows)} x {len(head)}")
    headers = []
    for c in range(t.nColumns):
        h = t.getColumnHeader(c)
        headers.append(h.name if h is not None else None)
        if h is not None:
            check(h.getRole() == pyatspi.ROLE_TABLE_COLUMN_HEADER, f"{name}: header {c} role {h.getRoleName()}")
    check(headers == head, f"{name}: column headers {headers}")
    cells = table_rows(name)
    check(cells[:len(rows)] == rows, f"{name}: cells {cells}")
    if t.nRows and t.nColumns:
        cell = t.getAccessibleAt(0, t.nColumns - 1)
        check(cell.getRole() == pyatspi.ROLE_TABLE_CELL, f"{name}: cell role {cell.getRoleName()}")
        # Where the cell stands, as a reader asks before it names the column.
        index = t.getIndexAt(0, t.nColumns - 1)
        check((t.getRowAtIndex(index), t.getColumnAtIndex(index)) == (0, t.nColumns - 1),
              f"{name}: the last cell of the first row stands at index {index}")


check_table("名簿（全て）", HEAD, ROWS)
check_table("名簿（未確認のみ）", HEAD, ROWS)
check_table("履歴", ["ID", "日時"], [])  # no entry before any ID, only the headers

# Enter with an ID on the roll, then an unknown one: each outcome is a notification that
# appears, named with what is to be said; the tables answer with their new rows.
notes = []


def heard(event):
    try:
        if event.detail1 and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
            notes.append(event.source.name)
    except Exception:
        pass


pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing")
window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                        capture_output=True, text=True, timeout=30).stdout.split()[0]
xdotool("windowfocus", "--sync", window)
xdotool("mousemove", "--window", window, "92", "36", "click", "1")  # the 登録 tab
check(pump(30, lambda: edit.getState().contains(pyatspi.STATE_FOCUSED)),
      "the ID box never took the focus")

FOUND = "学籍番号 A01、クラス 1A、出席番号 1、学生氏名 山田 太郎。3人中1人"
UNKNOWN = "該当するIDがありません。"


def spoken():
    with open(spoken_file, encoding="utf-8", errors="replace") as f:
        return f.read()


for typed, expected, said in [("A01", FOUND, ["山田 太郎", "3人中1人"]),
                              ("ZZZ", UNKNOWN, ["該当するIDがありません"])]:
    notes.clear()
    xdotool("type", "--delay", "20", typed)
    xdotool("key", "Return")
    if check(pump(30, lambda: notes), f"no notification after {typed}"):
        check(notes == [expected], f"after {typed}: notifications {notes}")
    check(edit.getState().contains(pyatspi.STATE_FOCUSED), f"the ID box lost the focus at {typed}")
    # What the screen reader gave the speech server, waited for as a teacher listens before
    # the next ID: the echo of the next keys would cut an utterance not yet begun.
    if spoken_file:
        for words in said:
            check(pump(30, lambda: words in spoken()), f"the screen reader never said {words!r}")

# The outcome is told once: going to another tab and back tells nothing again (a notification
# left shown would appear again with its tab). The ID box's focus, told after the tab's page
# is shown, marks the end of what the change tells; for the screen reader, the next check-in
# (B01) marks it.
edit_focus = []


def focus_of_edit(event):
    try:
        if event.detail1 and event.source.getRole() == pyatspi.ROLE_TEXT:
            edit_focus.append(event.source.name)
    except Exception:
        pass


pyatspi.Registry.registerEventListener(focus_of_edit, "object:state-changed:focused")
said_before = len(spoken()) if spoken_file else 0
notes.clear()
xdotool("mousemove", "--window", window, "275", "36", "click", "1")  # the 集計 tab
check(pump(30, lambda: not edit.getState().contains(pyatspi.STATE_SHOWING)),
      "the tally tab never showed")
edit_focus.clear()
xdotool("mousemove", "--window", window, "92", "36", "click", "1")  # the 登録 tab again
check(pump(30, lambda: edit_focus), "the ID box never took the focus again")
check(notes == [], f"a tab change told again: {notes}")
pyatspi.Registry.deregisterEventListener(focus_of_edit, "object:state-changed:focused")
xdotool("type", "--delay", "20", "B01")
xdotool("key", "Return")
check(pump(30, lambda: notes), "no notification after B01")
if spoken_file:
    check(pump(30, lambda: "鈴木" in spoken()[said_before:]), "the screen reader never said B01")
    between = spoken()[said_before:].split("鈴木")[0]
    check(UNKNOWN.rstrip("。") not in between and "3人中1人" not in between,
          f"the screen reader told an outcome again at a tab change: {between!r}")

pending = table_rows("名簿（未確認のみ）")
check([r[1] for r in pending] == ["A02"], f"pending roll after A01 and B01: {pending}")
check(table_rows("名簿（全て）")[0][0] == "1", "the count of A01 in the full roll")
check([r[0] for r in table_rows("履歴")] == ["B01", "ZZZ", "A01"],
      f"history: {table_rows('履歴')}")

# The current cell of a grid is the focused cell, told as it moves.
focused = []


def cell_focus(event):
    try:
        if event.detail1 and event.source.getRole() == pyatspi.ROLE_TABLE_CELL:
            focused.append(event.source.name)
    except Exception:
        pass


pyatspi.Registry.registerEventListener(cell_focus, "object:state-changed:focused")
xdotool("mousemove", "--window", window, "275", "36", "click", "1")  # the 集計 tab
full = by_name(pyatspi.ROLE_TABLE, "名簿（全て）")
check(pump(30, lambda: full.getState().contains(pyatspi.STATE_SHOWING)), "the full roll never showed")
full.queryComponent().grabFocus()
check(pump(30, lambda: full.getState().contains(pyatspi.STATE_FOCUSED)),
      "the full roll never took the focus")
for key in ["Down", "Right"]:
    xdotool("key", key)
check(pump(30, lambda: focused[-2:] == ["", "A02"]),  # A02's count, then its ID
      f"cells focused while moving: {focused}")

# The Menu key opens the sort menu on its item, which is said at once (not only after Down).
if spoken_file:
    said_before = len(spoken())
    xdotool("key", "Menu")
    check(pump(30, lambda: "この列で並べ替え" in spoken()[said_before:]),
          "the screen reader never said the sort menu's item")
    xdotool("key", "Escape")

# Killed with the check-ins of A01 and B01 unsaved, the program offers them back at its next
# start: the
# question and the entry (roll, time, unsaved check-ins, progress in words) are heard, and the
# entries are a table whose columns have headers.
QUESTION = "前回の出欠が保存されていません。復元しますか？"
said_before = len(spoken()) if spoken_file else 0
os.kill(pid, signal.SIGKILL)
pump(30, lambda: application() is None)
again = subprocess.Popen([program]) if program else None
try:
    if check(again is not None, "no program to start again"):
        pid = again.pid
        check(pump(60, lambda: application() is not None),
              "the program started again never appeared on the accessibility bus")
        offer = None

        def find_offer():
            global offer
            offer = by_name(pyatspi.ROLE_DIALOG, "確認")
            return offer is not None

        if check(pump(60, find_offer), "no recovery offer"):
            check(offer.description == QUESTION, f"the offer's description: {offer.description!r}")
            entries = None
            for o in objects():
                if o.getRole() == pyatspi.ROLE_TABLE and o.name == "保存されていない出欠":
                    entries = o
            if check(entries is not None, "the offer's entries are no table"):
                t = entries.queryTable()
                headers = [t.getColumnHeader(c).name if t.getColumnHeader(c) else None
                           for c in range(t.nColumns)]
                check(headers == ["名簿", "最終変更", "未保存の出欠", "進み具合"],
                      f"the offer's column headers: {headers}")
                check(t.nRows == 1 and t.getAccessibleAt(0, 3).name == "3人中2人",
                      f"the offer's entry: {[t.getAccessibleAt(0, c).name for c in range(t.nColumns)]}")
                check("roll.xlsx" in entries.description and "未保存の出欠 2人" in entries.description
                      and "進み具合 3人中2人" in entries.description,
                      f"the chosen entry as told: {entries.description!r}")
            if spoken_file:
                for words in ["前回の出欠が保存されていません", "復元しますか", "roll", "未保存の出欠",
                              "3人中2人"]:
                    check(pump(30, lambda: words in spoken()[said_before:]),
                          f"the screen reader never said {words!r} of the recovery offer")
finally:
    if spoken_file:
        print("atspi: spoken:\n" + spoken(), flush=True)
    if again is not None:
        again.kill()
        again.wait()

sys.exit(1 if failures else 0)
