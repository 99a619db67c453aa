"""Element views held across edits of their lists, against Python's own lists.

The machine edits bound containers of several element types as a script does
(index and slice assignment, slices backwards too, tuple swaps, inserts and
removals before and after a held view, clear, resize, pop, re-reads of the
owner) while it holds views of elements and of their members. Its model is a
Python list of deep copies per container, where assignment copies a value in; a
held view refers to an object of the model. After every step each held view
equals its model object, and each container equals its model list.

It also holds NumPy arrays of whole containers and of members of elements. While
one lives, an edit that would change the length of a list it lives in, or replace
the element it shows a member of, must raise BufferError and change nothing; every
other edit lands. After every step each array shows what the view it came from shows.
"""

from __future__ import annotations

import copy
import gc

import numpy as np
import pytest
from hypothesis import settings, strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, rule

import vostrel
from vostrel.formats import adt, m2
from vostrel.formats.common import C2Vector, C3Vector
from vostrel.formats.wmo import group as G


BONE = type(m2.root.M2RootWotlk().bones.new())
VERTEX = type(m2.root.M2RootWotlk().vertices.new())
LAYER = type(adt.MapChunkWotlk().layers.new())
BATCH = type(G.WMOGroupBodyWod().batches.new())


def bone(i):
    b = BONE()
    b.key_bone_id, b.pivot.x = i, i / 2
    return b


def vertex(i):
    v = VERTEX()
    v.pos.x, v.tex_coords[1].y = i, -i
    return v


def layer(i):
    value = LAYER()
    value.texture_id = i
    return value


def cell(i):
    c = adt.MapChunkWotlk()
    c.header.index_x = i
    c.layers.append(layer(i))
    return c


def batch(i):
    b = BATCH()
    b.count, b.box_min[0] = i, -i
    return b


def keys(i):
    return vostrel.VectorC3Vector([C3Vector(i, j, 0) for j in range(i % 3)])


def point(i):
    return C3Vector(i, 0, 0)


def uv(i):
    return C2Vector(i, 1)


def dup(value):
    """A deep copy; the list classes copy by their copy constructor."""
    return copy.deepcopy(value) if hasattr(value, "__deepcopy__") else type(value)(value)


class Kind:
    """One container under test: its owner, the way to it, its elements and an edit of one."""

    def __init__(self, name, owner, reach, make, edit, member=None, fixed=False, reread=None, outer=None,
                 export=None, whole=False, edit_resizes=False):
        self.name, self.owner, self.reach, self.make = name, owner, reach, make
        self.edit, self.fixed, self.reread = edit, fixed, reread
        # What of an element exports to NumPy (a member, or the element itself), and whether the whole container does
        self.export, self.whole = export, whole
        # The edit through a view changes the length of the element (a list itself)
        self.edit_resizes = edit_resizes
        # (the list the container lives in, an element of it) for a container inside another list's element
        self.outer = outer
        # (the member view of an element, an edit of it)
        self.member = member


def filled_bones():
    r = m2.root.M2RootWotlk()
    r.bones.extend([bone(i) for i in range(4)])
    return r


def filled_vertices():
    r = m2.root.M2RootWotlk()
    r.vertices.extend([vertex(i) for i in range(4)])
    return r


def filled_tile():
    t = adt.ADTWotlk()
    t.chunks.extend([cell(i) for i in range(3)])
    t.chunks[1].layers.extend([layer(10 + i) for i in range(3)])
    return t


def filled_batches():
    body = G.WMOGroupBodyWod()
    body.batches.extend([batch(i) for i in range(4)])
    return body


def filled_track():
    r = m2.root.M2RootWotlk()
    r.bones.new().translation.values.extend([keys(i) for i in range(4)])
    return r


def set_attr(path, name):
    def edit(obj, value):
        setattr(path(obj), name, value)
    return edit


KINDS = [
    Kind("bones", filled_bones, lambda r: r.bones, bone, set_attr(lambda b: b, "key_bone_id"),
         member=(lambda b: b.pivot, set_attr(lambda p: p, "z")), reread=lambda r: r.read(m2.root.M2RootWotlk().write())),
    Kind("vertices", filled_vertices, lambda r: r.vertices, vertex, set_attr(lambda v: v.pos, "x"),
         member=(lambda v: v.pos, set_attr(lambda p: p, "y")), reread=lambda r: r.read(m2.root.M2RootWotlk().write()),
         export=lambda v: v.tex_coords),
    Kind("tile cells", filled_tile, lambda t: t.chunks, cell, set_attr(lambda c: c.header, "index_y"),
         member=(lambda c: c.header, set_attr(lambda h: h, "index_x")), export=lambda c: c.heights),
    Kind("cell layers", filled_tile, lambda t: t.chunks[1].layers, layer, set_attr(lambda x: x, "effect_id"),
         outer=(lambda t: t.chunks, adt.MapChunkWotlk), whole=True),
    Kind("group batches", filled_batches, lambda b: b.batches, batch, set_attr(lambda b: b, "material_id"),
         export=lambda b: b.box_min),
    Kind("per-sequence keys", filled_track, lambda r: r.bones[0].translation.values, keys,
         lambda ks, value: ks.append(C3Vector(value, 0, 0)), outer=(lambda r: r.bones, BONE),
         export=lambda ks: ks, edit_resizes=True),
    Kind("fixed array", lambda: vostrel.ArrayC3Vectorx4([point(i) for i in range(4)]), lambda a: a, point,
         set_attr(lambda p: p, "y"), fixed=True, whole=True),
    Kind("array in an element", filled_vertices, lambda r: r.vertices[2].tex_coords, uv, set_attr(lambda p: p, "x"),
         fixed=True, outer=(lambda r: r.vertices, VERTEX), whole=True),
]

index = st.integers(min_value=0, max_value=7)
# More views of one list than its places are kept beside each other for.
MANY = 20
value = st.integers(min_value=0, max_value=60)


class ContainerMachine(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.owners = [k.owner() for k in KINDS]
        self.models = [[dup(e) for e in k.reach(o)] for k, o in zip(KINDS, self.owners)]
        self.held = []  # (kind, view, the model object it stands for, an edit of it)
        # (kind, the model element whose member it shows or None for a whole container, its view, the array)
        self.exports = []

    def live(self, k):
        return KINDS[k].reach(self.owners[k])

    def exported(self, k):
        """An array lives in container k: its length and those of the lists it lives in are held."""
        return any(e[0] == k for e in self.exports)

    def element_exported(self, k, i):
        obj = self.models[k][i]
        return any(e[0] == k and e[1] is obj for e in self.exports)

    def attempt(self, refused, edit):
        """Runs `edit`; True when it landed. A refused edit raises BufferError."""
        if refused:
            with pytest.raises(BufferError, match="exported"):
                edit()
            return False
        edit()
        return True

    def pick(self, k, i):
        n = len(self.models[k])
        return None if n == 0 else i % n

    @rule(k=st.sampled_from(range(len(KINDS))), i=index, member=st.booleans())
    def hold(self, k, i, member):
        i = self.pick(k, i)
        if i is None or len(self.held) > 12:
            return
        view, obj, edit = self.live(k)[i], self.models[k][i], KINDS[k].edit
        if member and KINDS[k].member:
            reach, edit = KINDS[k].member
            view, obj = reach(view), reach(obj)
        self.held.append((k, view, obj, edit))

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), v=value)
    def hold_many_of_one_list(self, k, v):
        # A list of many held elements keeps their places in a table rather
        # than beside each other: the views held here cross that switch, and
        # the edits that follow must move them as they move a few.
        if len(self.held) > 12 or (self.exported(k) and len(self.models[k]) < MANY):
            return
        live, model = self.live(k), self.models[k]
        while len(model) < MANY:
            new = KINDS[k].make(v + len(model))
            live.append(new)
            model.append(dup(new))
        for i in range(MANY):
            self.held.append((k, live[i], model[i], KINDS[k].edit))

    @rule(h=index, v=value)
    def edit_through_a_held_view(self, h, v):
        if not self.held:
            return
        k, view, obj, edit = self.held[h % len(self.held)]
        refused = KINDS[k].edit_resizes and any(e[0] == k and e[1] is obj for e in self.exports)
        if self.attempt(refused, lambda: edit(view, v)):
            edit(obj, v)

    @rule(k=st.sampled_from(range(len(KINDS))), i=index, v=value)
    def replace(self, k, i, v):
        i = self.pick(k, i)
        if i is None:
            return
        new = KINDS[k].make(v)
        if self.attempt(self.element_exported(k, i), lambda: self.live(k).__setitem__(i, new)):
            self.models[k][i] = dup(new)

    @rule(k=st.sampled_from(range(len(KINDS))), i=index, j=index)
    def tuple_swap(self, k, i, j):
        i, j = self.pick(k, i), self.pick(k, j)
        if i is None:
            return
        s, m = self.live(k), self.models[k]
        if not self.exports:
            s[i], s[j] = s[j], s[i]
            m[i], m[j] = dup(m[j]), dup(m[i])
            return
        # The same, an assignment at a time: the second may be refused after the first landed.
        a, b, ma, mb = s[j], s[i], m[j], m[i]
        if self.attempt(self.element_exported(k, i), lambda: s.__setitem__(i, a)):
            m[i] = dup(ma)
            if self.attempt(self.element_exported(k, j), lambda: s.__setitem__(j, b)):
                m[j] = dup(mb)

    @rule(k=st.sampled_from(range(len(KINDS))), i=index, j=index)
    def two_step_swap(self, k, i, j):
        i, j = self.pick(k, i), self.pick(k, j)
        if i is None:
            return
        s, m = self.live(k), self.models[k]
        a, b = s[i], s[j]
        ma, mb = m[i], m[j]
        if self.attempt(self.element_exported(k, i), lambda: s.__setitem__(i, b)):
            m[i] = dup(mb)
            if self.attempt(self.element_exported(k, j), lambda: s.__setitem__(j, a)):
                m[j] = dup(ma)

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), i=index, j=index)
    def rotate_by_slice(self, k, i, j):
        n = len(self.models[k])
        i, j = sorted((i % (n + 1), j % (n + 1)))
        if j - i < 2:
            return
        s, m = self.live(k), self.models[k]
        refused = any(self.element_exported(k, x) for x in range(i, j))
        if self.attempt(refused, lambda: s.__setitem__(slice(i, j), [s[x] for x in range(i + 1, j)] + [s[i]])):
            m[i:j] = [dup(m[x]) for x in list(range(i + 1, j)) + [i]]

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), data=st.data())
    def reverse_by_slice(self, k, data):
        # s[x] = s[x][::-1] over a slice that steps backwards: the read
        # and the assignment both visit its positions from the last.
        bound = st.one_of(st.none(), st.integers(-9, 9))
        x = slice(data.draw(bound), data.draw(bound), data.draw(st.sampled_from([-1, -2, -3])))
        s, m = self.live(k), self.models[k]
        part = s[x]
        assert len(part) == len(m[x]) and all(a == b for a, b in zip(part, m[x])), KINDS[k].name
        refused = any(self.element_exported(k, p) for p in range(len(m))[x])
        if self.attempt(refused, lambda: s.__setitem__(x, part[::-1])):
            m[x] = [dup(e) for e in m[x][::-1]]

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), i=index, v=value)
    def insert(self, k, i, v):
        i = i % (len(self.models[k]) + 1)
        new = KINDS[k].make(v)
        if self.attempt(self.exported(k), lambda: self.live(k).insert(i, new)):
            self.models[k].insert(i, dup(new))

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), v=value)
    def append(self, k, v):
        new = KINDS[k].make(v)
        if self.attempt(self.exported(k), lambda: self.live(k).append(new)):
            self.models[k].append(dup(new))

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), i=index, how=st.sampled_from(
        ["del", "pop", "del slice", "del slice backwards"]))
    def remove(self, k, i, how):
        i = self.pick(k, i)
        if i is None:
            return
        s, m = self.live(k), self.models[k]
        if how == "del":
            landed = self.attempt(self.exported(k), lambda: s.__delitem__(i))
        elif how == "pop":
            popped = []
            landed = self.attempt(self.exported(k), lambda: popped.append(s.pop(i)))
            assert not landed or popped[0] == m[i]
        else:
            x = slice(i, None, 2) if how == "del slice" else slice(i, None, -2)
            if self.attempt(self.exported(k), lambda: s.__delitem__(x)):
                del m[x]
            return
        if landed:
            del m[i]

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), i=index)
    def move_to_the_end(self, k, i):
        # x = s[i]; del s[i]; s.append(x): a Python list moves the element.
        i = self.pick(k, i)
        if i is None:
            return
        s, m = self.live(k), self.models[k]
        x = s[i]
        if not self.attempt(self.exported(k), lambda: s.__delitem__(i)):
            return
        s.append(x)
        mx = m.pop(i)
        m.append(dup(mx))

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), n=index)
    def resize(self, k, n):
        n = n % 6
        s, m = self.live(k), self.models[k]
        if not self.attempt(self.exported(k) and n != len(m), lambda: s.resize(n)):
            return
        if n < len(m):
            del m[n:]
        else:
            m.extend(dup(s[x]) for x in range(len(m), n))

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]))
    def clear(self, k):
        if self.attempt(self.exported(k), lambda: self.live(k).clear()):
            self.models[k].clear()

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if kind.reread]))
    def reread_the_owner(self, k):
        if self.attempt(self.exported(k), lambda: KINDS[k].reread(self.owners[k])):
            self.models[k] = [dup(e) for e in self.live(k)]

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if kind.outer]), n=st.integers(1, 80))
    def grow_the_outer_list(self, k, n):
        # Moves the container with the element it lives in; its index there stays.
        reach, make = KINDS[k].outer
        self.attempt(self.exported(k), lambda: reach(self.owners[k]).extend([make() for _ in range(n)]))

    @rule(h=index)
    def drop_a_view(self, h):
        if self.held:
            del self.held[h % len(self.held)]

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if kind.export or kind.whole]), i=index,
          whole=st.booleans())
    def export(self, k, i, whole):
        kind = KINDS[k]
        if len(self.exports) >= 4:
            return
        if kind.whole and (whole or not kind.export):
            view, obj = self.live(k), None
        else:
            i = self.pick(k, i)
            if i is None:
                return
            view, obj = kind.export(self.live(k)[i]), self.models[k][i]
        self.exports.append((k, obj, view, np.asarray(view)))

    @rule(e=index)
    def drop_an_export(self, e):
        if self.exports:
            del self.exports[e % len(self.exports)]
            gc.collect()

    @invariant()
    def arrays_show_what_their_views_show(self):
        for k, _, view, array in self.exports:
            assert array.tobytes() == np.asarray(view).tobytes(), KINDS[k].name

    @invariant()
    def views_and_lists_match_the_model(self):
        for k, view, obj, _ in self.held:
            assert view == obj, (KINDS[k].name, view, obj)
        for k, kind in enumerate(KINDS):
            live = self.live(k)
            assert len(live) == len(self.models[k]), kind.name
            assert all(a == b for a, b in zip(live, self.models[k])), kind.name


MACHINE_SETTINGS = settings(max_examples=60, stateful_step_count=25, deadline=None)


def test_machine_views_follow_their_elements():
    ContainerMachine.TestCase.settings = MACHINE_SETTINGS
    ContainerMachine.TestCase().runTest()
