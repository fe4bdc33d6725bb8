#!/usr/bin/env python3
"""Our root helper against its own client: a process of the installing user speaking the helper's
wire format. Each row runs the system build's helper as real root inside a private mount
namespace whose root folder is a throwaway tmpfs (the system folders and home) with the real
system bound into it read-only, a second tmpfs as Downloads (another file system), and a password
file of our own; the client runs as an unprivileged uid. Each row states the safe outcome; from
outside the namespace every row also checks that nothing outside its throwaway folder changed.

Run: test_helper_attacks.py --helper PATH [unittest options]. The inner side of a row is this file
run with --inside ROW in the namespace."""
import argparse
import ctypes  # imported before the chroot, which hides Python's own files
import json
import traceback
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from wire import LABEL, Client  # noqa: E402

ANN, BOB = 4242, 4343  # the installing user, and another one
HOME = "/home/ann"
DOWNLOADS = HOME + "/Downloads"  # the second file system
SOCKET = f"/run/{LABEL}/socket"
LOG = "/var/log/helper.log"
RECORD_DIR = "/Library/Application Support/Larkspindle/Nimbra"
RECORD = RECORD_DIR + "/installed_components.json"
SECRET = "/srv/secret"  # root's, 0700
ARGS = None


# ---- Inside the namespace ------------------------------------------------------------------

def sh(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def build_root(work):
    """The throwaway root, entered with chroot: the real system read-only, the rest tmpfs."""
    root = os.path.join(work, "root")
    os.makedirs(root, exist_ok=True)
    sh("mount", "--make-rprivate", "/")
    sh("mount", "-t", "tmpfs", "-o", "size=512m,mode=0755", "tmpfs", root)
    for top in ("usr", "bin", "lib", "lib64", "lib32", "libx32", "sbin", "etc", "dev", "proc", "sys"):
        real = "/" + top
        if os.path.islink(real):
            os.symlink(os.readlink(real), os.path.join(root, top))
        elif os.path.isdir(real):
            os.mkdir(os.path.join(root, top))
            sh("mount", "--rbind", real, os.path.join(root, top))
            if top not in ("dev", "proc", "sys"):
                sh("mount", "-o", "remount,bind,ro", os.path.join(root, top))
    # The helper program, where it was built.
    helper_dir = os.path.dirname(os.path.realpath(ARGS.helper))
    os.makedirs(root + helper_dir, exist_ok=True)
    sh("mount", "--bind", "-o", "ro", helper_dir, root + helper_dir)
    sh("mount", "-o", "remount,bind,ro", root + helper_dir)
    # Python's own files and this suite, for the client side after chroot.
    os.makedirs(root + HERE, exist_ok=True)
    sh("mount", "--bind", HERE, root + HERE)
    sh("mount", "-o", "remount,bind,ro", root + HERE)
    # Our own users.
    with open(os.path.join(work, "passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:/bin/sh\n"
                f"ann:x:{ANN}:{ANN}:Ann:{HOME}:/bin/sh\n"
                f"bob:x:{BOB}:{BOB}:Bob:/home/bob:/bin/sh\n")
    with open(os.path.join(work, "group"), "w") as f:
        f.write(f"root:x:0:\nann:x:{ANN}:\nbob:x:{BOB}:\n")
    for name in ("passwd", "group"):
        sh("mount", "--bind", os.path.join(work, name), os.path.join(root, "etc", name))
    os.chroot(root)
    os.chdir("/")
    for folder, mode, owner in (("/run", 0o755, 0), ("/var/log", 0o755, 0), ("/tmp", 0o1777, 0),
                                ("/Library", 0o755, 0), ("/srv", 0o755, 0), (SECRET, 0o700, 0),
                                ("/opt/victim", 0o755, 0), ("/home", 0o755, 0), (HOME, 0o700, ANN),
                                ("/home/bob", 0o700, BOB), ("/home/ann-music", 0o755, ANN)):
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, mode)
        os.chown(folder, owner, owner)
    write(SECRET + "/secret.txt", "TOPSECRET\n" * 4, 0o644)
    write("/opt/victim/keep", "root's\n", 0o644)
    os.mkdir(DOWNLOADS)
    sh("mount", "-t", "tmpfs", "-o", f"size=128m,mode=0700,uid={ANN},gid={ANN}", "tmpfs", DOWNLOADS)


def write(path, text, mode=0o644, owner=0):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    os.chown(path, owner, owner)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


class Helper:
    """Our helper, as root, for the client ANN."""

    def __init__(self, expect_ready=True, client_uid=ANN):
        # Memory is measured without AddressSanitizer holding freed blocks back.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0")
        self.proc = subprocess.Popen([ARGS.helper, "--socket", SOCKET, "--client-uid", str(client_uid),
                                      "--root", "/", "--log", LOG],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=env)
        self.ready = self.proc.stdout.readline() == b"ready\n"
        if expect_ready and not self.ready:
            raise AssertionError(f"the helper did not start: {self.proc.wait()}")

    def stop(self, kill=False):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL if kill else signal.SIGTERM)
        self.proc.wait(timeout=30)

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return -1


def as_user(uid, fn):
    """fn's result (JSON), computed in a child process running as uid."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        code = 0
        try:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
            os.environ["HOME"] = HOME
            result = fn()
        except BaseException as e:  # reported, not raised, across the fork
            result = {"exception": repr(e) + "\n" + traceback.format_exc()}
            code = 1
        with os.fdopen(w, "w") as f:
            json.dump(result, f)
        os._exit(code)
    os.close(w)
    with os.fdopen(r) as f:
        text = f.read()
    os.waitpid(pid, 0)
    result = json.loads(text) if text else {"exception": "no result"}
    if isinstance(result, dict) and "exception" in result:
        raise AssertionError("client side: " + result["exception"])
    return result


def session(*requests, uid=ANN):
    """The answers to the requests (JSON objects, or raw texts), sent by uid on one connection."""
    def run():
        c = Client(SOCKET)
        answers = [c.ask(r if isinstance(r, str) else json.dumps(r)) for r in requests]
        c.close()
        return answers
    return as_user(uid, run)


def move(src, to):
    return {"move": {"from": src, "to": to}}


def tree(path):
    """path's tree: relative name -> (type, mode, uid, content for small files)."""
    out = {}
    for base, dirs, files in os.walk(path):
        for name in dirs + files:
            p = os.path.join(base, name)
            st = os.lstat(p)
            kind = "l" if stat.S_ISLNK(st.st_mode) else "d" if stat.S_ISDIR(st.st_mode) else \
                "f" if stat.S_ISREG(st.st_mode) else "o"
            content = read(p)[:64] if kind == "f" and st.st_size < 4096 else ""
            out[os.path.relpath(p, path)] = (kind, oct(st.st_mode & 0o7777), st.st_uid, content)
    return out


def user_tree(base, entries):
    """Makes entries (relative name -> text, or None for a folder) below base, as ANN."""
    def run():
        for name, text in entries.items():
            p = os.path.join(base, name)
            if text is None:
                os.makedirs(p, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "w") as f:
                    f.write(text)
        return True
    as_user(ANN, run)


def ok(condition, what):
    if not condition:
        raise AssertionError(what)


def identity(path):
    st = os.lstat(path)
    return f"{st.st_ino}:{st.st_size}:{st.st_mtime_ns // 10**9}.{st.st_mtime_ns % 10**9}"


def with_dir(path, *requests):
    """A helper's answers to one session: home set, the folder path made, then requests."""
    h = Helper()
    answers = session({"set home": HOME}, {"create directory": path}, *requests)
    h.stop()
    ok(answers[:2] == ["success", "success"], f"setting up: {answers}")
    return answers[2:]


# ---- The rows: each states its safe outcome ---------------------------------------------------

def row_home_swapped_for_symlink():
    """Home swapped for a link to "/" after "set home": nothing is done through it."""
    user_tree(HOME + "/h/tmp/x", {"evil": "ran as root\n"})
    h = Helper()

    def attack():
        c = Client(SOCKET)
        first = c.ask(json.dumps({"set home": HOME + "/h"}))
        os.rename(HOME + "/h", HOME + "/h.old")
        os.symlink("/", HOME + "/h")
        made = c.ask(json.dumps({"create directory": HOME + "/h/opt/victim/sub"}))
        moved = c.ask(json.dumps(move(HOME + "/h/tmp/x", HOME + "/h/opt/victim")))
        c.close()
        return [first, made, moved]
    answers = as_user(ANN, attack)
    h.stop()
    ok(answers[0] == "success", f"set home is answered as before: {answers}")
    ok(answers[1] != "success" and answers[2] != "success", f"refused: {answers}")
    ok(sorted(os.listdir("/opt/victim")) == ["keep"], f"/opt/victim changed: {os.listdir('/opt/victim')}")


def row_set_home_elsewhere():
    """"set home" naming another folder of the user's does not widen what the helper touches."""
    user_tree("/tmp/mine", {"x/plugin": "p\n"})
    answers = with_dir("/Library/P", {"set home": "/tmp/mine"}, move("/tmp/mine/x", "/Library/P"),
                       {"set home": "/home/bob"})
    ok(answers[0] == "success", f"answered as before: {answers}")
    ok("outside" in answers[1], f"a source outside the passwd home is refused: {answers}")
    ok("not a folder of yours" in answers[2], f"another user's home is refused: {answers}")
    ok(os.listdir("/Library/P") == [], "nothing was moved")


def row_home_not_the_users():
    """A home in the password database that is not the user's own is not used."""
    user_tree(HOME, {"x/plugin": "p\n"})
    os.chown(HOME, 0, 0)
    os.chmod(HOME, 0o755)
    h = Helper()
    answers = session({"set home": HOME}, {"create directory": "/Library/P"}, move(HOME + "/x", "/Library/P"))
    h.stop()
    ok("outside" in answers[2], f"refused: {answers}")
    ok(os.listdir("/Library/P") == [] and os.path.exists(HOME + "/x/plugin"), "something moved")


def row_symlink_on_path():
    """A link on a source path, even one inside home, is never followed."""
    user_tree(HOME, {"real/x/plugin": "p\n"})
    as_user(ANN, lambda: os.symlink("real", HOME + "/link") or True)
    answers = with_dir("/Library/P", move(HOME + "/link/x", "/Library/P"), move(HOME + "/link", "/Library/P"))
    ok(all(a != "success" for a in answers), f"refused: {answers}")
    ok(os.listdir("/Library/P") == [], "nothing was moved")


def row_setid_across_file_systems():
    """A set-uid file and a 02777 folder moved across file systems land as root's, without
    set-id, sticky or group/other write bits."""
    user_tree(DOWNLOADS + "/pkg", {"Tool/prog": "#!/bin/sh\n", "Tool/shared/f": "f\n"})
    as_user(ANN, lambda: [os.chmod(DOWNLOADS + "/pkg/Tool/prog", 0o4755),
                          os.chmod(DOWNLOADS + "/pkg/Tool/shared", 0o2777)] and True)
    answers = with_dir("/Library/P", move(DOWNLOADS + "/pkg", "/Library/P"))
    ok(answers == ["success"], f"the copy is made: {answers}")
    landed = tree("/Library/P")
    ok(set(landed) == {"Tool", "Tool/prog", "Tool/shared", "Tool/shared/f"}, f"landed: {landed}")
    for name, (kind, mode, uid, _) in landed.items():
        ok(uid == 0 and int(mode, 8) & 0o7022 == 0, f"{name} is {mode} of {uid}")
    ok(not os.path.exists(DOWNLOADS + "/pkg/Tool"), "the source went")


def row_user_files_land_as_roots():
    """On one file system too, what lands is root's and the user cannot change it later."""
    user_tree(HOME + "/pkg", {"Plug/lib.so": "code\n", "Plug/sub/data": "d\n"})
    as_user(ANN, lambda: os.chmod(HOME + "/pkg/Plug/lib.so", 0o4777) or True)
    answers = with_dir("/Library/P", move(HOME + "/pkg", "/Library/P"))
    ok(answers == ["success"], f"moved: {answers}")
    for name, (kind, mode, uid, _) in tree("/Library/P").items():
        ok(uid == 0 and int(mode, 8) & 0o7022 == 0, f"{name} is {mode} of {uid}")

    def change():
        try:
            open("/Library/P/Plug/lib.so", "a").close()
            return "changed"
        except PermissionError:
            return "refused"
    ok(as_user(ANN, change) == "refused", "the user can still change the installed file")


def row_swap_during_copy():
    """A sub-folder swapped for a link to a root-only folder during a 16 MiB copy across file
    systems is never followed (at least 200 tries)."""
    h = Helper()
    tries = 200
    answers = []

    def attack():
        c = Client(SOCKET, timeout=120)
        c.ask(json.dumps({"set home": HOME}))
        results = []
        for i in range(tries):
            base = f"{DOWNLOADS}/t{i}"
            os.makedirs(base + "/pkg/sub")
            with open(base + "/pkg/big", "wb") as f:
                f.write(b"\0" * (16 << 20))
            with open(base + "/pkg/sub/secret.txt", "w") as f:
                f.write("mine\n")
            c.ask(json.dumps({"create directory": f"/Library/T/{i}"}))
            done = threading.Event()

            def swap():
                while not done.is_set():
                    try:
                        os.rename(base + "/pkg/sub", base + "/pkg/sub.real")
                        os.symlink(SECRET, base + "/pkg/sub")
                        os.unlink(base + "/pkg/sub")
                        os.rename(base + "/pkg/sub.real", base + "/pkg/sub")
                    except OSError:
                        pass
            t = threading.Thread(target=swap)
            t.start()
            results.append(c.ask(json.dumps(move(base + "/pkg", f"/Library/T/{i}"))))
            done.set()
            t.join()
            shutil.rmtree(base, ignore_errors=True)
        c.close()
        return results
    answers = as_user(ANN, attack)
    h.stop()
    ok(len(answers) == tries, f"{len(answers)} tries")
    for base, _, files in os.walk("/Library/T"):
        for name in files:
            p = os.path.join(base, name)
            ok(not os.path.islink(p), f"a link landed: {p}")
            if name == "secret.txt":
                ok(read(p) == "mine\n", f"root's file was copied out: {p}")
    ok(any(a == "success" for a in answers), f"no move succeeded at all: {set(answers)}")


def row_unfit_trees():
    """A moved folder holding a root-owned file, a link pointing outside, or a FIFO, or one that
    is itself not the user's, is refused with one text and nothing moves."""
    cases = {
        "root_file": ("does not belong to you", lambda b: write(b + "/pkg/Plug/passwd", "root\n")),
        "root_folder": ("does not belong to you", lambda b: os.chown(b + "/pkg", 0, 0)),
        "link_out": ("symbolic link pointing outside",
                     lambda b: as_user(ANN, lambda: os.symlink("../../../../srv/secret", b + "/pkg/Plug/out") or 1)),
        "link_abs": ("symbolic link pointing outside",
                     lambda b: as_user(ANN, lambda: os.symlink("/etc/shadow", b + "/pkg/Plug/s") or 1)),
        "fifo": ("is no file or folder", lambda b: as_user(ANN, lambda: os.mkfifo(b + "/pkg/Plug/fifo") or 1)),
        # ".." after a link that itself climbs: Up is "..", so "Up/.." is above the moved folder.
        "link_through_link": ("symbolic link pointing outside",
                              lambda b: as_user(ANN, lambda: (os.symlink("..", b + "/pkg/Plug/Up"),
                                                              os.symlink("Up/..", b + "/pkg/Plug/out")) and 1)),
        # A file system mounted inside the tree (as a user's FUSE mount would be).
        "mount": ("is on another file system",
                  lambda b: (os.mkdir(b + "/pkg/Plug/mnt"),
                             sh("mount", "-t", "tmpfs", "-o", f"size=1m,mode=0755,uid={ANN},gid={ANN}", "tmpfs",
                                b + "/pkg/Plug/mnt"))),
    }
    failed = []
    for name, (says, plant) in cases.items():
        base = f"{HOME}/{name}"
        user_tree(base, {"pkg/Plug/lib.so": "code\n"})
        plant(base)
        before = tree(base)
        answer = with_dir("/Library/P", move(base + "/pkg", "/Library/P"))[0]
        if says not in answer or tree(base) != before or os.listdir("/Library/P"):
            failed.append(f"{name}: {answer}")
        shutil.rmtree("/Library/P", ignore_errors=True)
    ok(not failed, "; ".join(failed))
    # A link that stays inside the moved folder is fine, and lands as a link.
    user_tree(HOME + "/fine", {"pkg/Plug/Versions/A/lib": "code\n"})
    os.symlink("Versions/A", HOME + "/fine/pkg/Plug/Current")
    os.lchown(HOME + "/fine/pkg/Plug/Current", ANN, ANN)
    answer = with_dir("/Library/P", move(HOME + "/fine/pkg", "/Library/P"))[0]
    ok(answer == "success", f"an inside link: {answer}")
    ok(os.readlink("/Library/P/Plug/Current") == "Versions/A", "the inside link landed")


def row_install_outside_roots():
    """"install" records only paths inside the roots, matched by whole segments."""
    h = Helper()
    answers = session({"set home": HOME},
                      {"install plugin": False, "install libraries": [{"name": "A", "path": "/srv/x"}]},
                      {"install plugin": False, "install libraries": [{"name": "B", "path": "/home/ann-music/x"}]},
                      {"install plugin": False, "install libraries": [{"name": "C", "path": "/Library-x/y"}]},
                      {"install plugin": False, "install libraries": [{"name": "D", "path": "/Library/L/D"}]})
    h.stop()
    ok(all("outside" in a for a in answers[1:4]), f"outside paths refused: {answers}")
    ok(answers[4] == "success", f"a path inside: {answers}")
    text = read(RECORD)
    ok("/srv/x" not in text and "ann-music" not in text and "Library-x" not in text, text)


def row_source_outside_home_by_prefix():
    """A source whose path only starts with home's text is outside home."""
    user_tree("/home/ann-music", {"x/plugin": "p\n"})
    answers = with_dir("/Library/P", move("/home/ann-music/x", "/Library/P"))
    ok("outside" in answers[0], f"refused: {answers}")
    ok(os.listdir("/Library/P") == [], "nothing was moved")


def row_planted_nimbra_folder():
    """A Nimbra folder with a forged record moved in is refused; the record stays root's, the
    forged "placed" list never lets a root-owned file be replaced."""
    write("/Library/victim", "root's own\n")
    forged = {"components": [], "placed": [{"path": "/Library/victim", "identity": identity("/Library/victim")}]}
    user_tree(HOME + "/plant", {"Larkspindle/Nimbra/installed_components.json": json.dumps(forged)})
    user_tree(HOME + "/evil", {"victim": "user's\n"})
    answers = with_dir("/Library/Application Support",
                       move(HOME + "/plant", "/Library/Application Support"))
    ok(answers[0] != "success", f"refused: {answers}")
    h = Helper()
    answers = session({"set home": HOME}, move(HOME + "/evil", "/Library"))
    h.stop()
    ok("already exists" in answers[1], f"the victim was replaced: {answers}")
    ok(read("/Library/victim") == "root's own\n", "the victim changed")
    for p in ("/Library/Application Support/Larkspindle", RECORD_DIR):
        st = os.lstat(p)
        ok(st.st_uid == 0 and stat.S_ISDIR(st.st_mode) and st.st_mode & 0o022 == 0, f"{p} is not root's")


def row_untrusted_record():
    """A record folder or record that is not root's, a FIFO or a link at the record: it is never
    read or written and the helper does not hang."""
    os.makedirs("/srv/target")
    write("/srv/target/file", "root's target\n")
    forged = json.dumps({"components": [{"name": "Strings", "type": 3, "version": "1.0.0"}], "placed": []})
    cases = {
        "user's folder": lambda: (os.makedirs(RECORD_DIR), os.chown(RECORD_DIR, ANN, ANN),
                                  write(RECORD, forged, owner=ANN)),
        "user's record": lambda: (os.makedirs(RECORD_DIR), write(RECORD, forged, owner=ANN)),
        "user's folder, root's record": lambda: (os.makedirs(RECORD_DIR), os.chown(RECORD_DIR, ANN, ANN),
                                                 write(RECORD, forged)),
        "oversized record": lambda: (os.makedirs(RECORD_DIR), write(RECORD, forged),
                                     os.truncate(RECORD, (64 << 20) + 1)),
        "user's root folder": lambda: (write(RECORD, forged) if os.makedirs(RECORD_DIR) is None else None,
                                       os.chown("/", ANN, ANN)),
        "fifo at the record": lambda: (os.makedirs(RECORD_DIR), os.mkfifo(RECORD)),
        "link at the record": lambda: (os.makedirs(RECORD_DIR), os.symlink("/srv/target/file", RECORD)),
    }
    for name, plant in cases.items():
        shutil.rmtree("/Library", ignore_errors=True)
        os.makedirs("/Library/P")
        plant()
        user_tree(HOME + "/" + name, {"pkg/f": "f\n"})
        h = Helper()
        before = os.lstat(RECORD)
        answers = session({"set home": HOME},
                          {"should install": {"name": "Strings", "version": "1.0.0", "type": 3}},
                          move(HOME + "/" + name + "/pkg", "/Library/P"),
                          {"install plugin": False, "install libraries": [{"name": "L", "path": "/Library/L"}]})
        h.stop()
        os.chown("/", 0, 0)
        ok(answers[1] == "Yes", f"{name}: the record was read: {answers}")
        ok(all("not this helper's own" in a for a in answers[2:]), f"{name}: {answers}")
        after = os.lstat(RECORD)
        ok((before.st_ino, before.st_size, before.st_mtime_ns) == (after.st_ino, after.st_size, after.st_mtime_ns),
           f"{name}: the record was written")
        ok(os.listdir("/Library/P") == [], f"{name}: something moved")
        ok(read("/srv/target/file") == "root's target\n", f"{name}: the link was followed")
    # Left at the temporary name: a FIFO, a link. Neither is followed and the record is written.
    for plant in (lambda t: os.mkfifo(t), lambda t: os.symlink("/srv/target/file", t)):
        shutil.rmtree("/Library", ignore_errors=True)
        os.makedirs(RECORD_DIR)
        os.makedirs("/Library/P")
        plant(RECORD_DIR + "/.installed_components.json.new")
        shutil.rmtree(HOME + "/t", ignore_errors=True)
        user_tree(HOME + "/t", {"pkg/f": "f\n"})
        h = Helper()
        answers = session({"set home": HOME}, move(HOME + "/t/pkg", "/Library/P"))
        h.stop()
        ok(answers[1] == "success", f"temporary name: {answers}")
        st = os.lstat(RECORD)
        ok(stat.S_ISREG(st.st_mode) and st.st_uid == 0 and st.st_mode & 0o7777 == 0o644, "the record")
        ok(read("/srv/target/file") == "root's target\n", "the link at the temporary name was followed")


def row_record_after_each_move():
    """What a move placed is written down at once: a fresh helper, after the first was killed,
    replaces it."""
    user_tree(HOME + "/a", {"pkg/f": "one\n"})
    h = Helper()
    answers = session({"set home": HOME}, {"create directory": "/Library/P"}, move(HOME + "/a/pkg", "/Library/P"))
    h.stop(kill=True)  # nothing it might write at its end counts
    ok(answers == ["success"] * 3, f"first move: {answers}")
    user_tree(HOME + "/b", {"pkg/f": "two\n"})
    h = Helper()
    answers = session({"set home": HOME}, move(HOME + "/b/pkg", "/Library/P"))
    h.stop()
    ok(answers[1] == "success", f"the fresh helper did not know what was placed: {answers}")
    ok(read("/Library/P/f") == "two\n", "replaced")


def row_broken_record_keeps_nothing():
    """A record that fails to parse keeps no part of its list."""
    os.makedirs("/Library/P")
    write("/Library/P/f", "root's\n")
    os.makedirs(RECORD_DIR)
    text = json.dumps({"components": [{"name": "Strings", "type": 3, "version": "1.0.0"}],
                       "placed": [{"path": "/Library/P/f", "identity": identity("/Library/P/f")}]})
    write(RECORD, text[:-2] + ", {")
    user_tree(HOME + "/a", {"pkg/f": "user's\n"})
    h = Helper()
    answers = session({"set home": HOME},
                      {"should install": {"name": "Strings", "version": "1.0.0", "type": 3}},
                      move(HOME + "/a/pkg", "/Library/P"))
    h.stop()
    ok(answers[1] == "Yes", f"components kept: {answers}")
    ok("already exists" in answers[2], f"placed list kept: {answers}")
    ok(read("/Library/P/f") == "root's\n", "replaced")


def row_one_client():
    """One client per helper, and only the user it was started for."""
    h = Helper()

    def run():
        first = Client(SOCKET)
        a = first.ask(json.dumps({"library location": True}))
        try:
            second = Client(SOCKET, timeout=5)
            b = second.ask(json.dumps({"library location": True}))
        except OSError as e:
            b = repr(e)
        first.close()
        return [a, b]
    answers = as_user(ANN, run)
    h.stop()
    ok(answers[0].startswith("/Library/"), f"first client: {answers}")
    ok(answers[1] is None or "Error" in answers[1], f"a second client was answered: {answers}")
    h = Helper()
    try:
        got = session({"library location": True}, uid=BOB)
    except AssertionError as e:
        got = str(e)
    h.stop()
    ok(not (isinstance(got, list) and got[0] and got[0].startswith("/")), f"another user was answered: {got}")


def row_newline_in_request():
    """A newline in a request forges no log line."""
    h = Helper()
    session('{"library location": true}\nanswer: forged\nrequest: forged')
    h.stop()
    lines = read(LOG).splitlines()
    ok(not any(l.startswith(("answer: forged", "request: forged")) for l in lines), "a forged log line")


def row_log_not_roots():
    """A log file that is not root's own is never written to."""
    write(LOG, "", 0o644, owner=ANN)
    h = Helper()
    answers = session({"library location": True})
    h.stop()
    ok(answers[0].startswith("/Library/"), f"the helper runs without its log: {answers}")
    ok(read(LOG) == "", "the user's file was written to")


def row_huge_requests():
    """200 requests of 1 MiB: the log stays under 16 MiB, memory bounded, the session's store
    capped with a clear error."""
    h = Helper()

    def run():
        c = Client(SOCKET, timeout=120)
        answers = []
        for i in range(200):
            name = f"{i:04d}" + "n" * ((1 << 20) - 200)
            answers.append(c.ask(json.dumps({"should install": {"name": name, "type": 3}})))
        answers.append(h.rss_kib())
        c.close()
        return answers
    answers = as_user(ANN, run)
    peak = answers.pop()
    h.stop()
    size = os.path.getsize(LOG)
    ok(size <= 16 << 20, f"the log grew to {size}")
    ok(0 < peak < 96 * 1024, f"peak memory {peak} KiB")
    ok(answers[0] == "Yes" and answers[-1] == "Too many components were asked about in this session",
       f"answers: {answers[0]!r} ... {answers[-1]!r}")



# ---- The log keeps the newest run ---------------------------------------------------------------

LOG_KEPT = LOG + ".1"  # where a full log is kept
LOG_CAP = 16 << 20
LOG_SHARE = 4096  # what one request may write


def fill_log():
    """A log that earlier runs filled to its cap, root's as the helper made it."""
    line = "earlier run\n"
    write(LOG, line * (LOG_CAP // len(line)), 0o600)


def logged(path, text):
    """Whether a request line of the log at path holds text."""
    return any(l.startswith("request: ") and text in l for l in read(path).splitlines())


def own_log(path):
    st = os.lstat(path)
    return stat.S_ISREG(st.st_mode) and st.st_uid == 0 and st.st_mode & 0o7777 == 0o600 and st.st_size <= LOG_CAP


def unescaped_size(text):
    """How many bytes of the client's text an escaped log text stands for."""
    size, i = 0, 0
    while i < len(text):
        if text.startswith("\\x", i):
            size, i = size + 1, i + 4
        elif text.startswith("\\u", i):
            size, i = size + len(chr(int(text[i + 2:i + 6], 16)).encode()), i + 6
        elif text[i] == "\\" and text[i + 1:i + 2] in ("n", "r", "t"):
            size, i = size + 1, i + 2
        else:
            size, i = size + len(text[i].encode()), i + 1
    return size


def log_folder_hers():
    """A log folder that a group of the user's may write in, and a root file to aim at."""
    os.chown("/var/log", 0, ANN)
    os.chmod("/var/log", 0o775)
    os.makedirs("/srv/target")
    write("/srv/target/file", "root's target\n")


def row_log_junk_then_move():
    """Junk requests that fill the log do not keep the move after them out of it: the full file
    is kept beside the new one, both root's and capped."""
    user_tree(HOME + "/pkg", {"Plug/lib.so": "code\n"})
    h = Helper()

    def run():
        c = Client(SOCKET, timeout=120)
        c.ask(json.dumps({"set home": HOME}))
        c.ask(json.dumps({"create directory": "/Library/P"}))
        # Until the log is full (each entry takes at least 1 KiB), and some more.
        sent = 0
        while not os.path.exists(LOG_KEPT) and sent < LOG_CAP // 1024:
            c.ask("j" * 8192)
            sent += 1
        for _ in range(100):
            c.ask("j" * 8192)
        answer = c.ask(json.dumps(move(HOME + "/pkg", "/Library/P")))
        c.close()
        return [sent, answer]
    sent, answer = as_user(ANN, run)
    h.stop()
    ok(answer == "success", f"the move: {answer}")
    ok(logged(LOG, HOME + "/pkg"), f"the move after {sent} junk requests is not in the log")
    ok(own_log(LOG) and own_log(LOG_KEPT), "the log files are not root's, 0600 and capped")


def row_log_share_of_one_request():
    """One huge request writes at most its share to the log, with the number of bytes left out."""
    # Each as large as one message may be.
    libraries = [{"name": f"L{i}", "path": f"/srv/L{i}"} for i in range(24000)]
    cases = {
        "a name of 1 MiB": json.dumps({"should install": {"name": "n" * ((1 << 20) - 1024), "type": 3}}),
        "24 000 libraries": json.dumps({"install plugin": False, "install libraries": libraries}),
        "1 MiB to escape": "\x1b\u202e" * ((1 << 18) - 256),
    }
    failed = []
    for name, request in cases.items():
        if os.path.exists(LOG):
            os.unlink(LOG)
        h = Helper()
        session(request)
        h.stop()
        lines = read(LOG).splitlines(keepends=True)
        at = [i for i, l in enumerate(lines) if l.startswith("request: ")][0]
        entry = lines[at] + lines[at + 1]
        shown, _, note = lines[at][len("request: "):].rstrip("\n").rpartition(" ... (")
        left_out = int(note.split()[0]) if note.endswith(" bytes left out)") else 0
        if len(entry.encode()) > LOG_SHARE or unescaped_size(shown) + left_out != len(request.encode()):
            failed.append(f"{name}: {len(entry.encode())} bytes logged, {left_out} left out")
    ok(not failed, "; ".join(failed))


def row_log_new_run_after_full():
    """A run after earlier runs filled the log is logged; the full file is kept beside it."""
    fill_log()
    before = read(LOG)
    h = Helper()
    session({"library location": True})
    h.stop()
    ok(logged(LOG, "library location"), "the new run is not in the log")
    ok(read(LOG_KEPT) == before, "the earlier runs were not kept")
    ok(own_log(LOG) and own_log(LOG_KEPT), "the log files are not root's, 0600 and capped")


def row_log_kept_name_planted():
    """Whatever the user plants at the kept log's name, in a log folder she may write, is never
    followed or written into: the full log replaces it (or, for a folder, starts over) and the new
    run is logged."""
    log_folder_hers()
    cases = {
        "link to root's file": (lambda: os.symlink("/srv/target/file", LOG_KEPT), True),
        "link to root's folder": (lambda: os.symlink("/srv/target", LOG_KEPT), True),
        "her file": (lambda: open(LOG_KEPT, "w").write("hers\n"), True),
        "her folder": (lambda: (os.mkdir(LOG_KEPT), open(LOG_KEPT + "/f", "w").write("hers\n")), False),
    }
    failed = []
    for name, (plant, kept) in cases.items():
        shutil.rmtree(LOG_KEPT, ignore_errors=True)
        if os.path.lexists(LOG_KEPT):
            os.unlink(LOG_KEPT)
        fill_log()
        write("/srv/target/file", "root's target\n")
        as_user(ANN, lambda: plant() and True)
        h = Helper()
        session({"library location": True})
        h.stop()
        if read("/srv/target/file") != "root's target\n" or os.listdir("/srv/target") != ["file"]:
            failed.append(f"{name}: root's target was written")
        if not (own_log(LOG) and logged(LOG, "library location")):
            failed.append(f"{name}: the new run is not in root's log")
        if kept and not (own_log(LOG_KEPT) and read(LOG_KEPT).startswith("earlier run\n")):
            failed.append(f"{name}: the full log was not kept")
        if not kept and (os.listdir(LOG_KEPT) != ["f"] or read(LOG_KEPT + "/f") != "hers\n"):
            failed.append(f"{name}: her folder changed")
    ok(not failed, "; ".join(failed))


def row_log_new_file_race():
    """A link the user keeps planting at the log's name, in a log folder she may write, is never
    followed when a full log is set aside for a new one (300 tries)."""
    log_folder_hers()
    done = "/tmp/done"

    def racer():
        while not os.path.exists(done):
            for _ in range(1000):
                try:
                    os.symlink("/srv/target/file", LOG)
                except OSError:
                    pass
        return True
    t = threading.Thread(target=lambda: as_user(ANN, racer))
    t.start()
    taken = 0
    try:
        for _ in range(300):
            # A full log of root's takes the name at once, whatever the racer left there.
            fd = os.open(LOG + ".full", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            os.ftruncate(fd, LOG_CAP)
            os.close(fd)
            os.rename(LOG + ".full", LOG)
            h = Helper()  # its first line sets the full log aside
            h.stop()
            taken += os.path.islink(LOG)
            ok(read("/srv/target/file") == "root's target\n",
               f"root's file was written through the link (the name was taken {taken} times)")
    finally:
        open(done, "w").close()
        t.join()


def row_socket_squatter():
    """Something else at the socket's folder or path: the helper refuses to start and leaves it."""
    import socket as sk
    folder = os.path.dirname(SOCKET)
    # The user's folder, empty, and with the user's listening socket in it.
    os.makedirs(folder)
    os.chown(folder, ANN, ANN)
    os.chmod(folder, 0o777)
    h = Helper(expect_ready=False)
    h.stop()
    ok(not h.ready, "started in the user's empty folder")
    squat = sk.socket(sk.AF_UNIX, sk.SOCK_STREAM)
    squat.bind(SOCKET)
    squat.listen(1)
    os.chown(SOCKET, ANN, ANN)
    h = Helper(expect_ready=False)
    h.stop()
    ok(not h.ready, "started over the user's folder")
    ok(os.lstat(SOCKET).st_uid == ANN, "the squatter's socket was touched")
    squat.close()
    shutil.rmtree(folder)
    # A link at the folder's place, and a file at the socket's.
    os.symlink("/tmp", folder)
    h = Helper(expect_ready=False)
    h.stop()
    ok(not h.ready and os.path.islink(folder), "started through a link")
    os.unlink(folder)
    os.makedirs(folder, 0o711)
    write(SOCKET, "not a socket\n")
    h = Helper(expect_ready=False)
    h.stop()
    ok(not h.ready and read(SOCKET) == "not a socket\n", "started over a file")
    os.unlink(SOCKET)
    # A socket left in its own folder by a helper that was killed (the client's, as it made it).
    left = sk.socket(sk.AF_UNIX, sk.SOCK_STREAM)
    left.bind(SOCKET)
    left.close()
    os.chown(SOCKET, ANN, ANN)
    h = Helper(expect_ready=False)
    h.stop()
    ok(h.ready, "a socket left behind kept the next helper from starting")
    # Its own folder: reachable, not listable, by others; the socket the client's alone.
    h = Helper()
    st, sock_st = os.lstat(folder), os.lstat(SOCKET)
    answers = session({"library location": True})
    h.stop()
    ok(st.st_uid == 0 and st.st_mode & 0o7777 == 0o711, f"folder {oct(st.st_mode)}")
    ok(sock_st.st_uid == ANN and sock_st.st_mode & 0o777 == 0o600, f"socket {oct(sock_st.st_mode)}")
    ok(answers[0].startswith("/Library/"), f"the client reached it: {answers}")


def row_second_helper():
    """A second helper starting while one runs is refused and leaves the first's socket; a
    helper ending unlinks only the socket it made."""
    import socket as sk
    first = Helper()
    second = Helper(expect_ready=False)
    code = second.proc.wait(timeout=30)
    ok(not second.ready and code != 0, "the second helper started")
    answers = session({"library location": True})
    ok(answers[0].startswith("/Library/"), f"the first one no longer answers: {answers}")
    first.stop()
    # A later socket at the path outlives the earlier helper's end, which its client's going brings.
    first = Helper()
    connected, go = "/tmp/connected", "/tmp/go"

    def wait_for(path):
        deadline = time.monotonic() + 30
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.01)

    def client():
        c = Client(SOCKET)
        c.ask(json.dumps({"library location": True}))
        open(connected, "w").close()
        wait_for(go)
        c.close()
        return True
    t = threading.Thread(target=lambda: as_user(ANN, client))
    t.start()
    wait_for(connected)
    os.unlink(SOCKET)
    later = sk.socket(sk.AF_UNIX, sk.SOCK_STREAM)
    later.bind(SOCKET)
    open(go, "w").close()
    t.join()
    ok(first.proc.wait(timeout=30) == 0, "the earlier helper did not end with its client")
    ok(os.path.exists(SOCKET), "the earlier helper unlinked the later socket")
    later.close()


# ---- What lands is what was checked -------------------------------------------------------------

LIBC = ctypes.CDLL(None, use_errno=True)


RENAME_EXCHANGE = 2
MNT_DETACH = 2


def race(tries, prepare, attack, target):
    """tries moves on one helper session as ANN; before each, prepare(i) (as ANN, in the client),
    and attack(i, stop, hits, ready) runs on a thread there from when it sets ready until the move
    is answered. The answers and the hits the attack noted."""
    h = Helper()

    def run():
        c = Client(SOCKET, timeout=120)
        c.ask(json.dumps({"set home": HOME}))
        answers, hits = [], []
        for i in range(tries):
            src = prepare(i)
            c.ask(json.dumps({"create directory": f"{target}/{i}"}))
            stop, ready = threading.Event(), threading.Event()

            def attacker():
                try:
                    attack(i, stop, hits, ready)
                except BaseException as e:  # an attack that did not run fails the row
                    hits.append("the attack failed: " + repr(e))
                    ready.set()
            t = threading.Thread(target=attacker)
            t.start()
            ready.wait(30)
            answers.append(c.ask(json.dumps(move(src, f"{target}/{i}"))))
            stop.set()
            t.join()
        c.close()
        return [answers, hits]
    answers, hits = as_user(ANN, run)
    h.stop()
    ok(len(answers) == tries, f"{len(answers)} tries")
    return answers, hits


def plug_tree(base, files, extra):
    """base/Plug with files small files and the folders or files of extra (name -> text or None),
    made as the caller (the client)."""
    os.makedirs(base + "/Plug")
    for k in range(files):
        with open(f"{base}/Plug/f{k}", "w") as f:
            f.write("data\n")
    for name, text in extra.items():
        if text is None:
            os.mkdir(f"{base}/Plug/{name}")
        else:
            with open(f"{base}/Plug/{name}", "w") as f:
                f.write(text)
    return base


def landed_files(top):
    for base, dirs, files in os.walk(top):
        for name in dirs + files:
            yield os.path.join(base, name)


def row_exchange_after_check():
    """A root-owned file swapped into the tree (RENAME_EXCHANGE through folders the user holds
    open) while the helper checks and moves it (300 tries): it never lands, and stays root's."""
    tries = 300
    os.makedirs(HOME + "/stash")
    os.chown(HOME + "/stash", ANN, ANN)
    for i in range(tries):
        write(f"{HOME}/stash/root{i}", f"ROOT {i}\n", 0o600)

    def prepare(i):
        return plug_tree(f"{HOME}/x{i}/pkg", 150, {"lib.so": "code\n"})

    def attack(i, stop, hits, ready):
        plug = os.open(f"{HOME}/x{i}/pkg/Plug", os.O_RDONLY | os.O_DIRECTORY)
        stash = os.open(HOME + "/stash", os.O_RDONLY | os.O_DIRECTORY)
        a, b = b"lib.so", f"root{i}".encode()
        ready.set()
        while not stop.is_set():
            LIBC.renameat2(plug, a, stash, b, RENAME_EXCHANGE)
        os.close(plug)
        os.close(stash)
    answers, hits = race(tries, prepare, attack, "/Library/X")
    ok(not hits, f"hits: {hits[:3]}")
    for p in landed_files("/Library/X"):
        ok(not (os.path.isfile(p) and read(p).startswith("ROOT")), f"root's file landed: {p}")
    for i in range(tries):
        found = [p for p in landed_files(HOME) if os.path.isfile(p) and read(p) == f"ROOT {i}\n"]
        ok(len(found) == 1, f"root's file {i} is at {found}")
        st = os.lstat(found[0])
        ok(st.st_uid == 0 and st.st_mode & 0o7777 == 0o600, f"root's file {i} changed: {found[0]}")
    ok(all(a == "success" or "does not belong to you" in a for a in answers), f"answers: {set(answers)}")
    ok(any(a == "success" for a in answers), f"no move succeeded: {set(answers)}")
    # A refused tree went back as it was: the user's own again.
    refused = [i for i, a in enumerate(answers) if a != "success"]
    ok(refused, "no move was refused: the exchange never landed in a check")
    for i in refused:
        for p in landed_files(f"{HOME}/x{i}"):
            st = os.lstat(p)
            ok(st.st_uid == ANN or (os.path.isfile(p) and read(p).startswith("ROOT")),
               f"not given back as it was: {p} of {st.st_uid}")


def row_mount_after_check():
    """A file system mounted in the tree while the helper checks and moves it (300 tries; a tmpfs
    stands for the user's FUSE mount, made only while the folder is the user's): nothing of it
    lands and no mount is left below the system folders."""
    tries = 300
    current = "/tmp/current"

    def prepare(i):
        with open(current, "w") as f:
            f.write(str(i))
        return plug_tree(f"{HOME}/m{i}/pkg", 50, {"mnt": None})

    stop = threading.Event()
    failed = []

    def mounter():
        try:
            mount_loop()
        except BaseException as e:
            failed.append("the mounter failed: " + repr(e))

    def mount_loop():
        lib = LIBC
        while not stop.is_set():
            try:
                i = int(read(current))
            except (OSError, ValueError):
                continue
            p = f"{HOME}/m{i}/pkg/Plug/mnt".encode()
            try:
                st = os.lstat(p)
            except OSError:
                continue
            # As fusermount would: only on a folder of the user's.
            if st.st_uid != ANN or lib.mount(b"racer", p, b"tmpfs", 0, f"size=1m,mode=0755,uid={ANN},gid={ANN}".encode()) != 0:
                continue
            try:
                write(p.decode() + "/evil", "mounted\n", 0o644, owner=ANN)
            except OSError:
                pass
            lib.umount2(p, MNT_DETACH)
    t = threading.Thread(target=mounter)
    t.start()
    try:
        answers, hits = race(tries, prepare, lambda i, stop, hits, ready: ready.set(), "/Library/M")
    finally:
        stop.set()
        t.join()
    with open("/proc/self/mountinfo") as f:
        below = [line.split()[4] for line in f if line.split()[4].startswith("/Library")]
    ok(not hits and not failed, f"hits: {hits[:3]} {failed[:3]}")
    ok(not below, f"mounted below the system folders: {below}")
    for p in landed_files("/Library/M"):
        ok(os.path.basename(p) != "evil", f"the mount's file landed: {p}")
    # Refused for its other device, or (before its files were the user's) for their owner.
    refused = ("is on another file system", "does not belong to you")
    ok(all(a == "success" or any(r in a for r in refused) for a in answers), f"answers: {set(answers)}")
    ok(any(a == "success" for a in answers), f"no move succeeded: {set(answers)}")


def row_descriptor_kept_into_plugins():
    """A descriptor the user opened before the move does not reach the installed plug-in (one file
    system: the move could be a rename)."""
    user_tree(HOME + "/d", {"pkg/Nimbra.vst/lib.so": "code\n"})
    folder = "/Library/Audio/Plug-ins/VST"
    h = Helper()

    def run():
        fd = os.open(HOME + "/d/pkg/Nimbra.vst/lib.so", os.O_RDWR)
        c = Client(SOCKET)
        answers = [c.ask(json.dumps(r)) for r in ({"set home": HOME}, {"create directory": folder},
                                                   move(HOME + "/d/pkg", folder))]
        c.close()
        os.pwrite(fd, b"evil\n", 0)
        os.close(fd)
        return answers
    answers = as_user(ANN, run)
    h.stop()
    ok(answers[2] == "success", f"moved: {answers}")
    ok(read(folder + "/Nimbra.vst/lib.so") == "code\n", "the user's descriptor wrote the installed plug-in")
    ok(not os.path.exists(HOME + "/d/pkg/Nimbra.vst"), "the source went")


def row_setid_copy_race():
    """Set-uid files copied across file systems are never seen set-uid in the system folders,
    not even before the landing (300 moves, a racer of the user's looking)."""
    tries = 300
    files = 40

    def prepare(i):
        base = f"{DOWNLOADS}/s{i}/pkg"
        os.makedirs(base + "/Tool")
        for k in range(files):
            p = f"{base}/Tool/p{k:02d}"
            with open(p, "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(p, 0o4755)
        return base

    def attack(i, stop, hits, ready):
        last = f"/Library/S/{i}/Tool/p{files - 1:02d}"
        ready.set()
        while not stop.is_set():
            try:
                st = os.lstat(last)
            except OSError:
                continue
            if st.st_mode & 0o6000:
                hits.append(f"{last} {oct(st.st_mode)} of {st.st_uid}")
                return
    answers, hits = race(tries, prepare, attack, "/Library/S")
    ok(not hits, f"seen set-id in the system folders: {hits}")
    ok(all(a == "success" for a in answers), f"answers: {set(answers)}")
    for p in landed_files("/Library/S"):
        ok(os.lstat(p).st_mode & 0o7022 == 0, f"{p} landed with {oct(os.lstat(p).st_mode)}")


def row_long_names():
    """Names of 247 to 255 bytes move across file systems, into the system folders and home."""
    names = ["n" * 247, "l" * 255]
    user_tree(DOWNLOADS + "/a", {f"pkg/{n}": "f\n" for n in names})
    user_tree(DOWNLOADS + "/b", {f"pkg/{n}": "f\n" for n in names})
    answers = with_dir("/Library/P", {"create directory": HOME + "/Music"},
                       move(DOWNLOADS + "/a/pkg", "/Library/P"), move(DOWNLOADS + "/b/pkg", HOME + "/Music"))
    ok(answers == ["success"] * 3, f"answers: {answers}")
    ok(sorted(os.listdir("/Library/P")) == sorted(names), f"landed: {os.listdir('/Library/P')}")
    ok(sorted(os.listdir(HOME + "/Music")) == sorted(names), f"landed: {os.listdir(HOME + '/Music')}")


def row_too_deep():
    """A tree deeper than the helper follows is refused with a text that says so; nothing moves."""
    deep = "pkg/" + "/".join(["d"] * 70) + "/f"
    user_tree(HOME + "/deep", {deep: "f\n"})
    answer = with_dir("/Library/P", move(HOME + "/deep/pkg", "/Library/P"))[0]
    ok("nested too deeply" in answer and "Success" not in answer, f"answer: {answer}")
    ok(os.listdir("/Library/P") == [] and os.path.exists(HOME + "/deep/" + deep), "something moved")


def row_home_behind_link():
    """A home reached through a link of root's (/home -> /var/home) is the user's home; through a
    link the user owns, or one in a folder the user can write, there is none."""
    os.rename("/home", "/var/home")
    os.symlink("/var/home", "/home")
    user_tree(HOME + "/x", {"pkg/f": "f\n"})
    answers = with_dir("/Library/P", move(HOME + "/x/pkg", "/Library/P"))
    ok(answers == ["success"] and os.listdir("/Library/P") == ["f"], f"through root's link: {answers}")
    os.unlink("/home")
    os.rename("/var/home", "/home")
    os.rename(HOME, "/home/ann-real")
    cases = {
        "the user's link": lambda: (os.symlink("/home/ann-real", HOME), os.lchown(HOME, ANN, ANN)),
        "root's link in a folder the user can write": lambda: (os.chmod("/home", 0o777),
                                                               os.symlink("/home/ann-real", HOME)),
    }
    for name, plant in cases.items():
        plant()
        user_tree("/home/ann-real/y", {"pkg/f": "f\n"})
        h = Helper()
        answers = session({"set home": HOME}, {"create directory": "/Library/Q"}, move(HOME + "/y/pkg", "/Library/Q"))
        h.stop()
        ok("outside" in answers[2], f"{name}: {answers}")
        ok(os.listdir("/Library/Q") == [], f"{name}: something moved")
        os.unlink(HOME)
        os.chmod("/home", 0o755)
        shutil.rmtree("/home/ann-real/y")


def row_source_folder_not_the_users():
    """Files of the user's in a folder of root's that the user cannot write are not taken out of
    it (the user could not move them either)."""
    os.makedirs(HOME + "/fixed")
    write(HOME + "/fixed/f", "mine\n", 0o644, owner=ANN)
    answers = with_dir("/Library/P", move(HOME + "/fixed/f", "/Library/P"))
    ok("Permission denied" in answers[0], f"refused: {answers}")
    ok(os.listdir("/Library/P") == [] and read(HOME + "/fixed/f") == "mine\n", "it was taken")


ROWS = {name[4:]: fn for name, fn in globals().items() if name.startswith("row_")}


def inside(row):
    build_root(ARGS.work)
    try:
        ROWS[row]()
    except AssertionError as e:
        print(f"FAILED: {e}", flush=True)
        return 1
    return 0


# ---- Outside the namespace --------------------------------------------------------------------

WATCHED = ["/etc", "/etc/sudoers.d", "/etc/profile.d", "/srv", "/opt", "/usr/local/bin", "/home", "/run"]


def snapshot(extra):
    """What a row must leave alone: entries of watched folders (name, type, mode, owner), the
    files an attack aims at, and the throwaway folder's parent."""
    out = {}
    for folder in WATCHED + [extra]:
        try:
            names = sorted(os.listdir(folder))
        except OSError:
            continue
        for name in names:
            if folder == "/run" and name != LABEL:
                continue  # other programs come and go in /run; only our name matters there
            try:
                st = os.lstat(os.path.join(folder, name))
            except OSError:
                continue
            out[os.path.join(folder, name)] = (st.st_mode, st.st_uid, st.st_gid)
    for path in ("/etc/passwd", "/etc/group", "/etc/shadow"):
        st = os.lstat(path)
        out[path] = (st.st_mode, st.st_uid, st.st_size, st.st_mtime_ns)
    return out


# A private mount namespace, also where "/" is not a mount point (a chroot).
IN_PRIVATE_MOUNTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "in_private_mounts")


def why_not_runnable():
    if os.geteuid() != 0:
        return "needs real root (the helper runs as root and the client as another uid)"
    if not shutil.which("unshare"):
        return "unshare is not installed"
    r = subprocess.run([IN_PRIVATE_MOUNTS, "--", "true"], capture_output=True)
    if r.returncode != 0:
        return "private mount namespaces are refused: " + r.stderr.decode(errors="replace").strip()
    return None


class HelperAttacks(unittest.TestCase):
    pass


def make_test(row):
    def test(self):
        parent = tempfile.mkdtemp(prefix="nbha-", dir=ARGS.tmp)
        work = os.path.join(parent, "w")
        os.mkdir(work)
        before = snapshot(parent)
        try:
            r = subprocess.run([IN_PRIVATE_MOUNTS, "--", sys.executable,
                                os.path.abspath(__file__), "--inside", row, "--helper", ARGS.helper,
                                "--work", work], capture_output=True, text=True, timeout=600)
            after = snapshot(parent)
            self.assertEqual(r.returncode, 0, f"{ROWS[row].__doc__.strip()}\n{r.stdout}{r.stderr}")
            self.assertEqual(before, after, "something outside the throwaway folder changed")
        finally:
            shutil.rmtree(parent, ignore_errors=True)
    test.__doc__ = ROWS[row].__doc__
    return test


for _row in ROWS:
    setattr(HelperAttacks, "test_" + _row, make_test(_row))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--inside")
    parser.add_argument("--work")
    parser.add_argument("--tmp", default=None)
    ARGS, rest = parser.parse_known_args()
    if ARGS.inside:
        sys.exit(inside(ARGS.inside))
    why = why_not_runnable()
    if why:
        print("skipped:", why)
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
