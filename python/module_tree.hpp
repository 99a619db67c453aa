#pragma once
// The types of a module of the package tree as a list (python/package.hpp).

#include "python/package.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {

template <class List>
inline constexpr ModuleTypes module_types{
    [](nb::handle module) { tarsel::create_types(module, List{}); },
    [](nb::handle module) { tarsel::populate_types(module, List{}); },
};

}  // namespace vostrel_py
