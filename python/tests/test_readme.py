"""The README's example runs and prints the sample's entries, also into a
pipe that its reader has closed."""

import os
import re
import subprocess
import sys
import unittest

from support import PYTHON_DIR, REPO, native


class ReadmeExample(unittest.TestCase):
    def setUp(self):
        readme = (REPO / "README.md").read_text()
        section = readme[readme.index("## The Python binding"):]
        self.example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
        self.env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), PYTHONDONTWRITEBYTECODE="1")
        # The library under test, wherever the example runs from.
        self.env[native.ENVIRONMENT_VARIABLE] = str(native.find_library().resolve())

    def run_example(self, **streams):
        return subprocess.run([sys.executable, "-c", self.example], cwd=REPO, env=self.env,
                              timeout=60, check=False, **streams)

    def test_the_example_decodes_the_host_sample(self):
        self.assertEqual(len(self.example.splitlines()), 16)
        done = self.run_example(capture_output=True)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        lines = done.stdout.decode("latin-1").splitlines()
        for line in (
            "RRC /W wake rrc='K' uart=1958097691 boot=1083776613",
            "{'kind': 'time', 'offset': 408, 'wireLength': 12, 'result': 33, "
            "'text': 'DateTime: 2021-08-03 21:01:45.139'}",
            "rejected, code -8",
        ):
            self.assertIn(line, lines)

    def test_a_reader_that_leaves_early_gets_no_traceback(self):
        # As `python3 example.py | head`, once head has exited: every write
        # to the pipe fails.
        read, write = os.pipe()
        os.close(read)
        try:
            done = self.run_example(stdout=write, stderr=subprocess.PIPE)
        finally:
            os.close(write)
        self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))


if __name__ == "__main__":
    unittest.main()
