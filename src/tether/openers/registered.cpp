// Schemes registered at run time (tests' scripted peers), matched by the exact vid text.
#include <map>
#include <mutex>

#include "openers/opener.h"

namespace {

// Function-local statics are built on first use, so a registration made during another file's
// static initialisation still finds a live mutex and map. Every access to the map holds this
// mutex.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, TransportFactory>& registryMap() {
  static std::map<std::string, TransportFactory> m;
  return m;
}

// Returns a copy taken under the lock, so the factory itself runs unlocked and may register or
// unregister schemes without deadlocking. An unknown scheme gives an empty factory, which tests
// false.
TransportFactory findRegistered(const std::string& scheme) {
  std::lock_guard<std::mutex> g(registryMutex());
  auto it = registryMap().find(scheme);
  return it == registryMap().end() ? TransportFactory{} : it->second;
}

bool matchesRegistered(const std::string& vid, const std::string&) { return static_cast<bool>(findRegistered(vid)); }

std::unique_ptr<CTransport> openRegistered(const std::string& vid, const std::string& pid, COpenContext&,
                                           std::string& err) {
  // Looked up again, because the scheme may have been unregistered since it matched; the open then
  // fails with the general text below.
  TransportFactory f = findRegistered(vid);
  auto t = f ? f(vid, pid, err) : nullptr;
  if (!t && err.empty()) err = "device " + quotedPair(vid, pid) + ": the transport could not be opened";
  return t;
}

}  // namespace

const CSchemeOpener REGISTERED_OPENER{matchesRegistered, openRegistered};

// A scheme that is already registered gets the new factory in place of the old one.
void registerTransport(const std::string& scheme, TransportFactory factory) {
  std::lock_guard<std::mutex> g(registryMutex());
  registryMap()[scheme] = std::move(factory);
}

void unregisterTransport(const std::string& scheme) {
  std::lock_guard<std::mutex> g(registryMutex());
  registryMap().erase(scheme);
}
