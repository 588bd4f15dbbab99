// The broker client of a build without libmosquitto (the Windows cuifctl): the bridge's own MQTT client,
// over plain TCP only.
#include "bridge_wire.h"

namespace cuifctl {

const char* bridgeUnavailable() { return nullptr; }

std::unique_ptr<CBrokerClient> makeBrokerClient(const CBrokerSettings& settings, std::string& err) {
  return makeWireClient(settings, CWireOptions(), err);
}

}  // namespace cuifctl
