#!/usr/bin/env python3
"""Checks every C++ file of the tree against the naming convention in .clang-tidy.

usage: check_naming.py BUILD_DIR [--except OTHER_BUILD_DIR] [FILE...]

BUILD_DIR is a configured and built preset (its compile commands, the generated Qt headers).
The fuzz targets, which only a clang build compiles, are checked with the flags of the test
support code. A MinGW build is read as Windows code, with GCC's own C++ headers; with
--except, only the files the other build does not compile are checked (the Windows-only
ones). Prints each misnamed identifier as file:line:column and fails when there is one. A file where clang stops at C++ that GCC takes (clang 14 lacks a little of
C++20) is named too; its names are still checked up to and past that point.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECKED = ("server/", "panel/", "tests/", "bench/", "fuzz/", "tools/")
FINDING = re.compile(r"^(?P<path>/[^:\n]+):(?P<line>\d+):(?P<col>\d+): (?:warning|error): "
                     r"(?P<text>.*?) \[(?P<check>[^\]]+)\]$", re.M)


def compile_commands(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    commands = {}
    for entry in entries:
        path = os.path.realpath(entry["file"])
        relative = os.path.relpath(path, ROOT)
        if relative.startswith(CHECKED):
            commands[relative] = entry
    support = commands.get("tests/support/test_server.cpp")
    if support is not None and "mingw32" not in support["command"]:
        fuzz_dir = os.path.join(ROOT, "fuzz")
        flags = [a for a in shlex.split(support["command"])
                 if a not in ("-c", "-o") and not a.endswith((".o", ".cpp"))]
        for name in sorted(os.listdir(fuzz_dir)):
            if name.endswith(".cpp"):
                path = os.path.join(fuzz_dir, name)
                commands["fuzz/" + name] = {
                    "directory": support["directory"], "file": path,
                    "command": shlex.join(flags + ["-I" + fuzz_dir, "-c", path])}
    return commands


def source_path(path):
    """The tree's own path of a file clang saw, or None for generated files."""
    real = os.path.realpath(path)
    relative = os.path.relpath(real, ROOT)
    if relative.startswith(CHECKED):
        return relative
    return None


def windows_arguments(commands):
    """Extra arguments that let clang read a MinGW build's files as GCC does."""
    if not any("mingw32" in entry["command"] for entry in commands.values()):
        return []
    compiler = shlex.split(next(iter(commands.values()))["command"])[0]
    search = subprocess.run([compiler, "-E", "-x", "c++", "-", "-v"], input="",
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    lines = search.split("#include <...> search starts here:", 1)[-1].splitlines()
    headers = [line.strip() for line in lines if "/include/c++" in line]
    arguments = ["--target=x86_64-w64-mingw32", "-nostdinc++"]
    arguments += ["-isystem" + os.path.normpath(h) for h in headers]
    return ["--extra-arg=" + a for a in arguments]


def run_one(relative, database_dir, extra):
    process = subprocess.run(
        ["clang-tidy", "--quiet", "-p", database_dir, *extra, os.path.join(ROOT, relative)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    return relative, process.stdout


def probe_is_caught(database_dir):
    """Whether the configuration is in force: a check that reads no configuration would pass
    every tree."""
    probe = os.path.join(database_dir, "probe.cpp")
    with open(probe, "w") as f:
        f.write("struct MISNAMED_PROBE {};\n")
    process = subprocess.run(["clang-tidy", "--quiet", probe, "--", "-std=c++20"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             errors="replace")
    return "MISNAMED_PROBE" in process.stdout and "readability-identifier-naming" in process.stdout


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    arguments = sys.argv[1:]
    build_dir = os.path.abspath(arguments.pop(0))
    commands = compile_commands(build_dir)
    if arguments[:1] == ["--except"]:
        other = compile_commands(os.path.abspath(arguments[1]))
        arguments = arguments[2:]
        commands = {r: e for r, e in commands.items() if r not in other}
    extra = windows_arguments(commands)
    wanted = arguments or sorted(commands)
    missing = [r for r in wanted if r not in commands]
    if missing:
        print("not in the build: " + " ".join(missing), file=sys.stderr)
        return 2
    database_dir = os.path.join(build_dir, "naming")
    os.makedirs(database_dir, exist_ok=True)
    with open(os.path.join(database_dir, "compile_commands.json"), "w") as f:
        json.dump([commands[r] for r in wanted], f)

    if not probe_is_caught(database_dir):
        print("naming: a misnamed type in a probe file went unreported; .clang-tidy was not "
              "read", file=sys.stderr)
        return 2

    findings = set()
    unreadable = set()
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for relative, output in pool.map(lambda r: run_one(r, database_dir, extra), wanted):
            for match in FINDING.finditer(output):
                where = source_path(match["path"])
                if where is None:
                    continue
                if "readability-identifier-naming" in match["check"]:
                    findings.add(f"{where}:{match['line']}:{match['col']}: {match['text']}")
                elif match["check"] == "clang-diagnostic-error":
                    unreadable.add(f"{relative}: {where}:{match['line']}: {match['text']}")
    for line in sorted(findings):
        print(line)
    for line in sorted(unreadable):
        print("clang could not read: " + line)
    print(f"naming: {len(wanted)} files, {len(findings)} misnamed")
    return 1 if findings else 0


sys.exit(main())
