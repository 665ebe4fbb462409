// The process-wide prototype factory behind IPz4PrjLib position 5.
#pragma once

#include "project/Pz4PrjFactory.h"

// The factory, made when none exists; `made` tells whether this call made
// it. No reference is added.
IPz4PrjFactory* GetOrMakePz4PrjFactory(bool* made);
// Ends the factory (its prototypes and cache go with it); nothing without one.
void EndPz4PrjFactory();
