// The engine instantiations of the five root layouts, compiled once here.
#include "formats/wmo/root.hpp"

VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::root::WMORoot<vostrel::versions::vanilla>);
VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::root::WMORoot<vostrel::versions::legion>);
VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::root::WMORoot<vostrel::versions::bfa>);
VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::root::WMORoot<vostrel::versions::shadowlands>);
VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::root::WMORoot<vostrel::versions::tww>);
