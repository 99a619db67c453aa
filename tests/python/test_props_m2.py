"""Edit sequences over a whole model read while one of its .anim files could not be loaded, as a rule-based
state machine. Each rule is an edit a script makes (bones and sequences reordered, replaced by copies,
inserted, removed; keys given; the model deep-copied or its body moved into another model), made alike on the
model and on a shadow: the same model read whole. After every step: either the save refuses, with a text
validate() reports, and writes nothing; or it succeeds, and the model read back (its file there again) equals
the shadow, every key under the bone and sequence that owned it."""

import copy
import json
import subprocess

import pytest
from hypothesis import settings, strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule

import vostrel
from vostrel import FileKey
from vostrel.formats import m2
from test_m2_unloaded import bear, vectors

E = vostrel.Expansion
KEY = FileKey("Creature/Bear/Bear.m2")
ANIM = ("creature", "bear", "bear0007-00.anim")
REFUSALS = ("could not be loaded", "no place left", "is an alias (flag 0x40)")


def tracks(root):
    for bone in root.bones:
        for track in (bone.translation, bone.rotation, bone.scale):
            if len(track.timestamps):
                yield track


def files_of(project):
    return {p: p.read_bytes() for p in project.rglob("*") if p.is_file()}


def errors_of(model):
    return [i.message for i in model.validate().issues if i.severity == vostrel.formats.ValidationSeverity.error]


@pytest.fixture(scope="module")
def client(build_dir, tmp_path_factory):
    """One test client per release for the whole module: an MPQ chain for 3.3.5, a CASC storage for 7.3.5."""
    made = {}

    def open_(release):
        if release in made:
            return made[release]
        where = tmp_path_factory.mktemp(release.name)
        if release == E.Wotlk:
            tool, args, version = build_dir / "bin" / "make_test_mpq_chain", ["3.3.5"], vostrel.versions.wotlk
        else:
            tool, args, version = (build_dir / "bin" / "make_test_casc_storage", ["--root", "legacy"],
                                   vostrel.versions.legion)
        if not tool.exists():
            pytest.skip(f"{tool.name} is not built")
        out = subprocess.run([str(tool), str(where / "client"), *args], capture_output=True, text=True, check=True)
        project = where / "project"
        project.mkdir()
        (where / "listfile.csv").touch()  # a CASC client keeps the FileDataIDs of new files there
        settings_ = vostrel.fs.FileSystemSettings(json.loads(out.stdout)["client_path"], version,
                                                  project_directory=project, listfile_csv=where / "listfile.csv")
        made[release] = (vostrel.fs.FileSystem.open(settings_), project)
        return made[release]

    yield open_
    for fs, _ in made.values():
        fs.close()


def machine_for(release, fs, project):
    class UnloadedAnimModel(RuleBasedStateMachine):
        def __init__(self):
            super().__init__()
            whole = bear(release)
            for p in project.rglob("*"):
                if p.is_file():
                    p.unlink()
            whole.write(fs, KEY)
            anim = project.joinpath(*ANIM)
            data = anim.read_bytes()
            anim.unlink()
            self.model = m2.M2.for_version(release)
            self.model.read(fs, KEY)
            anim.write_bytes(data)
            self.shadow = whole

        def both(self, edit):
            edit(self.model.root)
            edit(self.shadow.root)

        # --- bones -------------------------------------------------------------------------------------------

        @rule(order=st.permutations(range(3)))
        def reorder_bones(self, order):
            def edit(root):
                if len(root.bones) == 3:
                    root.bones[:] = [copy.deepcopy(root.bones[i]) for i in order]
            self.both(edit)

        @rule(to=st.integers(0, 3), source=st.integers(0, 3))
        def replace_bone_by_copy(self, to, source):
            def edit(root):
                if to < len(root.bones) and source < len(root.bones):
                    root.bones[to] = copy.deepcopy(root.bones[source])
            self.both(edit)

        @rule(at=st.integers(0, 4))
        def insert_bone(self, at):
            self.both(lambda root: root.bones.insert(min(at, len(root.bones)), type(root.bones[0])())
                      if len(root.bones) else root.bones.new())

        @rule(at=st.integers(0, 4))
        def remove_bone(self, at):
            self.both(lambda root: root.bones.__delitem__(at) if at < len(root.bones) else None)

        @rule(source=st.integers(0, 3), to=st.integers(0, 3), sequence=st.integers(0, 5), time=st.integers(0, 1000))
        def move_bone_then_key(self, source, to, sequence, time):
            """A bone moved, then given a key where it now stands, through the views of its arrays."""
            def edit(root):
                if source >= len(root.bones):
                    return
                where = min(to, len(root.bones) - 1)
                root.bones.insert(where, root.bones.pop(source))
                t = root.bones[where].scale
                if sequence < len(t.timestamps):
                    t.timestamps[sequence].append(time)
                    t.values[sequence].extend(vectors(time))
            self.both(edit)

        # --- sequences, with the arrays of every track -------------------------------------------------------

        @rule(order=st.permutations(range(5)))
        def reorder_sequences(self, order):
            def edit(root):
                if len(root.sequences) != 5 or any(len(t.timestamps) != 5 for t in tracks(root)):
                    return
                root.sequences[:] = [copy.deepcopy(root.sequences[i]) for i in order]
                for t in tracks(root):
                    # The arrays themselves, not lists of their keys: an array made anew stands for no array
                    # kept in the file.
                    t.timestamps[:] = [t.timestamps[i] for i in order]
                    t.values[:] = [t.values[i] for i in order]
            self.both(edit)

        @rule(at=st.integers(0, 5), like=st.integers(0, 4))
        def insert_sequence(self, at, like):
            """A copy of sequence `like` (its key, its flags) with empty arrays."""
            def edit(root):
                if like >= len(root.sequences):
                    return
                where = min(at, len(root.sequences))
                root.sequences.insert(where, copy.deepcopy(root.sequences[like]))
                for t in tracks(root):
                    if where <= len(t.timestamps):
                        t.timestamps.insert(where, [])
                        t.values.insert(where, [])
            self.both(edit)

        @rule(at=st.integers(0, 5))
        def remove_sequence(self, at):
            def edit(root):
                if at >= len(root.sequences):
                    return
                del root.sequences[at]
                for t in tracks(root):
                    if at < len(t.timestamps):
                        del t.timestamps[at]
                        del t.values[at]
            self.both(edit)

        @rule(at=st.integers(0, 4), to=st.integers(0, 4))
        def move_sequence_then_edit(self, at, to):
            """A sequence moved with its arrays, then moved into the model or out of it where it now stands."""
            def edit(root):
                if at >= len(root.sequences) or any(len(t.timestamps) != len(root.sequences) for t in tracks(root)):
                    return
                where = min(to, len(root.sequences) - 1)
                root.sequences.insert(where, root.sequences.pop(at))
                for t in tracks(root):
                    t.timestamps.insert(where, t.timestamps.pop(at))
                    t.values.insert(where, t.values.pop(at))
                root.sequences[where].flags ^= 0x20
            self.both(edit)

        @rule(at=st.integers(0, 5))
        def toggle_kept_in_model(self, at):
            def edit(root):
                if at < len(root.sequences):
                    root.sequences[at].flags ^= 0x20
            self.both(edit)

        # --- keys ------------------------------------------------------------------------------------------

        @rule(bone=st.integers(0, 3), sequence=st.integers(0, 5), time=st.integers(0, 1000))
        def give_a_key(self, bone, sequence, time):
            """A key for one sequence of a bone's scale; one the model cannot save stays a refusal until
            taken back (the shadow takes it alike)."""
            def edit(root):
                if bone < len(root.bones):
                    t = root.bones[bone].scale
                    if sequence < len(t.timestamps):
                        t.timestamps[sequence].append(time)
                        t.values[sequence].extend(vectors(time))
            self.both(edit)

        @rule(bone=st.integers(0, 3), sequence=st.integers(0, 5))
        def take_back_a_key(self, bone, sequence):
            def edit(root):
                if bone < len(root.bones):
                    t = root.bones[bone].scale
                    if sequence < len(t.timestamps) and len(t.timestamps[sequence]):
                        t.timestamps[sequence].pop()
                        t.values[sequence].pop()
            # Only keys given here are taken back: the model's arrays of an unloaded sequence read empty.
            root = self.model.root
            if bone < len(root.bones) and sequence < len(root.bones[bone].scale.timestamps) and \
                    len(root.bones[bone].scale.timestamps[sequence]):
                self.both(edit)

        # --- whole objects ---------------------------------------------------------------------------------

        @rule()
        def deep_copy(self):
            self.model = copy.deepcopy(self.model)

        @rule()
        def body_into_a_new_model(self):
            other = m2.M2.for_version(release)
            other.root = self.model.root
            self.model = other

        # --- the invariant ---------------------------------------------------------------------------------

        @invariant()
        def saves_what_it_holds_or_refuses(self):
            errors = errors_of(self.model)
            before = files_of(project)
            try:
                self.model.write(fs, KEY)
            except vostrel.InvalidEntityState as refused:
                assert str(refused) in errors, (str(refused), errors)
                assert files_of(project) == before
                return
            assert not [e for e in errors if any(r in e for r in REFUSALS)], errors
            back = m2.M2.for_version(release)
            back.read(fs, KEY)
            assert list(back.unloaded_anims) == []
            assert back.root.sequences == self.shadow.root.sequences
            assert back.root.bones == self.shadow.root.bones

    return UnloadedAnimModel


@pytest.mark.parametrize("release", [E.Wotlk, E.Legion], ids=lambda e: e.name)
def test_edits_of_a_model_with_an_unloaded_anim_file(client, release):
    fs, project = client(release)
    machine = machine_for(release, fs, project)
    machine.TestCase.settings = settings(max_examples=25, stateful_step_count=10, deadline=None)
    machine.TestCase("runTest").runTest()


@pytest.mark.parametrize("steps", [
    # The shrunk example: a copy of the sequence whose file could not be loaded inserted before it, the original
    # removed; the arrays kept of that file went to the copy.
    [("insert_sequence", {"at": 0, "like": 0}), ("insert_sequence", {"at": 0, "like": 4}),
     ("remove_sequence", {"at": 5})],
    [("insert_sequence", {"at": 0, "like": 3}), ("remove_sequence", {"at": 4})],
    [("insert_sequence", {"at": 5, "like": 3}), ("remove_sequence", {"at": 3})],
    # The original moved into the model rather than removed: its key no longer names the file.
    [("insert_sequence", {"at": 0, "like": 3}), ("toggle_kept_in_model", {"at": 4})],
    # Another sequence removed first: the copy still stands where the original's rank points.
    [("remove_sequence", {"at": 0}), ("insert_sequence", {"at": 3, "like": 2}), ("remove_sequence", {"at": 2})],
    # The original moved with its arrays, then into the model.
    [("insert_sequence", {"at": 4, "like": 3}), ("move_sequence_then_edit", {"at": 3, "to": 0})],
], ids=["shrunk", "copy_before", "copy_after", "original_into_the_model", "after_a_removal",
        "original_moved_then_into_the_model"])
@pytest.mark.parametrize("release", [E.Wotlk, E.Legion], ids=lambda e: e.name)
def test_a_copy_of_a_sequence_whose_file_could_not_be_loaded_does_not_take_its_keys(client, release, steps):
    fs, project = client(release)
    state = machine_for(release, fs, project)()
    state.saves_what_it_holds_or_refuses()
    for name, args in steps:
        getattr(state, name)(**args)
        state.saves_what_it_holds_or_refuses()
    state.teardown()
