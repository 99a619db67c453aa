// The file layouts of the tile's own records, pinned once here rather than in
// every unit that includes them, with the checks of the tile descriptions.
#include "core/record_pin.hpp"
#include "formats/adt/adt.hpp"

namespace vostrel::formats::adt::chunks {

VOSTREL_PIN_RECORD(MHDRData, 64);
VOSTREL_PIN_OFFSET(MHDRData, mcin_offset, 4);
VOSTREL_PIN_OFFSET(MHDRData, mtex_offset, 8);
VOSTREL_PIN_OFFSET(MHDRData, mmdx_offset, 12);
VOSTREL_PIN_OFFSET(MHDRData, mmid_offset, 16);
VOSTREL_PIN_OFFSET(MHDRData, mwmo_offset, 20);
VOSTREL_PIN_OFFSET(MHDRData, mwid_offset, 24);
VOSTREL_PIN_OFFSET(MHDRData, mddf_offset, 28);
VOSTREL_PIN_OFFSET(MHDRData, modf_offset, 32);
VOSTREL_PIN_OFFSET(MHDRData, mfbo_offset, 36);
VOSTREL_PIN_OFFSET(MHDRData, mh2o_offset, 40);
VOSTREL_PIN_OFFSET(MHDRData, mtxf_offset, 44);
VOSTREL_PIN_OFFSET(MHDRData, mamp_value, 48);
VOSTREL_PIN_OFFSET(MHDRData, reserved, 49);

VOSTREL_PIN_RECORD(MFBOPlanes, 36);
VOSTREL_PIN_OFFSET(MFBOPlanes, minimum, 18);

VOSTREL_PIN_RECORD(SMTextureFlags, 4);

VOSTREL_PIN_RECORD(SMTextureParams, 16);
VOSTREL_PIN_OFFSET(SMTextureParams, height_scale, 4);
VOSTREL_PIN_OFFSET(SMTextureParams, height_offset, 8);
VOSTREL_PIN_OFFSET(SMTextureParams, padding, 12);

VOSTREL_PIN_RECORD(SMTextureColorGrading, 16);
VOSTREL_PIN_OFFSET(SMTextureColorGrading, color_grading_fdid, 8);
VOSTREL_PIN_OFFSET(SMTextureColorGrading, color_grading_ramp_fdid, 12);

VOSTREL_PIN_RECORD(SMDoodadSetRange, 8);
VOSTREL_PIN_OFFSET(SMDoodadSetRange, end, 4);

// Each description names every member, and each record's size is the one it states.
static_assert(describe::checked<MHDRData, MFBOPlanes, SMTextureFlags, SMTextureParams, SMTextureColorGrading,
                                SMDoodadSetRange, ADT<versions::vanilla>,
                                ADT<versions::tbc>, ADT<versions::wotlk>, ADT<versions::cata>, ADT<versions::bfa>>);

}  // namespace vostrel::formats::adt::chunks
