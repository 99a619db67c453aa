"""A first look at the vostrel module: the client builds it serves."""
import vostrel

print(vostrel.__doc__)
for name in dir(vostrel):
    if not name.startswith("_"):
        print("  vostrel." + name)
