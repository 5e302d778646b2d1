"""The README's walkthrough ("Operating a registry"), run as it stands:
every `$` line in order, in one shell with a home folder of its own, each
command's output compared with the lines the README shows under it
(timestamps left out, the machine's own address read as 127.0.1.1, and
columns compared word by word, since their widths follow the address)."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import harness as h

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")
MARK = "@@@ "


def walkthrough():
    """The section's commands, each with the output lines shown under it."""
    with open(README, encoding="utf-8") as readme:
        text = readme.read()
    start = text.index("## Operating a registry")
    end = text.index("\n## ", start + 1)
    steps = []
    lines = text[start:end].splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("    $ "):
            command = lines[i][6:]
            shown = []
            i += 1
            while i < len(lines) and lines[i].startswith("    ") and \
                    not lines[i].startswith("    $ "):
                shown.append(lines[i][4:])
                i += 1
            steps.append((command, shown))
        else:
            i += 1
    return steps


def normal(lines, address):
    out = []
    for line in lines:
        line = TIMESTAMP.sub("", line)
        if address != "127.0.1.1":
            line = line.replace(address, "127.0.1.1")
        out.append(line.split())
    return out


class Walkthrough(unittest.TestCase):
    def test_the_walkthrough_runs_as_written(self):
        steps = walkthrough()
        self.assertGreater(len(steps), 20)
        home = tempfile.mkdtemp(prefix="halvenport-e2e-readme-")
        script = ["set -euo pipefail"]
        for number, (command, _) in enumerate(steps):
            # The programs of this build, wherever it is.
            command = command.replace('"$PWD/build:', '"%s:' % h.build_dir())
            script.append("echo '%s%d'" % (MARK, number))
            script.append(command)
        script.append("echo '%sEND'" % MARK)
        env = h.Registry.environment(None)
        env["HOME"] = home
        h.wait_port_free()
        process = subprocess.Popen(["bash", "-c", "\n".join(script)],
                                   cwd=os.path.join(HERE, "..", ".."), env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            self.fail("the walkthrough did not end; output %r, errors %r" % (out, err))
        finally:
            try:
                os.killpg(process.pid, signal.SIGKILL)  # background programs left over
            except ProcessLookupError:
                pass
        try:
            self.assertEqual(process.returncode, 0, "output %r, errors %r" % (out, err))
            outputs = {}
            current = None
            for line in out.decode().splitlines():
                if line.startswith(MARK):
                    current = line[len(MARK):]
                    outputs[current] = []
                elif current is not None:
                    outputs[current].append(line)
            self.assertIn("END", outputs, "every command ran")
            address = h.machine_address().decode()
            for number, (command, shown) in enumerate(steps):
                with self.subTest(command=command):
                    self.assertEqual(normal(outputs[str(number)], address),
                                     normal(shown, address))
            log = open(os.path.join(home, "mirevale", "registry.log")).read()
            self.assertIn("shutting down", log)
            self.assertNotIn("Bob_Pass_1".upper(), log.upper())
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
