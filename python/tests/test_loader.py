"""Where the library is found: PORTLOG_LIBRARY, beside the package, the build
tree; each tried in a fresh interpreter on a copy of the package."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from support import PYTHON_DIR, native

PROBE = """
import portlog
try:
    print(portlog.native.find_library())
    print(hex(portlog.crc16(b"123456789")))
except portlog.LibraryNotFoundError as e:
    print("not found:", e)
"""


class Loader(unittest.TestCase):
    def setUp(self):
        self.built = native.find_library().resolve()
        self.root = Path(tempfile.mkdtemp(prefix="portlog-loader-"))
        self.addCleanup(shutil.rmtree, self.root, True)

    def package_at(self, parent: Path) -> Path:
        """A copy of the package (without any library in it) under parent."""
        target = parent / "portlog"
        shutil.copytree(PYTHON_DIR / "portlog", target,
                        ignore=shutil.ignore_patterns("__pycache__", "*.so", "*.dll"))
        return target

    def probe(self, path_entry: Path, library: str | None = None) -> list[str]:
        env = {k: v for k, v in os.environ.items() if k != native.ENVIRONMENT_VARIABLE}
        if library is not None:
            env[native.ENVIRONMENT_VARIABLE] = library
        env["PYTHONPATH"] = str(path_entry)
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        done = subprocess.run([sys.executable, "-c", PROBE], env=env, cwd=self.root,
                              capture_output=True, text=True, timeout=60, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def test_search_order(self):
        name = native.library_file_name()
        # A repository of its own: python/portlog and build/<platform>/bin.
        repo = self.root / "repo"
        package = self.package_at(repo / "python")
        (repo / "include").mkdir()
        (repo / "include" / "portlog.h").write_text("")
        build = repo / "build" / ("windows" if name.endswith(".dll") else "linux") / "bin" / name
        build.parent.mkdir(parents=True)
        shutil.copy(self.built, build)
        self.assertEqual(self.probe(repo / "python"), [str(build), "0xbb3d"])
        # A library beside the package comes before the build tree.
        shutil.copy(self.built, package / name)
        self.assertEqual(self.probe(repo / "python"), [str(package / name), "0xbb3d"])
        # The environment variable comes first.
        other = self.root / "elsewhere" / name
        other.parent.mkdir()
        shutil.copy(self.built, other)
        self.assertEqual(self.probe(repo / "python", str(other)), [str(other), "0xbb3d"])

    def test_no_library_is_a_clear_error(self):
        package = self.package_at(self.root)
        missing = self.root / "none" / native.library_file_name()
        self.assertEqual(
            self.probe(self.root, str(missing)),
            [f"not found: PORTLOG_LIBRARY names {missing}, which is not a file"],
        )
        # Outside a repository only the package's own directory is named.
        self.assertEqual(
            self.probe(self.root),
            [f"not found: no portlog library: set PORTLOG_LIBRARY, or put "
             f"{native.library_file_name()} in {package}"],
        )

    def test_a_file_that_is_no_library_is_a_clear_error(self):
        bogus = self.root / native.library_file_name()
        bogus.write_bytes(b"not a shared library")
        with self.assertRaisesRegex(native.LibraryNotFoundError, "cannot load the portlog library"):
            native.load(bogus)

    def test_file_names_per_platform(self):
        here = Path(native.__file__).resolve().parent
        repo = here.parent.parent
        cases = [
            ("linux", "libportlog.so", [here / "libportlog.so", repo / "build/linux/bin/libportlog.so"]),
            ("win32", "portlog.dll", [here / "portlog.dll", repo / "build/windows/bin/portlog.dll"]),
        ]
        for platform, name, candidates in cases:
            with self.subTest(platform):
                self.assertEqual(native.library_file_name(platform), name)
                self.assertEqual(native._candidates(platform), candidates)


if __name__ == "__main__":
    unittest.main()
