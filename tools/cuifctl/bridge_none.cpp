// The broker client where the build found no MQTT client library: cuifctl bridge says why it is absent.
#include "bridge_core.h"

namespace cuifctl {

const char* bridgeUnavailable() {
#ifdef _WIN32
  return "cuifctl bridge is not in this build: the Windows build has no MQTT client library (Debian packages "
         "libmosquitto for Linux only, not for mingw-w64); run the bridge on a Linux machine, or build cuifctl "
         "with one";
#else
  return "cuifctl bridge is not in this build: libmosquitto was not found when it was built (Debian: "
         "libmosquitto-dev)";
#endif
}

std::unique_ptr<CBrokerClient> makeBrokerClient(const CBrokerSettings&, std::string& err) {
  err = bridgeUnavailable();
  return nullptr;
}

}  // namespace cuifctl
