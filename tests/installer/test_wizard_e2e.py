#!/usr/bin/env python3
"""End-to-end runs of the sandbox installer, started as a user would and driven with xdotool.

Each run gets its own HOME, data, runtime and Downloads folders, a private /tmp (a mount
namespace), so that the installer, its helper tool and its log write nothing outside the run's
folder, and its own network with only loopback, where the demo download-link server
(scripts/demo_server.py) answers on the port and with the CA that the sandbox build was
configured with. Every page is saved as a screenshot in the build's
screenshots folder, for looking at.

Where namespaces are refused (a plain chroot or container), the runs share the machine's /tmp
and network instead, one after the other, when the fixed port is free and /tmp can be written:
each run's runtime folder is then a fresh folder in /tmp, its temporary files go to the run's
own folder, and the installer's log files in /tmp are put back as they were after each run.
Only the run that needs a read-only /tmp skips there.

    test_wizard_e2e.py --installer PATH --port PORT --server-dir DIR --tmp DIR --screenshots DIR [--shared]
"""
import argparse
import json
import os
import shutil
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
ISOLATED = True  # each run in its own mount and network namespaces
LOG_NAMES = [f"/tmp/installer_app-{n}.txt" for n in (1, 2, 3)]  # where the installer logs
TITLE = "Nimbra Installer v1.0.0-Beta2"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import demo_server  # noqa: E402  (the demo's ticket, account and components)

# Run inside the run's network namespace: its loopback interface starts down.
BRING_UP_LOOPBACK = """
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
fcntl.ioctl(s, 0x8914, struct.pack("16sH14s", b"lo", 0x1 | 0x8 | 0x40, b""))  # SIOCSIFFLAGS: up, running
"""

# Where the wizard's buttons stand, from the window's bottom-right corner (the layout is fixed).
HELP_BUTTON = (338, 28)
BACK_BUTTON = (243, 28)
NEXT_BUTTON = (148, 28)
# The access page's two account fields, from the window's top-left corner.
EMAIL_FIELD = (370, 156)
PASSWORD_FIELD = (370, 215)
# The access page's link to the download-tickets page.
TICKETS_LINK = (481, 383)
# The settings page's second tab and the second folder field, from the window's top-left corner.
FOLDERS_TAB = (367, 121)
SECOND_FOLDER_FIELD = (323, 269)


def private_namespaces():
    """The command prefix for a run in private mount and network namespaces (also in a chroot)."""
    prefix = [os.path.join(SOURCE, "tests", "fixtures", "in_private_mounts"), "--net"]
    if os.geteuid() != 0:
        prefix.insert(1, "--map-root-user")
    return [*prefix, "--"]


def xdotool(*args, check=True):
    return subprocess.run(["xdotool", *args], check=check, capture_output=True, text=True).stdout.strip()


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class Run:
    """One installer process with its own sandbox, server and private /tmp."""

    def __init__(self, test, name, server_args=(), installer=None, read_only_tmp=False, session_folders=True):
        self.test = test
        # Without them (su, a container, an ssh login) the sandbox is found from HOME alone.
        self.session_folders = session_folders
        self.name = name
        self.root = tempfile.mkdtemp(prefix=name + "-", dir=ARGS.tmp)
        self.home = os.path.join(self.root, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        self.data = os.path.join(self.home, ".local", "share")
        self.sandbox = os.path.join(self.data, "larkspindle-sandbox")
        self.run_dir = os.path.join(self.root, "run")
        self.private_tmp = os.path.join(self.root, "tmp")
        for d in (self.downloads, self.data, self.private_tmp):
            os.makedirs(d)
        os.makedirs(self.run_dir, mode=0o700)
        self.server_log = os.path.join(self.root, "server_requests.log")
        self.monitor_log = os.path.join(self.root, "notifications.log")
        self.output = open(os.path.join(self.root, "installer_output.txt"), "w")
        self.shots = 0
        self.server_ready = os.path.join(self.root, "server_ready")
        self.installer = None
        self.server_args = server_args
        self.read_only_tmp = read_only_tmp
        self.program = installer or ARGS.installer
        # Web pages are "opened" by a stand-in xdg-open that records what it was given.
        self.opened_log = os.path.join(self.root, "opened_urls.txt")
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.opened_log}"\n')
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.bin_dir = bin_dir

    def launch(self):
        if not ISOLATED:
            return self.launch_shared()
        env = self.environment("/tmp/run")
        if "XAUTHORITY" in env:  # it may live in the /tmp the run will not see
            copy = os.path.join(self.root, "Xauthority")
            shutil.copy(env["XAUTHORITY"], copy)
            env["XAUTHORITY"] = copy
        q = shlex.quote
        steps = []
        # /tmp is the run's own folder. What the run needs from below the real /tmp (a build
        # tree may live there, and the X server's socket does) is bound back into it through a
        # staging mount point outside /tmp.
        needed = {p.split("/")[2] for p in (ARGS.installer, ARGS.server_dir, SOURCE, self.root, sys.executable)
                  if p.startswith("/tmp/")}
        if os.path.isdir("/tmp/.X11-unix"):
            needed.add(".X11-unix")
        staging = next(d for d in ("/mnt", "/media", "/srv", "/opt") if os.path.isdir(d))
        steps.append(f"mount --bind /tmp {staging}")
        steps.append(f"mount --bind {q(self.private_tmp)} /tmp")
        for name in sorted(needed):
            steps.append(f"mkdir -p {q('/tmp/' + name)} && mount --bind {q(staging + '/' + name)} {q('/tmp/' + name)}")
        # The run's runtime folder appears as /tmp/run: a short path for the sockets, writable
        # even when /tmp is not.
        steps.append(f"mkdir -p /tmp/run && mount --bind {q(self.run_dir)} /tmp/run")
        if self.read_only_tmp:
            steps.append("mount -o remount,bind,ro /tmp")
        # The run's own network (only loopback, so the fixed port is never taken by another run)
        # with the demo server on it.
        steps.append(f"{q(sys.executable)} -c {q(BRING_UP_LOOPBACK)}")
        steps += self.server_bus_and_installer("/tmp/run")
        script = self.write_script(steps)
        self.command = [*private_namespaces(), "sh", script]
        self.env = env
        self.spawn()

    def launch_shared(self):
        """The run on the machine's own /tmp and network (no namespaces)."""
        # A short, fresh runtime folder for the sockets (a socket path is limited in length).
        self.shared_run_dir = tempfile.mkdtemp(prefix="nimbra-e2e-", dir="/tmp")
        self.saved_logs = {}
        for name in LOG_NAMES:
            if os.path.lexists(name):
                kept = os.path.join(self.root, "saved-" + os.path.basename(name))
                shutil.copy2(name, kept, follow_symlinks=False)
                self.saved_logs[name] = kept
        self.log_times = {name: os.lstat(name).st_mtime_ns for name in LOG_NAMES if os.path.lexists(name)}
        self.command = ["sh", self.write_script(self.server_bus_and_installer(self.shared_run_dir))]
        self.env = self.environment(self.shared_run_dir, TMPDIR=self.private_tmp)
        self.spawn()

    def environment(self, run_dir, **more):
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data, XDG_RUNTIME_DIR=run_dir,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"), LC_ALL="C.UTF-8", NO_AT_BRIDGE="1",
                   PATH=self.bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), **more)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if not self.session_folders:
            env.pop("XDG_RUNTIME_DIR")
            env.pop("XDG_DATA_HOME")
        return env

    def server_bus_and_installer(self, run_dir):
        """The script's steps that start the demo server, the run's session bus with a
        notification service that records what it is shown, and then the installer."""
        q = shlex.quote
        server = [sys.executable, os.path.join(SOURCE, "scripts", "demo_server.py"), "--dir", ARGS.server_dir,
                  "--port", str(ARGS.port), "--log", self.server_log, "--ready", self.server_ready,
                  *self.server_args]
        steps = [" ".join(q(a) for a in server) + " >/dev/null 2>&1 &"]
        bus_config = os.path.join(self.root, "session_bus.conf")
        with open(bus_config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={run_dir}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
""")
        notifier = os.path.join(SOURCE, "tests", "fixtures", "fake_notifier.py")
        inner = (f"{q(sys.executable)} {q(notifier)} {q(self.monitor_log)} & i=0; "
                 f"while [ ! -e {q(self.monitor_log + '.ready')} ] && [ $i -lt 200 ]; do sleep 0.05; "
                 f"i=$((i+1)); done; exec {q(self.program)}")
        steps.append(f"exec dbus-run-session --config-file={q(bus_config)} -- sh -c {q(inner)}")
        return steps

    def write_script(self, steps):
        script = os.path.join(self.root, "run.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nset -e\n" + "\n".join(steps) + "\n")
        return script

    def log_file(self):
        """The log file the installer wrote in this run."""
        if ISOLATED:
            return os.path.join(self.private_tmp, "installer_app-1.txt")
        written = [n for n in LOG_NAMES if os.path.isfile(n) and os.stat(n).st_mtime_ns != self.log_times.get(n)]
        self.test.assertEqual(len(written), 1, "one log file written by this run")
        return written[0]

    def put_back_logs(self):
        """Leaves the machine's /tmp as the run found it."""
        for name in LOG_NAMES:
            if os.path.lexists(name):
                os.remove(name)
            if name in self.saved_logs:
                shutil.copy2(self.saved_logs[name], name, follow_symlinks=False)
        shutil.rmtree(self.shared_run_dir, ignore_errors=True)

    def spawn(self):
        if os.path.exists(self.server_ready):
            os.remove(self.server_ready)
        self.installer = subprocess.Popen(self.command, env=self.env, stdout=self.output, stderr=subprocess.STDOUT,
                                          cwd=self.root, start_new_session=True)
        wait_for(lambda: os.path.exists(self.server_ready) or self.installer.poll() is not None, 60,
                 "the demo server")
        if not os.path.exists(self.server_ready):
            raise AssertionError(f"the run ended with {self.installer.returncode} before its server started")

    def kill_group(self):
        try:
            os.killpg(self.installer.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.installer.wait()

    def wait_window(self):
        try:
            self.window = wait_for(self.find_window, 60, "the installer window")
        except AssertionError:
            # Seen once under load: the toolkit could not open the display. That is the X
            # server's, not the installer's; start it once more before calling it a failure.
            self.output.flush()
            with open(self.output.name, errors="replace") as f:
                if "Unable to initialize GTK" not in f.read():
                    raise
            print(f"{self.name}: the display refused the toolkit once; starting again", file=sys.stderr)
            self.kill_group()
            self.spawn()
            self.window = wait_for(self.find_window, 60, "the installer window")

    def find_window(self):
        if self.installer.poll() is not None:
            raise AssertionError(f"the installer ended with {self.installer.returncode} before its window showed")
        out = xdotool("search", "--onlyvisible", "--name", f"^{TITLE}$", check=False)
        return out.split()[-1] if out else None

    # -- driving ------------------------------------------------------------------------------
    def focus(self, window=None):
        xdotool("windowfocus", "--sync", window or self.window, check=False)
        time.sleep(0.2)

    def key(self, *keys):
        self.focus()
        for k in keys:
            xdotool("key", "--clearmodifiers", k)
            time.sleep(0.15)

    def type(self, text):
        self.focus()
        xdotool("type", "--delay", "30", text)
        time.sleep(0.2)

    def geometry(self):
        out = xdotool("getwindowgeometry", "--shell", self.window)
        g = dict(line.split("=") for line in out.splitlines())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def click(self, x, y, from_bottom_right=False):
        wx, wy, w, h = self.geometry()
        px, py = (wx + w - x, wy + h - y) if from_bottom_right else (wx + x, wy + y)
        self.focus()
        xdotool("mousemove", str(px), str(py), "click", "1")
        time.sleep(0.3)

    def shot(self, what, window=None):
        """Saves the window as <screenshots>/e2e_<run>_<n>_<what>.png."""
        time.sleep(0.4)
        self.shots += 1
        os.makedirs(ARGS.screenshots, exist_ok=True)
        target = os.path.join(ARGS.screenshots, f"e2e_{self.name}_{self.shots:02d}_{what}.png")
        subprocess.run(["import", "-window", window or self.window, target], check=False,
                       capture_output=True)

    def wait_box(self, title, seconds=60):
        """The window id of a message box with this title, once it shows."""
        def find():
            if self.installer.poll() is not None:
                raise AssertionError(f"the installer ended while waiting for the \"{title}\" box")
            out = xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)
            return out.split()[-1] if out else None
        return wait_for(find, seconds, f"the \"{title}\" box")

    def dismiss_box(self, box, title):
        """Answers the box with its default button (OK) and waits until it has gone."""
        self.focus(box)
        xdotool("key", "--window", box, "Return")
        wait_for(lambda: not xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False), 10,
                 f"the \"{title}\" box to close")
        time.sleep(0.5)

    # -- looking ------------------------------------------------------------------------------
    def requests(self):
        if not os.path.exists(self.server_log):
            return []
        with open(self.server_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_request(self, predicate, seconds, what):
        return wait_for(lambda: next((r for r in self.requests() if predicate(r)), None), seconds, what)

    def installed(self):
        """Every file below the sandbox's Library folder, relative to the sandbox."""
        found = set()
        top = os.path.join(self.sandbox, "Library")
        for folder, _, files in os.walk(top):
            for f in files:
                found.add(os.path.relpath(os.path.join(folder, f), self.sandbox))
        return found

    def downloads_left(self):
        return sorted(os.listdir(self.downloads))

    def notifications(self):
        if not os.path.exists(self.monitor_log):
            return ""
        with open(self.monitor_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as f:
            return f.read().split()

    def wait_exit(self, seconds=30):
        try:
            return self.installer.wait(seconds)
        except subprocess.TimeoutExpired:
            raise AssertionError("the installer did not end")

    def close(self):
        if self.installer:
            # The whole group: the namespace's shell, the server, the session bus, the notifier,
            # the installer and its helper.
            self.kill_group()
        if hasattr(self, "shared_run_dir"):
            self.put_back_logs()
        self.output.close()


PLUGIN = "Library/Audio/Plug-ins/VST/Nimbra.vst/Contents/x86_64-linux/Nimbra.so"
LIBRARY = "Library/Application Support/Larkspindle/Nimbra/Libraries/Nimbra Strings/Strings.ndata"
PRESET = "Library/Application Support/Larkspindle/Nimbra/Presets/Factory/Warm Pad.nimbra-preset"


class InstallerEndToEnd(unittest.TestCase):
    def start(self, name, server_args=(), **options):
        run = Run(self, name, server_args, **options)
        self.addCleanup(run.close)
        run.launch()
        run.wait_window()
        run.shot("welcome")
        run.key("Return")  # Next
        run.shot("access")
        return run

    def submit_ticket(self, run, ticket=demo_server.DEMO_TICKET):
        run.key("Tab", "Tab")  # from the e-mail field, past the disabled Submit, to the ticket
        run.type(ticket)
        run.key("Return")

    def submit_account(self, run, email, password):
        run.type(email)
        run.key("Tab")
        run.type(password)
        run.key("Return")

    def install_and_wait(self, run, what):
        run.click(*NEXT_BUTTON, from_bottom_right=True)  # Install
        time.sleep(1.0)
        run.shot(f"{what}_installing")

    def test_ticket_components_install_completed(self):
        run = self.start("ticket")
        self.submit_ticket(run)
        run.wait_request(lambda r: r["method"] == "POST", 30, "the ticket request")
        time.sleep(2.0)
        run.shot("components")
        request = next(r for r in run.requests() if r["method"] == "POST")
        body = json.loads(request["body"])
        self.assertEqual(body["ticket"], demo_server.DEMO_TICKET)
        self.assertIsInstance(body["device"], int)
        self.assertIsNone(request["user"], "a ticket submission sends no account")
        self.assertEqual(request["user_agent"], "LSClient Mac")

        self.install_and_wait(run, "ticket")
        wait_for(lambda: {PLUGIN, LIBRARY, PRESET} <= run.installed(), 120, "the installed files")
        wait_for(lambda: "Larkspindle installation complete" in run.notifications(), 30, "the notification")
        time.sleep(1.0)
        run.shot("completed")
        self.assertIn("Your products have been successfully installed.", run.notifications())
        wait_for(lambda: run.downloads_left() == [], 30, "the clean-up of Downloads")
        run.key("Return")  # Finish
        self.assertEqual(run.wait_exit(), 0)
        # The end of the process flushed the file logger: it holds every line the console got.
        with open(run.log_file(), encoding="utf-8") as f:
            logged = f.read().splitlines()
        with open(run.output.name, encoding="utf-8", errors="replace") as f:
            console = [line for line in f.read().splitlines() if line.startswith("Trace:")]
        self.assertTrue(logged[0].startswith("Operating System: "))
        self.assertEqual([line.split(" | ", 2)[2] for line in logged[1:]], console)

    def test_without_a_runtime_folder_below_a_long_home(self):
        # No XDG_RUNTIME_DIR nor XDG_DATA_HOME, and a home long enough that the helper's socket
        # path below it is longer than a socket address holds.
        run = self.start("no_runtime_folder", session_folders=False)
        self.assertGreaterEqual(len(run.home), 60)
        self.submit_ticket(run)
        run.wait_request(lambda r: r["method"] == "POST", 30, "the ticket request")
        time.sleep(2.0)
        run.shot("components")
        self.install_and_wait(run, "no_runtime_folder")
        wait_for(lambda: {PLUGIN, LIBRARY, PRESET} <= run.installed(), 120, "the installed files")
        wait_for(lambda: "Larkspindle installation complete" in run.notifications(), 30, "the notification")
        run.shot("completed")
        socket_folder = os.path.join(run.sandbox, "run", "com.larkspindle.installerhelper")
        self.assertEqual(os.stat(socket_folder).st_mode & 0o7777, 0o700, "the socket's folder is the helper's own")
        self.assertEqual(os.stat(os.path.dirname(socket_folder)).st_mode & 0o7777, 0o700)
        run.key("Return")  # Finish
        self.assertEqual(run.wait_exit(), 0)

    def test_cancel_while_the_server_is_slow_ends_at_once(self):
        run = self.start("slow_server", ["--answer-delay", "60"])
        self.submit_ticket(run)
        run.wait_request(lambda r: r["method"] == "POST", 30, "the ticket request")
        run.shot("preparing")
        run.key("Escape")  # Cancel on "Getting things ready": the process ends, not waiting
        self.assertEqual(run.wait_exit(20), 0)

    def test_wrong_password_then_non_ascii_account(self):
        run = self.start("account")
        self.submit_account(run, demo_server.DEMO_EMAIL, "not the password")
        box = run.wait_box("Error")
        run.shot("error_box", box)
        run.dismiss_box(box, "Error")
        run.shot("access_again")
        self.assertEqual(run.requests()[-1]["user"], demo_server.DEMO_EMAIL)

        # The form is kept: clear both fields and sign in with an address that is not ASCII.
        email, password = next((e, p) for e, p in demo_server.DEMO_ACCOUNTS.items() if not e.isascii())
        run.click(*EMAIL_FIELD)
        run.key("ctrl+a", "BackSpace")
        run.type(email)
        run.click(*PASSWORD_FIELD)
        run.key("ctrl+a", "BackSpace")
        run.type(password)
        run.key("Return")
        run.wait_request(lambda r: r["method"] == "POST" and r["user"] == email, 30,
                         "the account request with the non-ASCII address")
        time.sleep(2.0)
        run.shot("components")
        run.key("Escape")  # Cancel on the components page closes the installer
        self.assertEqual(run.wait_exit(), 0)

    def test_failed_install_retry_then_non_ascii_folder(self):
        # The first component fails, so that nothing is in place yet when Retry installs again.
        run = self.start("retry", ["--fail-first", "Nimbra Plugin.zip"])
        self.submit_ticket(run)
        run.wait_request(lambda r: r["method"] == "POST", 30, "the ticket request")
        time.sleep(2.0)
        self.install_and_wait(run, "first")
        box = run.wait_box("Installation Failed", 120)
        run.shot("failed_box", box)
        run.dismiss_box(box, "Installation Failed")
        run.shot("failed_page")
        self.assertEqual(run.downloads_left(), [], "a failed run leaves nothing in Downloads")

        run.click(*BACK_BUTTON, from_bottom_right=True)  # Retry
        run.shot("components_again")
        # The library goes to a folder whose name is not ASCII, inside the sandbox.
        folder = os.path.join(run.sandbox, "Library", "Bibliothèque été")
        os.makedirs(folder)
        run.click(*FOLDERS_TAB)
        run.click(*SECOND_FOLDER_FIELD)
        run.key("ctrl+a", "BackSpace")
        run.type(folder)
        time.sleep(0.5)
        run.shot("folders")
        self.install_and_wait(run, "second")
        library = os.path.join("Library", "Bibliothèque été", "Nimbra Strings", "Strings.ndata")
        wait_for(lambda: {PLUGIN, library, PRESET} <= run.installed(), 120, "the installed files after Retry")
        wait_for(lambda: "Larkspindle installation complete" in run.notifications(), 30, "the notification")
        run.shot("completed")
        gets = [r for r in run.requests() if r["method"] == "GET" and "Plugin" in r["path"]]
        self.assertEqual([g["damaged"] for g in gets], [True, False])
        run.key("Return")  # Finish
        self.assertEqual(run.wait_exit(), 0)

    def test_cancel_during_downloads_leaves_nothing(self):
        run = self.start("cancel", ["--rate", "1000000"])
        self.submit_ticket(run)
        run.wait_request(lambda r: r["method"] == "POST", 30, "the ticket request")
        time.sleep(2.0)
        self.install_and_wait(run, "slow")
        run.wait_request(lambda r: r["method"] == "GET" and "Library" in r["path"], 30, "the library download")
        time.sleep(1.5)
        run.shot("downloading")
        run.key("Escape")  # Cancel while downloading only asks the run to stop
        box = run.wait_box("Installation Failed", 60)
        run.shot("cancelled_box", box)
        run.dismiss_box(box, "Installation Failed")
        run.shot("cancelled_page")
        wait_for(lambda: run.downloads_left() == [], 30, "the clean-up of Downloads")
        self.assertFalse(any(f.endswith("Strings.ndata") for f in run.installed()))
        run.key("Escape")  # Cancel on the Completed page ends the installer
        self.assertEqual(run.wait_exit(), 0)

    def test_starts_when_tmp_cannot_be_written(self):
        if not ISOLATED:
            self.skipTest("making /tmp read-only for one run needs a private mount namespace")
        run = self.start("read_only_tmp", read_only_tmp=True)
        self.assertFalse([n for n in os.listdir(run.private_tmp) if n.startswith("installer_app")],
                         "no log file could be made")
        run.key("Escape")  # Cancel on the access page ends the installer
        self.assertEqual(run.wait_exit(), 0)

    def test_help_and_the_tickets_link_open_their_pages(self):
        run = self.start("help")
        run.click(*HELP_BUTTON, from_bottom_right=True)
        wait_for(lambda: run.opened(), 10, "the knowledge-base page to be opened")
        self.assertEqual(run.opened(), [ARGS.site + "/knowledge-base"])
        run.click(*TICKETS_LINK)
        wait_for(lambda: len(run.opened()) == 2, 10, "the download-tickets page to be opened")
        self.assertEqual(run.opened(),
                         [ARGS.site + "/knowledge-base", ARGS.site + "/knowledge-base/nimbra/download-tickets/"])
        run.key("Escape")
        self.assertEqual(run.wait_exit(), 0)

    def test_helper_that_cannot_start_shows_the_permission_box(self):
        # The installer alone, without the helper program beside it.
        run = Run(self, "permission")
        self.addCleanup(run.close)
        lonely = os.path.join(run.root, "alone", "nimbra_installer")
        os.makedirs(os.path.dirname(lonely))
        shutil.copy(ARGS.installer, lonely)
        run.program = lonely
        run.launch()
        box = run.wait_box("Elevated permissions required")
        run.shot("permission_box", box)
        self.assertFalse(run.find_window(), "the wizard is never built")
        run.focus(box)
        xdotool("key", "--window", box, "Return")
        self.assertEqual(run.wait_exit(), 0)


def shared_machine_unusable():
    """Why the runs cannot share this machine's /tmp and network, or None."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        probe.bind(("127.0.0.1", ARGS.port))
    except OSError as e:
        return f"port {ARGS.port} on 127.0.0.1 is taken ({e.strerror})"
    finally:
        probe.close()
    try:
        tempfile.TemporaryDirectory(prefix="nimbra-e2e-", dir="/tmp").cleanup()
    except OSError as e:
        return f"/tmp cannot be written ({e.strerror})"
    return None


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--server-dir", required=True)
    parser.add_argument("--tmp", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--site", required=True, help="the maker's web site the build was configured with")
    parser.add_argument("--shared", action="store_true",
                        help="run as where namespaces are refused, even where they are not")
    ARGS, rest = parser.parse_known_args()
    for name in ("installer", "server_dir", "tmp", "screenshots"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    if not os.environ.get("DISPLAY"):
        print("the end-to-end tests need an X display (scripts/test starts Xvfb)", file=sys.stderr)
        return 1
    # Each run lives in private mount and network namespaces. Where this machine refuses them,
    # the runs share its /tmp and network, which needs the fixed port free and /tmp writable;
    # without those the suite is skipped (ctest: 77).
    global ISOLATED
    refused = subprocess.run([*private_namespaces(), "sh", "-c", "mount --bind /tmp /tmp"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    if refused.returncode != 0 or ARGS.shared:
        why = refused.stderr.strip() or "asked for by --shared"
        unusable = shared_machine_unusable()
        if unusable:
            print(f"skipped: private namespaces are refused here ({why}), and {unusable}", file=sys.stderr)
            return 77
        print(f"without private namespaces ({why}): the runs share this machine's /tmp and network",
              file=sys.stderr)
        ISOLATED = False
    os.makedirs(ARGS.tmp, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
