"""Several writers over one listfile: FileSystems of one script and of several processes, open at once on one CASC
project, each save files new to the client. Every FileDataID is given to one path only, each saved map and model
reads back its own satellites, and a FileSystem still does not see what another saved after it opened. A listfile
another program rewrote, replaced, cut or removed is read again, and ids follow what it says. And a listfile that
cannot be read says why, with the system's error number."""
import errno
import fcntl
import json
import os
import re
import subprocess
import sys
import textwrap
import time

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
        # Refused as the save begins, before any file of it is encoded.
        assert str(err.value) == f"cannot append to listfile '{listfile}': Is a directory"
        assert err.value.errno == errno.EISDIR
        assert not fs.exists(FileKey("world/maps/mapdd/mapdd.wdt"))


# ---- a listfile another program changed ----

SKIN = "creature/mm/mm00.skin"


def rewrite_in_place(path, text):
    """As cp or a download tool does: the same file, truncated and written."""
    with open(path, "w") as f:
        f.write(text)


@pytest.mark.parametrize("readme_line", ["10;readme.txt\n", "1;readme.txt\n", "100000;readme.txt\n"])
def test_a_listfile_rewritten_in_place_longer_is_read_whole(project, readme_line):
    """Reading on from the byte reached before would land inside a line: "1234;creature/mm/mm00.skin" taken as 234
    (or 34), or a parse error naming a line that is fine. The file is read whole, and the skin keeps 1234."""
    listfile = project["listfile_csv"]
    rewrite_in_place(listfile, "101;readme.txt\n")
    with open_fs(project) as fs:
        rewrite_in_place(listfile, readme_line + f"1234;{SKIN}\n")
        save_model(fs, "mm", 7)
        assert fs.resolve(FileKey(SKIN)).fdid.value == 1234
        assert fs.resolve(FileKey("readme.txt")).fdid.value == int(readme_line.split(";")[0])
    assert f"1234;{SKIN}" in open(listfile).read().splitlines()
    ids = listed_ids(project)
    assert len(ids) == len(set(ids)), sorted(ids)
    with open_fs(project) as fs:
        assert skin_of(fs, "mm") == [[7, 1]]


def replace_file(path, text):
    """As another writer's save does: a new file put in place of the old one."""
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


@pytest.mark.parametrize("change", [replace_file, rewrite_in_place], ids=["replaced", "cut in place"])
def test_an_id_the_changed_listfile_gives_another_path_is_not_written_again(project, change):
    """A's lights file was given an id; the changed listfile gives that id to zz's lights (and names no more of
    A's). A's next save of map aa gives its lights a new id, so map aa never reads map zz's lights."""
    listfile = project["listfile_csv"]
    with open_fs(project) as a, open_fs(project) as b:
        save_map(a, "aa", 1)
        taken = a.resolve(FileKey("world/maps/aa/aa_lgt.wdt")).fdid.value
        change(listfile, f"{taken};world/maps/zz/zz_lgt.wdt\n")
        save_map(b, "zz", 2)
        assert b.resolve(FileKey("world/maps/zz/zz_lgt.wdt")).fdid.value == taken
        save_map(a, "aa", 1)
        assert a.resolve(FileKey("world/maps/aa/aa_lgt.wdt")).fdid.value != taken
    ids = listed_ids(project)
    assert len(ids) == len(set(ids)), sorted(ids)
    with open_fs(project) as fs:
        assert light_of(fs, "aa") == [1]
        assert light_of(fs, "zz") == [2]


def test_a_listfile_removed_since_the_open_is_refused_not_made_anew(project):
    listfile = project["listfile_csv"]
    rewrite_in_place(listfile, "101;readme.txt\n")
    with open_fs(project) as fs:
        save_map(fs, "early", 1)
        kept = open(listfile).read()
        os.rename(listfile, listfile + ".away")
        for save in (lambda: save_map(fs, "late", 2), lambda: save_model(fs, "late", 2),
                     lambda: fs.add_file("world/late.txt", b"x")):
            with pytest.raises(vostrel.ListfileIoError) as err:
                save()
            assert err.value.errno == errno.ENOENT
            assert str(err.value) == f"cannot append to listfile '{listfile}': {os.strerror(errno.ENOENT)}"
            assert not os.path.exists(listfile)
        assert not fs.exists(FileKey("world/maps/late/late.wdt"))
        assert not fs.exists(FileKey("creature/late/late.m2"))
        # Even a save of files the listfile names is refused: its ids are read under the listfile's lock.
        with pytest.raises(vostrel.ListfileIoError):
            save_map(fs, "early", 3)
    os.rename(listfile + ".away", listfile)
    assert open(listfile).read() == kept
    with open_fs(project) as fs:
        assert light_of(fs, "early") == [1]


@pytest.mark.parametrize("kind", ["fifo", "zero"])
def test_a_listfile_that_is_not_a_regular_file_is_refused_at_once(project, tmp_path, kind):
    """A FIFO would block the open for ever, /dev/zero be read until memory runs out."""
    special = tmp_path / f"{kind}.csv"
    if kind == "fifo":
        os.mkfifo(special)
        what = "a FIFO"
    else:
        os.symlink("/dev/zero", special)
        what = "a character device"
    with pytest.raises(vostrel.ListfileIoError) as err:
        open_fs(dict(project, listfile_csv=str(special)))
    assert str(err.value) == f"cannot open listfile '{special}': it is {what}, not a regular file"
    listfile = project["listfile_csv"]
    with open_fs(project) as fs:
        os.remove(listfile)
        os.symlink(special, listfile)
        with pytest.raises(vostrel.ListfileIoError) as err:
            save_map(fs, "mapff", 1)
        assert str(err.value) == f"cannot append to listfile '{listfile}': it is {what}, not a regular file"
        assert not fs.exists(FileKey("world/maps/mapff/mapff.wdt"))


# Waits while the parent holds the listfile's lock: a save and an open, each refused after the bounded wait, while
# another thread edits the model being saved (it runs only if the wait lets it).
WAITER = WRITER + textwrap.dedent('''
    import json, os, sys, threading, time
    import vostrel
    from vostrel.fs import FileSystem, FileSystemSettings

    client, project, listfile, ready, locked, waiting = sys.argv[1:7]
    settings = FileSystemSettings(client, vostrel.to_client_version(E.Bfa), project_directory=project,
                                  listfile_csv=listfile)
    fs = FileSystem.open(settings)
    model = m2.M2.for_version(E.Bfa)
    model.root.name = "waited"
    model.root.vertices.resize(2)
    skin = model.skins.new()
    skin.profile.vertices.extend([1, 1])
    skin.profile.indices.extend([0, 1, 0])
    open(ready, "w").close()
    while not os.path.exists(locked):
        time.sleep(0.005)
    out = {}
    save = lambda: model.write(fs, FileKey("creature/waited/waited.m2"))
    # The last save waits until the parent, seeing the edits go on, lets go of the lock.
    for name, call in (("save", save), ("open", lambda: FileSystem.open(settings)), ("released", save)):
        edited, stop = [], threading.Event()
        def edit():
            while not stop.is_set():
                model.root.vertices.resize(2 + len(edited) % 5)
                model.skins[0].profile.vertices.append(len(edited) % 7)
                del model.skins[0].profile.vertices[2:]
                edited.append(time.monotonic())
                if name == "released" and len(edited) == 50:
                    open(waiting, "w").close()
        editor = threading.Thread(target=edit)
        editor.start()
        start = time.monotonic()
        try:
            call()
            message = "no error"
        except vostrel.ListfileIoError as e:
            message = str(e)
        end = time.monotonic()
        stop.set()
        editor.join()
        # The edits made well inside the wait: none unless the wait let the editor run.
        out[name] = [message, sum(start + 0.3 < t < end - 0.3 for t in edited)]
    back = m2.M2.for_version(E.Bfa)
    back.read(FileSystem.open(settings), FileKey("creature/waited/waited.m2"))
    out["read back"] = [len(back.root.vertices), [list(s.profile.vertices) for s in back.skins]]
    print(json.dumps(out))
''')


def test_a_wait_for_another_process_s_lock_lets_threads_run_and_says_who_holds_it(project, tmp_path):
    listfile = project["listfile_csv"]
    ready, locked, waiting = tmp_path / "ready", tmp_path / "locked", tmp_path / "waiting"
    child = subprocess.Popen([sys.executable, "-c", WAITER, project["client_path"], project["project_directory"],
                              listfile, str(ready), str(locked), str(waiting)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ, VOSTREL_LOCK_WAIT_MS="1500"))

    def until(marker):
        deadline = time.monotonic() + 120
        while not marker.exists() and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)

    with open(listfile) as held:
        try:
            until(ready)
            fcntl.flock(held, fcntl.LOCK_EX)
            locked.touch()
            until(waiting)
        finally:
            fcntl.flock(held, fcntl.LOCK_UN)
    out, err = child.communicate(timeout=240)
    assert child.returncode == 0, err
    results = json.loads(out)
    # Once the lock was free, the save went on with the model as the editor had left it at that moment.
    assert results["released"][0] == "no error"
    vertices, skins = results["read back"]
    assert 2 <= vertices <= 6 and len(skins) == 1 and len(skins[0]) == 2, results["read back"]
    refusal = re.compile(rf"cannot lock listfile '{re.escape(listfile)}': another writer \(a process, or another "
                         r"FileSystem of this one\) holds its lock; waited (\d+\.\d) s")
    for name in ("save", "open"):
        message, edits = results[name]
        found = refusal.fullmatch(message)
        assert found and float(found[1]) >= 1.5, (name, message)
        # The other thread ran while this one waited.
        assert edits > 20, (name, edits)


# Rewrites the listfile in place, its lines in another order, under the listfile's lock, until told to stop.
REWRITER = textwrap.dedent('''
    import fcntl, os, random, sys, time
    listfile, stop = sys.argv[1:3]
    rounds = 0
    deadline = time.monotonic() + 200
    while not os.path.exists(stop) and time.monotonic() < deadline:
        with open(listfile, "r+") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            lines = f.read().splitlines()
            random.shuffle(lines)
            f.seek(0)
            f.truncate()
            f.write("".join(line + "\\n" for line in lines))
        rounds += 1
        time.sleep(0.01)
    print(rounds)
''')


def test_a_program_rewriting_the_listfile_beside_two_writers(project, tmp_path):
    ready, stop = tmp_path / "ready", tmp_path / "stop"
    ready.mkdir()
    args = [project["client_path"], project["project_directory"], project["listfile_csv"], str(ready)]
    rewriter = subprocess.Popen([sys.executable, "-c", REWRITER, project["listfile_csv"], str(stop)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    children = [subprocess.Popen([sys.executable, "-c", CHILD, *args, name, str(tag)], stderr=subprocess.PIPE,
                                 text=True) for name, tag in (("aa", 10), ("bb", 20))]
    try:
        for child in children:
            _, err = child.communicate(timeout=240)
            assert child.returncode == 0, err
    finally:
        stop.touch()
        out, err = rewriter.communicate(timeout=60)
    assert rewriter.returncode == 0, err
    assert int(out) > 0
    check_each_reads_its_own(project, [(f"{name}{r}", tag + r) for name, tag in (("aa", 10), ("bb", 20))
                                       for r in range(3)])
