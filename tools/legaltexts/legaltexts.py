#!/usr/bin/env python3
"""Builds the legal texts the setup carries from their readable sources.

A source (resources/legal/legal_<lang>.txt, UTF-8) holds the three documents in a small markup:
"= " starts a document title, "== " a heading, "- " a list item; blank lines end paragraphs.
"$PROD$" and "$WEB$" stand for the product name and the web site. For each language this writes
the plain text (Windows-1252, CR LF) and the rich text (RTF, ANSI code page 1252), each gzipped
under the name the agreement dialog's archive format expects, byte for byte reproducible.
"""

import argparse
import gzip
import io
import sys

PLAIN_NAMES = {"de": "Zusammenfassung_de.txt", "en": "Zusammenfassung_en.txt"}
RICH_NAMES = {"de": "legal_de.rtf", "en": "legal_en.rtf"}


def parse(text):
    """The source as blocks: (kind, text) with kind title, heading, item or paragraph."""
    blocks, paragraph = [], []

    def flush():
        if paragraph:
            blocks.append(("paragraph", " ".join(paragraph)))
            paragraph.clear()

    for raw in text.splitlines():
        line = raw.strip()
        if not line:
            flush()
        elif line.startswith("== "):
            flush()
            blocks.append(("heading", line[3:]))
        elif line.startswith("= "):
            flush()
            blocks.append(("title", line[2:]))
        elif line.startswith("- "):
            flush()
            blocks.append(("item", line[2:]))
        else:
            paragraph.append(line)
    flush()
    return blocks


def plain(blocks):
    lines = []

    def separate():
        if lines and lines[-1]:
            lines.append("")

    for kind, text in blocks:
        if kind == "title":
            separate()
            if lines:
                lines.append("")
            lines += [text.upper(), "=" * len(text), ""]
        elif kind == "item":
            lines.append("- " + text)
        else:
            separate()
            lines += [text, ""]
    return "\r\n".join(lines).rstrip("\r\n") + "\r\n"


def rtf_escape(text):
    out = []
    for ch in text:
        if ch in "\\{}":
            out.append("\\" + ch)
        elif ord(ch) < 0x80:
            out.append(ch)
        else:
            try:
                out.append("\\'%02x" % ch.encode("cp1252")[0])
            except UnicodeEncodeError:
                code = ord(ch)
                out.append("\\u%d?" % (code - 0x10000 if code > 0x7FFF else code))
    return "".join(out)


def rich(blocks, title):
    parts = [
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1031",
        "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}",
        "{\\colortbl ;\\red0\\green0\\blue0;\\red0\\green51\\blue102;}",
        "{\\*\\generator legaltexts;}",
        "{\\info{\\title %s}}" % rtf_escape(title),
        "\\viewkind4\\uc1\\pard\\f0\\fs20",
    ]
    for kind, text in blocks:
        body = rtf_escape(text)
        if kind == "title":
            parts.append("\\pard\\sb240\\sa120\\cf2\\b\\fs28 %s\\b0\\fs20\\cf1\\par" % body)
        elif kind == "heading":
            parts.append("\\pard\\sb120\\sa60\\b %s\\b0\\par" % body)
        elif kind == "item":
            parts.append("\\pard\\li360\\fi-240\\sa60 \\'95\\tab %s\\par" % body)
        else:
            parts.append("\\pard\\sa120 %s\\par" % body)
    parts.append("}")
    return "\r\n".join(parts) + "\r\n"


def gzipped(name, data):
    buffer = io.BytesIO()
    with gzip.GzipFile(filename=name, mode="wb", fileobj=buffer, mtime=0, compresslevel=9) as out:
        out.write(data)
    return buffer.getvalue()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lang", required=True, choices=sorted(PLAIN_NAMES))
    parser.add_argument("--source", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--website", required=True)
    parser.add_argument("--plain-out", required=True)
    parser.add_argument("--rich-out", required=True)
    args = parser.parse_args()

    with open(args.source, encoding="utf-8") as source:
        text = source.read().replace("$PROD$", args.product).replace("$WEB$", args.website)
    blocks = parse(text)
    try:
        plain_bytes = plain(blocks).encode("cp1252")
    except UnicodeEncodeError as error:
        sys.exit("%s: a character has no Windows-1252 form: %s" % (args.source, error))
    rich_bytes = rich(blocks, blocks[0][1] if blocks else "").encode("ascii")
    with open(args.plain_out, "wb") as out:
        out.write(gzipped(PLAIN_NAMES[args.lang], plain_bytes))
    with open(args.rich_out, "wb") as out:
        out.write(gzipped(RICH_NAMES[args.lang], rich_bytes))


if __name__ == "__main__":
    main()
