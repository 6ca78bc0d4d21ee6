#!/usr/bin/python3
"""The Debian package made from this build: made with CPack, checked with lintian and
appstreamcli, unpacked into a fresh folder with dpkg-deb, and the first launch walked on the
program unpacked from it, so that anything found only through the build folder fails.

Usage: installed_package.py --build BUILD_FOLDER -- ACCEPTANCE_ARGS…   (acceptance.py's, less the case)
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Everything the package holds lies under these; anything else would be a file outside its own paths.
OWN_PATHS = ("./usr/bin/", "./usr/lib/tallyhollow/", "./usr/share/applications/", "./usr/share/icons/hicolor/",
             "./usr/share/metainfo/", "./usr/share/doc/tallyhollow/", "./usr/share/man/man1/",
             "./usr/share/lintian/overrides/tallyhollow")
REQUIRED = ("./usr/bin/Tallyhollow", "./usr/bin/tallyhollow-mcp", "./usr/bin/tallyhollow-log",
            "./usr/lib/tallyhollow/libonnxruntime.so.1", "./usr/share/applications/com.tallyhollow.Tallyhollow.desktop",
            "./usr/share/metainfo/com.tallyhollow.Tallyhollow.metainfo.xml",
            "./usr/share/icons/hicolor/scalable/apps/com.tallyhollow.Tallyhollow.svg",
            "./usr/share/icons/hicolor/48x48/apps/com.tallyhollow.Tallyhollow.png",
            "./usr/share/doc/tallyhollow/copyright", "./usr/share/doc/tallyhollow/changelog.gz")


def run(argv, what, timeout=900):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        sys.exit(f"FAILED: {what} (exit {done.returncode})\n{done.stdout}{done.stderr}")
    return done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("rest", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    rest = args.rest[1:] if args.rest[:1] == ["--"] else args.rest
    work = tempfile.mkdtemp(prefix="tallyhollow-package-")
    try:
        run(["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B",
             os.path.join(work, "out")], "cpack making the package")
        debs = glob.glob(os.path.join(work, "out", "tallyhollow_*.deb"))
        if len(debs) != 1:
            sys.exit(f"FAILED: cpack made {debs!r}, not one tallyhollow_*.deb")
        deb = debs[0]

        listing = run(["dpkg-deb", "--contents", deb], "dpkg-deb listing the package")
        paths = [line.split()[-1] if " -> " not in line else line.split()[-3] for line in listing.splitlines()]
        files = [p for p in paths if not p.endswith("/")]
        stray = [p for p in files if not p.startswith(OWN_PATHS)]
        missing = [p for p in REQUIRED if p not in files]
        if stray or missing:
            sys.exit(f"FAILED: files outside the package's paths {stray}, missing {missing}\n{listing}")

        control = run(["dpkg-deb", "--field", deb, "Depends"], "dpkg-deb reading Depends")
        for needed in ("libc6", "libqt6core6", "qml6-module-qtquick-controls"):
            if needed not in control:
                sys.exit(f"FAILED: Depends lacks {needed}: {control}")

        print(run(["lintian", "--fail-on", "error", deb], "lintian finding an error in the package"))

        root = os.path.join(work, "root")
        run(["dpkg-deb", "-x", deb, root], "dpkg-deb unpacking the package")
        print(run(["appstreamcli", "validate", "--no-net",
                   os.path.join(root, "usr/share/metainfo/com.tallyhollow.Tallyhollow.metainfo.xml")],
                  "appstreamcli validating the AppStream metadata"))

        installed = os.path.join(root, "usr", "bin")
        command = [sys.executable, os.path.join(HERE, "acceptance.py"), "installed-first-launch",
                   "--app", os.path.join(installed, "Tallyhollow"), "--mcp", os.path.join(installed, "tallyhollow-mcp"),
                   *rest]
        return subprocess.call(command, timeout=900)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
