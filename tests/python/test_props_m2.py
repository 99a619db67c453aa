"""Edit sequences over a whole model read while one of its .anim files could not be loaded, as a rule-based
state machine. Each rule is an edit a script makes (bones and sequences reordered, replaced by copies,
inserted, removed; keys given; arrays swapped or given between the tracks of bones and colours, or taken from
another model read without its file; the model deep-copied or its body moved into another model), made alike
on the model and on a shadow: the same model read whole. After every step: either the save refuses, with a
text validate() reports, and writes nothing; or it succeeds, the model read back (its file there again)
equals the shadow, every key under the bone, colour and sequence that owned it, and a save of that read
writes the same bytes again."""

import copy
import json
import subprocess

import pytest
from hypothesis import settings, strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule

import vostrel
from vostrel import FileKey
from vostrel.formats import m2

from conftest import build_of
from test_m2_unloaded import coloured_bear, give_under, swap, vectors

E = vostrel.Expansion
KEY = FileKey("Creature/Bear/Bear.m2")
ANIM = ("creature", "bear", "bear0007-00.anim")
REFUSALS = ("could not be loaded", "no place left", "is an alias (flag 0x40)")


def tracks(root):
    for bone in root.bones:
        for track in (bone.translation, bone.rotation, bone.scale):
            if len(track.timestamps):
                yield track
    for colour in root.colors:
        for track in (colour.color, colour.alpha):
            if len(track.timestamps):
                yield track


# Pairs of tracks whose arrays hold keys of one type: a bone's translation or scale, a colour's colour (all
# vectors), a colour's alpha.
TRACK_PAIRS = [("translation", "translation"), ("translation", "scale"), ("scale", "color"), ("color", "color"),
               ("alpha", "alpha")]


def track_of(root, kind, at):
    """A bone's (translation, scale) or a colour's (color, alpha) track, or None past the list."""
    items = root.bones if kind in ("translation", "scale") else root.colors
    return getattr(items[at], kind) if at < len(items) else None


def differing(a, b):
    return sorted(p.name for p in set(a) | set(b) if a.get(p) != b.get(p))


def restore(project, files):
    for p in project.rglob("*"):
        if p.is_file() and p not in files:
            p.unlink()
    for p, data in files.items():
        p.write_bytes(data)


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
            tool, args, version = (build_dir / "bin" / "make_test_casc_storage", ["--root", "legacy",
                                   "--version", build_of(vostrel.versions.legion)], vostrel.versions.legion)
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
            whole = coloured_bear(release)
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
            self.wolf = None

        def other_model(self):
            """(another model read without its (7, 0) file, the same read whole), made once per run."""
            if self.wolf is None:
                key = FileKey("Creature/Wolf/Wolf.m2")
                whole = coloured_bear(release)
                for b, bone in enumerate(whole.root.bones):
                    bone.translation.timestamps[3] = [500 + b]
                    bone.translation.values[3] = vectors(5 + b)
                whole.write(fs, key)
                anim = project / "creature" / "wolf" / "wolf0007-00.anim"
                data = anim.read_bytes()
                anim.unlink()
                unloaded = m2.M2.for_version(release)
                unloaded.read(fs, key)
                anim.write_bytes(data)
                read_whole = m2.M2.for_version(release)
                read_whole.read(fs, key)
                self.wolf = (unloaded, read_whole)
            return self.wolf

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

        # --- arrays between tracks ------------------------------------------------------------------------

        @rule(kinds=st.sampled_from(TRACK_PAIRS), a=st.integers(0, 3), b=st.integers(0, 3),
              sequence=st.integers(0, 5))
        def swap_arrays_between_tracks(self, kinds, a, b, sequence):
            """One sequence's arrays of two tracks swapped by a tuple of views (bones, colours, or one of each)."""
            def edit(root):
                ta, tb = track_of(root, kinds[0], a), track_of(root, kinds[1], b)
                if ta is not None and tb is not None and sequence < min(len(ta.timestamps), len(tb.timestamps)):
                    swap(ta, tb, sequence)
            self.both(edit)

        @rule(kinds=st.sampled_from(TRACK_PAIRS), a=st.integers(0, 3), b=st.integers(0, 3),
              sequence=st.integers(0, 5), to=st.sampled_from([None, 0, 3, 4]))
        def give_arrays_to_another_track(self, kinds, a, b, sequence, to):
            """One track's arrays of a sequence given to another track, under the same sequence or another."""
            to = sequence if to is None else to

            def edit(root):
                ta, tb = track_of(root, kinds[0], a), track_of(root, kinds[1], b)
                if ta is not None and tb is not None and max(sequence, to) < min(len(ta.timestamps),
                                                                                 len(tb.timestamps)):
                    give_under(ta, tb, sequence, to)
            self.both(edit)

        @rule(kinds=st.sampled_from(TRACK_PAIRS), a=st.integers(0, 2), b=st.integers(0, 3),
              sequence=st.sampled_from([0, 3, 4]))
        def arrays_from_another_model(self, kinds, a, b, sequence):
            """Arrays of another model read without its file (the shadow takes that model's keys)."""
            unloaded, read_whole = self.other_model()
            for root, source in ((self.model.root, unloaded.root), (self.shadow.root, read_whole.root)):
                ta, tb = track_of(source, kinds[0], a), track_of(root, kinds[1], b)
                if ta is not None and tb is not None and sequence < len(tb.timestamps):
                    give_under(ta, tb, sequence, sequence)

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
                # validate()'s text, alone or under the path it reports it at (a refusal of the body).
                said = str(refused)
                assert any(said == e or said.endswith(f": {e}") for e in errors), (said, errors)
                assert files_of(project) == before
                return
            assert not [e for e in errors if any(r in e for r in REFUSALS)], errors
            back = m2.M2.for_version(release)
            back.read(fs, KEY)
            assert list(back.unloaded_anims) == []
            assert back.root.sequences == self.shadow.root.sequences
            assert back.root.bones == self.shadow.root.bones
            assert back.root.colors == self.shadow.root.colors
            self.saves_the_same_bytes_again(back, before)

        def saves_the_same_bytes_again(self, back, before):
            """The read of a saved model, saved with no edit, writes what that save wrote. A save that left the
            unloaded file alone wrote its body against that file's layout, which a save of the whole model
            need not keep: there the fixed point is the second save, saved once more."""
            saved = files_of(project)
            anim = project.joinpath(*ANIM)
            left_alone = anim in before and before[anim] == saved[anim]
            back.write(fs, KEY)
            again = files_of(project)
            if left_alone:
                # Only the body and the file it was written against may change.
                assert set(differing(again, saved)) <= {"bear.m2", ANIM[-1]}
                third = m2.M2.for_version(release)
                third.read(fs, KEY)
                third.write(fs, KEY)
                assert differing(files_of(project), again) == []
            else:
                assert differing(again, saved) == []
            # The model's kept headers address the file as the first save left it.
            restore(project, saved)

    return UnloadedAnimModel


@pytest.mark.parametrize("release", [E.Wotlk, E.Legion], ids=lambda e: e.name)
def test_edits_of_a_model_with_an_unloaded_anim_file(client, release):
    fs, project = client(release)
    machine = machine_for(release, fs, project)
    machine.TestCase.settings = settings(max_examples=25, stateful_step_count=10, deadline=None)
    machine.TestCase("runTest").runTest()


def run_steps(client, release, steps):
    """Runs the machine's rules in the order given, checking the save after each."""
    fs, project = client(release)
    state = machine_for(release, fs, project)()
    state.saves_what_it_holds_or_refuses()
    for name, args in steps:
        getattr(state, name)(**args)
        state.saves_what_it_holds_or_refuses()
    state.teardown()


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
    run_steps(client, release, steps)


@pytest.mark.parametrize("steps", [
    # The shrunk example: another model's array, read without its file, saved with no keys and no word.
    [("arrays_from_another_model", {"kinds": ("translation", "translation"), "a": 0, "b": 0, "sequence": 3})],
    [("arrays_from_another_model", {"kinds": ("scale", "color"), "a": 0, "b": 0, "sequence": 3})],
    # Arrays of the sequence whose file could not be loaded, moved to another bone's or colour's track.
    [("swap_arrays_between_tracks", {"kinds": ("translation", "translation"), "a": 0, "b": 1, "sequence": 3})],
    [("swap_arrays_between_tracks", {"kinds": ("scale", "color"), "a": 2, "b": 1, "sequence": 3})],
    [("swap_arrays_between_tracks", {"kinds": ("alpha", "alpha"), "a": 0, "b": 1, "sequence": 3})],
    [("give_arrays_to_another_track", {"kinds": ("translation", "scale"), "a": 1, "b": 0, "sequence": 3,
                                       "to": None})],
    # Moved, then the bone that kept their headers removed: the header goes with it.
    [("swap_arrays_between_tracks", {"kinds": ("translation", "translation"), "a": 0, "b": 2, "sequence": 3}),
     ("remove_bone", {"at": 0})],
    # Moved under another sequence of another track.
    [("give_arrays_to_another_track", {"kinds": ("color", "color"), "a": 0, "b": 1, "sequence": 3, "to": 4})],
], ids=["shrunk", "another_model_into_a_colour", "between_bones", "bone_and_colour", "between_alphas",
        "given_to_another_bone", "moved_then_the_owner_removed", "under_another_sequence"])
@pytest.mark.parametrize("release", [E.Wotlk, E.Legion], ids=lambda e: e.name)
def test_kept_arrays_moved_between_tracks(client, release, steps):
    run_steps(client, release, steps)
