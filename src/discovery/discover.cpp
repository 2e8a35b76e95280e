#include "discovery/discovery.h"
#include "support/error.h"

namespace discovery {

model::DiscoverySnapshot discover() {
  throw support::Error("host discovery is not available yet; run with --demo");
}

}  // namespace discovery
