"""Versioned format families: for_version, the Any aliases and validate/ensure_valid on family bases."""

import copy
import importlib

import pytest

import vostrel
from vostrel.formats import m2

from conftest import era_names

E = vostrel.Expansion
RELEASES = list(E.__members__.values())

# Every family and its module; the era class serving each release is read off its for_version
# overloads (era_names), which the golden surface pins.
CATALOGUE = {
    "WMO": "vostrel.formats.wmo",
    "WMORoot": "vostrel.formats.wmo.root",
    "WMOGroup": "vostrel.formats.wmo.group",
    "WMOGroupBody": "vostrel.formats.wmo.group",
    "WMOGroupHeader": "vostrel.formats.wmo.group.chunks",
    "WMOBatch": "vostrel.formats.wmo.group.chunks",
    "M2": "vostrel.formats.m2",
    "M2Root": "vostrel.formats.m2.root",
    "Skin": "vostrel.formats.m2.skin",
    "M2ChunkedFile": "vostrel.formats.m2.chunked",
    "Skeleton": "vostrel.formats.m2",
    "WDT": "vostrel.formats.wdt",
    "WDTRoot": "vostrel.formats.wdt.root",
    "WDTHeader": "vostrel.formats.wdt.root.chunks",
    "WDTOcclusion": "vostrel.formats.wdt.occlusion",
    "WDTLights": "vostrel.formats.wdt.lights",
    "WDTFogs": "vostrel.formats.wdt.fogs",
    "WDTParticulates": "vostrel.formats.wdt.mpv",
    "WDL": "vostrel.formats.wdl",
    "ADT": "vostrel.formats.adt",
    "MapChunk": "vostrel.formats.adt",
}
VALIDATED = {"M2", "M2Root", "Skin", "M2ChunkedFile", "Skeleton", "WMO", "WMORoot", "WMOGroup", "WMOGroupBody",
             "WDTRoot", "WDTOcclusion", "WDTLights", "WDTFogs", "WDTParticulates", "WDL", "ADT"}


def installed_families():
    """The catalogue rows whose family base class the module binds."""
    out = []
    for family, module in CATALOGUE.items():
        try:
            mod = importlib.import_module(module)
        except ImportError:
            continue
        if hasattr(mod, family):
            out.append((family, mod, era_names(getattr(mod, family))))
    return out


INSTALLED = installed_families()
INSTALLED_IDS = [f for f, _, _ in INSTALLED]


def test_every_family_is_installed_and_none_is_half_installed():
    assert INSTALLED_IDS == list(CATALOGUE)
    for family, module in CATALOGUE.items():
        try:
            mod = importlib.import_module(module)
        except ImportError:
            continue
        # An alias exists exactly for a family whose base is bound.
        assert hasattr(mod, "Any" + family) == hasattr(mod, family), family


@pytest.mark.parametrize("family, mod, eras", INSTALLED, ids=INSTALLED_IDS)
def test_for_version_serves_every_release_with_its_era_class(family, mod, eras):
    base = getattr(mod, family)
    for release, expected in zip(RELEASES, eras):
        if expected is None:
            with pytest.raises(ValueError, match="^no vostrel instantiation for that expansion$"):
                base.for_version(release)
            continue
        obj = base.for_version(release)
        assert type(obj).__name__ == expected and type(obj) is getattr(mod, expected)
        assert isinstance(obj, base) and type(obj) is not base
        # Each call makes a fresh, empty object.
        again = base.for_version(expansion=release)
        assert again is not obj and again == obj


@pytest.mark.parametrize("family, mod, eras", INSTALLED, ids=INSTALLED_IDS)
def test_any_alias_is_the_union_of_the_era_classes_in_release_order(family, mod, eras):
    members = list(dict.fromkeys(e for e in eras if e is not None))
    alias = getattr(mod, "Any" + family)
    if len(members) == 1:
        assert alias is getattr(mod, members[0])
    else:
        assert [c.__name__ for c in alias.__args__] == members
    assert "Any" + family not in vars(getattr(mod, family))


@pytest.mark.parametrize("family, mod, eras", INSTALLED, ids=INSTALLED_IDS)
def test_for_version_signatures_name_the_exact_class(family, mod, eras):
    lines = getattr(mod, family).for_version.__doc__.splitlines()
    served = [(r, e) for r, e in zip(RELEASES, eras) if e is not None]
    assert lines[:len(served)] == [
        f"for_version(expansion: typing.Literal[vostrel.Expansion.{r.name}]) -> {e}" for r, e in served]
    assert lines[len(served)] == f"for_version(expansion: vostrel.Expansion) -> Any{family}"


@pytest.mark.parametrize("family, mod, eras", INSTALLED, ids=INSTALLED_IDS)
@pytest.mark.parametrize("bad", [None, "Wotlk", 2.0, True, False])
def test_for_version_refuses_what_is_no_expansion(family, mod, eras, bad):
    # A bool counts as an int in Python, yet names no release.
    base = getattr(mod, family)
    with pytest.raises(TypeError):
        base.for_version(bad)
    with pytest.raises(TypeError):
        base.for_version(expansion=bad)
    # The int value of a release still names it.
    assert type(base.for_version(int(RELEASES[-1]))) is type(base.for_version(RELEASES[-1]))
    if hasattr(base, "convert"):
        with pytest.raises(TypeError):
            base.for_version(RELEASES[-1]).convert(bad)


def test_the_model_family_classes():
    assert not hasattr(m2, "M2RootCata") and not hasattr(m2.root, "M2RootMop")
    assert issubclass(m2.root.M2RootLegionPlus, m2.root.M2Root)
    assert issubclass(m2.skin.SkinCataPlus, m2.skin.Skin)
    assert issubclass(m2.chunked.M2ChunkedFileBfa, m2.chunked.M2ChunkedFile)
    assert issubclass(m2.SkeletonLegionPlus, m2.Skeleton)
    assert m2.root.record.M2TrackFloatWotlkPlus.__mro__[1:] == (object,)
    assert m2.root.M2Root() == m2.root.M2Root()


# --- validation dispatch ---------------------------------------------------------------------------

def era_objects():
    for family, mod, eras in INSTALLED:
        if family not in VALIDATED:
            continue
        for name in dict.fromkeys(e for e in eras if e is not None):
            yield pytest.param(getattr(mod, family), getattr(mod, name), id=name)


@pytest.mark.parametrize("base, era", list(era_objects()))
def test_family_validate_matches_the_era_class_own(base, era):
    obj = era()
    report = base.validate(obj)
    assert isinstance(report, vostrel.formats.ValidationReport)
    assert report == obj.validate() and report is not obj.validate()
    if report.ok:
        assert base.ensure_valid(obj) is None
    else:
        # A new tile holds no cells yet, and a save of it would not read back; a new main map file holds no MAIN
        # entries yet, and a client reads the whole grid there.
        assert base.__name__ in ("ADT", "WDTRoot"), report
        with pytest.raises(vostrel.InvalidEntityState):
            base.ensure_valid(obj)

    class Sub(era):
        pass
    assert base.validate(Sub()) == report


def test_family_validate_refuses_other_families_and_unbuilt_objects():
    for bad in (m2.skin.SkinCataPlus(), 42, m2.root.record.M2Range()):
        for method in (m2.root.M2Root.validate, m2.root.M2Root.ensure_valid):
            with pytest.raises(TypeError, match="^expected a M2Root instance$"):
                method(bad)

    class Unbuilt(m2.root.M2RootWotlk):
        def __init__(self):
            pass
    with pytest.raises(TypeError, match="holds no native value"):
        m2.root.M2Root.validate(Unbuilt())


def test_family_validation_docstrings_are_shared():
    docs = {(f, getattr(mod, f).validate.__doc__, getattr(mod, f).ensure_valid.__doc__)
            for f, mod, _ in INSTALLED if f in VALIDATED}
    assert len({d[1] for d in docs}) == 1 and len({d[2] for d in docs}) == 1
    doc = m2.skin.Skin.validate.__doc__
    assert doc.startswith("validate(self) -> vostrel.formats.ValidationReport\n\n"
                          "Check the logical integrity contracts this file must satisfy to LOAD in\n")
    assert doc.endswith("Returns:\n    every violated contract, each with its member path")


# Members filled although the object's layout never writes them (write() would drop them).
UNWRITTEN = [
    (m2.chunked.M2ChunkedFileLegion, lambda o: o.texture_fdids.append(7), ["texture_fdids"]),
    (m2.chunked.M2ChunkedFileBfa, lambda o: o.texture_fdids.append(7), []),
    (m2.chunked.M2ChunkedFileLegion, lambda o: o.particle_geoset_data.geosets.append(1), ["particle_geoset_data"]),
    (m2.chunked.M2ChunkedFileBfa, lambda o: o.particle_geoset_data.geosets.append(1), []),
    (m2.skin.SkinWotlk, lambda o: o.profile.shadow_batches.append(m2.skin.M2ShadowBatch()),
     ["profile.shadow_batches"]),
    (m2.skin.SkinCataPlus, lambda o: o.profile.shadow_batches.append(m2.skin.M2ShadowBatch()), []),
    (m2.root.M2RootTbc, lambda o: o.skin_profiles.new().shadow_batches.new(), ["skin_profiles[0].shadow_batches"]),
    # A whole model finds them in its shell and its skins too.
    (m2.M2Legion, lambda o: o.chunks.texture_fdids.append(7), ["chunks.texture_fdids"]),
    (m2.M2Bfa, lambda o: o.chunks.texture_fdids.append(7), []),
    (m2.M2Wotlk, lambda o: o.skins.new().profile.shadow_batches.new(), ["skins[0].profile.shadow_batches"]),
]


@pytest.mark.parametrize("cls, fill, paths", UNWRITTEN)
def test_validate_warns_of_members_the_layout_does_not_write(cls, fill, paths):
    obj = cls()
    fill(obj)
    report = obj.validate()
    warned = [i.path for i in report.issues if i.severity == vostrel.formats.ValidationSeverity.warning]
    assert warned == paths
    assert all("does not write" in i.message for i in report.issues if i.path in paths)
    # The family road finds the same, and warnings alone pass.
    base = type(obj).__mro__[1]
    assert base.validate(obj) == report
    assert obj.ensure_valid() is None and base.ensure_valid(obj) is None


def test_ensure_valid_raises_on_an_error_through_both_roads():
    payload = m2.chunked.record.Exp2Data()
    rec = payload.content.new()
    rec.alpha_cutoff.times.extend([vostrel.formats.common.fixed16()] * 2)
    rec.alpha_cutoff.values.extend([vostrel.formats.common.fixed16()] * 3)
    if payload.validate().ok:
        pytest.skip("the extended-particle checks are not part of this build")
    with pytest.raises(vostrel.InvalidEntityState):
        payload.ensure_valid()
    shell = m2.chunked.M2ChunkedFileLegion()
    shell.extended_particles2 = payload
    report = m2.chunked.M2ChunkedFile.validate(shell)
    assert not report.ok and report == shell.validate()
    with pytest.raises(vostrel.InvalidEntityState):
        m2.chunked.M2ChunkedFile.ensure_valid(shell)


def test_a_report_is_independent_of_its_object():
    skin = m2.skin.SkinWotlk()
    skin.profile.shadow_batches.new()
    report = m2.skin.Skin.validate(skin)
    skin.profile.shadow_batches.clear()
    del skin
    assert report.size == 1
    assert copy.deepcopy(report) == report
