#!/usr/bin/python3
"""The documents agree with the programs: every option a program's --help
prints is in its manual page's OPTIONS and the reverse, every key `vaskel
--help` prints is in vaskel(6)'s KEYS and the reverse, and every description
of the package names each computer strength of the engine's skill table.

Usage: test_docs.py SOURCE_DIR VASKEL VASKEL_SERVER VASKEL_SIM
"""
import re
import subprocess
import sys

SRC, VASKEL, SERVER, SIM = sys.argv[1:5]

# (program, manual page): the options of both must be the same.
OPTION_PAGES = [
    (VASKEL, "packaging/vaskel.6.in"),
    (SERVER, "packaging/vaskel-server.1.in"),
    (SIM, "packaging/vaskel-sim.6.in"),
]

# Documents that describe the game to someone choosing it; each names the
# strengths. For the Debian description, the lines of its variable.
STRENGTH_DOCS = [
    ("packaging/vaskel.metainfo.xml.in", None),
    ("packaging/CMakeLists.txt", r'CPACK_DEBIAN_GAME_DESCRIPTION\n"(.*?)"\)'),
    ("packaging/vaskel.6.in", None),
    ("README.md", None),
]

OPTION = re.compile(r"(?<![\w-])--?[a-z][a-z-]*")


def read(path):
    with open(f"{SRC}/{path}", encoding="utf-8") as f:
        return f.read()


def help_text(program):
    # -h, as every program accepts it.
    out = subprocess.run([program, "-h"], capture_output=True, text=True, timeout=60, check=True)
    return out.stdout


def help_options(text):
    """Options named where the help lists them: on the usage lines and at
    the start of a line, not in passing inside a sentence."""
    found = set()
    for line in text.splitlines():
        head = line.strip()
        if head.startswith(("-", "[", "usage:")) or head.startswith("vaskel-sim"):
            found |= set(OPTION.findall(head.split("  ")[0] if head.startswith("-") else head))
    return found


def man_section(page, name):
    start = page.index(f".SH {name}\n")
    end = page.find("\n.SH ", start + 1)
    return page[start:end]


def man_tags(section):
    """The tags of a section's .TP paragraphs, without their markup."""
    lines = section.splitlines()
    tags = []
    for i, line in enumerate(lines[:-1]):
        if line == ".TP":
            tag = re.sub(r"^\.[BI]R?I? ", "", lines[i + 1])
            tags.append(re.sub(r"\\f.", "", tag).replace("\\-", "-").replace('"', ""))
    return tags


def help_keys(text):
    lines = text.split("\nKeys:\n", 1)[1].splitlines()
    return {re.split(r"\s{2,}", line.strip())[0] for line in lines if line.startswith("  ")}


def skill_names():
    table = re.search(r"SkillNames = \{([^}]*)\}", read("engine/DravAI.h")).group(1)
    return re.findall(r'"(\w+)"', table)


def main():
    failures = []
    for program, page_path in OPTION_PAGES:
        in_help = help_options(help_text(program))
        in_page = set()
        for tag in man_tags(man_section(read(page_path), "OPTIONS")):
            in_page |= set(OPTION.findall(tag))
        if not in_help:
            failures.append(f"{program} -h names no option")
        for option in sorted(in_help - in_page):
            failures.append(f"{page_path}: {option} is missing from OPTIONS")
        for option in sorted(in_page - in_help):
            failures.append(f"{page_path}: {option} is not an option of {program}")

    keys_help = help_keys(help_text(VASKEL))
    keys_page = set(man_tags(man_section(read("packaging/vaskel.6.in"), "KEYS")))
    if not keys_help:
        failures.append("vaskel -h names no key")
    for keys in sorted(keys_help - keys_page):
        failures.append(f"vaskel.6.in: the keys {keys!r} are missing from KEYS")
    for keys in sorted(keys_page - keys_help):
        failures.append(f"vaskel.6.in: the keys {keys!r} are not in the key table")

    names = skill_names()
    count = ["no", "one", "two", "three", "four"][len(names)]
    for path, part in STRENGTH_DOCS:
        text = read(path)
        if part:
            text = re.search(part, text, re.S).group(1)
        text = " ".join(text.split())
        if f"{count} strengths" not in text:
            failures.append(f"{path}: does not say '{count} strengths'")
        for name in names:
            if name not in text:
                failures.append(f"{path}: does not name the strength {name}")

    for failure in failures:
        print(failure)
    print("documents:", "FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
