"""vostrel.formats.blp: the texture classes as Python sees them."""

import copy
import io
import os
import pathlib
import re
import struct
import subprocess

import numpy as np
import pytest

import vostrel
from vostrel.formats import blp

BLP, Image, EncodeSettings = blp.BLP, blp.Image, blp.EncodeSettings
ColorEncoding, PixelFormat = blp.ColorEncoding, blp.PixelFormat

NOT_STORED = "BLP mip level {} is not stored ({} levels present)"


def blp_file(payloads, width=4, height=4, encoding=2, depth=8, fmt=7):
    """A BLP2 file with the payloads back to back after the header region."""
    offsets, sizes, body, pos = [0] * 16, [0] * 16, b"", 1172
    for level, payload in enumerate(payloads):
        offsets[level], sizes[level] = pos, len(payload)
        body += payload
        pos += len(payload)
    header = struct.pack("<4sIBBBBII16I16I", b"BLP2", 1, encoding, depth, fmt, 1, width, height, *offsets, *sizes)
    return header + bytes(range(256)) * 4 + body


def rgba(width, height):
    return bytes((x * 40 + c * 60 + y * 7) & 0xFF for y in range(height) for x in range(width) for c in range(4))


def image(width, height, pixels=None):
    data = rgba(width, height) if pixels is None else pixels
    return Image(width, height, vostrel.VectorUnsignedChar(list(data)))


def test_module_surface():
    assert blp.__doc__.startswith("The BLP texture format: the version-stable BLP2 entity with byte-perfect\n")
    assert [m.name for m in ColorEncoding] == ["Jpeg", "Palettized", "Dxt", "Bgra", "BgraAlt"]
    assert PixelFormat.Bc5 == 11
    assert 10 not in {int(m) for m in PixelFormat}
    with pytest.raises(ValueError):
        PixelFormat(10)
    assert "Attributes:" in ColorEncoding.__doc__
    assert "BC1: 8-byte blocks, optional 1-bit punch-through alpha." in PixelFormat.__doc__
    assert BLP.__doc__.startswith("A BLP2 texture file \u2014 every WoW client release reads the same layout,\n")
    assert BLP.read.__doc__ is not None and "Parse a BLP2 file from memory" in BLP.read.__doc__


def test_new_texture_has_no_levels():
    t = BLP()
    assert t.mip_count == 0
    assert (t.version, t.color_encoding, t.alpha_depth, t.preferred_format, t.mip_flags) == (
        1, ColorEncoding.Dxt, 8, PixelFormat.Dxt5, 1)
    with pytest.raises(vostrel.InvalidEntityState) as info:
        t.decode()
    assert info.value.code == "InvalidEntityState"
    assert NOT_STORED.format(0, 0) in str(info.value)
    with pytest.raises(AttributeError):
        t.mip_count = 3


def test_encode_settings_defaults_and_keywords():
    default = EncodeSettings()
    explicit = EncodeSettings(encoding=None, format=None, alpha_depth=8, mipmaps=True)
    assert default == explicit
    assert default == EncodeSettings(None, None, 8, True)
    assert default.encoding == ColorEncoding.Dxt and default.format == PixelFormat.Unspecified
    custom = EncodeSettings(ColorEncoding.Palettized, alpha_depth=4, mipmaps=False)
    assert (custom.encoding, custom.format, custom.alpha_depth, custom.mipmaps) == (
        ColorEncoding.Palettized, PixelFormat.Unspecified, 4, False)
    assert custom != default
    with pytest.raises(TypeError):
        EncodeSettings(mipmaps=1)
    assert copy.deepcopy(custom) == custom


@pytest.mark.parametrize("source", ["bytes", "bytearray", "memoryview", "file"])
def test_read_accepts_buffers_and_binary_files(source, tmp_path):
    data = blp_file([b"\x11" * 16, b"\x22" * 16])
    path = tmp_path / "t.blp"
    path.write_bytes(data)
    t = BLP()
    if source == "file":
        with open(path, "rb") as f:
            t.read(f)
    else:
        t.read({"bytes": bytes, "bytearray": bytearray, "memoryview": memoryview}[source](data))
    assert t.mip_count == 2
    assert t.mip(1) == b"\x22" * 16
    assert t.write() == data


@pytest.mark.parametrize(
    "data, exception, message",
    [
        (b"\0" * 1171, "ChunkTruncated", "BLP file is 1171 bytes; the header region is 1172"),
        (b"BLP1" + b"\0" * 1168, "FormatVersionMismatch", "not a BLP2 file (magic 0x31504c42)"),
        (blp_file([], fmt=10), "NotSupported", "BLP preferredFormat 10 is unknown"),
    ],
)
def test_read_failures_raise_their_error_class(data, exception, message):
    t = BLP()
    t.read(blp_file([b"\x01" * 16]))
    before = copy.copy(t)
    with pytest.raises(getattr(vostrel, exception)) as info:
        t.read(data)
    assert message in str(info.value)
    assert isinstance(info.value, vostrel.Error)
    assert t == before


def test_palette_is_a_live_view():
    t = BLP()
    t.read(blp_file([b"\x01" * 16]))
    palette = t.palette
    assert len(palette) == 256
    entry = palette[3]
    entry.r = 99
    assert t.palette[3].r == 99
    t.palette[4].g = 7
    assert t.write()[148 + 4 * 4 + 1] == 7
    other = BLP()
    other.palette = t.palette  # the setter copies the whole array in
    t.palette[4].g = 8
    assert (other.palette[3].r, other.palette[4].g) == (99, 7)


def test_mip_sizes_and_raw_levels():
    t = BLP()
    t.width, t.height = 256, 4
    assert (t.mip_width(3), t.mip_width(9), t.mip_height(3)) == (32, 1, 1)
    with pytest.raises(TypeError):
        t.mip_width(-1)
    t.set_mip(2, b"\x05" * 8)
    assert t.mip_count == 3
    with pytest.raises(vostrel.InvalidEntityState) as info:
        t.mip(1)
    assert NOT_STORED.format(1, 3) in str(info.value)
    with pytest.raises(vostrel.InvalidEntityState):
        t.set_mip(16, b"\x00")


def test_image_pixels_map_to_numpy_without_a_setter():
    np = pytest.importorskip("numpy")
    t = BLP()
    t.encode(image(8, 4), EncodeSettings(ColorEncoding.Bgra))
    img = t.decode()
    assert (img.width, img.height) == (8, 4)
    pixels = np.asarray(img.pixels).reshape(img.height, img.width, 4)
    assert bytes(pixels.tobytes()) == rgba(8, 4)
    with pytest.raises(AttributeError):
        img.pixels = img.pixels
    assert img == copy.deepcopy(img)
    with pytest.raises(TypeError):
        Image(8, 4)
    empty = Image()
    assert (empty.width, empty.height, len(empty.pixels)) == (0, 0, 0)
    # Stored without a size check; encode is what refuses a mismatch.
    assert len(Image(2, 2, vostrel.VectorUnsignedChar([1, 2, 3])).pixels) == 3


@pytest.mark.parametrize("shape, taken", [
    ((2, 3, 4), True), ((24,), True), ((3, 2, 4), False), ((2, 12), False), ((6, 4), False), ((2, 3, 2, 2), False),
    ((1, 2, 3, 4), False),
])
def test_an_array_of_pixels_lies_height_by_width(shape, taken):
    # Rows first, as decode's pixels reshape: an array of another shape (width and height swapped) would
    # give a striped texture.
    pixels = np.arange(24, dtype=np.uint8).reshape(shape)
    for form in (pixels, memoryview(pixels)):
        if taken:
            assert list(Image(3, 2, form).pixels) == list(range(24))
            assert list(Image(width=3, height=2, pixels=form).pixels) == list(range(24))
        else:
            with pytest.raises(ValueError, match=rf"^a 3x2 Image takes pixels of shape \(2, 3, 4\) \(height, "
                                                 rf"width, 4\) or flat, not of shape {re.escape(str(shape))}$"):
                Image(3, 2, form)


@pytest.mark.parametrize(
    "settings, encoding, fmt, depth",
    [
        (EncodeSettings(), ColorEncoding.Dxt, PixelFormat.Dxt5, 8),
        (EncodeSettings(ColorEncoding.Dxt, PixelFormat.Argb8888, 4), ColorEncoding.Dxt, PixelFormat.Dxt3, 4),
        (EncodeSettings(ColorEncoding.Dxt, PixelFormat.Dxt1, 8), ColorEncoding.Dxt, PixelFormat.Dxt1, 1),
        (EncodeSettings(ColorEncoding.Dxt, PixelFormat.Bc5, 4), ColorEncoding.Dxt, PixelFormat.Bc5, 4),
        (EncodeSettings(ColorEncoding.Palettized, None, 1), ColorEncoding.Palettized, PixelFormat.Unspecified, 1),
        (EncodeSettings(ColorEncoding.BgraAlt, None, 0), ColorEncoding.Bgra, PixelFormat.Argb8888, 8),
    ],
)
def test_encode_round_trips_through_bytes(settings, encoding, fmt, depth):
    t = BLP()
    t.encode(image(16, 8), settings)
    assert (t.color_encoding, t.preferred_format, t.alpha_depth) == (encoding, fmt, depth)
    assert t.mip_count == 5
    again = BLP()
    again.read(t.write())
    assert again.validate().ok
    again.ensure_valid()
    assert again.decode(4).width == 1


def test_encode_failures():
    t = BLP()
    with pytest.raises(vostrel.InvalidEntityState) as info:
        t.encode(Image(2, 2, vostrel.VectorUnsignedChar([0] * 15)))
    assert "image holds 15 pixel bytes; 2x2 RGBA needs 16" in str(info.value)
    with pytest.raises(vostrel.NotSupported) as info:
        t.encode(image(2, 2), EncodeSettings(ColorEncoding.Jpeg))
    assert "vostrel does not produce JPEG-encoded BLPs" in str(info.value)
    assert t.mip_count == 0


def test_validate_reports_and_ensure_valid_raises():
    report = BLP().validate()
    assert not report.ok
    assert [i.path for i in report.issues] == ["width", "mips[0]"]
    with pytest.raises(vostrel.InvalidEntityState) as info:
        BLP().ensure_valid()
    assert "entity fails validation with 2 error(s), 0 warning(s):" in str(info.value)


def test_converter_written_entry_past_the_chain_reads_warns_and_round_trips():
    # Three real levels of a 4x4 texture, then the fourth entry common
    # converters write: offset at the file's end, size wrapping it to 2**32.
    data = bytearray(blp_file([b"\x01" * 16, b"\x02" * 16, b"\x03" * 16]))
    end = len(data)
    struct.pack_into("<I", data, 20 + 3 * 4, end)
    struct.pack_into("<I", data, 84 + 3 * 4, 2**32 - end)
    t = BLP()
    t.read(bytes(data))
    assert t.mip_count == 3 and t.mip(2) == b"\x03" * 16
    assert t.write() == bytes(data)
    report = t.validate()
    assert report.ok and [(i.severity, i.path) for i in report.issues] == [
        (vostrel.formats.ValidationSeverity.warning, "mips[3]")]
    assert f"spans [{end}, 4294967296) beyond the {end}-byte file" in report.issues[0].message
    t.ensure_valid()

    struct.pack_into("<I", data, 12, 8)  # an 8x4 texture has a fourth level, which does not fit
    with pytest.raises(vostrel.OffsetOutOfBounds) as info:
        t.read(bytes(data))
    assert f"BLP mip 3 spans [{end}, 4294967296) beyond the {end}-byte file" in str(info.value)


@pytest.fixture(scope="module")
def mpq_client(tmp_path_factory):
    """A 3.3.5 client whose first archive holds a texture, made by the native chain builder."""
    import vostrel as v

    tool = pathlib.Path(v.__file__).resolve().parent.parent / "bin" / "make_test_mpq_chain"
    if not tool.exists():
        pytest.skip("make_test_mpq_chain is not built")
    root = tmp_path_factory.mktemp("blp-client")
    sample = root / "skin.blp"
    sample.write_bytes(blp_file([b"\x33" * 16]))
    subprocess.run([str(tool), str(root / "WoW"), "3.3.5", "--sample", f"Creature\\Skin.blp={sample}"],
                   check=True, capture_output=True)
    return root


def test_read_and_write_through_a_file_system(mpq_client):
    from vostrel.fs import FileSystem, FileSystemSettings

    project = mpq_client / "project"
    settings = FileSystemSettings(str(mpq_client / "WoW"), vostrel.versions.wotlk, project_directory=str(project))
    with FileSystem.open(settings) as fs:
        t = BLP()
        t.read(fs, vostrel.FileKey("creature/skin.blp"))
        assert t.mip(0) == b"\x33" * 16
        t.width = 8
        t.write(fs, vostrel.FileKey("creature/edited.blp"))
        assert (project / "creature" / "edited.blp").read_bytes() == t.write()
        with pytest.raises(vostrel.PathNotResolvable) as info:
            t.write(fs, vostrel.FileKey(vostrel.FileDataID(5)))
        assert "saving a BLP needs a path for the file key" in str(info.value)


@pytest.mark.skipif(not os.environ.get("VOSTREL_SAMPLES"), reason="VOSTREL_SAMPLES is unset")
def test_real_texture_round_trips():
    path = pathlib.Path(os.environ["VOSTREL_SAMPLES"]) / "3.3.5" / "RabbitSkin.blp"
    if not path.exists():
        pytest.skip("no RabbitSkin.blp among the samples")
    data = path.read_bytes()
    t = BLP()
    t.read(data)
    assert t.validate().ok
    assert t.write() == data
    decoded = t.decode()
    again = BLP()
    again.encode(decoded, EncodeSettings(t.color_encoding, t.preferred_format, t.alpha_depth))
    redecoded = again.decode()
    diff = sum(abs(a - b) for a, b in zip(bytes(decoded.pixels), bytes(redecoded.pixels)))
    assert diff / len(decoded.pixels) < 2.0
