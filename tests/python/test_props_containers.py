"""Element views held across edits of their lists, against Python's own lists.

The machine edits bound containers of several element types as a script does
(index and slice assignment, slices backwards too, tuple swaps, inserts and
removals before and after a held view, clear, resize, pop, re-reads of the
owner) while it holds views of elements and of their members. Its model is a
Python list of deep copies per container, where assignment copies a value in; a
held view refers to an object of the model. After every step each held view
equals its model object, and each container equals its model list.
"""

from __future__ import annotations

import copy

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

    def __init__(self, name, owner, reach, make, edit, member=None, fixed=False, reread=None, outer=None):
        self.name, self.owner, self.reach, self.make = name, owner, reach, make
        self.edit, self.fixed, self.reread = edit, fixed, reread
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
         member=(lambda v: v.pos, set_attr(lambda p: p, "y")), reread=lambda r: r.read(m2.root.M2RootWotlk().write())),
    Kind("tile cells", filled_tile, lambda t: t.chunks, cell, set_attr(lambda c: c.header, "index_y"),
         member=(lambda c: c.header, set_attr(lambda h: h, "index_x"))),
    Kind("cell layers", filled_tile, lambda t: t.chunks[1].layers, layer, set_attr(lambda x: x, "effect_id"),
         outer=(lambda t: t.chunks, adt.MapChunkWotlk)),
    Kind("group batches", filled_batches, lambda b: b.batches, batch, set_attr(lambda b: b, "material_id")),
    Kind("per-sequence keys", filled_track, lambda r: r.bones[0].translation.values, keys,
         lambda ks, value: ks.append(C3Vector(value, 0, 0)), outer=(lambda r: r.bones, BONE)),
    Kind("fixed array", lambda: vostrel.ArrayC3Vectorx4([point(i) for i in range(4)]), lambda a: a, point,
         set_attr(lambda p: p, "y"), fixed=True),
    Kind("array in an element", filled_vertices, lambda r: r.vertices[2].tex_coords, uv, set_attr(lambda p: p, "x"),
         fixed=True, outer=(lambda r: r.vertices, VERTEX)),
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

    def live(self, k):
        return KINDS[k].reach(self.owners[k])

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
        if len(self.held) > 12:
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
        _, view, obj, edit = self.held[h % len(self.held)]
        edit(view, v)
        edit(obj, v)

    @rule(k=st.sampled_from(range(len(KINDS))), i=index, v=value)
    def replace(self, k, i, v):
        i = self.pick(k, i)
        if i is None:
            return
        new = KINDS[k].make(v)
        self.live(k)[i] = new
        self.models[k][i] = dup(new)

    @rule(k=st.sampled_from(range(len(KINDS))), i=index, j=index)
    def tuple_swap(self, k, i, j):
        i, j = self.pick(k, i), self.pick(k, j)
        if i is None:
            return
        s, m = self.live(k), self.models[k]
        s[i], s[j] = s[j], s[i]
        m[i], m[j] = dup(m[j]), dup(m[i])

    @rule(k=st.sampled_from(range(len(KINDS))), i=index, j=index)
    def two_step_swap(self, k, i, j):
        i, j = self.pick(k, i), self.pick(k, j)
        if i is None:
            return
        s, m = self.live(k), self.models[k]
        a, b = s[i], s[j]
        s[i] = b
        s[j] = a
        ma, mb = m[i], m[j]
        m[i] = dup(mb)
        m[j] = dup(ma)

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), i=index, j=index)
    def rotate_by_slice(self, k, i, j):
        n = len(self.models[k])
        i, j = sorted((i % (n + 1), j % (n + 1)))
        if j - i < 2:
            return
        s, m = self.live(k), self.models[k]
        s[i:j] = [s[x] for x in range(i + 1, j)] + [s[i]]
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
        s[x] = part[::-1]
        m[x] = [dup(e) for e in m[x][::-1]]

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), i=index, v=value)
    def insert(self, k, i, v):
        i = i % (len(self.models[k]) + 1)
        new = KINDS[k].make(v)
        self.live(k).insert(i, new)
        self.models[k].insert(i, dup(new))

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), v=value)
    def append(self, k, v):
        new = KINDS[k].make(v)
        self.live(k).append(new)
        self.models[k].append(dup(new))

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), i=index, how=st.sampled_from(
        ["del", "pop", "del slice", "del slice backwards"]))
    def remove(self, k, i, how):
        i = self.pick(k, i)
        if i is None:
            return
        s, m = self.live(k), self.models[k]
        if how == "del":
            del s[i]
        elif how == "pop":
            assert s.pop(i) == m[i]
        else:
            x = slice(i, None, 2) if how == "del slice" else slice(i, None, -2)
            del s[x]
            del m[x]
            return
        del m[i]

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), i=index)
    def move_to_the_end(self, k, i):
        # x = s[i]; del s[i]; s.append(x): a Python list moves the element.
        i = self.pick(k, i)
        if i is None:
            return
        s, m = self.live(k), self.models[k]
        x = s[i]
        del s[i]
        s.append(x)
        mx = m.pop(i)
        m.append(dup(mx))

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]), n=index)
    def resize(self, k, n):
        n = n % 6
        s, m = self.live(k), self.models[k]
        s.resize(n)
        if n < len(m):
            del m[n:]
        else:
            m.extend(dup(s[x]) for x in range(len(m), n))

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if not kind.fixed]))
    def clear(self, k):
        self.live(k).clear()
        self.models[k].clear()

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if kind.reread]))
    def reread_the_owner(self, k):
        KINDS[k].reread(self.owners[k])
        self.models[k] = [dup(e) for e in self.live(k)]

    @rule(k=st.sampled_from([n for n, kind in enumerate(KINDS) if kind.outer]), n=st.integers(1, 80))
    def grow_the_outer_list(self, k, n):
        # Moves the container with the element it lives in; its index there stays.
        reach, make = KINDS[k].outer
        reach(self.owners[k]).extend([make() for _ in range(n)])

    @rule(h=index)
    def drop_a_view(self, h):
        if self.held:
            del self.held[h % len(self.held)]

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
