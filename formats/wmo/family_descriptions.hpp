/*
 * Attaches descriptions to the world object types from outside, by specializing `external` for
 * each one. The version-independent bases get a public name and a doc text but no fields, since
 * what they hold depends on the client version. The whole object `WMO<V>` is covered by one
 * partial specialization for its versions, and that one also lists its members. Each
 * `description()` is a constexpr function that builds its value from literals and keeps no state.
 */
#pragma once
// The descriptions of the world object's family bases (the Python base class
// of every era of a family) and of the whole object, its root and its group
// files as one entity.

#include "core/describe.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"
#include "formats/wmo/wmo.hpp"

namespace vostrel::describe {

// An explicit specialization has to be visible before the first use that would instantiate
// `external` for the same type. A source file that asks for one of these descriptions must
// therefore include this header first.
template <>
struct external<formats::wmo::WMOBase> {
    static constexpr auto description() {
        // The three escaped bytes are the UTF-8 form of a dash. A hex escape takes in every hex
        // digit that follows it, so the space after `\x94` must stay: a letter from a to f
        // directly behind it would become part of the escape.
        return type<formats::wmo::WMOBase>(
            "WMO",
            "A whole world map object, abstract over the client version \xe2\x80\x94 the root\n"
            "file and all its group files as one entity. Construct the concrete\n"
            "version with WMO.for_version(expansion), then read()/write(); the\n"
            "per-version WMO* classes are subclasses.");
    }
};

template <>
struct external<formats::wmo::root::WMORootBase> {
    static constexpr auto description() {
        return type<formats::wmo::root::WMORootBase>(
            "WMORoot",
            "A WMO root file, abstract over the client version. The root file lists the\n"
            "object's shared data (materials, doodads, portals, lights, fog and the\n"
            "group table); the geometry lives in the separate group files. Construct a\n"
            "concrete version with WMORoot.for_version(expansion); the per-version\n"
            "WMORoot* classes are subclasses.");
    }
};

template <>
struct external<formats::wmo::group::WMOGroupBodyBase> {
    static constexpr auto description() {
        // The name is spelled out because it differs from the C++ type's, which ends in Base; the
        // `for_version` call quoted in the text has to match it. The base has no data members, so
        // no field list follows.
        return type<formats::wmo::group::WMOGroupBodyBase>(
            "WMOGroupBody",
            "The MOGP container payload, abstract over the client version. Construct a\n"
            "concrete version with WMOGroupBody.for_version(expansion).");
    }
};

template <>
struct external<formats::wmo::group::WMOGroupBase> {
    static constexpr auto description() {
        return type<formats::wmo::group::WMOGroupBase>(
            "WMOGroup",
            "One WMO group file, abstract over the client version. A group file holds\n"
            "the 3D model data (geometry, render batches, collision, liquid) for one\n"
            "unit of a world map object. Construct a concrete version with\n"
            "WMOGroup.for_version(expansion); the per-version WMOGroup* classes are\n"
            "subclasses.");
    }
};

template <>
struct external<formats::wmo::group::chunks::WMOGroupHeaderBase> {
    static constexpr auto description() {
        // The two literals join into one line with no newline between them, so the space ending
        // the first keeps "with" apart from the class name.
        return type<formats::wmo::group::chunks::WMOGroupHeaderBase>(
            "WMOGroupHeader",
            "A MOGP group header, abstract over the client version. Construct a concrete version with "
            "WMOGroupHeader.for_version(expansion).");
    }
};

template <>
struct external<formats::wmo::group::chunks::WMOBatchBase> {
    static constexpr auto description() {
        return type<formats::wmo::group::chunks::WMOBatchBase>(
            "WMOBatch",
            "A MOBA render batch, abstract over the client version. Construct a concrete version with "
            "WMOBatch.for_version(expansion).");
    }
};

// The whole object: its root and its group files.
template <ClientVersion V>
struct external<formats::wmo::WMO<V>> {
    static constexpr auto description() {
        using vostrel_self = formats::wmo::WMO<V>;
        // The name stays empty, as in `WMOGroup<V>`: a literal here would be the same for every
        // version.
        return type<vostrel_self>({},
                                  "A whole world map object for one client version: the root file and all\n"
                                  "its group files as one entity. Group files are located by GFID (Legion+\n"
                                  "clients) or the \"{root}_NNN.wmo\" naming convention. An entity read from\n"
                                  "a client and left unmodified rewrites byte-for-byte.")
            .fields(VOSTREL_FIELD(root, "The root file contents."),
                    VOSTREL_FIELD(groups, "The group files, in group order."));
    }
};

}  // namespace vostrel::describe
