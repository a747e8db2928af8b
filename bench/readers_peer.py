#!/usr/bin/python3
"""Roll files for the reader benchmark, and the Python readers it is compared with.

    readers_peer.py generate DIR       writes the rolls into DIR, one name a line on stdout
    readers_peer.py time READER FILE   times one read of FILE by READER (openpyxl in read_only
                                       mode, xlrd 1.2, or csv: Python's csv module; csv-tab for
                                       tab-separated text), every cell turned into text; prints
                                       "cells<TAB>seconds<TAB>cpu seconds". The benchmark runs
                                       one process a round, alternated with its own reads.

Run with Debian's /usr/bin/python3 (python3-openpyxl, python3-xlrd, python3-xlsxwriter,
python3-xlwt). Timing is in-process and leaves out the imports.
"""
import csv
import datetime
import os
import sys
import time
import zipfile

HEADER = ["ID", "クラス", "出席番号", "学生氏名", "点数", "登録日"]


def roll_row(r):
    return ["S%07d" % r, "%d組" % (r % 7 + 1), r % 40 + 1, "学生 %d" % r,
            (r * 37 % 1000) / 10, datetime.datetime(2024, 4, 1) + datetime.timedelta(days=r % 300)]


def write_xlsx(path, rows):
    import xlsxwriter
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("名簿")
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_row(0, 0, HEADER)
    for r in range(1, rows):
        row = roll_row(r)
        ws.write_row(r, 0, row[:5])
        ws.write_datetime(r, 5, row[5], date)
    wb.close()


def write_xls(path, rows):
    import xlwt
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("名簿")
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    for c, v in enumerate(HEADER):
        ws.write(0, c, v)
    for r in range(1, rows):
        row = roll_row(r)
        for c, v in enumerate(row[:5]):
            ws.write(r, c, v)
        ws.write(r, 5, row[5], date)
    wb.save(path)


def write_csv(path, rows):
    # As the tool saves a roll: UTF-8 with a byte-order mark, CR LF line ends.
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        w = csv.writer(f, lineterminator="\r\n")
        w.writerow(HEADER)
        for r in range(1, rows):
            row = roll_row(r)
            w.writerow(row[:5] + [row[5].strftime("%Y/%m/%d")])


def write_html(path, rows):
    """A table as web-based school systems export it under .xls."""
    import html
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write('<html><head><meta charset="utf-8"></head><body><table>\n')
        f.write("<tr>" + "".join("<th>%s</th>" % html.escape(h) for h in HEADER) + "</tr>\n")
        for r in range(1, rows):
            row = roll_row(r)
            row[5] = row[5].strftime("%Y/%m/%d")
            f.write("<tr>" + "".join("<td>%s</td>" % html.escape(str(v)) for v in row) + "</tr>\n")
        f.write("</table></body></html>\n")


def write_xml2003(path, rows):
    """An XML spreadsheet (the 2003 format) under .xls."""
    from xml.sax.saxutils import escape
    def cell(v):
        if isinstance(v, datetime.datetime):
            return '<Cell><Data ss:Type="DateTime">%s</Data></Cell>' % v.strftime(
                "%Y-%m-%dT%H:%M:%S.000")
        if isinstance(v, (int, float)):
            return '<Cell><Data ss:Type="Number">%s</Data></Cell>' % repr(v)
        return '<Cell><Data ss:Type="String">%s</Data></Cell>' % escape(v)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write('<?xml version="1.0"?>\n<?mso-application progid="Excel.Sheet"?>\n'
                '<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet" '
                'xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet">\n'
                '<Worksheet ss:Name="名簿"><Table>\n')
        f.write("<Row>" + "".join(cell(h) for h in HEADER) + "</Row>\n")
        for r in range(1, rows):
            f.write("<Row>" + "".join(cell(v) for v in roll_row(r)) + "</Row>\n")
        f.write("</Table></Worksheet></Workbook>\n")


def write_tsv(path, rows):
    """Tab-separated text under .xls, UTF-8 without a byte-order mark."""
    with open(path, "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, delimiter="\t", lineterminator="\r\n")
        w.writerow(HEADER)
        for r in range(1, rows):
            row = roll_row(r)
            w.writerow(row[:5] + [row[5].strftime("%Y/%m/%d")])


def write_huge_xlsx(path, rows, cols):
    """A sheet of rows x cols cells written straight as XML (a writer library takes minutes)."""
    def name(c):
        s = ""
        c += 1
        while c:
            c, rem = divmod(c - 1, 26)
            s = chr(65 + rem) + s
        return s
    names = [name(c) for c in range(cols)]
    ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("_rels/.rels", '<Relationships xmlns="%s"><Relationship Id="rId1" '
                   'Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (pkg, rel))
        z.writestr("xl/workbook.xml", '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="S" '
                   'sheetId="1" r:id="rId1"/></sheets></workbook>' % (ns, rel))
        z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="%s"><Relationship '
                   'Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
                   '<Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/>'
                   '</Relationships>' % (pkg, rel, rel))
        z.writestr("xl/sharedStrings.xml", '<sst xmlns="%s"><si><t>ID</t></si><si><t>名前</t>'
                   '</si></sst>' % ns)
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(('<worksheet xmlns="%s"><sheetData>' % ns).encode())
            chunk = []
            for r in range(1, rows + 1):
                cells = "".join('<c r="%s%d" t="s"><v>%d</v></c>' % (n, r, c % 2) if c % 3 == 0
                                else '<c r="%s%d"><v>%d</v></c>' % (n, r, r + c)
                                for c, n in enumerate(names))
                chunk.append('<row r="%d">%s</row>' % (r, cells))
                if len(chunk) == 20000:
                    f.write("".join(chunk).encode())
                    chunk = []
            f.write(("".join(chunk) + "</sheetData></worksheet>").encode())


def generate(folder):
    for rows in (1199, 60000):
        for ext, writer in ((".xlsx", write_xlsx), (".xls", write_xls), (".csv", write_csv)):
            path = os.path.join(folder, "roll_%d%s" % (rows, ext))
            writer(path, rows)
            print(path)
    # What the spreadsheet program also opens under .xls: a roll's size is enough.
    for kind, writer in (("html", write_html), ("xml2003", write_xml2003), ("tsv", write_tsv)):
        path = os.path.join(folder, "roll_1199_%s.xls" % kind)
        writer(path, 1199)
        print(path)
    path = os.path.join(folder, "huge_1000000x10.xlsx")
    write_huge_xlsx(path, 1_000_000, 10)
    print(path)


def time_openpyxl(path):
    import openpyxl
    t = time.perf_counter()
    wb = openpyxl.load_workbook(path, read_only=True)
    n = 0
    for row in wb.active.iter_rows(values_only=True):
        for v in row:
            _ = "" if v is None else str(v)
            n += 1
    wb.close()
    return n, time.perf_counter() - t


def time_xlrd(path):
    import xlrd
    t = time.perf_counter()
    book = xlrd.open_workbook(path, on_demand=True)
    sheet = book.sheet_by_index(0)
    n = 0
    for r in range(sheet.nrows):
        for v in sheet.row_values(r):
            _ = str(v)
            n += 1
    book.release_resources()
    return n, time.perf_counter() - t


def time_csv(path, delimiter=","):
    t = time.perf_counter()
    n = 0
    with open(path, encoding="utf-8-sig", newline="") as f:
        for row in csv.reader(f, delimiter=delimiter):
            for v in row:
                _ = str(v)
                n += 1
    return n, time.perf_counter() - t


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "generate":
        generate(sys.argv[2])
        return
    if len(sys.argv) == 4 and sys.argv[1] == "time":
        readers = {"openpyxl": time_openpyxl, "xlrd": time_xlrd, "csv": time_csv,
                   "csv-tab": lambda p: time_csv(p, "\t")}
        fn = readers[sys.argv[2]]
        if sys.argv[2] in ("openpyxl", "xlrd"):
            __import__(sys.argv[2])  # imported before timing
        cpu = time.process_time()
        cells, seconds = fn(sys.argv[3])
        print("%d\t%.6f\t%.6f" % (cells, seconds, time.process_time() - cpu), flush=True)
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
