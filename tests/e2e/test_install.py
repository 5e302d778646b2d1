"""`cmake --install` into a prefix of our own: what lands there, and
`systemd-analyze verify` on the units it installs."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness as h

PROGRAMS = ["halvenport1", "halvenport", "halvenport-credentials", "halvenport-list",
            "halvenport-admin"]
UNITS = {"halvenport1.service": ("halvenport1", "halvenport.service"),
         "halvenport.service": ("halvenport", "halvenport1.service")}


def unit_settings(path):
    """The unit's settings as {section: {key: [values]}}: systemd allows a
    key more than once."""
    sections, current = {}, None
    with open(path) as unit:
        for line in unit:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                current = sections.setdefault(line.strip("[]"), {})
                continue
            key, value = line.split("=", 1)
            current.setdefault(key, []).append(value)
    return sections


class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="halvenport-install-")
        cmake = os.environ.get("CMAKE_COMMAND", "cmake")
        result = subprocess.run([cmake, "--install", h.build_dir(), "--prefix", cls.prefix],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if result.returncode != 0:
            raise AssertionError("cmake --install failed: %s" % result.stdout.decode())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_every_program_is_installed_with_its_manual_page(self):
        # Every program the build makes beside the registry is installed.
        built = sorted(name for name in os.listdir(h.build_dir())
                       if name.startswith("halvenport") and
                       os.path.isfile(os.path.join(h.build_dir(), name)) and
                       os.access(os.path.join(h.build_dir(), name), os.X_OK))
        self.assertEqual(sorted(os.listdir(self.path("bin"))), built)
        for program in PROGRAMS:
            self.assertIn(program, built)
        pages = sorted(os.listdir(self.path("share", "man", "man1")))
        self.assertEqual(pages, sorted(p + ".1.gz" for p in built))
        for program in built:
            with self.subTest(program):
                self.assertTrue(os.access(self.path("bin", program), os.X_OK))
                with gzip.open(self.path("share", "man", "man1", program + ".1.gz")) as page:
                    text = page.read().decode()
                self.assertRegex(text, r"\.TH %s 1" % re.escape(program.upper()))
                name = text.split(".SH NAME\n", 1)[1].split("\n", 1)[0]
                self.assertTrue(name.startswith(program.replace("-", "\\-") + " \\- ") or
                                name.startswith(program + " \\- "), name)

    def test_readme_and_copyright(self):
        docs = self.path("share", "doc", "halvenport")
        self.assertEqual(sorted(os.listdir(docs)), ["README.md", "changelog.gz", "copyright"])
        with open(os.path.join(docs, "README.md")) as readme:
            self.assertTrue("\n## Install as a service\n" in readme.read())

    def test_units_run_the_installed_programs_as_a_notifying_unprivileged_service(self):
        folder = self.path("lib", "systemd", "system")
        self.assertEqual(sorted(os.listdir(folder)), sorted(UNITS))
        for unit, (program, other) in UNITS.items():
            with self.subTest(unit):
                settings = unit_settings(os.path.join(folder, unit))
                service = settings["Service"]
                self.assertEqual(service["ExecStart"],
                                 [self.path("bin", program) + " --dir ${STATE_DIRECTORY}"])
                expected = {"Type": ["notify"], "User": ["halvenport"],
                            "StateDirectory": ["halvenport"], "ProtectSystem": ["strict"],
                            "NoNewPrivileges": ["yes"], "CapabilityBoundingSet": [""],
                            "ExecReload": ["/bin/kill -HUP $MAINPID"]}
                for key, value in expected.items():
                    self.assertEqual(service.get(key), value, key)
                self.assertIn("WatchdogSec", service)
                self.assertEqual(settings["Unit"]["Conflicts"], [other])
                self.assertEqual(settings["Install"]["WantedBy"], ["multi-user.target"])

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_systemd_analyze_verify_passes(self):
        folder = self.path("lib", "systemd", "system")
        env = dict(os.environ, MANPATH=self.path("share", "man"))
        args = ["systemd-analyze", "verify"]
        if not shutil.which("man"):
            args.append("--man=no")
        result = subprocess.run(args + [os.path.join(folder, unit) for unit in sorted(UNITS)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        self.assertEqual(result.stdout.decode().strip(), "")


if __name__ == "__main__":
    unittest.main()
