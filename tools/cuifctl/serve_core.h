// The parts of cuifctl serve that need no HTTP library: the request rules (token, origin, size, type),
// the stream clients' bounded queues, the bounded trace store, the JSON reader for request bodies and
// the typing of a command's or method's arguments. The HTTP layer asks these and only carries bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "defs.h"
#include "json.h"
#include "script.h"

namespace cuifctl::serve {

constexpr int DEFAULT_PORT = 8080;
constexpr size_t BODY_MAX = 64 * 1024;        // bytes of a request's body
constexpr size_t CLIENT_QUEUE_MAX = 4096;     // messages waiting for one stream client
constexpr size_t HISTORY_EVENTS = 1000;       // events a new stream client gets first
constexpr size_t STREAM_CLIENTS_MAX = 32;
constexpr size_t TRACE_STORE_BYTES = 32 * 1024 * 1024;  // the downloadable trace, newest lines kept
constexpr size_t TOKEN_MIN = 16;              // characters of a token given with --token

/// A JSON value as request bodies carry them (a number keeps the text it was written as).
using CJson = cuifctl::CJsonValue;

/// Parses one JSON text (nesting at most 32 deep, nothing after it but white space). False with err
/// saying what is wrong and at which byte.
bool parseJson(const std::string& text, CJson& out, std::string& err);

/// What an /api/ request shows before its body is read.
struct CRequestHead {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::optional<std::string> headerToken;  // X-Cuif-Token
  std::optional<std::string> queryToken;   // ?token=
  std::optional<std::string> origin;
  std::optional<std::string> host;
  std::optional<std::string> fetchSite;    // Sec-Fetch-Site
  std::optional<std::string> contentType;
  std::optional<uint64_t> contentLength;
};

struct CRefusal {
  int status = 0;  // 403, 411, 413, 415
  std::string reason;
};

/// The rules every /api/ request passes before it is handled: the token (the header, or the query only
/// for the stream and the trace download), and for a POST the header token, its own origin, no
/// cross-site fetch, a body of a stated length (Content-Length), at most BODY_MAX bytes, of type
/// application/json. Empty when it passes.
std::optional<CRefusal> checkApiRequest(const CRequestHead& r, const std::string& token);

/// Compares two texts in a time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b);
/// A fresh random token: 32 hexadecimal digits (128 bits) from the system's random source. Empty when
/// the system gives none.
std::string newToken();
/// Why a token given with --token cannot be used ("" when it can): at least TOKEN_MIN characters, each a
/// letter, digit, '-', '.', '_' or '~' (so the printed URL needs no escaping).
std::string tokenProblem(const std::string& token);
/// True for an address that only this machine reaches: 127.0.0.0/8, ::1, localhost.
bool isLoopback(const std::string& address);

/// One message of the stream as it is written: "event: KIND\ndata: JSON\n\n".
std::string sseMessage(const std::string& kind, const std::string& json);

/// One stream client's bounded queue. The publisher never waits for the reader: a full queue loses its
/// oldest message, and the reader is told how many before the next one it reads.
class CStreamClient {
 public:
  explicit CStreamClient(size_t capacity) : capacity(capacity) {}
  /// Adds a message (an sseMessage); never blocks beyond the queue's own lock.
  void push(std::string message);
  /// Takes the next text to write: a "dropped" message first when messages were lost since the last
  /// take, else the oldest message. Waits up to ms; false when nothing came or the client was closed.
  bool take(std::string& out, int ms);
  void close();
  bool closed() const;
  uint64_t droppedTotal() const;

 private:
  const size_t capacity;
  mutable std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> queue;
  uint64_t droppedSinceTake = 0;
  uint64_t dropped = 0;
  bool isClosed = false;
};

/// Every stream client, and what the ones that come late get first: the latest events, and the states the
/// page follows (the set values) as they stood before those.
class CStreamHub {
 public:
  CStreamHub(size_t maxClients = STREAM_CLIENTS_MAX, size_t queueCapacity = CLIENT_QUEUE_MAX,
             size_t history = HISTORY_EVENTS)
      : maxClients(maxClients), queueCapacity(queueCapacity), historyMax(history) {}
  /// A new client whose queue starts with hello (its JSON given) and the kept events; nullptr when
  /// maxClients are connected or the hub is closed.
  std::shared_ptr<CStreamClient> join(const std::string& helloJson);
  void leave(const std::shared_ptr<CStreamClient>& client);
  /// Sends a message to every client; an event is also kept for the clients that join later.
  void publish(const std::string& kind, const std::string& json, bool keep = false);
  /// Sends a change of a state the page follows (the set values) to every client. It is kept in order
  /// with the events, and once the kept events have moved past it, the latest of its kind still goes to
  /// a client that joins, before the kept events: a late page starts from the state they began in.
  void publishState(const std::string& kind, const std::string& json);
  /// Closes every client and refuses new ones.
  void close();
  size_t clientCount() const;

 private:
  const size_t maxClients;
  const size_t queueCapacity;
  const size_t historyMax;
  struct CKept {
    std::string stateKind;  // empty for an event
    std::string message;
  };
  void keep(CKept kept);

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<CStreamClient>> clients;
  std::deque<CKept> history;
  size_t historyEvents = 0;
  std::vector<std::pair<std::string, std::string>> statesBefore;  // kind, its last message before history
  bool isClosed = false;
};

/// The set values a text written to the device gives the pressure plot's lines: the text of the command
/// the library's lookup gives for "BPSET", its <arg0> (systolic) and <arg1> (diastolic) read as 32-bit
/// integers.
class CSetPressureReader {
 public:
  explicit CSetPressureReader(const CDefinitions& defs);
  /// False for any other text (or when the file has no such command).
  bool read(const std::string& text, int32_t& systolic, int32_t& diastolic) const;

 private:
  bool any = false;
  std::regex pattern;
  std::vector<int> order;  // the argument each capture holds
};

/// The session's trace as the library hands it out, bounded: the header line is kept, and a full store
/// loses its oldest lines, which the download tells with a "dropped" line after the header.
class CTraceStore {
 public:
  explicit CTraceStore(size_t maxBytes = TRACE_STORE_BYTES) : maxBytes(maxBytes) {}
  void add(const std::string& line);  // without its newline
  /// The whole trace in the trace format, each line ended by '\n'.
  std::string text() const;
  uint64_t droppedLines() const;

 private:
  const size_t maxBytes;
  mutable std::mutex mutex;
  std::string header;
  std::deque<std::string> lines;
  size_t bytes = 0;
  uint64_t dropped = 0;
};

/// The body of /api/command, checked and typed as cuifctl run types a script line: false with the reason.
bool commandFromJson(const CJson& body, const CDefinitions& defs, CStep& out, std::string& err);
/// The body of /api/method, the same way.
bool methodFromJson(const CJson& body, CStep& out, std::string& err);
/// The text of /api/raw's body, held to the rules of cuif_sendText: false with the reason.
bool rawFromJson(const CJson& body, std::string& text, std::string& err);

/// {"ok":false,"reason":"..."}
std::string refusalJson(const std::string& reason);

}  // namespace cuifctl::serve
