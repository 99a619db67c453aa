import vostrel


def test_module_imports():
    assert vostrel.__name__ == "vostrel"
