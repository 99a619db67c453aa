"""Numbers stored in the members of records: a value that does not fit the member's type is refused naming the
member and its type's range (OverflowError for an int beyond it, TypeError for what is no int or float), as a
table column refuses one, and the member keeps what it held: on a record of its own and through a view into a
model, a map or a tile alike."""

import copy

import numpy as np
import pytest

from vostrel import Expansion
from vostrel.formats import adt, m2, wdt, wmo
from vostrel.formats.common import SMDoodadDef

U16 = "uint16: 0 to 65535"
I16 = "int16: -32768 to 32767"
U32 = "uint32: 0 to 4294967295"
U64 = "uint64: 0 to 18446744073709551615"


def batch_in_a_model():
    model = m2.M2.for_version(Expansion.Wotlk)
    return model, model.skins.new().profile.batches.new()


def header_of_a_map():
    world = wdt.WDT.for_version(Expansion.Bfa)
    return world, world.root.header


def liquid_of_a_tile():
    tile = adt.ADT.for_version(Expansion.Wotlk)
    tile.water.cells.resize(256)
    return tile, tile.water.cells[17]


# (what makes (owner, record), member, a value it keeps, [(a value it refuses, error, message)])
CASES = [
    (lambda: (None, m2.skin.M2Batch()), "color_index", 65535, [
        (-1, OverflowError, f"M2Batch.color_index: -1 does not fit the member ({U16})"),
        (70000, OverflowError, f"M2Batch.color_index: 70000 does not fit the member ({U16})"),
        (2 ** 70, OverflowError, f"M2Batch.color_index: {2 ** 70} does not fit the member ({U16})"),
        (1.5, TypeError, f"M2Batch.color_index takes an int ({U16}), not float"),
        ("2", TypeError, f"M2Batch.color_index takes an int ({U16}), not str"),
    ]),
    (batch_in_a_model, "color_index", 3, [
        (70000, OverflowError, f"M2Batch.color_index: 70000 does not fit the member ({U16})"),
    ]),
    (lambda: (None, m2.root.record.M2CompBoneWotlkPlus()), "parent_bone", -32768, [
        (40000, OverflowError, f"M2CompBoneWotlkPlus.parent_bone: 40000 does not fit the member ({I16})"),
        (-32769, OverflowError, f"M2CompBoneWotlkPlus.parent_bone: -32769 does not fit the member ({I16})"),
    ]),
    (lambda: (None, m2.root.record.M2RibbonVanillaToTbc()), "ribbon_color_index", -128, [
        (128, OverflowError, "M2RibbonVanillaToTbc.ribbon_color_index: 128 does not fit the member "
                             "(int8: -128 to 127)"),
    ]),
    (lambda: (None, wmo.root.chunks.SMODoodadDef()), "scale", 2.0, [
        ("2", TypeError, "SMODoodadDef.scale takes a float (float32), not str"),
    ]),
    (lambda: (None, SMDoodadDef()), "scale", 2048, [
        (70000, OverflowError, f"SMDoodadDef.scale: 70000 does not fit the member ({U16})"),
        (1.0, TypeError, f"SMDoodadDef.scale takes an int ({U16}), not float"),
    ]),
    (header_of_a_map, "flags", 4294967295, [
        (1.5, TypeError, f"WDTHeaderBfaPlus.flags takes an int ({U32}), not float"),
        (2 ** 32, OverflowError, f"WDTHeaderBfaPlus.flags: 4294967296 does not fit the member ({U32})"),
    ]),
    (liquid_of_a_tile, "fishable", 2 ** 64 - 1, [
        (-1, OverflowError, f"MapChunkLiquid.fishable: -1 does not fit the member ({U64})"),
        (2 ** 64, OverflowError, f"MapChunkLiquid.fishable: {2 ** 64} does not fit the member ({U64})"),
    ]),
    (lambda: (None, adt.ADTCataToLegion()), "uses_texture_fdids", True, [
        (1, TypeError, "ADTCataToLegion.uses_texture_fdids takes a bool, not int"),
    ]),
]


@pytest.mark.parametrize("make, member, kept, refused", CASES, ids=lambda c: c if isinstance(c, str) else "")
def test_a_number_that_does_not_fit_is_refused_naming_the_member_and_its_range(make, member, kept, refused):
    owner, record = make()
    setattr(record, member, kept)
    before = copy.deepcopy(owner)
    for value, error, message in refused:
        with pytest.raises(error) as info:
            setattr(record, member, value)
        assert str(info.value) == message
        assert getattr(record, member) == kept
        assert owner == before


def test_numbers_of_other_types_store_as_their_value():
    batch = m2.skin.M2Batch()
    batch.color_index = np.uint16(7)  # anything with __index__ is an int
    assert batch.color_index == 7
    with pytest.raises(TypeError, match=r"^M2Batch\.color_index takes an int \(uint16: 0 to 65535\), not float64$"):
        batch.color_index = np.float64(8)
    doodad = wmo.root.chunks.SMODoodadDef()
    doodad.scale = 3  # an int is a float's value
    assert doodad.scale == 3.0
