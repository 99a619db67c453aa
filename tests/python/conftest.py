import pathlib

import pytest

import vostrel


@pytest.fixture(scope="session")
def build_dir():
    """The build tree the module was loaded from (the module sits in <build>/python)."""
    return pathlib.Path(vostrel.__file__).resolve().parent.parent
