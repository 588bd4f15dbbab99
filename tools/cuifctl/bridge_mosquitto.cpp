// The bridge's MQTT client on libmosquitto: one connection object per connection, driven from the
// bridge's own thread (no thread of libmosquitto's), so every callback runs inside poll.
#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "bridge_core.h"

namespace cuifctl {

namespace {

// MOSQ_ERR_ERRNO only says that the cause is in errno, so that code gets the system's text and
// each other code the library's own. Call it before anything that may overwrite errno.
std::string errorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

// The callbacks only write into news, and poll hands that over. The object's own address is given
// to libmosquitto as the callbacks' user data, so it must not move while a connection exists.
class CMosquittoClient : public CBrokerClient {
 public:
  explicit CMosquittoClient(const CBrokerSettings& s) : settings(s) {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
  }
  // Destroying the connection sends no DISCONNECT, so the broker publishes the will; disconnect()
  // is the way to end without that.
  ~CMosquittoClient() override { drop(); }

  // Starts from a fresh object and empty news, so nothing from an earlier connection shows up in
  // this one. Will, credentials and TLS have to be set before mosquitto_connect. True means only
  // that the connection was opened: the broker's acceptance or refusal arrives through a later
  // poll.
  bool connect(const CWill& will, std::string& err) override {
    drop();
    news = CBrokerNews();
    // A persistent session (clean session off): the broker keeps the unit's subscription and the
    // commands sent to it while the bridge is away.
    mosq = mosquitto_new(settings.clientId.empty() ? nullptr : settings.clientId.c_str(), !settings.persistent, this);
    // libmosquitto also returns null, with errno EINVAL, for a persistent session without a client
    // id, since the broker would have no name to keep the session under.
    if (mosq == nullptr) {
      err = "cannot make an MQTT client: " + std::string(std::strerror(errno));
      return false;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // An event goes out when it comes, not when the last packet's acknowledgement is back (Nagle's wait,
    // up to 40 ms on Linux, was half of the CU-to-subscriber latency).
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // The bridge's buffer bounds what is in flight; libmosquitto's own limit would only queue behind it.
    mosquitto_max_inflight_messages_set(mosq, 0);
    mosquitto_connect_callback_set(mosq, [](mosquitto*, void* self, int rc) {
      auto* c = static_cast<CMosquittoClient*>(self);
      if (rc == 0) {
        c->news.connected = true;
      } else {
        c->news.refused = true;
        c->news.why = mosquitto_connack_string(rc);
      }
    });
    mosquitto_disconnect_callback_set(mosq, [](mosquitto*, void* self, int rc) {
      auto* c = static_cast<CMosquittoClient*>(self);
      // A refused connection is then closed as well; returning here keeps the broker's reason from
      // being replaced by a plain loss.
      if (c->news.refused) return;
      c->news.lost = true;
      c->news.why = rc == 0 ? "the client disconnected" : errorText(rc);
    });
    mosquitto_publish_callback_set(mosq, [](mosquitto*, void* self, int mid) {
      // A QoS 1 id arrives here on the broker's PUBACK, but a QoS 0 id as soon as the message is
      // sent, so acked can hold ids that no broker acknowledged.
      static_cast<CMosquittoClient*>(self)->news.acked.push_back(mid);
    });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* c = static_cast<CMosquittoClient*>(self);
      // The library frees the message after the callback, so topic and payload are copied.
      c->news.messages.emplace_back(m->topic,
                                    std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)));
    });
    // An empty topic means no will. Otherwise it is registered with QoS 1 and retained, so a later
    // subscriber also learns that the unit is offline.
    int rc = will.topic.empty() ? MOSQ_ERR_SUCCESS
                                : mosquitto_will_set(mosq, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                                     will.payload.data(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !settings.user.empty()) {
      rc = mosquitto_username_pw_set(mosq, settings.user.c_str(),
                                     settings.password.empty() ? nullptr : settings.password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && settings.address.tls) {
      // libmosquitto needs a CA file or a CA directory; without a file of the settings' own, the
      // system's directory is given.
      const bool own = !settings.cafile.empty();
      rc = mosquitto_tls_set(mosq, own ? settings.cafile.c_str() : nullptr, own ? nullptr : "/etc/ssl/certs", nullptr,
                             nullptr, nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        err = "cannot set up TLS" + (own ? " with the CA file " + settings.cafile : std::string()) + ": " +
              errorText(rc);
        drop();
        return false;
      }
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      err = "cannot set up the MQTT client: " + errorText(rc);
      drop();
      return false;
    }
    rc = mosquitto_connect(mosq, settings.address.host.c_str(), settings.address.port, settings.keepaliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
      err = "cannot reach the broker at " + where() + ": " + errorText(rc);
      drop();
      return false;
    }
    return true;
  }

  void disconnect() override {
    if (mosq != nullptr) {
      mosquitto_disconnect(mosq);
      // Lets the DISCONNECT packet leave; bounded by the one call.
      mosquitto_loop(mosq, 10, 1);
    }
    drop();
  }

  bool publish(const std::string& topic, const std::string& payload, int qos, bool retain, int& mid,
               std::string& err) override {
    if (mosq == nullptr) {
      err = "not connected";
      return false;
    }
    const int rc =
        mosquitto_publish(mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
      err = errorText(rc);
      return false;
    }
    return true;
  }

  // No message id is kept and no subscribe callback is set, so true means that the request was
  // handed to the library, not that the broker granted it.
  bool subscribe(const std::string& topic, int qos, std::string& err) override {
    if (mosq == nullptr) {
      err = "not connected";
      return false;
    }
    const int rc = mosquitto_subscribe(mosq, nullptr, topic.c_str(), qos);
    if (rc != MOSQ_ERR_SUCCESS) {
      err = errorText(rc);
      return false;
    }
    return true;
  }

  // With no connection object this returns at once instead of waiting ms, so the caller must not
  // rely on it for pacing.
  void poll(int ms, CBrokerNews& out) override {
    if (mosq != nullptr) {
      const int rc = mosquitto_loop(mosq, ms, 1);
      // The loop can fail without the disconnect callback having run; the loss is then recorded
      // here. When a callback already gave a reason, that one stands.
      if (rc != MOSQ_ERR_SUCCESS && !news.lost && !news.refused) {
        news.lost = true;
        news.why = errorText(rc);
      }
    }
    out = std::move(news);
    // Moving leaves the plain flags as they were, so without this reset the next poll would report
    // connected or lost again.
    news = CBrokerNews();
  }

 private:
  std::string where() const {
    const std::string& h = settings.address.host;
    // An IPv6 address gets brackets to set it apart from the port: ::1 with port 1883 gives
    // [::1]:1883.
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(settings.address.port);
  }
  void drop() {
    if (mosq != nullptr) mosquitto_destroy(mosq);
    // Null marks that there is no connection, which makes repeated drops harmless and lets publish
    // and subscribe refuse.
    mosq = nullptr;
  }

  CBrokerSettings settings;
  mosquitto* mosq = nullptr;
  CBrokerNews news;
};

}  // namespace

const char* bridgeUnavailable() { return nullptr; }

std::unique_ptr<CBrokerClient> makeBrokerClient(const CBrokerSettings& settings, std::string&) {
  return std::make_unique<CMosquittoClient>(settings);
}

}  // namespace cuifctl
