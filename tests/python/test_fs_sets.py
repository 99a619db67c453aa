"""A set of files is one commit and one read. Writers in processes of their own save the same entity (a model and
its skin, a world object and its groups, a map and its lights, a split tile) at once, round after round, each tagging
every file of the set with its own number, while a reader reads it: every read, and the read after them all, finds
one save's set. A writer stopped at each step of its save leaves a set the next open reads as one save wrote it,
with no temporary or kept file and no id given twice. A wait for another writer's lock ends, names the project
directory, and lets other threads run."""
import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import vostrel
from vostrel import Expansion as E
from vostrel.fs import FileSystem, FileSystemSettings

from conftest import MPQ_CHAINS, make_test_client

HERE = os.path.dirname(os.path.abspath(__file__))

# What the processes run: save(fs, tag) stores the set tagged `tag` in every file, tags(fs) reads it and returns the
# tags its files hold (one save's set: one tag).
ENTITIES = textwrap.dedent('''
    import sys
    sys.path.insert(0, HERE)
    from vostrel import Expansion as E
    from vostrel import FileKey
    from vostrel.formats.common import C3Vector
    from vostrel.formats import adt, m2, wdt, wmo

    def model_save(release):
        def save(fs, tag):
            model = m2.M2.for_version(release)
            model.root.name = f"w{tag}"
            model.root.vertices.resize(2)
            skin = model.skins.new()
            skin.profile.vertices.extend([tag, 1])
            skin.profile.indices.extend([0, 1, 0])
            model.write(fs, FileKey("creature/set/set.m2"))
        return save

    def model_tags(release):
        def tags(fs):
            model = m2.M2.for_version(release)
            model.read(fs, FileKey("creature/set/set.m2"))
            return {int(model.root.name[1:])} | {s.profile.vertices[0] for s in model.skins}
        return tags

    def object_save(fs, tag):
        w = wmo.WMO.for_version(E.Legion)
        w.root.materials.new().shader = tag
        for i in range(2):
            w.root.group_infos.new().flags = i
            body = w.groups.new().body
            body.vertices.extend([C3Vector(tag, 1, 2), C3Vector(3, 4, 5), C3Vector(6, 7, 8)])
            body.indices.extend([0, 1, 2])
            body.polys.new().material_id = 0
            body.batches.new().count = 3
            body.header.int_batch_count = 1
        w.write(fs, FileKey("world/wmo/set/set.wmo"))

    def object_tags(fs):
        w = wmo.WMO.for_version(E.Legion)
        w.read(fs, FileKey("world/wmo/set/set.wmo"))
        return {w.root.materials[0].shader} | {int(g.body.vertices[0].x) for g in w.groups}

    def map_save(fs, tag):
        m = wdt.WDT.for_version(E.Bfa)
        m.root.tiles.resize(4096)
        m.root.tiles[tag].flags = 1
        m.lights.point_lights.new().id = tag
        m.write(fs, FileKey("world/maps/set/set.wdt"))

    def map_tags(fs):
        m = wdt.WDT.for_version(E.Bfa)
        m.read(fs, FileKey("world/maps/set/set.wdt"))
        return {i for i, t in enumerate(m.root.tiles) if t.flags} | {p.id for p in m.lights.point_lights}

    def tile_save(fs, tag):
        from test_formats_adt import filled
        t = filled(E.Cata)
        t.chunks[0].header.position = C3Vector(tag, 0, 0)
        t.textures.add(f"tileset\\\\t{tag}.blp")
        t.model_filenames.add(f"world\\\\m{tag}.m2")
        t.write(fs, FileKey("world/maps/set/set_1_1.adt"), adt.AlphaFormat.highres_8bit)

    def tile_tags(fs):
        t = adt.ADT.for_version(E.Cata)
        t.read(fs, FileKey("world/maps/set/set_1_1.adt"), adt.AlphaFormat.highres_8bit)
        return ({int(t.chunks[0].header.position.x)} | {int(e.value[len("tileset\\\\t"):-4]) for e in t.textures.entries[2:]}
                | {int(e.value[len("world\\\\m"):-3]) for e in t.model_filenames.entries[1:]})

    KINDS = {
        "model-mpq": (E.Wotlk, model_save(E.Wotlk), model_tags(E.Wotlk)),
        "model-casc": (E.Bfa, model_save(E.Bfa), model_tags(E.Bfa)),
        "object": (E.Legion, object_save, object_tags),
        "map": (E.Bfa, map_save, map_tags),
        "tile": (E.Cata, tile_save, tile_tags),
    }
''').replace("HERE", repr(HERE))
exec(ENTITIES)

# One process: "write <tag> <rounds>" saves its set round after round; "read" reads it until the writers are done,
# and exits with the tags of a mixed read.
CHILD = ENTITIES + textwrap.dedent('''
    import json, os, sys, time
    import vostrel
    from vostrel.fs import FileSystem, FileSystemSettings

    kind, settings, ready, count, role = sys.argv[1:6]
    release, save, tags = KINDS[kind]
    s = json.loads(settings)

    def open_fs():
        return FileSystem.open(FileSystemSettings(s["client_path"], vostrel.to_client_version(release),
                                                  project_directory=s["project_directory"],
                                                  listfile_csv=s["listfile_csv"]))

    open(os.path.join(ready, f"{role}-{os.getpid()}"), "w").close()
    deadline = time.monotonic() + 120
    while len([n for n in os.listdir(ready) if not n.startswith("done")]) < int(count):
        if time.monotonic() > deadline:
            sys.exit("the others never started")
        time.sleep(0.002)
    if role == "write":
        tag, rounds = int(sys.argv[6]), int(sys.argv[7])
        with open_fs() as fs:
            for _ in range(rounds):
                save(fs, tag)
        open(os.path.join(ready, f"done-{tag}"), "w").close()
    else:
        writers = int(count) - 1
        reads = 0
        while len([n for n in os.listdir(ready) if n.startswith("done")]) < writers or reads == 0:
            try:
                with open_fs() as fs:  # a new FileSystem each time: it sees the saves of every writer so far
                    found = tags(fs)
            except (vostrel.FileNotFound, vostrel.PathNotResolvable):
                continue  # nothing saved yet
            reads += 1
            if len(found) != 1:
                sys.exit(f"read {reads} mixed the saves of {sorted(found)}")
''')


def make_client(build_dir, where, release):
    client_path = make_test_client(build_dir, where / "client", release)
    (where / "project").mkdir()
    listfile = None
    if int(release) not in MPQ_CHAINS:
        listfile = where / "listfile.csv"
        listfile.touch()
    return dict(client_path=client_path, project_directory=str(where / "project"),
                listfile_csv=str(listfile) if listfile else None)


def open_fs(settings, release):
    return FileSystem.open(FileSystemSettings(settings["client_path"], vostrel.to_client_version(release),
                                              project_directory=settings["project_directory"],
                                              listfile_csv=settings["listfile_csv"]))


def leftovers(settings):
    """Files of the project directory a commit leaves only when stopped: temporaries, kept content, journals."""
    out = []
    for folder, _, names in os.walk(settings["project_directory"]):
        out += [os.path.join(folder, n) for n in names if n.endswith((".tmp", ".old", ".journal"))]
    return out


def listed_ids(settings):
    if not settings["listfile_csv"]:
        return []
    lines = open(settings["listfile_csv"]).read().splitlines()
    return [int(line.split(";", 1)[0]) for line in lines if line]


WRITERS, ROUNDS = 4, 10


@pytest.mark.parametrize("kind", list(KINDS))
def test_writers_and_a_reader_at_once_see_one_saves_set(build_dir, tmp_path, kind):
    release = KINDS[kind][0]
    settings = make_client(build_dir, tmp_path, release)
    ready = tmp_path / "ready"
    ready.mkdir()
    args = [kind, json.dumps(settings), str(ready), str(WRITERS + 1)]
    children = [subprocess.Popen([sys.executable, "-c", CHILD, *args, "write", str(tag), str(ROUNDS)],
                                 stderr=subprocess.PIPE, text=True) for tag in range(1, WRITERS + 1)]
    children.append(subprocess.Popen([sys.executable, "-c", CHILD, *args, "read"], stderr=subprocess.PIPE, text=True))
    for child in children:
        _, err = child.communicate(timeout=300)
        assert child.returncode == 0, err
    # The last writer won whole.
    with open_fs(settings, release) as fs:
        assert len(KINDS[kind][2](fs)) == 1
    assert leftovers(settings) == []
    ids = listed_ids(settings)
    assert len(ids) == len(set(ids))


# A save stopped at a step of its commit, in a process of its own: the hook's name, and the time it is reached (the
# second rename puts the second file in place). A new 8.x map stopped before and after its listfile lines, a model
# saved again over its earlier save stopped between its renames; the native tests stop a commit at every step.
STOPS = [("map", False, step) for step in ("staged", "listed", "planned", "renamed:1", "renamed:2")] + \
        [("model-casc", True, step) for step in ("listed", "kept:1", "renamed:1", "cleaned")] + \
        [("model-mpq", True, step) for step in ("planned", "renamed:1", "renamed:2")]
STOPPED = ENTITIES + textwrap.dedent('''
    import json, sys
    import vostrel
    from vostrel.fs import FileSystem, FileSystemSettings
    kind, settings, tag = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3])
    release, save, tags = KINDS[kind]
    with FileSystem.open(FileSystemSettings(settings["client_path"], vostrel.to_client_version(release),
                                            project_directory=settings["project_directory"],
                                            listfile_csv=settings["listfile_csv"])) as fs:
        save(fs, tag)
''')


@pytest.mark.parametrize("kind, again, step", STOPS, ids=[f"{k}-{s}" for k, _, s in STOPS])
def test_a_save_stopped_at_a_step_leaves_one_saves_set(build_dir, tmp_path, kind, again, step):
    release, save, tags = KINDS[kind]
    settings = make_client(build_dir, tmp_path, release)
    if again:
        with open_fs(settings, release) as fs:
            save(fs, 1)
    env = dict(os.environ, VOSTREL_STOP_AT=step)
    stopped = subprocess.run([sys.executable, "-c", STOPPED, kind, json.dumps(settings), "2"], env=env,
                             capture_output=True, text=True, timeout=120)
    assert stopped.returncode == -9, stopped.stderr
    with open_fs(settings, release) as fs:
        assert leftovers(settings) == []
        try:
            found = tags(fs)
        except (vostrel.FileNotFound, vostrel.PathNotResolvable):
            found = set()
        landed = step in ("renamed:2", "cleaned")
        assert found == ({2} if landed else {1} if again else set()), step
        # The next writer is given ids no line names yet.
        save(fs, 3)
        assert tags(fs) == {3}
    ids = listed_ids(settings)
    assert len(ids) == len(set(ids))
    with open_fs(settings, release) as fs:
        assert tags(fs) == {3}


HOLDER = textwrap.dedent('''
    import fcntl, os, sys, time
    fd = os.open(sys.argv[1], os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_SH if sys.argv[2] == "read" else fcntl.LOCK_EX)
    print("held", flush=True)
    sys.stdin.read()
''')


@pytest.mark.parametrize("held, doing", [("read", "write"), ("write", "write"), ("write", "read")])
def test_a_wait_for_the_project_directory_ends_naming_it(build_dir, tmp_path, held, doing):
    settings = make_client(build_dir, tmp_path, E.Wotlk)
    save, tags = KINDS["model-mpq"][1:]
    with open_fs(settings, E.Wotlk) as fs:
        save(fs, 1)
    # Another process holds the project directory's lock; this one waits a short while, then is refused.
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, settings["project_directory"], held],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        script = ENTITIES + textwrap.dedent(f'''
            import json, sys
            import vostrel
            from vostrel.fs import FileSystem, FileSystemSettings
            s = json.loads(sys.argv[1])
            with FileSystem.open(FileSystemSettings(s["client_path"], vostrel.to_client_version(E.Wotlk),
                                                    project_directory=s["project_directory"])) as fs:
                _, save, tags = KINDS["model-mpq"]
                try:
                    {"save(fs, 2)" if doing == "write" else "tags(fs)"}
                except vostrel.IoError as e:
                    print(str(e))
        ''')
        env = dict(os.environ, VOSTREL_LOCK_WAIT_MS="300")
        out = subprocess.run([sys.executable, "-c", script, json.dumps(settings)], env=env, capture_output=True,
                             text=True, timeout=120)
        assert out.returncode == 0, out.stderr
        assert (f"cannot lock project directory '{settings['project_directory']}': another writer (a process, or "
                f"another FileSystem of this one) holds its lock; waited 0.") in out.stdout
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
    with open_fs(settings, E.Wotlk) as fs:
        assert tags(fs) == {1}
        assert leftovers(settings) == []


@pytest.mark.parametrize("doing", ["read", "write"])
def test_another_thread_edits_the_entity_while_one_waits_for_the_project_directory(build_dir, tmp_path, doing):
    settings = make_client(build_dir, tmp_path, E.Wotlk)
    save, tags = KINDS["model-mpq"][1:]
    key = vostrel.FileKey("creature/set/set.m2")
    with open_fs(settings, E.Wotlk) as fs:
        save(fs, 1)
        shared = vostrel.formats.m2.M2.for_version(E.Wotlk)
        shared.root.name = "w2"
        shared.skins.new().profile.vertices.extend([2, 1])
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, settings["project_directory"], "write"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        edits = 0
        started = threading.Event()

        def wait_for_the_lock():
            started.set()
            # A read waits before it touches the entity; a save after its bytes are staged.
            shared.read(fs, key) if doing == "read" else shared.write(fs, key)

        try:
            assert holder.stdout.readline() == "held\n"
            waiter = threading.Thread(target=wait_for_the_lock)
            waiter.start()
            started.wait()
            # The same entity, edited by this thread while the other waits with it.
            deadline = time.monotonic() + 0.5
            while time.monotonic() < deadline:
                shared.root.vertices.resize(edits % 7)
                shared.skins.new().profile.indices.extend([0, 1, 2])
                del shared.skins[len(shared.skins) - 1]
                edits += 1
            assert waiter.is_alive()  # still waiting: it let this thread run meanwhile
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
        waiter.join(timeout=120)
        assert not waiter.is_alive()
        assert edits > 10
        # The read replaced what the edits made; the save stored what was staged before them.
        if doing == "read":
            assert shared.root.name == "w1" and [list(s.profile.vertices) for s in shared.skins] == [[1, 1]]
        assert tags(fs) == ({1} if doing == "read" else {2})
