"""The documents hold together and their instructions run as written.

Usage: DocsTest.py links SOURCE_DIR
       DocsTest.py blocks SOURCE_DIR LAUNCHER CHECK_TOOL JDK_BIN_DIR

links: every relative link and image of README.md and docs/*.md names a file that exists, and
every "#anchor" one of the headings of the document it points into (GitHub's slugs); every
document but docs/PERFORMANCE.md lists its headings under "## Contents"; every versioned LLVM
package or tool name (lld-14, clang-format-14) is of llvm_version in scripts/setup.sh.

blocks: every fenced block right after a line "<!-- runnable -->" runs with bash -euo pipefail
from a copy of the repository as the demo workflow leaves it (build/demo holding LAUNCHER and
CHECK_TOOL), with the JDK's tools of JDK_BIN_DIR on the PATH, and exits 0; when the next fenced
block follows a line "<!-- output -->", the standard output is that block, "<repository>"
standing for the copy's canonical path. README.md must hold one at least. Exits 77 (skipped) without a JDK.
"""

import os
import pathlib
import re
import subprocess
import sys
import tempfile

SKIPPED = 77
RUNNABLE = "<!-- runnable -->"
OUTPUT = "<!-- output -->"


def documents(source):
    return [source / "README.md"] + sorted((source / "docs").glob("*.md"))


def fenced_blocks(lines):
    """(marker line before the fence, body, index of the line after the closing fence)."""
    blocks = []
    i = 0
    while i < len(lines):
        if lines[i].startswith("```"):
            end = i + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            marker = lines[i - 1].strip() if i > 0 else ""
            blocks.append((i, marker, "".join(l + "\n" for l in lines[i + 1:end]), end + 1))
            i = end + 1
        else:
            i += 1
    return blocks


def prose_lines(lines):
    """The lines outside fenced blocks, with their numbers."""
    inside = False
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            inside = not inside
        elif not inside:
            yield number, line


def slug(heading):
    """GitHub's anchor of a heading: lower case, punctuation dropped, spaces as hyphens."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def headings(lines):
    """(level, title, anchor) of every heading, repeated anchors numbered as GitHub does."""
    seen = {}
    result = []
    for _, line in prose_lines(lines):
        match = re.match(r"(#{1,6}) (.*)", line)
        if match:
            base = slug(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            result.append((len(match.group(1)), match.group(2), base if count == 0 else f"{base}-{count}"))
    return result


LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def link_problems(source, document, lines):
    problems = []
    for number, line in prose_lines(lines):
        for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            into = (document.parent / path).resolve() if path else document
            where = f"{document.relative_to(source)}:{number}: {target}"
            if not into.exists():
                problems.append(f"{where}: no such file")
            elif anchor and anchor not in {a for _, _, a in headings(into.read_text().split("\n"))}:
                problems.append(f"{where}: no such heading")
    return problems


def contents_problems(source, document, lines):
    """Every heading below the title is listed, by its anchor, under "## Contents"."""
    name = document.relative_to(source)
    all_headings = headings(lines)
    if name.as_posix() == "docs/PERFORMANCE.md":
        return []
    listed = set()
    inside = False
    for _, line in prose_lines(lines):
        if line.startswith("#"):
            inside = line == "## Contents"
        elif inside:
            listed.update(re.findall(r"\]\(#([^)]+)\)", line))
    return [f"{name}: \"{title}\" is not in its Contents"
            for level, title, anchor in all_headings
            if level > 1 and title != "Contents" and anchor not in listed]


def llvm_problems(source, document, lines, version):
    tools = r"(?:lld|llvm|clang|clang-format|clang-tidy|libclang-rt|ld64\.lld|llvm-[a-z]+)"
    problems = []
    for number, line in enumerate(lines, 1):
        for name, suffix in re.findall(rf"(?<![\w.-])({tools})-(\d+|N|[A-Z]\b|\$\w+)", line):
            if suffix != version and not suffix.startswith("$llvm_version"):
                problems.append(f"{document.relative_to(source)}:{number}: {name}-{suffix} "
                                f"is not of llvm_version {version}")
    return problems


def llvm_version(source):
    setup = (source / "scripts/setup.sh").read_text()
    return re.search(r"^llvm_version=(\d+)$", setup, re.M).group(1)


def check_links(source):
    version = llvm_version(source)
    problems = []
    for document in documents(source):
        lines = document.read_text().split("\n")
        problems += link_problems(source, document, lines)
        problems += contents_problems(source, document, lines)
        problems += llvm_problems(source, document, lines, version)
    for problem in problems:
        print(problem)
    print(f"{len(documents(source))} documents, {len(problems)} problems")
    return 1 if problems else 0


def runnable_blocks(source):
    """(where, body, expected output or None) of every block marked runnable."""
    result = []
    for document in documents(source):
        lines = document.read_text().split("\n")
        blocks = fenced_blocks(lines)
        for index, (start, marker, body, after) in enumerate(blocks):
            if marker != RUNNABLE:
                continue
            expected = None
            following = blocks[index + 1] if index + 1 < len(blocks) else None
            if following and following[1] == OUTPUT:
                expected = following[2]
            result.append((f"{document.relative_to(source)}:{start + 1}", body, expected))
    return result


def repository_after_the_demo(source, launcher, check_tool, into):
    """A copy of the repository as the demo workflow leaves it, as far as a block can use it."""
    for entry in source.iterdir():
        if entry.name not in ("build", ".git"):
            (into / entry.name).symlink_to(entry)
    demo = into / "build/demo"
    demo.mkdir(parents=True)
    for program, name in ((launcher, "applauncher"), (check_tool, "applauncher-check")):
        (demo / name).write_bytes(pathlib.Path(program).read_bytes())
        (demo / name).chmod(0o755)


def run_blocks(source, launcher, check_tool, jdk_bin):
    if not jdk_bin:
        # As GoogleTest writes a skip, which scripts/skipped-tests.sh reads the reason of.
        print("DocsTest.py: Skipped")
        print("No JDK found when the build was configured (set JAVA_HOME or put javac on the PATH)")
        return SKIPPED
    blocks = runnable_blocks(source)
    failures = 0
    for where, body, expected in blocks:
        with tempfile.TemporaryDirectory() as scratch:
            repository = pathlib.Path(scratch).resolve()
            repository_after_the_demo(source, launcher, check_tool, repository)
            env = dict(os.environ, PATH=f"{jdk_bin}:/usr/bin:/bin")
            ran = subprocess.run(["/bin/bash", "-euo", "pipefail", "-c", body], cwd=repository,
                                 env=env, capture_output=True, text=True, timeout=240)
            wanted = expected.replace("<repository>", str(repository)) if expected else None
            if ran.returncode != 0:
                print(f"{where}: exit status {ran.returncode}\n{ran.stderr}")
                failures += 1
            elif wanted is not None and ran.stdout != wanted:
                print(f"{where}: printed\n{ran.stdout}instead of\n{wanted}")
                failures += 1
            else:
                print(f"{where}: runs as written")
    print(f"{len(blocks)} runnable blocks, {failures} failed")
    if not any(where.startswith("README.md:") for where, _, _ in blocks):
        print("README.md holds no runnable block")
        return 1
    return 1 if failures else 0


def main(argv):
    source = pathlib.Path(argv[2]).resolve()
    if argv[1] == "links":
        return check_links(source)
    return run_blocks(source, *argv[3:6])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
