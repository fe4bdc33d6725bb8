#!/usr/bin/env python3
"""Installs the built tree into a staging folder and packages it: the installer in bin/, the
helper in libexec/larkspindle/, and the polkit action naming the helper's installed path; then
checks that the Debian package holds the same three files, owned by root, with no maintainer
scripts. Exits 77 (skipped, after the install checks) when the Debian tools are missing."""
import argparse
import os
import shutil
import stat
import subprocess
import sys
import xml.etree.ElementTree as ET

LABEL = "com.larkspindle.installerhelper"
POLICY = "/usr/share/polkit-1/actions/" + LABEL + ".policy"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def fail(why):
    print("FAIL:", why)
    sys.exit(1)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--tmp", required=True)
    a = p.parse_args()
    helper = a.prefix + "/libexec/larkspindle/" + LABEL
    wanted = {a.prefix + "/bin/nimbra_installer": 0o755, helper: 0o755, POLICY: 0o644}

    shutil.rmtree(a.tmp, ignore_errors=True)
    os.makedirs(a.tmp)
    stage = a.tmp + "/stage"
    r = run(["cmake", "--install", a.build], env=dict(os.environ, DESTDIR=stage))
    if r.returncode != 0:
        fail("cmake --install: " + r.stdout + r.stderr)
    found = {}
    for folder, _, files in os.walk(stage):
        for f in files:
            path = os.path.join(folder, f)
            found[path[len(stage):]] = stat.S_IMODE(os.lstat(path).st_mode)
    if found != wanted:
        fail("installed %s, expected %s" % (found, wanted))
    # Every folder the installer's helper sits in is writable by its owner only.
    folder = os.path.dirname(stage + helper)
    while folder != stage:
        if os.lstat(folder).st_mode & 0o022:
            fail(folder + " is writable by group or others")
        folder = os.path.dirname(folder)
    action = ET.parse(stage + POLICY).getroot().find("action")
    if action is None or action.get("id") != LABEL:
        fail("no action " + LABEL)
    if action.findtext("defaults/allow_active") != "auth_admin_keep":
        fail("allow_active is not auth_admin_keep")
    paths = [n.text for n in action.findall("annotate") if n.get("key") == "org.freedesktop.policykit.exec.path"]
    if paths != [helper]:
        fail("exec.path is %s, not %s" % (paths, helper))

    # The helper's path is compiled in: installing under another prefix is refused, and nothing lands.
    other = a.tmp + "/other"
    r = run(["cmake", "--install", a.build, "--prefix", other])
    if r.returncode == 0 or "-DCMAKE_INSTALL_PREFIX=" + other not in r.stdout + r.stderr:
        fail("installing under another prefix was not refused: " + r.stdout + r.stderr)
    if os.path.exists(other):
        fail("a refused install left " + other)

    # dpkg-shlibdeps needs file(1) to tell the package's programs from its other files.
    missing = [t for t in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "file") if not shutil.which(t)]
    if missing:
        print("SKIP: the Debian package needs %s (scripts/setup installs them)" % ", ".join(missing))
        sys.exit(77)
    out = a.tmp + "/package"
    r = run(["cpack", "-G", "DEB", "--config", a.build + "/CPackConfig.cmake", "-B", out])
    if r.returncode != 0:
        fail("cpack: " + r.stdout + r.stderr)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    if len(debs) != 1:
        fail("cpack made %s" % debs)
    deb = os.path.join(out, debs[0])
    listed = {}
    for line in run(["dpkg-deb", "-c", deb]).stdout.splitlines():
        mode, owner, _, _, _, name = line.split(None, 5)
        if not mode.startswith("d"):
            listed[name.lstrip(".")] = (mode, owner)
    expected = {a.prefix + "/bin/nimbra_installer": ("-rwxr-xr-x", "root/root"),
                helper: ("-rwxr-xr-x", "root/root"), POLICY: ("-rw-r--r--", "root/root")}
    if listed != expected:
        fail("the package holds %s, expected %s" % (listed, expected))
    control = a.tmp + "/control"
    if run(["dpkg-deb", "-e", deb, control]).returncode != 0:
        fail("dpkg-deb -e could not read the control part")
    scripts = [m for m in os.listdir(control) if m in ("preinst", "postinst", "prerm", "postrm", "config")]
    if scripts:
        fail("the package has maintainer scripts: %s" % scripts)
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
    if "pkexec" not in depends:
        fail("the package does not depend on pkexec: " + depends)
    print("OK", deb)


main()
