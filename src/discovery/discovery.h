#pragma once
// Host discovery: what the live system has, as one snapshot.

#include "model.h"

namespace discovery {

/// Fixed made-up hardware for demonstrations; reads nothing of the host.
model::DiscoverySnapshot demo_snapshot();

/// Probes the real host below "/". Throws only when block devices cannot be
/// listed ("failed to discover block devices: could not read ...").
model::DiscoverySnapshot discover();

}  // namespace discovery
