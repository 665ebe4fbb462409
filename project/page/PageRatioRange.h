// The page-ratio range an object was laid out for ("minppratio" and
// "maxppratio"), widened to take in one more page ratio.
#pragma once

class IPzPrjObjBase;

namespace pz4prj {

// Nothing for a null object or a ratio not above 1e-6.
void UpdatePageRatioRange(IPzPrjObjBase* object, double ratio);

}  // namespace pz4prj
