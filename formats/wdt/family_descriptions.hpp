/*
 * Gives the abstract base of each map-description family the class name and docstring it shows in
 * Python, through explicit specializations of describe::external, so the text stays outside the
 * base types. Each description() passes a name and a text to describe::type and stops there, with
 * no size and no fields, unlike a record such as VolumetricFog. The specializations share no state
 * and need no order among themselves, but each must be declared before any use that would
 * implicitly instantiate external for its base.
 */
#pragma once
// The descriptions of the map description's family bases (the Python base class of
// every era of a family): the whole map, its main file and header, and the
// satellites.

#include "core/describe.hpp"
#include "formats/wdt/wdt.hpp"

namespace vostrel::describe {

template <>
struct external<formats::wdt::WDTBase> {
    // The return type is deduced, so the body must be visible wherever the description is used and
    // cannot move to a source file.
    static constexpr auto description() {
        // The three escapes are the UTF-8 bytes of an em dash. The space after \x94 ends the
        // escape: a hex digit there would be read as part of it.
        return type<formats::wdt::WDTBase>(
            "WDT",
            "A whole map description, abstract over the client version \xe2\x80\x94 the main\n"
            ".wdt file and its era's satellite files (_occ/_lgt/_fogs/_mpv) as one\n"
            "entity. Construct the concrete version with WDT.for_version(expansion),\n"
            "then read()/write(); the per-version WDT* classes are subclasses.");
    }
};

template <>
struct external<formats::wdt::root::WDTRootBase> {
    static constexpr auto description() {
        // The name is repeated inside the text, so a rename has to change both.
        return type<formats::wdt::root::WDTRootBase>(
            "WDTRoot",
            "A WDT main file, abstract over the client version. The main file says\n"
            "which map tiles exist (and, since 8.1, which FileDataIDs serve them),\n"
            "or references the one global WMO of an object-only map. Construct a\n"
            "concrete version with WDTRoot.for_version(expansion); the per-version\n"
            "WDTRoot* classes are subclasses.");
    }
};

template <>
struct external<formats::wdt::root::chunks::WDTHeaderBase> {
    static constexpr auto description() {
        // These literals join without a line break, so the space that ends the first one keeps the
        // words apart.
        return type<formats::wdt::root::chunks::WDTHeaderBase>(
            "WDTHeader",
            "An MPHD map header, abstract over the client version. Construct a concrete version with "
            "WDTHeader.for_version(expansion).");
    }
};

template <>
struct external<formats::wdt::occlusion::WDTOcclusionBase> {
    static constexpr auto description() {
        return type<formats::wdt::occlusion::WDTOcclusionBase>(
            "WDTOcclusion",
            "A _occ.wdt occlusion satellite (WoD+), abstract over the client\n"
            "version: per-tile low-resolution heightmaps the renderer occludes\n"
            "against. Construct a concrete version with\n"
            "WDTOcclusion.for_version(expansion).");
    }
};

template <>
struct external<formats::wdt::lights::WDTLightsBase> {
    static constexpr auto description() {
        return type<formats::wdt::lights::WDTLightsBase>(
            "WDTLights",
            "A _lgt.wdt lights satellite (WoD+), abstract over the client version:\n"
            "the map's freely placed point and spot lights. Construct a concrete\n"
            "version with WDTLights.for_version(expansion).");
    }
};

template <>
struct external<formats::wdt::fogs::WDTFogsBase> {
    static constexpr auto description() {
        // WDTFogsBase holds no data: the version and the volumes belong to WDTFogs<V> and its era
        // parts, which leaves no field to list here.
        return type<formats::wdt::fogs::WDTFogsBase>(
            "WDTFogs",
            "A _fogs.wdt volumetric-fog satellite (Legion 7.2.5+), abstract over\n"
            "the client version. Construct a concrete version with\n"
            "WDTFogs.for_version(expansion).");
    }
};

template <>
struct external<formats::wdt::mpv::WDTParticulatesBase> {
    static constexpr auto description() {
        // The release in the text is typed by hand; if particulates_from in eras.hpp moves, it has
        // to be changed here too.
        return type<formats::wdt::mpv::WDTParticulatesBase>(
            "WDTParticulates",
            "A _mpv.wdt particulate-volume satellite (BfA 8.0.1+), abstract over\n"
            "the client version: weather particulate volumes in repeated\n"
            "PVMI/PVPD/PVBD groups. Construct a concrete version with\n"
            "WDTParticulates.for_version(expansion).");
    }
};

}  // namespace vostrel::describe
