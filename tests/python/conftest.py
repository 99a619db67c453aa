import os
import pathlib
import re

import pytest
from hypothesis import HealthCheck, settings

import vostrel

# The edit-sequence machines run from a fixed seed in CI, so that a run is
# repeatable and its length known; elsewhere they explore, and a shrunk failure
# becomes a plain regression test beside its machine.
settings.register_profile("ci", derandomize=True, database=None, deadline=None, print_blob=True,
                          suppress_health_check=[HealthCheck.too_slow])
settings.register_profile("dev", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile(os.environ.get("VOSTREL_HYPOTHESIS_PROFILE", "ci" if os.environ.get("CI") == "true" else "dev"))


@pytest.fixture(scope="session")
def build_dir():
    """The build tree the module was loaded from (the module sits in <build>/python)."""
    return pathlib.Path(vostrel.__file__).resolve().parent.parent


# The test client of each release: an MPQ chain up to 5.4.8, a CASC storage
# (of the root format the release reads) from 6.2.4 on.
MPQ_CHAINS = {0: "1.12.1", 1: "2.4.3", 2: "3.3.5", 3: "4.3.4", 4: "5.4.8"}
CASC_ROOTS = {5: "legacy", 6: "legacy", 7: "mfst82", 8: "mfst82", 9: "mfst1017", 10: "mfst1017-wide"}


def build_of(version):
    """The build a test CASC storage made for `version` (a ClientVersion or an Expansion) names in its .build.info:
    "7.3.5.26972"."""
    if not isinstance(version, vostrel.ClientVersion):
        version = vostrel.to_client_version(version)
    return f"{version.major}.{version.minor}.{version.patch}.{version.build}"


def casc_root(release):
    """The root format of a release's test storage: a release past those above reads the newest."""
    return CASC_ROOTS.get(int(release), CASC_ROOTS[max(CASC_ROOTS)])


def make_test_client(build_dir, where, expansion, files=None, root=None):
    """Makes a fresh test client of a release in the folder `where` with the test tools and returns the path of the
    client it made. `files` (a CASC storage's only): {FileDataID: (path, bytes)}, stored under the FileDataID;
    `root`: the CASC root format (the release's own by default)."""
    import json
    import subprocess

    release = int(expansion)
    if release in MPQ_CHAINS:
        tool, args = build_dir / "bin" / "make_test_mpq_chain", [MPQ_CHAINS[release]]
    else:
        tool, args = build_dir / "bin" / "make_test_casc_storage", ["--root", root or casc_root(release),
                                                                    "--version", build_of(expansion)]
        for fdid, (path, data) in (files or {101: ("Readme.txt", b"\x00")}).items():
            args += ["--hex-file", f"{fdid}:{path}:{data.hex()}"]
    if not tool.exists():
        pytest.skip(f"{tool.name} is not built")
    out = subprocess.run([str(tool), str(where), *args], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)["client_path"]


def open_test_client(build_dir, where, expansion, files=None):
    """Opens a FileSystem over a fresh test client of a release under `where`, with an empty project directory (and,
    on a CASC client, an empty listfile to keep the FileDataIDs of new files); returns (file system, project
    directory). `files` (a CASC storage's only): {FileDataID: (path, bytes)}, stored under the FileDataID."""
    release = int(expansion)
    client_path = make_test_client(build_dir, where / "client", expansion, files)
    project = where / "project"
    project.mkdir(parents=True, exist_ok=True)
    listfile = None
    if release not in MPQ_CHAINS:
        listfile = where / "listfile.csv"
        listfile.touch()
    settings = vostrel.fs.FileSystemSettings(client_path, vostrel.to_client_version(expansion), project_directory=project,
                                             listfile_csv=listfile)
    return vostrel.fs.FileSystem.open(settings), project


@pytest.fixture
def open_client(build_dir, tmp_path):
    """open_test_client under the test's own folder (or `where`)."""

    def open_(expansion, where=None, files=None):
        return open_test_client(build_dir, where or tmp_path, expansion, files)

    return open_


@pytest.fixture(scope="module")
def module_client(build_dir, tmp_path_factory):
    """One test client per release for the whole module (cases keep their files apart by their keys): call it with
    a release, get (file system, project directory)."""
    opened = {}

    def client_(release):
        if release not in opened:
            opened[release] = open_test_client(build_dir, tmp_path_factory.mktemp(release.name), release)
        return opened[release]

    yield client_
    for fs, _ in opened.values():
        fs.close()


def modules_below(root):
    """A package and every module below it, walked as a star import would meet them."""
    import types

    found, todo = [], [root]
    while todo:
        module = todo.pop()
        found.append(module)
        todo += [v for v in vars(module).values()
                 if isinstance(v, types.ModuleType) and v.__name__.startswith(module.__name__ + ".")]
    return found


def project_files(project):
    """The files under a project directory, as client paths, sorted."""
    return sorted(str(p.relative_to(project)).replace("/", "\\").lower() for p in project.rglob("*") if p.is_file())


FOR_VERSION_OVERLOAD = re.compile(r"def for_version\(expansion: typing\.Literal\[vostrel\.Expansion\.(\w+)\]\) -> (\w+)")


def era_class(family, release):
    """The era class of a family that serves a release: what a test names a class by, where the class's name
    follows from the releases that share its layout."""
    return type(family.for_version(release))


def era_names(family):
    """The era class name serving each release, in Expansion order (None where the family serves none), as the
    family's for_version overloads declare it: the signatures the golden surface pins."""
    named = {}
    for text, _, _ in family.for_version.__nb_signature__:
        m = FOR_VERSION_OVERLOAD.fullmatch(text)
        if m:
            named[vostrel.Expansion[m[1]]] = m[2]
    return [named.get(e) for e in vostrel.Expansion]
