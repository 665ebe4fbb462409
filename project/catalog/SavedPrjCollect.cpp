#include "catalog/SavedPrjInfo.h"

namespace catalog {

bool CollectSavedPrjInfo(const std::wstring&, tagSavedPrjInfo&) { return false; }

}  // namespace catalog
