#!/usr/bin/env python3
"""The demo's summary of a run: which phase each pause between polls is
counted in. Run by CTest (tests/CMakeLists.txt)."""
import contextlib
import io
import json
import os
import sys
import tempfile
import unittest
from datetime import datetime, timedelta, timezone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_tools  # noqa: E402

BASE = datetime(2024, 3, 1, 10, 0, tzinfo=timezone.utc)
# The tool logs local time with its offset; the simulator logs UTC.
LOG_ZONE = timezone(timedelta(hours=2))

PROJECTS = "/apis/project.dravix.io/v1/projects"
SCRATCH = "/api/v1/namespaces/dravix-common/persistentvolumeclaims/vrk-backup"
MONGO_PODS = "/api/v1/namespaces/dravix-common/pods"
ALPHA_PODS = "/api/v1/namespaces/team-alpha/pods"
# The tool's first line of a platform phase, and again after each project's copy.
TRANSFER_CHECK = "Ensure previous transfer pod doesn't exist"
ALPHA_LEASE = "/apis/coordination.k8s.io/v1/namespaces/team-alpha/leases/vrkctl-run"


def log(seconds, message):
    return ("log", seconds, message)


def get(seconds, path):
    return ("GET", seconds, path)


def delete(seconds, path):
    return ("DELETE", seconds, path)


def put(seconds, path):
    return ("PUT", seconds, path)


def log_line(seconds, message):
    t = (BASE + timedelta(seconds=seconds)).astimezone(LOG_ZONE)
    return f"{t.strftime('%Y-%m-%dT%H:%M:%S.%f')[:-3]}{t.strftime('%z')}\tINFO\trun/phase.cpp:1\t{message}\n"


def request_line(method, seconds, path):
    # The simulator's times have whole seconds.
    t = (BASE + timedelta(seconds=seconds)).strftime("%Y-%m-%dT%H:%M:%SZ")
    return json.dumps({"time": t, "method": method, "path": path, "query": "", "status": 200, "user": "admin"}) + "\n"


def summary(run, events):
    """What `timing` prints for a run made of these log lines and requests."""
    with tempfile.TemporaryDirectory() as folder:
        log_path, requests_path = os.path.join(folder, "run.log"), os.path.join(folder, "requests.jsonl")
        with open(log_path, "w") as out:
            out.writelines(log_line(t, text) for kind, t, text in events if kind == "log")
        requests = [request_line(kind, t, path) for kind, t, path in events if kind != "log"]
        with open(requests_path, "w") as out:
            # A request of an earlier run comes first: only FIRST to LAST are the run's.
            out.write(request_line("GET", -30, MONGO_PODS))
            out.writelines(requests)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            demo_tools.timing(run, log_path, requests_path, 2, len(requests) + 1)
        return printed.getvalue().splitlines()


def lines(platform, platform_pauses, projects, project_pauses):
    return [
        f"  platform phase {platform:6.1f} s, of which {platform_pauses * 5:3d} s in "
        f"{platform_pauses} pauses between polls",
        f"  project phase  {projects:6.1f} s, of which {project_pauses * 5:3d} s in "
        f"{project_pauses} pauses between polls",
    ]


CASES = [
    (
        # The checks list the projects before anything changes: the platform's
        # pauses after that listing are still the platform's.
        "restore that lists the projects before its platform phase",
        "restore",
        [
            log(0.1, "Restoring the backup that ended at 2024-03-01T09:00:00Z"),
            get(0.2, PROJECTS),
            log(1.3, TRANSFER_CHECK),
            delete(1.4, SCRATCH),
            get(1.5, SCRATCH),
            get(6.5, SCRATCH),
            log(6.6, "[VRK] Execute VRK PVC Restore"),
            get(6.7, MONGO_PODS),
            get(11.7, MONGO_PODS),
            get(16.7, MONGO_PODS),
            log(16.8, "Execute PVCs restore"),  # the same second as the platform's last probe
            get(16.9, PROJECTS),
            get(17.0, ALPHA_PODS),
            get(22.0, ALPHA_PODS),
            log(22.5, "Restore PVCs done !"),
        ],
        lines(15.5, 3, 5.7, 1),
    ),
    (
        # A phase's first probe falls in the second of its first line, the
        # probe after the pause seconds later.
        "backup whose probes share a second with the phases' first lines",
        "backup",
        [
            log(0.0, "No manifest in the backup path: this backup writes a new one"),
            log(0.9, TRANSFER_CHECK),
            get(0.96, MONGO_PODS),
            get(5.97, MONGO_PODS),
            get(10.98, MONGO_PODS),
            log(11.1, "[VRK] Execute VRK PVC Backup"),
            get(11.2, SCRATCH),
            log(11.3, "Execute PVCs backup"),
            get(11.4, PROJECTS),
            get(11.5, ALPHA_PODS),
            get(16.5, ALPHA_PODS),
            get(21.5, ALPHA_PODS),
            log(21.6, TRANSFER_CHECK),  # after the project's copy
            get(21.7, ALPHA_PODS),
            log(21.8, "Backup PVCs done !"),
        ],
        lines(10.4, 2, 10.5, 2),
    ),
    (
        # A run of one project has no platform phase; the line that starts
        # one comes only after the project's copy.
        "backup of one project",
        "backup",
        [
            log(0.0, "Execute PVCs backup"),
            log(0.1, "Run PVC backup on single project team-alpha"),
            get(0.2, ALPHA_PODS),
            get(5.2, ALPHA_PODS),
            log(5.3, TRANSFER_CHECK),
            log(5.4, "Backup PVCs done !"),
        ],
        lines(0.0, 0, 5.4, 1),
    ),
    (
        # The lease's renewal, due during a pause, falls between two probes.
        "backup whose lease is renewed during a pause",
        "backup",
        [
            log(0.0, "Execute PVCs backup"),
            log(0.1, "Run PVC backup on single project team-alpha"),
            get(0.2, ALPHA_PODS),
            put(2.0, ALPHA_LEASE),
            get(5.2, ALPHA_PODS),
            log(5.3, TRANSFER_CHECK),
            log(5.4, "Backup PVCs done !"),
        ],
        lines(0.0, 0, 5.4, 1),
    ),
]


class TimingTest(unittest.TestCase):
    def test_pauses_are_counted_in_the_phase_that_waited(self):
        for name, run, events, expected in CASES:
            with self.subTest(name):
                self.assertEqual(summary(run, events), expected)


if __name__ == "__main__":
    unittest.main()
