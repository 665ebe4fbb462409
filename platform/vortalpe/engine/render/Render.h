// Drawing pages and single layers with cairo (and pango for texts).
#pragma once

#include "engine/Model.h"

namespace vortalpe::render {

// The page render request (page position 34).
int32_t RenderPage(Page& page, const tagPeRenderRequest* request);

// One layer alone fitted to a tagPeLayerRenderRequest.
int32_t RenderLayer(Layer& layer, void* request);

// The text's box in its object's space: the layer's record with the box's
// width and height; false for a layer without a text.
bool TextBoxRecord(const Layer& layer, tagTransInfo& record);

}  // namespace vortalpe::render
