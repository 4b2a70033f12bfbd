#!/usr/bin/env python3
"""Writes a daily goods sheet for the demo, as the affiliate platform's would
be laid out: an ".xlsx" whose first sheet has a header row and ROWS - 1 goods
rows (ROWS counts the header, as the sheet numbers its rows).

    daily_sheet.py FILE [ROWS]        ROWS defaults to 500

Sheet row i (from 2) holds goods id 610000000 + i in column 1, the title
"联盟精选<i>号 加绒卫衣" in column 2, seller id 8000 + i in column 12, "天猫"
(even rows) or "淘宝" (odd rows) in column 14 and the coupon id "d<i>" in
column 15; the other columns are filled as the platform's are, with
values the import does not read. Only the standard library is used, and the
file is written under a temporary name and renamed into place.
"""

import os
import sys
import tempfile
import zipfile
from xml.sax.saxutils import escape

HEADER = [
    "商品id", "商品名称", "商品主图", "商品详情页链接地址", "商品一级类目", "淘宝客链接",
    "商品价格(单位：元)", "商品月销量", "收入比率(%)", "佣金", "卖家旺旺", "卖家id",
    "店铺名称", "平台类型", "优惠券id",
]


def row_cells(i):
    return [
        610000000 + i, f"联盟精选{i}号 加绒卫衣", "", "", "女装", "",
        round(19.9 + i % 50, 1), 100 + i, 20.5, 1.5, f"店主{i}", 8000 + i,
        f"小店{i}", "天猫" if i % 2 == 0 else "淘宝", f"d{i}",
    ]


def column_name(n):
    name = ""
    while n:
        n, rest = divmod(n - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def cell(ref, value):
    if isinstance(value, (int, float)):
        return f'<c r="{ref}"><v>{value}</v></c>'
    if value == "":
        return ""
    return f'<c r="{ref}" t="inlineStr"><is><t>{escape(value)}</t></is></c>'


def sheet_xml(rows):
    lines = []
    for r in range(1, rows + 1):
        values = HEADER if r == 1 else row_cells(r)
        cells = "".join(cell(f"{column_name(c)}{r}", v) for c, v in enumerate(values, 1))
        lines.append(f'<row r="{r}">{cells}</row>')
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        "<sheetData>" + "".join(lines) + "</sheetData></worksheet>"
    )


PARTS = {
    "[Content_Types].xml": (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" '
        'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        "</Types>"
    ),
    "_rels/.rels": (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>'
    ),
    "xl/workbook.xml": (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
        '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>'
    ),
    "xl/_rels/workbook.xml.rels": (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>'
    ),
}


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit("usage: daily_sheet.py FILE [ROWS]")
    path = argv[1]
    rows = int(argv[2]) if len(argv) == 3 else 500
    if not 1 <= rows <= 100000:
        sys.exit("daily_sheet.py: ROWS is 1 to 100000")
    folder = os.path.dirname(os.path.abspath(path))
    fd, part = tempfile.mkstemp(dir=folder, prefix=".daily-", suffix=".part")
    try:
        with os.fdopen(fd, "wb") as out, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            for name, text in PARTS.items():
                z.writestr(name, text)
            z.writestr("xl/worksheets/sheet1.xml", sheet_xml(rows))
        os.replace(part, path)
    except BaseException:
        os.unlink(part)
        raise


if __name__ == "__main__":
    main(sys.argv)
