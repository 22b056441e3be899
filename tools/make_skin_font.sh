#!/usr/bin/env bash
# Makes resources/fonts/KorvathLabel.otf: the glyphs the window labels can show, cut
# from Noto Sans CJK SC Bold (OFL 1.1, Debian package fonts-noto-cjk) with pyftsubset,
# and beside it KorvathLabel.ttf, the same face with quadratic (TrueType) outlines
# for Windows, whose GDI loads no CFF outlines.
# Run by hand after changing a label text: tools/make_skin_font.sh [output.otf]
set -euo pipefail
cd "$(dirname "$0")/.."

source_font=/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc
face=2 # the collection's faces: 0 JP, 1 KR, 2 SC, 3 TC, 4 HK, then the mono faces
output=${1:-resources/fonts/KorvathLabel.otf}
truetype=${output%.otf}.ttf

# Status and time texts, their units and punctuation, the window title, and the
# default folder name that the path fields show.
texts='正在加载列表…… 正在检查文件…… 正在下载文件…… 秒 剩余时间： 下载完成。
加载列表失败。 检查文件失败。 准备文件失败。 写入文件失败。 创建线程失败。 秒分小时天月年 ，： …
《Korvath》下载器 Korvath客户端'
# Printable ASCII (digits, units, "%", "/", ".", ","), then decimal and grouping
# separators of other locales: no-break space, narrow no-break space, apostrophe,
# middle dot, Arabic decimal and thousands separators (absent from this face).
unicodes='U+0020-007E,U+00A0,U+202F,U+2019,U+00B7,U+066B,U+066C'

/usr/bin/python3 -m fontTools.subset "$source_font" \
    --font-number="$face" \
    --text="$texts" \
    --unicodes="$unicodes" \
    --name-IDs='*' \
    --name-languages='*' \
    --output-file="$output"
# A cut-down face gets a name of its own: it never stands in for the full font of a
# system that has one, and the application always finds exactly this file.
/usr/bin/python3 - "$output" <<'PYTHON'
import sys
from fontTools.ttLib import TTFont

path = sys.argv[1]
font = TTFont(path, recalcTimestamp=False)
names = font["name"]
family, style, full, postscript = "Korvath Label", "Bold", "Korvath Label Bold", "KorvathLabel-Bold"
for record in list(names.names):
    if record.nameID in (1, 2, 3, 4, 6, 16, 17, 21, 22):
        names.removeNames(nameID=record.nameID)
for name_id, text in ((1, family), (2, style), (3, postscript), (4, full), (6, postscript)):
    names.setName(text, name_id, 3, 1, 0x409)
names.setName("Subset of Noto Sans CJK SC Bold (SIL Open Font License 1.1) for the "
              "Korvath downloader labels.", 10, 3, 1, 0x409)
cff = font["CFF "].cff
top = cff[cff.fontNames[0]]
top.FamilyName, top.FullName = family, full
cff.fontNames[0] = postscript
font.save(path)
PYTHON
/usr/bin/python3 - "$output" "$truetype" <<'PYTHON'
import sys
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

source, target = sys.argv[1], sys.argv[2]
font = TTFont(source, recalcTimestamp=False)
order = font.getGlyphOrder()
glyphs = font.getGlyphSet()
glyf = newTable("glyf")
glyf.glyphOrder = order
glyf.glyphs = {}
for name in order:
    pen = TTGlyphPen(glyphs)
    # Cubic to quadratic within 1 unit of the 1000-unit em; TrueType runs the
    # other way round.
    glyphs[name].draw(Cu2QuPen(pen, max_err=1.0, reverse_direction=True))
    glyf[name] = pen.glyph()
for tag in ("CFF ", "VORG"):
    if tag in font:
        del font[tag]
font["glyf"] = glyf
font["loca"] = newTable("loca")
maxp = font["maxp"]
maxp.tableVersion = 0x00010000
for field in ("maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs",
              "maxInstructionDefs", "maxStackElements", "maxSizeOfInstructions",
              "maxComponentElements", "maxComponentDepth"):
    setattr(maxp, field, 1 if field == "maxZones" else 0)
post = font["post"]
post.formatType = 2.0
post.extraNames = []
post.mapping = {}
post.glyphOrder = order
font["head"].glyphDataFormat = 0
font.sfntVersion = "\x00\x01\x00\x00"
font.save(target)
PYTHON
echo "wrote $output and $truetype"
