"""tarsel's family helper, on a test-only class family built beside the module."""

import pytest

family = pytest.importorskip("tarsel_family_test", reason="the test family module is built with the C++ tests")


def eras(entries):
    return [(major, cls.__name__) for major, cls in entries]


def test_releases_sharing_a_gate_share_one_era_class_named_by_its_span():
    assert eras(family.sample_eras) == [
        (1, "SampleVanillaToTbc"), (2, "SampleVanillaToTbc"), (3, "SampleWotlk"),
        (4, "SampleCataPlus"), (5, "SampleCataPlus"),
    ]
    classes = [cls for _, cls in family.sample_eras]
    assert classes[0] is classes[1] and classes[3] is classes[4]
    assert len({id(c) for c in classes}) == 3


@pytest.mark.parametrize("index, built_for", [(0, 1), (1, 1), (2, 3), (3, 4), (4, 4)])
def test_an_era_is_the_layout_of_its_first_release(index, built_for):
    cls = family.sample_eras[index][1]
    assert issubclass(cls, family.SampleBase) and cls is not family.SampleBase
    assert cls().major == built_for
    assert getattr(family, cls.__name__) is cls


def test_binding_a_family_again_reuses_its_classes():
    assert [c for _, c in family.sample_eras_again] == [c for _, c in family.sample_eras]


def test_eras_whose_layout_is_one_type_share_its_class():
    (_, mop), (_, wod) = family.late_eras
    assert mop is wod and mop.__name__ == "LateMop"
    assert not hasattr(family, "LateWod")
