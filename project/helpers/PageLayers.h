// A template page's background and foreground holders, and the notice to
// the host's page listeners after an object of a page changed.
#pragma once

#include <cstdint>

#include "platform/vortalpe/PubVorPE.h"

class IPzPrjObjBase;

// A new engine object (the caller's) from the factory's picture-layout
// prototype carrying a copy of the page; null without factory.
PubVorPE::IObject* NewHolderObj(PubVorPE::IPage* page);
// Splits a template page that has no holders into a background holder
// (the "bg" objects and those whose ID ends with "--bg") and a foreground
// holder (the rest); a page with only a foreground holder gets its
// background object moved into a new background holder. 1 when the page
// was changed; 0 for a null page or one that has a background holder.
int32_t SplitPageLayers(PubVorPE::IPage* page);
// Tells the host's page listeners that the object (of the host's current
// project) changed.
void NotifyPageObjListeners(IPzPrjObjBase* object);
