"""A first look at the vostrel module: the client builds it serves, and a
texture encoded, written, read back and decoded in memory."""
import vostrel
from vostrel.formats import blp

for expansion in vostrel.Expansion:
    v = vostrel.to_client_version(expansion)
    print(f"{expansion.name:>13}: {v.major}.{v.minor}.{v.patch}.{v.build} ({v.storage_kind.name})")

# A 64x64 gradient, stored as DXT5 with its full mip chain.
width = height = 64
pixels = bytearray()
for y in range(height):
    for x in range(width):
        pixels += bytes((x * 4, y * 4, 128, 255))
texture = blp.BLP()
texture.encode(blp.Image(width, height, vostrel.VectorUnsignedChar(list(pixels))))
data = texture.write()

back = blp.BLP()
back.read(data)
image = back.decode()
print(f"texture: {len(data)} bytes, {back.color_encoding.name}/{back.preferred_format.name}, "
      f"{back.mip_count} mip levels, decoded to {image.width}x{image.height} RGBA, valid: {back.validate().ok}")
