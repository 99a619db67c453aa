// Builds a small chunked map-lights file in memory, writes it, reads it back
// and prints what the reader found, then shows that an unknown chunk and
// trailing bytes survive the round trip byte for byte.

#include <cstdio>
#include <vector>

#include "core/common_types.hpp"
#include "formats/chunk/chunked_file.hpp"

using namespace vostrel;
using namespace vostrel::formats;

struct LightRecord {
    common::C3Vector position{};
    float radius{1.0f};
    friend bool operator==(const LightRecord&, const LightRecord&) = default;
};
static_assert(sizeof(LightRecord) == 16);

// A file in the byte-reversed code order of the world formats: a required
// version chunk, a list of light records and a string block of texture names.
struct Lights : ChunkedFile<Lights> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;

    std::uint32_t version{18};
    std::vector<LightRecord> lights;
    StringBlock textures;

    static constexpr auto description() {
        VOSTREL_SELF(Lights);
        return describe::type<vostrel_self>("Lights").fields(VOSTREL_CHUNK(version, "MVER", describe::required),
                                                             VOSTREL_CHUNK(lights, "MPLT"),
                                                             VOSTREL_CHUNK(textures, "MTEX"));
    }
};

int main() {
    Lights lights;
    lights.lights = {{{1, 2, 3}, 5.0f}, {{-4, 0, 8}, 12.5f}};
    if (!lights.textures.add("textures\\light\\glow.blp") || !lights.textures.add("textures\\light\\ray.blp")) return 1;

    auto image = lights.write();
    if (!image) {
        std::printf("write failed: %s\n", image.error().message.c_str());
        return 1;
    }
    std::printf("wrote %zu bytes\n", image->size());

    Lights back;
    if (auto r = back.read(*image); !r) {
        std::printf("read failed: %s\n", r.error().message.c_str());
        return 1;
    }
    std::printf("version %u, %zu lights, %zu texture names\n", back.version, back.lights.size(),
                back.textures.entries().size());
    for (const auto& l : back.lights)
        std::printf("  light at (%g, %g, %g) radius %g\n", l.position.x, l.position.y, l.position.z, l.radius);
    for (const auto& e : back.textures.entries()) std::printf("  texture name at %u: %s\n", e.offset, e.value.c_str());
    for (const auto& j : back.journal) std::printf("  journal: chunk %s -> slot %d\n", chunk_name(j.magic, false).c_str(), j.slot);

    // An unknown chunk and three stray bytes are kept and written back unchanged.
    Bytes patched = *image;
    const unsigned char extra[] = {'X', 'T', 'X', 'E', 4, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef, 1, 2, 3};
    for (unsigned char c : extra) patched.push_back(std::byte{c});
    Lights kept;
    if (!kept.read(patched)) return 1;
    auto again = kept.write();
    std::printf("unknown chunks preserved: %zu, trailing bytes: %zu, byte-exact rewrite: %s\n", kept.preserved.size(),
                kept.trailing.size(), again && *again == patched ? "yes" : "no");
    return again && *again == patched ? 0 : 1;
}
