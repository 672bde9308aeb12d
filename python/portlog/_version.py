"""The package's version, as the tool and the library give theirs (the
project's version in CMakeLists.txt and pyproject.toml)."""

VERSION = "1.0.1"
