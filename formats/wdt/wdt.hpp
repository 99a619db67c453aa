#pragma once
// A whole map description: the main .wdt file and, from 6.x on, the satellite
// files beside it (occlusion, lights, fogs, particulate volumes), each in the
// layout of one client version. Every file keeps its own chunk journal, so
// each writes back byte for byte; the description itself is their sum.
//
// Up to 7.x the satellites are found by name beside the main file
// ("<stem>_<suffix>.wdt"); from 8.1 by the FileDataIDs of the main file's
// header. A satellite the map does not have stays default-empty.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "core/entity_checks.hpp"
#include "core/error.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wdt/fogs.hpp"
#include "formats/wdt/lights.hpp"
#include "formats/wdt/occlusion.hpp"
#include "formats/wdt/particulates.hpp"
#include "formats/wdt/root.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system_fwd.hpp"

namespace vostrel::formats::wdt {

// The version-independent base of every map description.
struct WDTBase {
    friend bool operator==(const WDTBase&, const WDTBase&) = default;
};

// The satellites in the order they are loaded and saved; each names its file
// ("<stem>_<suffix>.wdt") and heads the messages of its failures.
enum class Satellite : std::uint8_t { occlusion, lights, fogs, particulates };
inline constexpr std::array<std::string_view, 4> satellite_suffixes{"occ", "lgt", "fogs", "mpv"};
constexpr std::string_view suffix_of(Satellite s) { return satellite_suffixes[static_cast<std::size_t>(s)]; }

// The satellite file of the main file at `main_path`: one trailing ".wdt"
// (lower case) dropped, then "_<suffix>.wdt".
std::string satellite_path(std::string_view main_path, std::string_view suffix);

namespace detail {

template <ClientVersion V>
struct SatellitesWod {
    static constexpr ClientVersion since = satellites_from;
    occlusion::WDTOcclusion<occlusion::layout<V>> occlusion;
    lights::WDTLights<lights::layout<V>> lights;
    friend bool operator==(const SatellitesWod&, const SatellitesWod&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(SatellitesWod);
        return describe::make_list(
            VOSTREL_FIELD(occlusion,
                          "The _occ.wdt occlusion satellite (WoD+); default-empty when the file does not exist."),
            VOSTREL_FIELD(lights, "The _lgt.wdt lights satellite (WoD+); default-empty when the file does not exist."));
    }
};

template <ClientVersion V>
struct SatellitesLegion725 {
    static constexpr ClientVersion since = fogs_from;
    fogs::WDTFogs<fogs::layout<V>> fogs;
    friend bool operator==(const SatellitesLegion725&, const SatellitesLegion725&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(SatellitesLegion725);
        return describe::make_list(
            VOSTREL_FIELD(fogs, "The _fogs.wdt volumetric-fog satellite (Legion 7.2.5+); default-empty when the "
                                     "file does not exist."));
    }
};

template <ClientVersion V>
struct SatellitesBfa {
    static constexpr ClientVersion since = particulates_from;
    mpv::WDTParticulates<mpv::layout<V>> particulates;
    friend bool operator==(const SatellitesBfa&, const SatellitesBfa&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(SatellitesBfa);
        return describe::make_list(VOSTREL_FIELD(
            particulates,
            "The _mpv.wdt particulate-volume satellite (BfA+); default-empty when the file does not exist."));
    }
};

// The map's satellites, listed once: its bases, its description and its
// bounds check follow from this list.
template <ClientVersion V>
using satellite_parts = era_parts<SatellitesWod<V>, SatellitesLegion725<V>, SatellitesBfa<V>>;
static_assert(satellite_parts<versions::vanilla>::bounds_are_gates(map_gates),
              "a satellite of the map begins at no gate of its family");

// What heads the messages of a satellite's failures ("_occ satellite").
std::string satellite_label(Satellite s);

// The FileDataID the header of the 8.1+ layouts gives a satellite.
template <class Header>
std::uint32_t& header_fdid(Header& header, Satellite s) {
    switch (s) {
        case Satellite::occlusion: return header.occ_fdid;
        case Satellite::lights: return header.lgt_fdid;
        case Satellite::fogs: return header.fogs_fdid;
        case Satellite::particulates: break;
    }
    return header.mpv_fdid;
}

template <ClientVersion V>
concept map_version = is_layout(map_layouts, V);

template <ClientVersion V>
    requires map_version<V>
class WDT : public WDTBase, public satellite_parts<V>::template bases<V> {
public:
    using Root = root::WDTRoot<root::layout<V>>;

    Root root;

    friend bool operator==(const WDT&, const WDT&) = default;

    // Whether the satellites are found through the FileDataIDs of the main
    // file's header (8.1 on) rather than by name.
    static constexpr bool satellites_by_fdid = requires(Root r) { r.header.occ_fdid; };

    // Replaces the contents with the map that `key` names: the main file,
    // then the satellites of the version. A main file that cannot be read
    // leaves the description as it was; any later failure leaves what was
    // loaded before it.
    Result<void> read(fs::FileSystem& source, const fs::FileKey& key);
    // The same, with the main file's bytes already fetched (`main_file`):
    // only the satellites are fetched from `source`.
    Result<void> read_with_main_file(fs::FileSystem& source, const fs::FileKey& key, ByteSpan main_file);

    // Saves the main file under the key's path and every satellite whose
    // image differs from an empty one's (its version alone included) under
    // the name formed from that path, into the project directory of `dest`.
    // Every file is encoded, and read back, before the first is stored. Where
    // satellites are found by FileDataID, the stored main file names the ids
    // the saved satellites were given, so that a read of the saved map finds
    // them. A file system that gives stored files no ids is refused for such
    // a satellite. An empty
    // satellite whose earlier file the next read would find (by name or by
    // the id the header names) and take for more than empty is not left to
    // come back: by name its empty file is stored, by id the saved main file
    // names none. A main file whose version a read refuses, or whose MAIN
    // table is not the grid's 64*64 entries, is refused in validate()'s
    // words before anything is stored; no other validation runs. Every file
    // goes in place only once all are written, so a save that fails leaves
    // every file of the map as it was.
    Result<void> write(fs::FileSystem& dest, const fs::FileKey& key) const;

    static std::string satellite_path(std::string_view main_path, std::string_view suffix) {
        return wdt::satellite_path(main_path, suffix);
    }

    // The main file's checks under "root"; then each satellite's, under its
    // member's name (what a save refuses of its image). What a save refuses
    // for the file system it stores into (satellites found by FileDataID on
    // one that gives stored files none) no check of the map can know.
    static void check_root(const WDT& self, ValidationReport& report) {
        self.root.check_structure(report);
        self.root.check_contracts(report);
    }
    static constexpr std::array<ValidationStep<WDT>, 1> validation_steps{{{"root", &check_root}}};
    void check_structure(ValidationReport& report) const;
    ValidationReport validate() const { return validate_entity(*this); }
    Result<void> ensure_valid() const { return validate().to_result(); }

    static constexpr auto description() {
        VOSTREL_SELF(WDT);
        auto own = describe::make_list(VOSTREL_FIELD(root, "The main file contents."));
        auto all = describe::cat(satellite_parts<V>::template fields<V>(), own);
        return describe::apply(
            [](auto... f) {
                return describe::type<vostrel_self>(
                           {}, "A whole map description for one client version: the main .wdt file\n"
                               "and its era's satellite files (_occ/_lgt since WoD, _fogs since\n"
                               "Legion 7.2.5, _mpv since BfA) as one entity. Satellites locate by\n"
                               "the \"{map}_occ.wdt\" naming convention up to 8.1 and by the MPHD\n"
                               "FileDataIDs after; a missing satellite stays default-empty. An\n"
                               "entity read from a client and left unmodified rewrites\n"
                               "byte-for-byte.")
                    .fields(f...);
            },
            all);
    }

    // Calls f(satellite, Satellite) for each satellite of the version in
    // loading order, up to the first failure.
    template <class Self, class F>
    static Result<void> each_satellite(Self& self, F&& f) {
        Result<void> result;
        if constexpr (satellite_parts<V>::template has<V, SatellitesWod<V>>()) {
            result = f(self.occlusion, Satellite::occlusion);
            if (result) result = f(self.lights, Satellite::lights);
        }
        if constexpr (satellite_parts<V>::template has<V, SatellitesLegion725<V>>())
            if (result) result = f(self.fogs, Satellite::fogs);
        if constexpr (satellite_parts<V>::template has<V, SatellitesBfa<V>>())
            if (result) result = f(self.particulates, Satellite::particulates);
        return result;
    }
};

}  // namespace detail

using detail::WDT;

using WDTVanillaToMop = WDT<versions::vanilla>;
using WDTWod = WDT<versions::wod>;
using WDTLegion = WDT<versions::legion>;
using WDTBfa = WDT<versions::bfa>;
using WDTShadowlandsToDragonflight = WDT<versions::shadowlands>;
using WDTTheWarWithin = WDT<versions::tww>;

}  // namespace vostrel::formats::wdt

#define VOSTREL_WDT_EXTERN(I) extern template class vostrel::formats::wdt::detail::WDT<vostrel::formats::wdt::map_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::map_layouts, VOSTREL_WDT_MAP_LAYOUTS, VOSTREL_WDT_EXTERN)
#undef VOSTREL_WDT_EXTERN
