// The bone file's chunk engine, compiled once.
#include "formats/m2/bone_file.hpp"

VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::m2::bone::BoneFile);
