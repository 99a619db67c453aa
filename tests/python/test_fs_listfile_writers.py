"""Several writers over one listfile: FileSystems of one script and of several processes, open at once on one CASC
project, each save files new to the client. Every FileDataID is given to one path only, each saved map and model
reads back its own satellites, and a FileSystem still does not see what another saved after it opened. And a
listfile that cannot be read says why, with the system's error number."""
import errno
import json
import os
import subprocess
import sys
import textwrap

import pytest

import vostrel
from vostrel import Expansion as E
from vostrel import FileKey
from vostrel.formats import m2, wdt
from vostrel.fs import FileSystem, FileSystemSettings

from conftest import build_of, casc_root

RELEASE = E.Bfa


@pytest.fixture
def project(build_dir, tmp_path):
    """Settings of a fresh 8.x test client with a project directory and an empty listfile; every FileSystem opened
    from them shares both."""
    tool = build_dir / "bin" / "make_test_casc_storage"
    if not tool.exists():
        pytest.skip(f"{tool.name} is not built")
    out = subprocess.run([str(tool), str(tmp_path / "client"), "--root", casc_root(RELEASE),
                          "--version", build_of(RELEASE), "--hex-file", "101:Readme.txt:00"],
                         capture_output=True, text=True, check=True)
    (tmp_path / "project").mkdir()
    listfile = tmp_path / "listfile.csv"
    listfile.touch()
    return dict(client_path=json.loads(out.stdout)["client_path"], project_directory=str(tmp_path / "project"),
                listfile_csv=str(listfile))


def open_fs(project):
    return FileSystem.open(FileSystemSettings(project["client_path"], vostrel.to_client_version(RELEASE),
                                              project_directory=project["project_directory"],
                                              listfile_csv=project["listfile_csv"]))


# What one writer saves, tagged so that a read of another writer's satellite shows: a map with one point light
# (its lights file listed by FileDataID in the main file) and a model with one skin (listed so in the model).
# The same text runs in the child processes.
WRITER = textwrap.dedent('''
    from vostrel import Expansion as E
    from vostrel import FileKey
    from vostrel.formats import m2, wdt

    def save_map(fs, name, tag):
        m = wdt.WDT.for_version(E.Bfa)
        m.root.tiles.resize(4096)
        m.lights.point_lights.new().id = tag
        m.write(fs, FileKey(f"World/Maps/{name}/{name}.wdt"))

    def save_model(fs, name, tag):
        model = m2.M2.for_version(E.Bfa)
        model.root.name = name
        model.root.vertices.resize(2)
        skin = model.skins.new()
        skin.profile.vertices.extend([tag, 1])
        skin.profile.indices.extend([0, 1, 0])
        model.write(fs, FileKey(f"Creature/{name}/{name}.m2"))
''')
exec(WRITER)


def light_of(fs, name):
    m = wdt.WDT.for_version(RELEASE)
    m.read(fs, FileKey(f"world/maps/{name}/{name}.wdt"))
    return [p.id for p in m.lights.point_lights]


def skin_of(fs, name):
    model = m2.M2.for_version(RELEASE)
    model.read(fs, FileKey(f"creature/{name}/{name}.m2"))
    return [list(s.profile.vertices) for s in model.skins]


def listed_ids(project):
    lines = open(project["listfile_csv"]).read().splitlines()
    return [int(line.split(";", 1)[0]) for line in lines if line]


def check_each_reads_its_own(project, writers):
    """After a reopen, the map and the model of every writer read their own satellites, and no id is listed twice."""
    ids = listed_ids(project)
    assert len(ids) == len(set(ids)), sorted(ids)
    with open_fs(project) as fs:
        for name, tag in writers:
            assert light_of(fs, f"map{name}") == [tag], name
            assert skin_of(fs, f"model{name}") == [[tag, 1]], name


def test_two_file_systems_of_one_script_give_each_id_once(project):
    with open_fs(project) as a, open_fs(project) as b:
        save_map(a, "mapaa", 1)
        save_map(b, "mapbb", 2)
        save_model(a, "modelaa", 1)
        save_model(b, "modelbb", 2)
        # Each sees its own files only: the other's were saved after it opened.
        assert light_of(a, "mapaa") == [1] and skin_of(b, "modelbb") == [[2, 1]]
        assert not a.exists(FileKey("world/maps/mapbb/mapbb.wdt"))
        assert not b.exists(FileKey("creature/modelaa/modelaa.m2"))
    check_each_reads_its_own(project, [("aa", 1), ("bb", 2)])


def test_a_path_another_file_system_listed_keeps_its_id(project):
    with open_fs(project) as a, open_fs(project) as b:
        save_map(a, "mapcc", 3)
        save_map(b, "mapcc", 4)  # the same map again, by the other: its files go over a's under their ids
        first = a.resolve(FileKey("world/maps/mapcc/mapcc_lgt.wdt")).fdid
        assert b.resolve(FileKey("world/maps/mapcc/mapcc_lgt.wdt")).fdid == first
    ids = listed_ids(project)
    assert len(ids) == len(set(ids)) == 2
    with open_fs(project) as fs:
        assert light_of(fs, "mapcc") == [4]


CHILD = WRITER + textwrap.dedent('''
    import os, sys, time
    import vostrel
    from vostrel.fs import FileSystem, FileSystemSettings

    client, project, listfile, ready, name, tag = sys.argv[1:7]
    fs = FileSystem.open(FileSystemSettings(client, vostrel.to_client_version(E.Bfa), project_directory=project,
                                            listfile_csv=listfile))
    # Both open before either saves, so that both start from the same listfile.
    open(os.path.join(ready, name), "w").close()
    deadline = time.monotonic() + 120
    while len(os.listdir(ready)) < 2:
        if time.monotonic() > deadline:
            sys.exit("the other writer never opened")
        time.sleep(0.005)
    for round in range(3):
        save_map(fs, f"map{name}{round}", int(tag) + round)
        save_model(fs, f"model{name}{round}", int(tag) + round)
''')


def test_two_processes_saving_at_once_give_each_id_once(project, tmp_path):
    ready = tmp_path / "ready"
    ready.mkdir()
    args = [project["client_path"], project["project_directory"], project["listfile_csv"], str(ready)]
    children = [subprocess.Popen([sys.executable, "-c", CHILD, *args, name, str(tag)], stderr=subprocess.PIPE,
                                 text=True) for name, tag in (("aa", 10), ("bb", 20))]
    for child in children:
        _, err = child.communicate(timeout=240)
        assert child.returncode == 0, err
    check_each_reads_its_own(project, [(f"{name}{r}", tag + r) for name, tag in (("aa", 10), ("bb", 20))
                                       for r in range(3)])


@pytest.mark.parametrize("kind, number", [("missing", errno.ENOENT), ("directory", errno.EISDIR)])
def test_a_listfile_that_cannot_be_read_says_why(project, tmp_path, kind, number):
    listfile = tmp_path / f"{kind}.csv"
    if kind == "directory":
        listfile.mkdir()
    with pytest.raises(vostrel.ListfileIoError) as err:
        open_fs(dict(project, listfile_csv=str(listfile)))
    assert err.value.errno == err.value.native_error == number
    assert str(err.value) == f"cannot open listfile '{listfile}': {os.strerror(number)}"


def test_a_save_where_the_listfile_cannot_be_written_names_it(project):
    with open_fs(project) as fs:
        listfile = project["listfile_csv"]
        os.remove(listfile)
        os.mkdir(listfile)
        with pytest.raises(vostrel.ListfileIoError) as err:
            save_map(fs, "mapdd", 1)
        # Refused at the first file new to the listfile (the lights file, stored before the main file), named so.
        assert str(err.value) == f"_lgt satellite: cannot append to listfile '{listfile}': Is a directory"
        assert err.value.errno == errno.EISDIR
        assert not fs.exists(FileKey("world/maps/mapdd/mapdd.wdt"))
