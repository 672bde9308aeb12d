"""The README's example runs and prints the sample's entries."""

import os
import re
import subprocess
import sys
import unittest

from support import PYTHON_DIR, REPO, native


class ReadmeExample(unittest.TestCase):
    def test_the_example_decodes_the_host_sample(self):
        readme = (REPO / "README.md").read_text()
        section = readme[readme.index("## The Python binding"):]
        example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
        self.assertEqual(len(example.splitlines()), 10)
        env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), PYTHONDONTWRITEBYTECODE="1")
        # The library under test, wherever the example runs from.
        env[native.ENVIRONMENT_VARIABLE] = str(native.find_library().resolve())
        done = subprocess.run([sys.executable, "-c", example], cwd=REPO, env=env,
                              capture_output=True, timeout=60, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.decode("latin-1").splitlines()
        for line in (
            "RRC /W wake rrc='K' uart=1958097691 boot=1083776613",
            "{'kind': 'time', 'result': 33, 'text': 'DateTime: 2021-08-03 21:01:45.139'}",
            "rejected, code -8",
        ):
            self.assertIn(line, lines)


if __name__ == "__main__":
    unittest.main()
