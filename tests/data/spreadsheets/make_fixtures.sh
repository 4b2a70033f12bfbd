#!/usr/bin/env bash
# Makes the daily-sheet fixtures the way the marketer's files are made: a
# CSV of goods rows, opened and saved by LibreOffice Calc (Debian package
# libreoffice-calc-nogui) as ".xls" (Excel 97-2003) and ".xlsx". The tests
# only read the results; LibreOffice is needed only to remake them.
#
#   daily_500.xls, daily_500.xlsx  a header row and 499 goods rows
#   daily_120.xls                  a header row and 119 goods rows
#
# Usage: make_fixtures.sh [rows name [folder]] (default: both sets above,
# here); the benchmark's 10,000-row sheets are made with
#   make_fixtures.sh 10001 daily_10000 build/ci/bench/sheets
#   DATES=text make_fixtures.sh 10001 daily_10000_textdates build/ci/bench/sheets
# (DATES=text keeps column 16 as text instead of a date cell).
set -euo pipefail
date_format=5
[[ ${DATES:-} == text ]] && date_format=2
here=$(cd "$(dirname "$0")" && pwd)
out=${3:-$here}
mkdir -p "$out"
out=$(cd "$out" && pwd)

make_csv() {  # rows (header included) → CSV on stdout
    awk -v rows="$1" 'BEGIN {
        print "商品id,商品名称,商品主图,商品详情页链接地址,商品一级类目,淘宝客链接,商品价格(单位：元),商品月销量,收入比率(%),佣金,卖家旺旺,卖家id,店铺名称,平台类型,优惠券id,优惠券结束时间"
        for (i = 2; i <= rows; i++) {
            id = 601234567000 + i
            kind = (i % 2 == 0) ? "天猫" : "淘宝"
            printf "%.0f,商品%d号 纯棉T恤,,,女装,,%.1f,%d,20.5,1.5,店主%d,%d,小店%d,%s,c0ff%05d,2026-12-31\n",
                id, i, 10 + (i % 90) + 0.9, 100 + i, i, 7000 + i, i, kind, i
        }
    }'
}

make_sheet() {  # rows name formats...
    local rows=$1 name=$2
    shift 2
    local work
    work=$(mktemp -d)
    make_csv "$rows" > "$work/$name.csv"
    for format in "$@"; do
        local filter
        case $format in
            xls) filter='xls:MS Excel 97' ;;
            xlsx) filter='xlsx:Calc MS Excel 2007 XML' ;;
        esac
        # 44 = comma, 34 = double quote, 76 = UTF-8; column 15 as text so
        # coupon ids keep their leading letters and zeros, column 16 a date
        # (5 = YMD) unless DATES=text.
        soffice --headless -env:UserInstallation=file://"$work"/profile \
            --infilter="CSV:44,34,76,1,1/1/2/1/3/1/4/1/5/1/6/1/7/1/8/1/9/1/10/1/11/1/12/1/13/1/14/1/15/2/16/$date_format" \
            --convert-to "$filter" --outdir "$work" "$work/$name.csv" >/dev/null
        mv "$work/$name.$format" "$out/"
    done
    rm -rf "$work"
}

if (($# >= 2)); then
    make_sheet "$1" "$2" xls xlsx
else
    make_sheet 500 daily_500 xls xlsx
    make_sheet 120 daily_120 xls
fi
