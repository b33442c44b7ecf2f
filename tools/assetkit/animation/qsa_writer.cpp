// Writer of the quantised format "qsa" (pending: see the runtime's decoder).
#include "tools/assetkit/animation/clip_writer.h"

namespace assetkit::animation {

EncodedClip EncodeQSA(const ClipDesc&, const QsaOptions&) { return {}; }

}  // namespace assetkit::animation
