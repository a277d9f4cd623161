#!/usr/bin/env python3
"""Reads the built help file back with chmls (a reader apart from the compiler) and checks that it
holds every page the program's windows open, the popup texts, the contents and the index. The pages
of the compiler's messages are named after the code names in the messages window's tables
(shell/FormMessages.cpp), read from the source here, so that a code without a page fails.

Usage: check_help.py CHM_FILE SOURCE_DIR
"""
import os
import re
import subprocess
import sys

NEEDED = [
    "/Html/index.html",
    "/Html/whatsnew/newfeatures.html",
    "/Html/tutorials/tutorials.html",
    "/Html/workspace/workspace.html",
    "/Html/keyboard/general.html",
    "/Html/support/support.html",
    "/Html/network/networkservers.html",
    "/Html/fractalwindows/fractalwindows.html",
    "/Html/editors/editors.html",
    "/Html/browsers/browsers.html",
    "/Html/gradients/gradients.html",
    "/Popups.txt",
    "/Contents.hhc",
    "/$WWKeywordLinks/BTree",
]

# Pages read back with the title they must carry.
TITLES = {
    "/Html/tutorials/tutorials.html": "Tutorials",
    "/Html/fractalwindows/fractalwindows.html": "Fractal windows",
    "/Html/writing/reference/warnings/ResultIgnored.html": "Result of expression is ignored.",
}


def message_pages(source_dir):
    """The message pages the messages window opens: errors and run-time errors under errors/,
    warnings under warnings/, one per name of the code tables."""
    text = open(os.path.join(source_dir, "shell", "FormMessages.cpp")).read()
    pages = []
    for table, folder in (("kErrorNames", "errors"), ("kWarningNames", "warnings"), ("kRunTimeNames", "errors")):
        found = re.search(r"const char \*const %s\[\] = \{(.*?)\};" % table, text, re.S)
        if not found:
            raise SystemExit("the table %s is not in shell/FormMessages.cpp" % table)
        names = re.findall(r'"([^"]*)"', found.group(1))
        if len(names) < 2:
            raise SystemExit("the table %s reads back with %d names" % (table, len(names)))
        pages += ["/Html/writing/reference/%s/%s.html" % (folder, name) for name in names]
    return pages


def main():
    chm, source_dir = sys.argv[1], sys.argv[2]
    listing = subprocess.run(["chmls", "list", chm], capture_output=True, text=True, check=True).stdout
    names = {line.split()[-1] for line in listing.splitlines() if line.strip() and line.split()[-1].startswith("/")}
    missing = [name for name in NEEDED + message_pages(source_dir) if name not in names]
    for name in missing:
        print("missing in the help file:", name)
    wrong = False
    for name, title in TITLES.items():
        page = subprocess.run(["chmls", "extract", chm, name, "/dev/stdout"], capture_output=True, text=True).stdout
        if "<title>%s</title>" % title not in page:
            print("%s reads back wrong: %s" % (name, page[:200]))
            wrong = True
    return 1 if missing or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
