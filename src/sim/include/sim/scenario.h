// A scenario for the simulated CU: a small timed script read from a text file.
//
// One statement a line; blank lines and lines whose first non-blank character is '#' are ignored.
//   model korvan                 start from a model's defaults (korvan, pelidor)
//   version 2.1                  the version text answered to "VER?#"
//   heartbeat 500                ms between "<seq>,*" heartbeats; 0 turns them off
//   interval 1                   ms between reports, each way; 0 turns the pacing off
//   at 500 send C,120,80         one message, 500 ms after the host first connects
//   every 545 send CMP,1         a message every 545 ms, the first at 545
//   every 545 from 100 repeat 30 send CMP,1
//                                the first at 100 ms, 30 messages in all
//   on BPSET send C,120,80       a message each time a command named BPSET arrives (a command's name is
//                                its text up to the first "," or "#": "BPSET,120,80#" is named BPSET)
//   on BPSET after 400 send C,90 the same, 400 ms after the command arrived
// A message is written without field 0: the CU puts its sequence number there, so "send C,120" goes out
// as "17,C,120". A message is 1 to 49 printable ASCII characters (with a sequence number of up to ten
// digits it still fits a report). Times count from the host's first connection and do not restart on a
// reconnection; a timed message that falls due while no host is connected is lost, as on a real CU.
// Times and counts are decimal, at most 999999999. Any other line makes the whole file fail with an
// error naming the file and the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct CScenarioEntry {
  enum class Kind { At, Every, On };
  Kind kind = Kind::At;
  uint32_t atMs = 0;      // At: the time; Every: the first time; On: the delay after the command
  uint32_t periodMs = 0;  // Every
  uint32_t repeat = 0;    // Every: how many in all, 0 for ever
  std::string trigger;    // On: the command name
  std::string body;
  int line = 0;
};

struct CScenario {
  std::string model;  // empty: no model line
  bool setsVersion = false;
  std::string version;
  bool setsHeartbeat = false;
  uint32_t heartbeatMs = 0;
  bool setsInterval = false;
  uint32_t intervalMs = 0;
  std::vector<CScenarioEntry> entries;

  /// Parses a scenario's text; name is what errors call it ("scenario /tmp/a.txt line 3: ...").
  static bool parse(const std::string& text, const std::string& name, CScenario& out, std::string& err);
  /// Reads and parses a scenario file (at most 1 MiB).
  static bool load(const std::string& path, CScenario& out, std::string& err);
};

/// At most this many delayed replies wait at once; more are lost, as a CU's full queue loses them.
constexpr size_t DELAYED_REPLY_LIMIT = 4096;
/// The longest message a scenario or the test interface may give (without its sequence number).
constexpr size_t MESSAGE_BODY_LIMIT = 49;
/// True for 1 to MESSAGE_BODY_LIMIT printable ASCII characters.
bool validMessageBody(const std::string& body);

}  // namespace sim
