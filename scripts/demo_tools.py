#!/usr/bin/env python3
"""Helpers of scripts/demo.sh.

  demo_tools.py snapshot VOLUMES NS/CLAIM...   one line per entry of each claim:
      path, type, mode, owner, group, size, mtime and content hash or link target
  demo_tools.py totals SNAPSHOT                namespaces, claims, files and bytes
  demo_tools.py timing RUN LOG REQUESTS FIRST LAST  wall time of each phase of
      a run from its log, and the pauses between polls from the simulator's
      request log (the run's requests are its lines FIRST to LAST), each
      counted in the phase that its time falls in
"""
import hashlib
import json
import os
import stat
import sys
from datetime import datetime, timezone

POLL_PAUSE = 5  # seconds between two probes of a wait


def entry_line(base, path):
    info = os.lstat(path)
    relative = os.path.relpath(path, base)
    mode = stat.S_IMODE(info.st_mode)
    if stat.S_ISLNK(info.st_mode):
        kind, what = "l", "-> " + os.readlink(path)
    elif stat.S_ISDIR(info.st_mode):
        kind, what = "d", ""
    else:
        kind = "f"
        with open(path, "rb") as f:
            what = hashlib.sha256(f.read()).hexdigest()[:16]
    size = info.st_size if kind == "f" else 0
    mtime = int(info.st_mtime) if kind == "f" else 0
    return f"{relative}\t{kind}\t{mode:04o}\t{info.st_uid}:{info.st_gid}\t{size}\t{mtime}\t{what}"


def snapshot(volumes, claims):
    for claim in claims:
        root = os.path.join(volumes, claim)
        # A claim can be a link to where a running pod holds it.
        real = os.path.realpath(root)
        lines = [f"{claim}\t{entry_line(real, real).split(chr(9), 1)[1]}"]
        for folder, dirs, files in os.walk(real):
            for name in sorted(dirs + files):
                lines.append(f"{claim}/{entry_line(real, os.path.join(folder, name))}")
        for line in sorted(lines):
            print(line)


def totals(path):
    claims, namespaces, files, size = set(), set(), 0, 0
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            parts = fields[0].split("/")
            namespaces.add(parts[0])
            claims.add("/".join(parts[:2]))
            if fields[1] == "f":
                files += 1
                size += int(fields[4])
    print(f"{len(namespaces)} namespaces, {len(claims)} claims, {files} files, {size} bytes")


def tool_lines(log, workers=("vrk-worker",)):
    """The tool's own lines of a run's log, each split into time, level,
    source and message; the relayed lines of the worker images are left out."""
    with open(log, errors="replace") as f:
        lines = [line.rstrip("\n").split("\t", 3) for line in f if line.count("\t") >= 3]
    return [fields for fields in lines if fields[1] in ("DEBUG", "INFO", "WARN") and fields[2] not in workers]


def log_time(fields):
    return datetime.strptime(fields[0], "%Y-%m-%dT%H:%M:%S.%f%z")


def request_time(r):
    return datetime.strptime(r["time"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc)


def pause_spans(requests):
    """Pauses of the waits, each as the times of the probes before and after
    it: a probe that repeats the one before it (the same GET of the same
    object) some seconds later came after a pause. The request log's times
    have whole seconds, so a pause of 5 s shows as 4 to 6 s. The renewals
    of the run's leases come from a thread of their own, whenever they are
    due, and are no part of the waits."""
    spans, previous = [], None
    for r in requests:
        if "/leases/" in r["path"]:
            continue
        key = (r["method"], r["path"], r["query"])
        if r["method"] == "GET" and previous and key == previous[0]:
            if (request_time(r) - previous[1]).total_seconds() >= POLL_PAUSE - 1:
                spans.append((previous[1], request_time(r)))
        previous = (key, request_time(r))
    return spans


def pauses(requests):
    return len(pause_spans(requests))


def pauses_between(spans, start, end):
    """How many pauses took place from the log time start up to end. A pause
    counts by its middle: its probes have whole seconds, but both lie inside
    the phase that waited, so the middle of 5 s lies more than a second
    inside it, whichever side of a second the phase's first line fell on."""
    return sum(1 for before, after in spans if start <= before + (after - before) / 2 < end)


# The tool's lines that open the phases of a run (src/run/). Both runs begin
# the platform phase by removing a leftover transfer pod of the common
# namespace, before the worker and MongoDB's stop; what a run does before it
# (the backup path's lock and manifest, and a restore's checks of every copy,
# which list the projects) belongs to neither phase. The same line comes
# again in the project phase, after each project's copy.
PLATFORM_START = "Ensure previous transfer pod doesn't exist"
PROJECT_START = {"backup": "Execute PVCs backup", "restore": "Execute PVCs restore"}
PROJECT_END = {"backup": "Backup PVCs done !", "restore": "Restore PVCs done !"}


def phase_times(run, lines):
    """The log times at which the platform phase starts, the project phase
    starts and ends. A run of one project has no platform phase: it starts
    and ends where the project phase starts."""
    messages = [fields[3] for fields in lines]
    project = messages.index(PROJECT_START[run])
    end = messages.index(PROJECT_END[run], project)
    platform = messages.index(PLATFORM_START) if PLATFORM_START in messages[:project] else project
    return log_time(lines[platform]), log_time(lines[project]), log_time(lines[end])


def timing(run, log, requests_file, first, last):
    platform_start, project_start, project_end = phase_times(run, tool_lines(log))
    with open(requests_file) as f:
        spans = pause_spans([json.loads(line) for line in f][first - 1:last])
    platform = (project_start - platform_start).total_seconds()
    projects = (project_end - project_start).total_seconds()
    platform_pauses = pauses_between(spans, platform_start, project_start)
    project_pauses = pauses_between(spans, project_start, project_end)
    print(f"  platform phase {platform:6.1f} s, of which {platform_pauses * POLL_PAUSE:3d} s in "
          f"{platform_pauses} pauses between polls")
    print(f"  project phase  {projects:6.1f} s, of which {project_pauses * POLL_PAUSE:3d} s in "
          f"{project_pauses} pauses between polls")


def main(argv):
    if len(argv) >= 3 and argv[1] == "snapshot":
        snapshot(argv[2], argv[3:])
    elif len(argv) == 3 and argv[1] == "totals":
        totals(argv[2])
    elif len(argv) == 7 and argv[1] == "timing":
        timing(argv[2], argv[3], argv[4], int(argv[5]), int(argv[6]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
