#pragma once
// The descriptions of the low-resolution map's family base (the Python base class
// of every era of the family).

#include "core/describe.hpp"
#include "formats/wdl/wdl.hpp"

namespace vostrel::describe {

template <>
struct external<formats::wdl::WDLBase> {
    static constexpr auto description() {
        return type<formats::wdl::WDLBase>(
            "WDL",
            "A map's low-resolution heightmap file, abstract over the client\n"
            "version \xe2\x80\x94 the background mountain silhouettes. Construct the concrete\n"
            "version with WDL.for_version(expansion), then read()/write(); the\n"
            "per-version WDL* classes are subclasses.");
    }
};

}  // namespace vostrel::describe
