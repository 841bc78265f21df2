// The virtual scanner's own sample documents, drawn in code: two cheques of
// 175 x 80 mm (E13B and CMC7 codelines) and a passbook page, front and rear.
// Every side carries an asymmetric mark (a filled triangle in its top-left corner
// and a large "F" or "R") so that a turned or mirrored image shows at a glance.
#pragma once

#include <memory>
#include <vector>

#include "virtual_device/core/feed.h"
#include "virtual_device/scanner/side_picture.h"

namespace kx72::virt {

// The built-in feed: one FeedDocument per sample, keys SAMPLE, WIDTH_MM,
// HEIGHT_MM, CODELINE, MICRFONT, STRIPE.
std::vector<FeedDocument> SampleFeed();

// The picture of a sample side (`sample` as in the SAMPLE key; side 0 front,
// 1 rear), or null for an unknown sample.
std::unique_ptr<SidePicture> SamplePicture(const FeedDocument& document, int side);

}  // namespace kx72::virt
