// The chunked releases of the unloaded-.anim round trip (model_save_unloaded.hpp).
#include "model_save_unloaded.hpp"

namespace vostrel::m2_test {

template void unloaded_anim_round_trip<versions::shadowlands>(Era, bool);
template void unloaded_anim_round_trip<versions::dragonflight>(Era, bool);

}  // namespace vostrel::m2_test
