#!/usr/bin/env python3
"""The measuring half of bench/run (see its header for what is measured).

  figures.py scenario copy|log|namespaces:N|files REPO OUT  writes a scenario
  figures.py copy ROUNDS                                1 GiB backup and restore
  figures.py log ROUNDS                                 log relay
  figures.py namespaces N                               full backup of N projects
  figures.py startup TIMES                              vrkctl --help
  figures.py files COUNT                                backup and restore of COUNT empty files
  figures.py manyfiles ROUNDS COUNT                     backup and restore of COUNT files of 1-8 KiB
  figures.py report RESULTS_DIR [JSON]                  the table (and the JSON) of the
                                                        measurements found in RESULTS_DIR

The measuring commands read VRKCTL, STATE (the simulator's state dir),
WORK (a scratch folder) and RESULT (where their figures go) from the
environment; KUBECONFIG and HOME point into the simulator's state.
"""
import json
import os
import random
import shutil
import stat
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import demo_tools  # noqa: E402  (the log's time stamps, the pauses between polls)

PREFIX = "${PlatformLabelPrefix}"
COPY_NS = "bench-data"
COPY_CLAIMS = ["c1", "c2", "c3", "c4"]
MIB = 1 << 20
LOG_BYTES = 256 * MIB
LOG_MARKER = b"log-writer-line"
FILES_NS = "bench-files"
FILES_CLAIM = "files"
FILES_FOLDERS = 1000
MANY_NS = "bench-many"
MANY_CLAIMS = ["files"]
MANY_FOLDERS, MANY_SUBFOLDERS = 100, 10
MANY_SIZES = (1024, 8192)


# ---------------------------------------------------------------- scenarios


def base_scenario(worker):
    """The common namespace as a full backup needs it: MongoDB, its secret
    and claim, and the images of the tool."""
    return {
        "settings": {"terminationDelayMs": 500},
        "namespaces": [{"name": "dravix-common", "labels": {f"{PREFIX}/type": "common"}}],
        "secrets": [{"namespace": "dravix-common", "name": "dravix-common-mongodb-secret",
                     "stringData": {"mongodb-root-password": "bench-pw", "mongodb-replica-set-key": "k"}}],
        "claims": [{"namespace": "dravix-common", "name": "dravix-common-mongodb", "storage": "8Gi",
                    "storageClassName": "common-storageclass",
                    "files": [{"path": f"data/db/collection-{i}.wt", "size": 16384, "mode": "0600",
                               "owner": 1001, "group": 1001} for i in range(8)]}],
        "deployments": [{"namespace": "dravix-common", "name": "dravix-common-mongodb",
                         "labels": {"app.kubernetes.io/name": "mongodb"}, "replicas": 1,
                         "template": {"metadata": {"labels": {"app": "mongodb"}},
                                      "spec": {"containers": [{
                                          "name": "mongodb", "image": "bitnami/mongodb:6.0",
                                          "volumeMounts": [{"name": "datadir", "mountPath": "/bitnami/mongodb"}]}],
                                          "volumes": [{"name": "datadir", "persistentVolumeClaim": {
                                              "claimName": "dravix-common-mongodb"}}]}}}],
        "images": [{"name": "secoresearch/rsync:ubuntu"}, {"name": "busybox:latest"},
                   {"name": "${VRKImageName}", "entrypoint": worker},
                   {"name": "bitnami/mongodb:6.0", "entrypoint": ["sleep", "infinity"]}],
    }


def add_project(scenario, name):
    scenario["namespaces"].append({"name": name, "labels": {f"{PREFIX}/type": "project"}})
    scenario.setdefault("projects", []).append(
        {"name": name, "labels": {f"{PREFIX}/controller": "completed"}, "customer": "bench",
         "platformId": "bench", "projectId": name})


def small_claim(name):
    return {"namespace": name, "name": "data", "storage": "1Gi", "files": [
        {"path": "config/app.yaml", "content": f"name: {name}\n", "mode": "0640", "owner": 1000, "group": 1000},
        {"path": "uploads/report.pdf", "size": 3000},
        {"path": "uploads/notes.txt", "content": "notes\n"},
        {"path": ".env", "content": "MODE=production\n", "mode": "0600"},
        {"path": "current", "symlink": "uploads"}]}


def scenario(kind, repo):
    repo = Path(repo).resolve()
    worker = [str(repo / "sim/images/vrk-worker.sh")]
    if kind == "log":
        # The worker and the peer pod run the same writer.
        s = base_scenario([str(repo / "bench/log-writer.sh"), str(LOG_BYTES)])
        s["pods"] = [{"namespace": "dravix-common", "name": "log-peer",
                      "spec": {"containers": [{"name": "main", "image": "${VRKImageName}"}]}}]
        return s
    s = base_scenario(worker)
    if kind == "files":
        add_project(s, FILES_NS)
        s["claims"].append({"namespace": FILES_NS, "name": FILES_CLAIM, "storage": "2Gi"})
        return s
    if kind in ("copy", "manyfiles"):
        ns, claims = (COPY_NS, COPY_CLAIMS) if kind == "copy" else (MANY_NS, MANY_CLAIMS)
        add_project(s, ns)
        s["claims"] += [{"namespace": ns, "name": c, "storage": "2Gi"} for c in claims]
        return s
    count = int(kind.split(":")[1])
    for i in range(1, count + 1):
        name = f"team-{i:03d}"
        add_project(s, name)
        s["claims"].append(small_claim(name))
    return s


# ---------------------------------------------------------------- processes


def env(name):
    return os.environ[name]


def kubectl(*args, check=True, **kw):
    return subprocess.run(["kubectl", *args], check=check, capture_output=True, text=True, **kw)


class ToolRun:
    """vrkctl as a child: wall time, its own CPU time (read from its zombie,
    before it is reaped, so its children's CPU is not counted), its own
    peak resident set (VmHWM, sampled while it runs: the kernel keeps the
    high-water mark, so a sample misses only what the last 20 ms add) and
    the simulator's requests during the run."""

    def __init__(self, args, out_path):
        requests_before = count_requests()
        self.out_path = out_path
        start = time.perf_counter()
        with open(out_path, "wb") as out:
            child = subprocess.Popen([env("VRKCTL"), *args], stdout=out, stderr=subprocess.STDOUT)
            self.peak_kib = 0
            done = threading.Event()
            sampler = threading.Thread(target=self._sample, args=(child.pid, done))
            sampler.start()
            os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
            self.wall = time.perf_counter() - start
            done.set()
            sampler.join()
            self.cpu_ms = own_cpu_ms(child.pid)
            self.status = child.wait()
        self.requests = read_requests()[requests_before:]

    def _sample(self, pid, done):
        while not done.is_set():
            try:
                with open(f"/proc/{pid}/status") as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            self.peak_kib = max(self.peak_kib, int(line.split()[1]))
            except OSError:
                pass
            done.wait(0.02)

    def lines(self):
        """The tool's own log lines: time, level, source, message."""
        return demo_tools.tool_lines(self.out_path, ("vrk-worker", "log-writer"))

    def pauses(self):
        return demo_tools.pauses(self.requests)


def own_cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def request_log():
    return Path(env("STATE")) / "requests.jsonl"


def count_requests():
    with open(request_log()) as f:
        return sum(1 for _ in f)


def read_requests():
    with open(request_log()) as f:
        return [json.loads(line) for line in f]


def stamp(fields):
    return demo_tools.log_time(fields).timestamp()


def timed(commands, **kw):
    """Runs a pipeline of argument vectors; its wall time."""
    start = time.perf_counter()
    procs, previous = [], None
    for i, argv in enumerate(commands):
        last = i == len(commands) - 1
        p = subprocess.Popen(argv, stdin=previous, stdout=subprocess.DEVNULL if last else subprocess.PIPE, **kw)
        if previous:
            previous.close()
        previous = p.stdout
        procs.append(p)
    codes = [p.wait() for p in procs]
    elapsed = time.perf_counter() - start
    if any(codes):
        sys.exit(f"{commands}: exit statuses {codes}")
    return elapsed


def save(result):
    with open(env("RESULT"), "w") as f:
        json.dump(result, f, indent=1)


def wait_phase(ns, pod, phases, limit=120):
    for _ in range(limit * 5):
        phase = kubectl("get", "pod", "-n", ns, pod, "-o", "jsonpath={.status.phase}", check=False).stdout
        if phase in phases:
            return
        time.sleep(0.2)
    sys.exit(f"pod {ns}/{pod} not {phases} after {limit} s")


# ---------------------------------------------------------------- copies


def write_data(volumes):
    """1 GiB of incompressible data in four claims: three files of 80 MiB
    and sixteen of 1 MiB each. Its files and bytes."""
    files = total = 0
    for claim in COPY_CLAIMS:
        root = Path(volumes) / COPY_NS / claim
        root.mkdir(parents=True, exist_ok=True)
        sizes = [("big", 3, 80 * MIB), ("small/part", 16, MIB)]
        for prefix, count, size in sizes:
            for i in range(count):
                path = root / f"{prefix}-{i:02d}.bin"
                path.parent.mkdir(exist_ok=True)
                with open(path, "wb") as f:
                    for _ in range(size // MIB):
                        f.write(os.urandom(MIB))
                files += 1
                total += size
    return files, total


def copy_window(run, direction):
    """The copy's phases from its log, in seconds: from the copy's "Execute
    command" line to the "Verified the content" line (the copy, its
    verification and its content checks), the same to the "Verified N
    entries" line (without the content checks), and the verification alone
    (from the copy's end to the content's line); the content checks alone
    (from the listings' line to the content's); and a restore's check of its
    local copy before the wipe (from the record's "Execute command" line to
    the "Checked the content" line), None when there is none."""
    lines = run.lines()
    start = next(i for i, f in enumerate(lines)
                 if f[1] == "DEBUG" and f[3].startswith("Execute command ") and " | " in f[3]
                 and (" cf - " in f[3]))
    copied = start + 1
    listed = next(i for i in range(start, len(lines)) if lines[i][3].startswith("Verified ")
                  and not lines[i][3].startswith("Verified the content of "))
    verified = next(i for i in range(start, len(lines)) if lines[i][3].startswith("Verified the content of "))
    if direction == "restore" and not lines[copied][3].startswith("Command successfully"):
        sys.exit(f"unexpected line after the copy: {lines[copied]}")
    precheck = None
    checked = next((i for i in range(start) if lines[i][3].startswith("Checked the content of ")), None)
    if checked is not None:
        begun = max(i for i in range(checked) if lines[i][3].startswith("Execute command ")
                    and " cat -- " in lines[i][3])
        precheck = stamp(lines[checked]) - stamp(lines[begun])
    return {"window": stamp(lines[verified]) - stamp(lines[start]),
            "unchecked": stamp(lines[listed]) - stamp(lines[start]),
            "verify": stamp(lines[verified]) - stamp(lines[copied]),
            "content": stamp(lines[verified]) - stamp(lines[listed]),
            "precheck": precheck}


# What both tars of every copy carry besides the data (extended attributes,
# ACLs, times to the nanosecond), which the bare pipes carry too: a pipe
# that drops them does less than a copy must. The plain tar pipe beside
# them shows what carrying them costs.
ATTRIBUTES = ["--format=posix", "--xattrs", "--xattrs-include=*", "--xattrs-exclude=security.selinux", "--acls"]
PIPES = [("pipe", ATTRIBUTES), ("plain_pipe", [])]


def peer_pod_manifest(ns, claims):
    mounts = [{"name": c, "mountPath": f"/mnt/projects-pvc/{ns}/{c}"} for c in claims]
    volumes = [{"name": c, "persistentVolumeClaim": {"claimName": c}} for c in claims]
    return json.dumps({"apiVersion": "v1", "kind": "Pod", "metadata": {"name": "peer", "namespace": ns},
                       "spec": {"containers": [{"name": "main", "image": "secoresearch/rsync:ubuntu",
                                                "command": ["sleep", "infinity"], "volumeMounts": mounts}],
                                "volumes": volumes}})


def peers(ns, claims, work, backup_dir, check):
    """The bare pipes and kubectl cp through a pod of their own that mounts
    the same claims at the same paths as the transfer pod; check(folder)
    ends the run unless folder holds the namespace's data."""
    kubectl("apply", "-f", "-", input=peer_pod_manifest(ns, claims))
    wait_phase(ns, "peer", ("Running",))
    in_pod = f"mnt/projects-pvc/{ns}"
    exec_ = ["kubectl", "exec", "-n", ns, "peer", "--"]
    figures = {}
    target = Path(work) / "peer"
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir()
    for name, options in PIPES:
        figures[f"backup_{name}"] = timed([[*exec_, "tar", "cf", "-", *options, in_pod],
                                           ["tar", "xf", "-", *options, "-C", str(target)]])
        shutil.rmtree(target)
        target.mkdir()
    start = time.perf_counter()
    kubectl("cp", f"{ns}/peer:{in_pod}", str(target / "copy"))
    figures["backup_cp"] = time.perf_counter() - start
    check(target / "copy")
    shutil.rmtree(target)

    local = Path(backup_dir) / "mnt/projects-pvc" / ns
    wipe = [*exec_, "sh", "-c", f"rm -rf {in_pod}/*/*"]
    subprocess.run(wipe, check=True)
    for name, options in PIPES:
        figures[f"restore_{name}"] = timed([["tar", "cf", "-", *options, "-C", str(local), "."],
                                            ["kubectl", "exec", "-i", "-n", ns, "peer", "--", "tar", "xf", "-",
                                             *options, "-C", in_pod]])
        subprocess.run(wipe, check=True)
    start = time.perf_counter()
    for claim in claims:
        kubectl("cp", str(local / claim), f"{ns}/peer:{in_pod}/{claim}")
    figures["restore_cp"] = time.perf_counter() - start
    check(Path(env("STATE")) / "volumes" / ns)
    kubectl("delete", "pod", "-n", ns, "peer", "--wait=true", "--timeout=120s")
    return figures


def tree_totals(folder):
    """The regular files below folder and their bytes, but the record of a
    backup's digests beside the claims' copies. The links by which the
    simulator hands a running pod its claims are followed."""
    files = size = 0
    for parent, _, names in os.walk(folder, followlinks=True):
        for name in names:
            if name == ".vrkctl-digests" and Path(parent) == Path(folder):
                continue
            info = os.lstat(os.path.join(parent, name))
            if stat.S_ISREG(info.st_mode):
                files += 1
                size += info.st_size
    return files, size


def checker(files, size):
    """check(folder) of a data set of so many files and bytes."""
    def check(folder):
        found = tree_totals(folder)
        if found != (files, size):
            sys.exit(f"{folder} holds {found[0]} files of {found[1]} bytes, not {files} of {size}")
    return check


def copy_rounds(ns, claims, rounds, check):
    """Tool and peers take turns for rounds rounds: a backup of ns, the
    peers' copies, a restore of ns. The best time of each (the tool's from
    its log), and the tool's whole runs: wall time, pauses, peak KiB."""
    work = Path(env("WORK"))
    backup_dir = work / "backup"
    best = {}
    whole = {}

    def keep(key, value):
        best[key] = min(best.get(key, value), value)

    def copy_round(name, round_, copied):
        run = ToolRun([name, "--debug", "-b", str(backup_dir), "-p", ns], work / f"{name}-{round_}.log")
        if run.status != 0:
            sys.exit(f"vrkctl {name} failed, see {run.out_path}")
        phases = copy_window(run, name)
        keep(f"{name}_tool", phases["window"])
        keep(f"{name}_unchecked", phases["unchecked"])
        keep(f"{name}_copy_only", phases["window"] - phases["verify"])
        keep(f"{name}_verify", phases["verify"])
        keep(f"{name}_content", phases["content"])
        if phases["precheck"] is not None:
            keep(f"{name}_precheck", phases["precheck"])
        whole.setdefault(name, []).append((run.wall, run.pauses(), run.peak_kib))
        check(copied)

    for round_ in range(rounds):
        copy_round("backup", round_, backup_dir / "mnt/projects-pvc" / ns)
        for key, value in peers(ns, claims, work, backup_dir, check).items():
            keep(key, value)
        copy_round("restore", round_, Path(env("STATE")) / "volumes" / ns)
    return best, whole


def copy(rounds):
    files, total = write_data(Path(env("STATE")) / "volumes")
    best, whole = copy_rounds(COPY_NS, COPY_CLAIMS, rounds, checker(files, total))
    save({"bytes": total, "rounds": rounds, "best_seconds": best, "runs": whole})


# ---------------------------------------------------------------- log relay


def count_marker(path):
    with open(path, "rb") as f:
        return sum(line.count(LOG_MARKER) for line in f)


def log(rounds):
    work = Path(env("WORK"))
    wait_phase("dravix-common", "log-peer", ("Failed", "Succeeded"))
    lines_written = None
    tool, peer = [], []
    for round_ in range(rounds):
        run = ToolRun(["backup", "--debug", "-b", str(work / "backup")], work / f"relay-{round_}.log")
        if run.status != 1:
            sys.exit(f"vrkctl backup ended with {run.status}, not 1 (the writer's exit status 3), see {run.out_path}")
        lines = run.lines()
        start = next(f for f in lines if f[3] == "Printing the pod logs")
        end = next(f for f in lines if f[3] == "Waiting for the pod is terminated...")
        tool.append(stamp(end) - stamp(start))
        lines_written = count_marker(run.out_path)

        out_path = work / f"kubectl-logs-{round_}.log"
        with open(out_path, "wb") as out:
            child = subprocess.Popen(["kubectl", "logs", "-f", "-n", "dravix-common", "log-peer"],
                                     stdout=subprocess.PIPE)
            first = child.stdout.read(1)
            start = time.perf_counter()
            out.write(first)
            shutil.copyfileobj(child.stdout, out, 1 << 20)
            peer.append(time.perf_counter() - start)
            if child.wait() != 0:
                sys.exit("kubectl logs -f failed")
        if count_marker(out_path) != lines_written:
            sys.exit(f"kubectl logs -f relayed {count_marker(out_path)} lines, vrkctl {lines_written}")
    save({"bytes": os.path.getsize(out_path), "lines": lines_written, "tool_seconds": min(tool), "peer_seconds": min(peer),
          "rounds": rounds})


# ---------------------------------------------------------------- namespaces


def namespaces(count):
    work = Path(env("WORK"))
    run = ToolRun(["backup", "-b", str(work / "backup")], work / f"backup-{count}.log")
    if run.status != 0:
        sys.exit(f"vrkctl backup of {count} namespaces failed, see {run.out_path}")
    copied = sorted(p.name for p in (work / "backup/mnt/projects-pvc").iterdir())
    if len(copied) != count:
        sys.exit(f"{len(copied)} namespaces copied, not {count}")
    per_namespace = [sum(1 for r in run.requests if f"/namespaces/team-{i:03d}/" in r["path"]
                         or r["path"].endswith(f"/namespaces/team-{i:03d}")) for i in range(1, count + 1)]
    save({"namespaces": count, "wall": run.wall, "pauses": run.pauses(), "pause_seconds": demo_tools.POLL_PAUSE,
          "requests": len(run.requests), "requests_in_project_namespaces": per_namespace,
          "cpu_ms": run.cpu_ms, "peak_kib": run.peak_kib})


# ---------------------------------------------------------------- many files


def spread(count, folders):
    """How many of count files each of folders folders holds: as even as it
    goes, the first ones one more."""
    return [count // folders + (d < count % folders) for d in range(folders)]


def write_files(root, count):
    """count empty files spread over up to 1000 folders (1000 of 1000 for a
    million): one mknod each, relative to its folder, so that a million take
    seconds rather than minutes."""
    folders = min(FILES_FOLDERS, count)
    for d, in_folder in enumerate(spread(count, folders)):
        folder = root / f"d{d:04d}"
        folder.mkdir(parents=True)
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for i in range(in_folder):
                os.mknod(f"f{i:06d}", stat.S_IFREG | 0o644, dir_fd=fd)
        finally:
            os.close(fd)
    return folders


def count_files(root, count, folders):
    found = [len(os.listdir(root / name)) for name in os.listdir(root)]
    if len(found) != folders or sum(found) != count:
        sys.exit(f"{root} holds {sum(found)} entries in {len(found)} folders, not {count} in {folders}")


def copy_phases(log_path):
    """The copy (from its "Execute command" line to "Command successfully
    executed !") and the verification with its content checks (from there to
    the "Verified the content" line), in
    seconds; and a listing run by the tool before the copy (a restore lists
    its local copy before it wipes the claim), from its "Execute command find"
    line to the tool's next line, or None. The log is read line by line:
    tar's list of every copied name may be part of it."""
    start = copied = verified = None
    listing = listed = None
    with open(log_path, errors="replace") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t", 3)
            if len(fields) < 4 or fields[1] not in ("DEBUG", "INFO") or fields[2] == "vrk-worker":
                continue
            message = fields[3]
            if start is None:
                if listing is not None and listed is None:
                    listed = stamp(fields)
                if fields[1] == "DEBUG" and message.startswith("Execute command ") and " | " in message \
                        and " cf - " in message:
                    start = stamp(fields)
                elif listing is None and fields[1] == "DEBUG" and message.startswith("Execute command find "):
                    listing = stamp(fields)
            elif copied is None:
                if message.startswith("Command successfully"):
                    copied = stamp(fields)
            elif message.startswith("Verified the content of "):
                verified = stamp(fields)
                break
    if verified is None:
        sys.exit(f"no copy followed by its verification in {log_path}")
    return copied - start, verified - copied, None if listing is None else listed - listing


def files(count):
    """A backup, then a restore of one claim of count empty files: the
    copy and its verification apart, the whole run, and the tool's peak
    resident set, which shows whether the listings are held whole."""
    work = Path(env("WORK"))
    volume = Path(env("STATE")) / "volumes" / FILES_NS / FILES_CLAIM
    start = time.perf_counter()
    folders = write_files(volume, count)
    result = {"files": count, "folders": folders, "write_seconds": time.perf_counter() - start,
              "pause_seconds": demo_tools.POLL_PAUSE}
    backup_dir = work / "backup"
    for name, copied in (("backup", backup_dir / "mnt/projects-pvc" / FILES_NS / FILES_CLAIM),
                         ("restore", volume)):
        print(f"bench: {name} of {count} files", file=sys.stderr)
        run = ToolRun([name, "--debug", "-b", str(backup_dir), "-p", FILES_NS], work / f"{name}.log")
        if run.status != 0:
            sys.exit(f"vrkctl {name} failed, see {run.out_path}")
        copy_s, verify_s, listing_s = copy_phases(run.out_path)
        count_files(copied, count, folders)
        result[name] = {"wall": run.wall, "pauses": run.pauses(), "copy": copy_s, "verification": verify_s,
                        "listing_before": listing_s, "peak_kib": run.peak_kib, "cpu_ms": run.cpu_ms}
    save(result)


def write_many_files(root, count):
    """count files of 1 to 8 KiB of random bytes in 100 folders of 10
    subfolders (100,000 files: 100 in each subfolder; fewer spread over up
    to those 1000). Sizes and bytes come from a seeded generator, so every
    run copies the same data. Written in process, relative to their folder.
    The subfolders used and the bytes written."""
    rng = random.Random(20240)
    leaves = min(MANY_FOLDERS * MANY_SUBFOLDERS, count)
    total = 0
    for leaf, in_folder in enumerate(spread(count, leaves)):
        folder = root / f"d{leaf // MANY_SUBFOLDERS:03d}" / f"s{leaf % MANY_SUBFOLDERS}"
        folder.mkdir(parents=True)
        dir_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for i in range(in_folder):
                data = rng.randbytes(rng.randint(*MANY_SIZES))
                fd = os.open(f"f{i:03d}.bin", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=dir_fd)
                try:
                    os.write(fd, data)
                finally:
                    os.close(fd)
                total += len(data)
        finally:
            os.close(dir_fd)
    return leaves, total


def many_files(rounds, count):
    """The copies of the copy group, on one claim of count small files."""
    start = time.perf_counter()
    leaves, total = write_many_files(Path(env("STATE")) / "volumes" / MANY_NS / MANY_CLAIMS[0], count)
    written = time.perf_counter() - start
    best, whole = copy_rounds(MANY_NS, MANY_CLAIMS, rounds, checker(count, total))
    save({"files": count, "folders": leaves, "bytes": total, "write_seconds": written, "rounds": rounds,
          "best_seconds": best, "runs": whole})


# ---------------------------------------------------------------- start-up


def startup(times):
    best = None
    for _ in range(times):
        start = time.perf_counter()
        subprocess.run([env("VRKCTL"), "--help"], check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    save({"times": times, "best_ms": best * 1000})


# ---------------------------------------------------------------- report


def report(results_dir, json_path):
    r = {p.stem: json.load(open(p)) for p in Path(results_dir).glob("*.json")}
    c, mf, lg, st, fl = r.get("copy"), r.get("manyfiles"), r.get("log"), r.get("startup"), r.get("files")
    small, large = r.get("namespaces-10"), r.get("namespaces-50")
    ns = small and large

    def rate(seconds, size):
        return f"{size / seconds:.1f} MB/s"

    def split(run):
        polls = run["pauses"] * run["pause_seconds"]
        return f"{run['wall']:.1f} s = {polls} s polls + {run['wall'] - polls:.1f} s rest"

    def peak_mib(copies):
        """The tool's highest peak resident set over a copy group's runs."""
        return max(peak for kind in ("backup", "restore") for _, _, peak in copies["runs"][kind]) / 1024

    # Each measurement adds its figures and rows when its results are there;
    # a full run keeps the order of the keys and rows.
    figures, rows = {}, []
    if c:
        mb = c["bytes"] / 1e6
        b = c["best_seconds"]

        def copy_run(kind):
            wall, pauses, _ = min(c["runs"][kind])
            return {"wall": wall, "pauses": pauses, "pause_seconds": demo_tools.POLL_PAUSE}

        copy_peak = peak_mib(c)
        figures.update({
            "backup_copy_vs_pipe": b["backup_pipe"] / b["backup_tool"],
            "restore_copy_vs_pipe": b["restore_pipe"] / b["restore_tool"],
            "backup_copy_vs_plain_pipe": b["backup_plain_pipe"] / b["backup_tool"],
            "restore_copy_vs_plain_pipe": b["restore_plain_pipe"] / b["restore_tool"],
            "backup_copy_vs_kubectl_cp": b["backup_cp"] / b["backup_tool"],
            "restore_copy_vs_kubectl_cp": b["restore_cp"] / b["restore_tool"],
            "backup_copy_only_vs_pipe": b["backup_pipe"] / b["backup_copy_only"],
            "restore_copy_only_vs_pipe": b["restore_pipe"] / b["restore_copy_only"],
            "backup_copy_unchecked_vs_pipe": b["backup_pipe"] / b["backup_unchecked"],
            "restore_copy_unchecked_vs_pipe": b["restore_pipe"] / b["restore_unchecked"],
            "content_check_s_backup": b["backup_content"],
            "content_check_s_restore": b["restore_content"],
        })
        if "restore_precheck" in b:
            figures["local_content_check_s_restore"] = b["restore_precheck"]
        rows += [
            ("backup copy of 1 GiB, verified", rate(b["backup_tool"], mb), "bare pipe " + rate(b["backup_pipe"], mb),
             f"{figures['backup_copy_vs_pipe']:.2f}"),
            ("", "", "plain tar pipe " + rate(b["backup_plain_pipe"], mb),
             f"{figures['backup_copy_vs_plain_pipe']:.2f}"),
            ("", "", "kubectl cp " + rate(b["backup_cp"], mb), f"{figures['backup_copy_vs_kubectl_cp']:.2f}"),
            ("restore copy of 1 GiB, verified", rate(b["restore_tool"], mb),
             "bare pipe " + rate(b["restore_pipe"], mb), f"{figures['restore_copy_vs_pipe']:.2f}"),
            ("", "", "plain tar pipe " + rate(b["restore_plain_pipe"], mb),
             f"{figures['restore_copy_vs_plain_pipe']:.2f}"),
            ("", "", "kubectl cp " + rate(b["restore_cp"], mb), f"{figures['restore_copy_vs_kubectl_cp']:.2f}"),
            ("  of which verification", f"{b['backup_verify']:.2f} s / {b['restore_verify']:.2f} s", "", ""),
            ("  of which content checks", f"{b['backup_content']:.2f} s / {b['restore_content']:.2f} s",
             f"restore's local check {b['restore_precheck']:.2f} s" if "restore_precheck" in b else "", ""),
            ("backup copy, no content checks", rate(b["backup_unchecked"], mb),
             "bare pipe " + rate(b["backup_pipe"], mb), f"{figures['backup_copy_unchecked_vs_pipe']:.2f}"),
            ("restore copy, no content checks", rate(b["restore_unchecked"], mb),
             "bare pipe " + rate(b["restore_pipe"], mb), f"{figures['restore_copy_unchecked_vs_pipe']:.2f}"),
            ("backup copy alone, unverified", rate(b["backup_copy_only"], mb),
             "bare pipe " + rate(b["backup_pipe"], mb), f"{figures['backup_copy_only_vs_pipe']:.2f}"),
            ("restore copy alone, unverified", rate(b["restore_copy_only"], mb),
             "bare pipe " + rate(b["restore_pipe"], mb), f"{figures['restore_copy_only_vs_pipe']:.2f}"),
            ("1 GiB backup run, wall", split(copy_run("backup")), "", ""),
            ("1 GiB restore run, wall", split(copy_run("restore")), "", ""),
        ]
    if mf:
        m = mf["best_seconds"]
        figures.update({
            "many_files_backup_vs_pipe": m["backup_pipe"] / m["backup_tool"],
            "many_files_restore_vs_pipe": m["restore_pipe"] / m["restore_tool"],
            "many_files_backup_vs_plain_pipe": m["backup_plain_pipe"] / m["backup_tool"],
            "many_files_restore_vs_plain_pipe": m["restore_plain_pipe"] / m["restore_tool"],
            "many_files_backup_vs_kubectl_cp": m["backup_cp"] / m["backup_tool"],
            "many_files_restore_vs_kubectl_cp": m["restore_cp"] / m["restore_tool"],
            "many_files_backup_unchecked_vs_pipe": m["backup_pipe"] / m["backup_unchecked"],
            "many_files_restore_unchecked_vs_pipe": m["restore_pipe"] / m["restore_unchecked"],
            "peak_rss_mib_many_files": peak_mib(mf),
        })
        for kind in ("backup", "restore"):
            rows += [
                (f"{kind} of {mf['files']:,} files, verified", f"{m[kind + '_tool']:.2f} s",
                 f"bare pipe {m[kind + '_pipe']:.2f} s", f"{figures[f'many_files_{kind}_vs_pipe']:.2f}"),
                ("", "", f"plain tar pipe {m[kind + '_plain_pipe']:.2f} s",
                 f"{figures[f'many_files_{kind}_vs_plain_pipe']:.2f}"),
                ("", "", f"kubectl cp {m[kind + '_cp']:.2f} s", f"{figures[f'many_files_{kind}_vs_kubectl_cp']:.2f}"),
            ]
        for kind in ("backup", "restore"):
            rows.append((f"  {kind}, no content checks", f"{m[kind + '_unchecked']:.2f} s",
                         f"bare pipe {m[kind + '_pipe']:.2f} s",
                         f"{figures[f'many_files_{kind}_unchecked_vs_pipe']:.2f}"))
        rows += [
            ("  of which verification", f"{m['backup_verify']:.2f} s / {m['restore_verify']:.2f} s",
             f"{mf['bytes'] / 1e6:.0f} MB in {mf['folders']} folders", ""),
            ("  of which content checks", f"{m['backup_content']:.2f} s / {m['restore_content']:.2f} s",
             f"restore's local check {m['restore_precheck']:.2f} s" if "restore_precheck" in m else "", ""),
            ("  tool peak RSS", f"{figures['peak_rss_mib_many_files']:.1f} MiB", "", ""),
        ]
    if lg:
        log_mb = lg["bytes"] / 1e6
        figures["log_relay_vs_kubectl_logs"] = lg["peer_seconds"] / lg["tool_seconds"]
        rows.append(("worker log relay, 256 MiB", rate(lg["tool_seconds"], log_mb),
                     "kubectl logs -f " + rate(lg["peer_seconds"], log_mb),
                     f"{figures['log_relay_vs_kubectl_logs']:.2f}"))
    if c:
        figures["peak_rss_mib_1gib_copy"] = copy_peak
    if ns:
        marginal_requests = (large["requests"] - small["requests"]) / (large["namespaces"] - small["namespaces"])
        marginal_cpu = (large["cpu_ms"] - small["cpu_ms"]) / (large["namespaces"] - small["namespaces"])
        in_ns = large["requests_in_project_namespaces"]
        figures.update({
            "peak_rss_mib_10_namespaces": small["peak_kib"] / 1024,
            "peak_rss_mib_50_namespaces": large["peak_kib"] / 1024,
            "requests_per_namespace": marginal_requests,
            "requests_per_namespace_10": small["requests"] / small["namespaces"],
            "requests_per_namespace_50": large["requests"] / large["namespaces"],
            "cpu_ms_per_namespace": marginal_cpu,
            "cpu_ms_per_namespace_10": small["cpu_ms"] / small["namespaces"],
            "cpu_ms_per_namespace_50": large["cpu_ms"] / large["namespaces"],
        })
        rows += [
            ("backup of 10 namespaces, wall", split(small), "", ""),
            ("backup of 50 namespaces, wall", split(large), "", ""),
            ("API requests per namespace", f"{marginal_requests:.1f}",
             f"10: {figures['requests_per_namespace_10']:.1f}, 50: {figures['requests_per_namespace_50']:.1f}",
             ""),
            ("  in each project namespace", f"{min(in_ns)}..{max(in_ns)}", "", ""),
            ("tool CPU per namespace", f"{marginal_cpu:.1f} ms",
             f"10: {figures['cpu_ms_per_namespace_10']:.1f}, 50: {figures['cpu_ms_per_namespace_50']:.1f} ms", ""),
        ]
    if c or ns:
        rows.append(("tool peak RSS", f"{copy_peak:.1f} MiB" if c else "",
                     f"10 ns: {small['peak_kib'] / 1024:.1f}, 50 ns: {large['peak_kib'] / 1024:.1f} MiB" if ns else "",
                     ""))
    if st:
        figures["startup_ms"] = st["best_ms"]
        rows.append(("start-up (vrkctl --help)", f"{st['best_ms']:.1f} ms", f"best of {st['times']}", ""))
    if c:
        figures["backup_copy_mb_per_s"] = mb / b["backup_tool"]
        figures["restore_copy_mb_per_s"] = mb / b["restore_tool"]
    if mf:
        figures["many_files_count"] = mf["files"]
        for kind in ("backup", "restore"):
            figures[f"copy_s_many_files_{kind}"] = mf["best_seconds"][f"{kind}_tool"]
            figures[f"verification_s_many_files_{kind}"] = mf["best_seconds"][f"{kind}_verify"]
            figures[f"content_check_s_many_files_{kind}"] = mf["best_seconds"][f"{kind}_content"]
        if "restore_precheck" in mf["best_seconds"]:
            figures["local_content_check_s_many_files_restore"] = mf["best_seconds"]["restore_precheck"]
    if lg:
        figures["log_relay_mb_per_s"] = log_mb / lg["tool_seconds"]
    if ns:
        figures.update({
            "wall_seconds_50_namespaces": large["wall"],
            "poll_seconds_50_namespaces": large["pauses"] * large["pause_seconds"],
            "wall_seconds_10_namespaces": small["wall"],
            "poll_seconds_10_namespaces": small["pauses"] * small["pause_seconds"],
        })
    if fl:
        figures["million_files_count"] = fl["files"]
        for kind in ("backup", "restore"):
            run = fl[kind]
            run_split = split({**run, "pause_seconds": fl["pause_seconds"]})
            figures.update({
                f"peak_rss_mib_million_files_{kind}": run["peak_kib"] / 1024,
                f"copy_s_million_files_{kind}": run["copy"],
                f"verification_s_million_files_{kind}": run["verification"],
                f"wall_seconds_million_files_{kind}": run["wall"],
                f"poll_seconds_million_files_{kind}": run["pauses"] * fl["pause_seconds"],
                f"cpu_ms_million_files_{kind}": run["cpu_ms"],
            })
            layout = f"{fl['folders']} folders of {fl['files'] // fl['folders']}"
            rows.append((f"{kind} of {fl['files']:,} empty files",
                         f"copy {run['copy']:.1f} s, verification {run['verification']:.1f} s",
                         layout if kind == "backup" else "", ""))
            if run.get("listing_before") is not None:
                figures[f"listing_before_copy_s_million_files_{kind}"] = run["listing_before"]
                rows.append(("  local listing before the copy", f"{run['listing_before']:.1f} s", "", ""))
            rows += [
                ("  whole run, wall", run_split, "", ""),
                ("  tool peak RSS", f"{run['peak_kib'] / 1024:.1f} MiB", f"tool CPU {run['cpu_ms'] / 1000:.1f} s", ""),
            ]
    print(f"{'figure':<34} {'vrkctl':<36} {'peer, same run':<30} {'ratio':>5}")
    print("-" * 108)
    for row in rows:
        print(f"{row[0]:<34} {row[1]:<36} {row[2]:<30} {row[3]:>5}".rstrip())
    notes = []
    if c or mf:
        notes.append(f"copies: best of {(c or mf)['rounds']} rounds")
    if lg:
        notes.append(f"relay: best of {lg['rounds']}")
    if c or mf or lg:
        notes.append("ratio = peer time / vrkctl time (higher is better)")
    if fl:
        notes.append("empty files: one backup and one restore")
    if notes:
        print("; ".join(notes))
    if json_path:
        with open(json_path, "w") as f:
            json.dump({k: round(v, 3) for k, v in figures.items()}, f, indent=1)
            f.write("\n")


def main(argv):
    if len(argv) == 5 and argv[1] == "scenario":
        Path(argv[4]).write_text(json.dumps(scenario(argv[2], argv[3]), indent=1))
    elif len(argv) == 3 and argv[1] in ("copy", "log", "namespaces", "startup", "files"):
        {"copy": copy, "log": log, "namespaces": namespaces, "startup": startup, "files": files}[argv[1]](int(argv[2]))
    elif len(argv) == 4 and argv[1] == "manyfiles":
        many_files(int(argv[2]), int(argv[3]))
    elif len(argv) in (3, 4) and argv[1] == "report":
        report(argv[2], argv[3] if len(argv) == 4 else None)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
