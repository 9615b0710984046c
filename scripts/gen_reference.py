#!/usr/bin/env python3
"""Fills the generated parts of the reference in docs/ from the source tables:
the efun table (src/vm/internal/efun_defs.h), the master applies
(applies_table in src/vm/internal/master.cc), the configuration schema
(INT_FLAGS and STR_FLAGS in src/base/internal/rc.cc) and the debug categories
(levels in src/base/internal/log.cc).  The one-line texts the tables do not
hold are kept in docs/src/*.txt, one "name: text" line per row.

A generated part stands between "<!-- BEGIN GENERATED: <part> -->" and
"<!-- END GENERATED: <part> -->" in a docs/*.md file; everything outside the
markers is written by hand and left alone.

    scripts/gen_reference.py          rewrite the generated parts
    scripts/gen_reference.py --check  exit 1 when a part is out of date

Either way a table row without its text, a text for a row that no longer
exists, or an efun text that contradicts its row (a value described for a
void efun, a yes-or-no answer that is no int, an argument the efun does not
take) is an error."""

import argparse
import difflib
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
DOCS = os.path.join(ROOT, "docs")

STRING = r'"((?:[^"\\]|\\.)*)"'


class TableError(Exception):
    pass


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as f:
        return f.read()


def initializer(path, table):
    """The text between the braces of the C array `table` defined in the file
    at path (relative to the tree)."""
    block = re.search(re.escape(table) + r"\[[A-Z_]+\] = \{(.*?)\n\};", read(path), re.S)
    if not block:
        raise TableError(f"{table} not found in {path}")
    return block.group(1)


def unescape(text):
    return text.replace('\\"', '"').replace("\\\\", "\\")


def cell(text):
    return text.replace("|", "\\|")


def texts(name):
    """The "name: text" lines of docs/src/<name>.txt, in file order."""
    out = {}
    for number, line in enumerate(read("docs", "src", name + ".txt").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        key, sep, text = line.partition(": ")
        if not sep or not text.strip():
            raise TableError(f"docs/src/{name}.txt:{number}: expected 'name: text'")
        if key in out:
            raise TableError(f"docs/src/{name}.txt:{number}: '{key}' given twice")
        out[key] = text.strip()
    return out


def join_texts(names, lines, source):
    """Each name's text; an error for names without one and texts without a name."""
    missing = [n for n in names if n not in lines]
    stale = [n for n in lines if n not in names]
    problems = []
    if missing:
        problems.append(f"no text in docs/src/{source}.txt for: {', '.join(missing)}")
    if stale:
        problems.append(f"docs/src/{source}.txt names what the table does not have: {', '.join(stale)}")
    if problems:
        raise TableError("\n".join(problems))
    return [lines[n] for n in names]


# ---- efuns -------------------------------------------------------------------

def lpc_name(name):
    # A leading "_" marks an efun the compiler calls for its own syntax; LPC
    # code calls it without the "_".
    return name[1:] if name.startswith("_") else name


def signature(name, result, args):
    rendered = []
    for arg in [a for a in args.split(";") if a]:
        if arg == "...":
            rendered.append("...")
            continue
        optional = arg.endswith("?")
        arg = arg.rstrip("?").replace("|", " | ")
        rendered.append(f"[{arg}]" if optional else arg)
    return f"{result} {name}({', '.join(rendered)})"


ORDINALS = {"first": 1, "second": 2, "third": 3, "fourth": 4, "fifth": 5, "sixth": 6}


def check_efun_text(name, result, min_args, max_args, text):
    """The claims of an efun's text that its table row can confirm: what it
    says of the result against the result type, and the arguments it counts
    against the number the efun takes (max_args -1: any number).  A list of
    problems, empty when the text agrees."""
    problems = []
    value_words = ("The", "A", "An", "Every", "Whether")
    if result == "void":
        if text.split()[0] in value_words:
            problems.append("describes a value, but the efun returns nothing (void)")
        # "...; returns the limit", "... and returns it"; not "when the
        # current function returns".
        if re.search(r"(?:^|[;,] |\band )returns\b", text):
            problems.append("says what it returns, but the efun returns nothing (void)")
    if text.startswith("Whether") and result not in ("int", "mixed"):
        problems.append(f"answers yes or no, but the result is {result}, not int")
    if re.search(r"(?<![\w-])-\d+ when\b", text) and result not in ("int", "mixed"):
        problems.append(f"names a negative number as a result, but the result is {result}")
    if "({" in text and not (result.endswith("*") or result == "mixed"):
        problems.append(f"shows an array result, but the result is {result}")
    for word in re.findall(r"\b(first|second|third|fourth|fifth|sixth) argument\b", text):
        if max_args != -1 and ORDINALS[word] > max_args:
            problems.append(f"names a {word} argument, but the efun takes at most {max_args}")
    return [f"docs/src/efuns.txt: {name}: {p}" for p in problems]


def efun_rows():
    source = read("src", "vm", "internal", "efun_defs.h")
    efuns = re.findall(r'^EFUN\((\d+), (\w+), (-?\d+), (-?\d+), "([^"]*)", ([^,]+), "([^"]*)"\)',
                       source, re.M)
    aliases = re.findall(r"^ALIAS\((\w+), (\w+), ([^)]+)\)", source, re.M)
    if not efuns:
        raise TableError("no EFUN rows found in src/vm/internal/efun_defs.h")
    by_name = {name: (result, args) for _, name, _, _, result, _, args in efuns}
    efun_texts = texts("efuns")
    problems = []
    for _, name, min_args, max_args, result, _, args in efuns:
        if lpc_name(name) in efun_texts:
            problems += check_efun_text(lpc_name(name), result, int(min_args), int(max_args),
                                        efun_texts[lpc_name(name)])
    if problems:
        raise TableError("\n".join(problems))
    rows = []
    for _, name, _, _, result, _, args in efuns:
        rows.append((lpc_name(name), signature(lpc_name(name), result, args), None))
    for alias, target, _ in aliases:
        if alias == lpc_name(target):  # the name LPC calls an "_" efun by
            continue
        result, args = by_name[target]
        rows.append((alias, signature(alias, result, args), lpc_name(target)))
    rows.sort(key=lambda r: r[0])
    names = [r[0] for r in rows if r[2] is None]
    lines = dict(zip(names, join_texts(names, texts("efuns"), "efuns")))
    out = ["| Efun | Signature | What it does |", "|---|---|---|"]
    for name, sig, target in rows:
        what = f"Another name of `{target}`: {lines[target]}" if target else lines[name]
        out.append(f"| `{name}` | `{cell(sig)}` | {cell(what)} |")
    return "\n".join(out)


# ---- master applies ------------------------------------------------------------

def master_apply_rows():
    names = []
    for name in re.findall(STRING, initializer("src/vm/internal/master.cc", "applies_table")):
        if name not in names:  # one name may serve two rows
            names.append(name)
    lines = join_texts(names, texts("master_applies"), "master_applies")
    out = ["| Apply | Arguments, when, and what the answer means |", "|---|---|"]
    for name, line in sorted(zip(names, lines)):
        out.append(f"| `{name}` | {cell(line)} |")
    return "\n".join(out)


# ---- configuration ---------------------------------------------------------------

def bound(text):
    return {"INT32_MAX": "2147483647", "INT32_MIN": "-2147483648"}.get(text, text)


def config_rows():
    source = "src/base/internal/rc.cc"
    ints = re.findall(r'\{"([^"]+)", (\d+), (-?\w+), (-?\w+), (-?\w+), "([^"]+)",\s*' + STRING + r"\}",
                      initializer(source, "INT_FLAGS"))
    strs = re.findall(r'\{"([^"]+)", (\d+), (-?\d+), "[^"]*", "([^"]+)",\s*' + STRING + r"\}",
                      initializer(source, "STR_FLAGS"))
    if not ints or not strs:
        raise TableError("the configuration tables of src/base/internal/rc.cc did not parse")
    role = {"1": "required", "-1": "recommended", "0": "optional"}
    out = ["### Text settings", "",
           "| Key | Number | Needed | Section | Meaning |", "|---|---|---|---|---|"]
    for key, pos, required, category, description in strs:
        out.append(f"| `{key}` | {pos} | {role[required]} | {category} | {cell(unescape(description))} |")
    out += ["", "### Number settings", "",
            "| Key | Number | Default | Range | Section | Meaning |", "|---|---|---|---|---|---|"]
    for key, pos, default, low, high, category, description in ints:
        out.append(f"| `{key}` | {pos} | {bound(default)} | {bound(low)} to {bound(high)} | "
                   f"{category} | {cell(unescape(description))} |")
    return "\n".join(out)


# ---- debug categories ----------------------------------------------------------------

def debug_rows():
    levels = re.findall(r'\{"(\w+)", (0x[0-9a-fA-F]+)\}',
                        initializer("src/base/internal/log.cc", "levels"))
    names = [name for name, _ in levels]
    lines = join_texts(names, texts("debug_categories"), "debug_categories")
    out = ["| Category | Bit | What it logs |", "|---|---|---|"]
    for (name, bit), line in zip(levels, lines):
        out.append(f"| `{name}` | {bit} | {cell(line)} |")
    return "\n".join(out)


PARTS = {
    "efuns": ("efuns.md", efun_rows),
    "master-applies": ("applies.md", master_apply_rows),
    "configuration": ("configuration.md", config_rows),
    "debug-categories": ("debugging.md", debug_rows),
}


def fill(text, part, body, file_name):
    begin = f"<!-- BEGIN GENERATED: {part} -->"
    end = f"<!-- END GENERATED: {part} -->"
    if text.count(begin) != 1 or text.count(end) != 1 or text.index(begin) > text.index(end):
        raise TableError(f"docs/{file_name}: needs one '{begin}' before one '{end}'")
    head, rest = text.split(begin)
    _, tail = rest.split(end)
    return f"{head}{begin}\n{body}\n{end}{tail}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="change nothing; exit 1 when a generated part is out of date")
    options = parser.parse_args()
    stale = []
    try:
        for part, (file_name, build) in PARTS.items():
            path = os.path.join(DOCS, file_name)
            with open(path, encoding="utf-8") as f:
                old = f.read()
            new = fill(old, part, build(), file_name)
            if new == old:
                continue
            if options.check:
                stale.append(file_name)
                sys.stdout.writelines(difflib.unified_diff(
                    old.splitlines(True), new.splitlines(True), f"docs/{file_name}",
                    f"docs/{file_name} (from the source tables)", n=1))
            else:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(new)
                print(f"updated docs/{file_name}")
    except TableError as e:
        print(f"gen_reference: {e}", file=sys.stderr)
        return 1
    if stale:
        print(f"gen_reference: out of date: {', '.join('docs/' + s for s in stale)}; "
              "run scripts/gen_reference.py", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
