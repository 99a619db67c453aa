#pragma once
// The translation units that bind the classes of vostrel.formats.m2, one
// group of classes each, so that no unit instantiates the whole format.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "python/families/families.hpp"
#include "python/m2/m2_types.hpp"
#include "python/package.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py::m2 {

// One era class of a versioned record: its type and its Python name.
template <class T>
void era(nb::handle scope, const char* name) {
    tarsel::tarse_class<T>(scope, name);
}

// Runs `bind.template operator()<L>(span)` for each layout L of a record
// family's table (the releases that introduced its layouts, ascending), with
// the span of releases the layout serves (VanillaToTbc, WotlkPlus).
template <const auto& Layouts, class Bind>
void for_each_layout(Bind&& bind) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (bind.template operator()<Layouts[I]>(
             keep_text(vostrel::era_span_name(Layouts[I], Layouts, vostrel::version_table))),
         ...);
    }(std::make_index_sequence<std::size(Layouts)>{});
}

// The era classes of a record family, named after `stem` and each layout's span.
template <template <ClientVersion> class R, const auto& Layouts>
void era_records(nb::handle scope, std::string_view stem) {
    for_each_layout<Layouts>(
        [&]<ClientVersion V>(const char* span) { era<R<V>>(scope, keep_text(std::string(stem) + span)); });
}

// m2_tracks.cpp: spline keys, ramps and the tracks of both layouts.
void bind_tracks(nb::handle record);
// m2_track_records.cpp: the records of both track layouts that hold tracks.
void bind_track_records(nb::handle record);
// The units python/CMakeLists.txt writes: sequences and bones; cameras and
// particle emitters.
void bind_layout_records(nb::handle record);
void bind_emitter_records(nb::handle record);
// Skin sections and profiles, and the Skin family.
void bind_skin_classes(const Package& p);
// Where the two larger families are split between units.
inline constexpr std::size_t wotlk_index = release_index<rows::M2Root>(v::wotlk);
inline constexpr std::size_t cata_index = release_index<rows::M2Root>(v::cata);
inline constexpr std::size_t model_cata_index = release_index<rows::M2>(v::cata);
inline constexpr std::size_t legion_index = release_index<rows::M2>(v::legion);

// The M2Root family, in three units (python/CMakeLists.txt, m2_roots_<k>),
// called in this order: the bodies before 3.3.5, its own, and later ones.
void bind_early_root_classes(const Package& p);
void bind_wotlk_root_classes(const Package& p);
void bind_late_root_classes(const Package& p);
// The skeleton payloads; the M2ChunkedFile and Skeleton families (a unit
// each, python/CMakeLists.txt).
void bind_skeleton_payloads(const Package& p);
void bind_shell_classes(const Package& p);
// The M2 family of whole models, in three units (python/CMakeLists.txt,
// m2_models_<k>), called in this order: before Cataclysm, from Cataclysm to
// Legion, and the chunked ones.
void bind_early_model_classes(const Package& p);
void bind_offset_model_classes(const Package& p);
void bind_chunked_model_classes(const Package& p);

// The reads and writes through a FileSystem the model's catalogue rows name
// (facade_io.cpp): the whole model's, on its family class, and the
// skeleton's, on its one era class.
void model_io(nb::handle m2_class);
void skeleton_io(nb::handle skeleton_class);

}  // namespace vostrel_py::m2
