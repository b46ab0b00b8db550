#pragma once
// Older projects were created from a video template that had nowhere to put photos. Their stored
// copy of that template is completed with the photo folder of today's video preset when it is
// loaded for routing, so photos on a video card still find a home in those projects.

#include "models/preset.hpp"

namespace kelvarin::store {

// Adds the video preset's photo folder as the last child of the assets folder "03_素材库" when the
// preset is the built-in video preset, routes no photos anywhere, and the assets folder has no
// child that already carries the photo folder's name in any language (ASCII case ignored).
// Otherwise leaves the preset as it is. Works on the caller's own copy.
void ensure_video_photo_route(models::Preset& preset);

}  // namespace kelvarin::store
