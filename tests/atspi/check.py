# The running program as a screen reader meets it through AT-SPI: the accessible tree (roles,
# names), the three grids as tables, what is told after an Enter with an ID on the roll
# and with an unknown one and what is not told again when the tab changes, the current cell
# of a grid as it moves, and, after the program is killed with unsaved check-ins and started
# again, its recovery offer. Before the check-ins, a long load handed over by a second start:
# its busy dialog is heard and cancelled. Run by run.sh, on a display with the accessibility
# bus.
# Usage: check.py PID SPOKEN_FILE|- PROGRAM SCRATCH_DIR
#   (SPOKEN_FILE: what the speech server was given to say; PROGRAM: to start it again;
#   SCRATCH_DIR: where the files the run makes go)
import os
import signal
import subprocess
import sys
import time
import zipfile

import pyatspi
from gi.repository import GLib

pid = int(sys.argv[1])
spoken_file = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] != "-" else None
program = sys.argv[3] if len(sys.argv) > 3 else None
scratch = sys.argv[4] if len(sys.argv) > 4 else None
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


def spoken():
    with open(spoken_file, encoding="utf-8", errors="replace") as f:
        return f.read()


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

# A long load: the busy dialog comes and is heard with its text, and Esc (キャンセル) ends the
# wait with the roll on screen as it was.
BUSY_TITLE = "名簿の読み込み"
BUSY_TEXT = "処理中です。しばらくお待ちください。"
SLOW_ELEMENTS = 15_000_000


def write_slow_workbook(path):
    """A valid roll of two other students whose sheet goes on after its rows with
    SLOW_ELEMENTS empty elements that the reader passes over, as it passes over every element
    it does not know: 60 MB of XML (a sheet may hold 64) in 60 KB on disk."""
    ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    head = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    rows = [["学籍番号", "クラス", "出席番号", "学生氏名"], ["C01", "2A", "1", "高橋 一"],
            ["C02", "2A", "2", "伊藤 二"]]
    cells = "".join(f'<row r="{r + 1}">' + "".join(
        f'<c r="{"ABCD"[c]}{r + 1}" t="inlineStr"><is><t>{text}</t></is></c>'
        for c, text in enumerate(row)) + "</row>" for r, row in enumerate(rows))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", head + (
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/'
            'vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>'))
        z.writestr("_rels/.rels", head + (
            f'<Relationships xmlns="{pkg}"><Relationship Id="rId1" Type="{rel}/officeDocument"'
            ' Target="xl/workbook.xml"/></Relationships>'))
        z.writestr("xl/workbook.xml", head + (
            f'<workbook xmlns="{ns}" xmlns:r="{rel}"><sheets>'
            '<sheet name="名簿" sheetId="1" r:id="rId1"/></sheets></workbook>'))
        z.writestr("xl/_rels/workbook.xml.rels", head + (
            f'<Relationships xmlns="{pkg}"><Relationship Id="rId1" Type="{rel}/worksheet"'
            ' Target="worksheets/sheet1.xml"/></Relationships>'))
        with z.open("xl/worksheets/sheet1.xml", "w") as sheet:
            sheet.write((head + f'<worksheet xmlns="{ns}"><sheetData>{cells}').encode())
            chunk = b"<x/>" * 100_000
            for _ in range(SLOW_ELEMENTS // 100_000):
                sheet.write(chunk)
            sheet.write(b"</sheetData></worksheet>")


def showing(obj):
    try:
        return obj.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # gone
        return False


def busy_dialog():
    for o in objects():
        try:
            if o.getRole() == pyatspi.ROLE_DIALOG and o.name == BUSY_TITLE and showing(o):
                return o
        except Exception:
            pass
    return None


def busy_notice_showing():
    """Whether the window's own red notice (not the dialog's text) is up: it goes only once
    the load's wait has ended."""
    frame = by_name(pyatspi.ROLE_FRAME, "Quennet")
    found = []
    if frame is not None:
        walk(frame, found)
    for o in found:
        try:
            if o.getRole() == pyatspi.ROLE_LABEL and o.name == BUSY_TEXT and showing(o):
                return True
        except Exception:  # gone
            pass
    return frame is None


# The dialog comes 0.3 s after the load starts, and this load cannot end so soon on any
# machine: the roll is whole only at the end of its sheet, so the load parses all 15 million
# elements, the work of one core whatever the processor. On this test's 2 GHz machine expat
# alone spends some 3 s of processor time on them and the whole read 4.5-5 s, fifteen times
# the delay; no processor is that much faster on one core. Were one so fast, the roll would
# change before a dialog came, and that is told below rather than passed.
if check(scratch is not None and program is not None, "no scratch folder or program"):
    slow = os.path.join(scratch, "slow.xlsx")
    write_slow_workbook(slow)
    said_before = len(spoken()) if spoken_file else 0
    # As a file opened from the file manager: a second start hands it to this window.
    try:
        handed = subprocess.run([program, slow], timeout=60).returncode
    except subprocess.TimeoutExpired:
        handed = "no end: it did not hand the file over"
    check(handed == 0, f"the second start that hands over ended with {handed}")
    busy = None

    def roll_as_it_was():
        """True or False; None while the tables cannot be read."""
        try:
            return table_rows("名簿（全て）") == ROWS and table_rows("名簿（未確認のみ）") == ROWS
        except Exception:
            return None

    def busy_came():
        global busy
        busy = busy_dialog()
        return busy is not None or roll_as_it_was() is False

    pump(60, busy_came)
    check(roll_as_it_was(), "the long load ended before its busy dialog came")
    if check(busy is not None, "no busy dialog during a long load"):
        check(busy.description == BUSY_TEXT, f"the busy dialog's description: {busy.description!r}")
        if spoken_file:
            check(pump(30, lambda: BUSY_TEXT.split("。")[0] in spoken()[said_before:]),
                  "the screen reader never said the busy dialog's text")
        # The dialog takes the keys, as a window manager gives them to a new modal dialog.
        # Its window by its whole title: xdotool's pattern matches other windows too.
        found = [w for w in subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", BUSY_TITLE],
            capture_output=True, text=True, timeout=30).stdout.split()
            if subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True,
                              timeout=30).stdout.rstrip("\n") == BUSY_TITLE]
        if check(len(found) == 1, f"the busy dialog's windows: {found}"):
            xdotool("windowfocus", "--sync", found[0])
            xdotool("key", "Escape")
            check(pump(30, lambda: busy_dialog() is None), "Esc did not take the busy dialog away")
            check(pump(30, lambda: not busy_notice_showing()), "the wait did not end after Esc")
            check(roll_as_it_was(), "the load went on after Esc: the roll changed")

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
