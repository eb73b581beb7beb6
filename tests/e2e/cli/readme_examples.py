#!/usr/bin/env python3
"""The README's qmd416ctl examples, run as written from a copy of the clone's layout.

Usage: readme_examples.py SOURCE_DIR BIN_DIR

Every example line of the two qmd416ctl blocks runs in bash, in a folder laid out like the clone
(config/QMD416.cfg, build/bin, the clone's .gitignore, under git), against a qmd416-sim of its own.
Only what cannot run unchanged in a test is rewritten: the instrument's and discovery's fixed ports
become free ones, /tmp and ~ become private folders, and watches are shortened. Each line must
succeed, and afterwards git must see no untracked file in the folder.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

BLOCKS = ("## Terminal client: `qmd416ctl`", "### Backups, differences and scripts")


def example_lines(readme):
    lines = []
    for heading in BLOCKS:
        start = readme.index(heading)
        begin = readme.index("```sh\n", start) + len("```sh\n")
        end = readme.index("```", begin)
        lines += [line for line in readme[begin:end].splitlines() if line.strip()]
    return lines


def strip_comment(line):
    # A comment starts at " #" outside quotes.
    quote = None
    for i, c in enumerate(line):
        if quote:
            quote = None if c == quote else quote
        elif c in "\"'":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1] == " "):
            return line[:i].rstrip()
    return line.rstrip()


def rewrite(line, udp, netfinder, tmp, home):
    line = line.replace("/tmp/", tmp + "/").replace("--dir /tmp", "--dir " + tmp)
    line = line.replace("~/", home + "/")
    line = re.sub(r"--udp 127\.0\.0\.1(?![:\d])", "--udp 127.0.0.1:%d" % udp, line)
    if "discover" in line and "--broadcast" in line:
        line += " --netfinder-port %d --timeout 0.5" % netfinder
    if "--watch" in line:
        line = re.sub(r"--watch \d+", "--watch 0.2", line)
        line = re.sub(r"--count \d+", "--count 2", line)
        if "--count" not in line:
            line = re.sub(r"(--watch 0\.2)", r"\1 --count 2", line)
    return line


def main():
    source, bindir = sys.argv[1], sys.argv[2]
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        lines = example_lines(f.read())
    failures = []
    with tempfile.TemporaryDirectory(prefix="qmd416-readme-") as scratch:
        clone = os.path.join(scratch, "clone")
        tmp = os.path.join(scratch, "tmp")
        home = os.path.join(scratch, "home")
        for d in (os.path.join(clone, "config"), os.path.join(clone, "build"), tmp, home):
            os.makedirs(d)
        shutil.copy(os.path.join(source, "config", "QMD416.cfg"), os.path.join(clone, "config"))
        shutil.copy(os.path.join(source, ".gitignore"), clone)
        os.symlink(os.path.abspath(bindir), os.path.join(clone, "build", "bin"))
        git = ["git", "-C", clone, "-c", "user.name=t", "-c", "user.email=t@localhost"]
        subprocess.run(git[:3] + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "-A"], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "layout"], check=True)

        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   QMD416_BROADCAST="127.255.255.255", QMD416_PORT_DIR=os.path.join(home, "ports"))
        # Reports without --dir go where the profile says, not into the build's program folder.
        os.makedirs(os.path.join(home, ".config", "Halvex"))
        os.makedirs(os.path.join(home, "reports"))
        with open(os.path.join(home, ".config", "Halvex", "QMD416.ini"), "w", encoding="utf-8") as f:
            f.write("[Folders]\nReportDir=%s\n" % os.path.join(home, "reports"))
        sim = None
        prefix = ""
        udp = netfinder = 0
        try:
            for raw in lines:
                line = strip_comment(raw)
                if not line:
                    continue
                if line.startswith("qmd416-sim"):
                    # The example's simulator, on free ports; its link where the example puts it.
                    args = line.rstrip("&").split()[1:]
                    args = [a.replace("/tmp/", tmp + "/") for a in args]
                    sim = subprocess.Popen([os.path.join(bindir, "qmd416-sim"), "--port", "0",
                                            "--netfinder-port", "0"] + args,
                                           stdout=subprocess.PIPE, text=True, env=env)
                    ready = sim.stdout.readline()
                    sim.stdout.readline()  # "ready"
                    udp = int(re.search(r"udp=127\.0\.0\.1:(\d+)", ready).group(1))
                    netfinder = int(re.search(r"netfinder=127\.0\.0\.1:(\d+)", ready).group(1))
                    continue
                if line.startswith("export "):
                    prefix = line + "\n"
                    continue
                command = rewrite(line, udp, netfinder, tmp, home)
                run = subprocess.run(["bash", "-c", "set -e -o pipefail\n" + prefix + command], cwd=clone,
                                     env=env, capture_output=True, text=True, timeout=60)
                if run.returncode != 0:
                    failures.append("%s\n  ran: %s\n  exit %d: %s" % (raw, command, run.returncode,
                                                                      run.stderr.strip()))
        finally:
            if sim:
                sim.terminate()
                sim.wait(10)
        status = subprocess.run(git[:3] + ["status", "--porcelain", "--untracked-files=all"],
                                capture_output=True, text=True, check=True).stdout
        if status:
            failures.append("files left in the clone:\n" + status)
    for failure in failures:
        print("README example: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
