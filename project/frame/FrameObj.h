// The frame object's class, made by the kind dispatch for frame IDs.
#pragma once

#include "platform/vortalpe/PubVorPE.h"
#include "project/PzPrjFrameObj.h"

// A frame over the engine object (one reference for the caller); null for
// a null object.
IPzPrjFrameObj* NewPzPrjFrameObj(PubVorPE::IObject* object);
