// The trace's lines: any reports both ways, events, logged and queued texts and header fields, of any
// bytes, give lines that are each one well-formed JSON object with its "t" (or the header's keys), whose
// report text holds exactly the payload its hex holds, and whose drops are counted.
#include <cstring>
#include <string>
#include <vector>

#include "api/trace.h"
#include "cuif/cuif.h"
#include "fuzz_input.h"
#include "link/link.h"
#include "tether/wire.h"

namespace {

/// Reads one JSON string at p (past its opening quote) into out as bytes (\u00XX as that byte); false
/// when it is not a well-formed string of the kind the trace writes.
bool readString(const char*& p, const char* end, std::string& out) {
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      return true;
    }
    if (c < 0x20 || c == 0x7F) return false;  // control bytes are escaped
    if (c == '\\') {
      if (end - p < 2) return false;
      const char e = p[1];
      if (e == '"' || e == '\\') {
        out += e;
        p += 2;
        continue;
      }
      if (e != 'u' || end - p < 6 || p[2] != '0' || p[3] != '0') return false;
      auto hex = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1; };
      const int hi = hex(p[4]), lo = hex(p[5]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      p += 6;
      continue;
    }
    if (c >= 0x80) {
      // Well-formed UTF-8 only.
      const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      if (len == 0 || c > 0xF4 || static_cast<size_t>(end - p) < len) return false;
      for (size_t i = 1; i < len; ++i) {
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return false;
      }
      out.append(p, len);
      p += len;
      continue;
    }
    out += static_cast<char>(c);
    ++p;
  }
  return false;
}

struct CLine {
  std::vector<std::pair<std::string, std::string>> fields;  // values: strings unescaped, numbers as written
  const std::string* get(const char* key) const {
    for (const auto& f : fields) {
      if (f.first == key) return &f.second;
    }
    return nullptr;
  }
};

/// A flat object of string and number values, the whole line; false otherwise.
bool parseLine(const std::string& line, CLine& out) {
  const char* p = line.data();
  const char* end = p + line.size();
  if (p == end || *p++ != '{') return false;
  for (;;) {
    if (p == end || *p++ != '"') return false;
    std::string key, value;
    if (!readString(p, end, key) || p == end || *p++ != ':' || p == end) return false;
    if (*p == '"') {
      ++p;
      if (!readString(p, end, value)) return false;
    } else {
      const char* start = p;
      if (p < end && *p == '-') ++p;
      while (p < end && ((*p >= '0' && *p <= '9') || *p == '.')) ++p;
      if (p == start) return false;
      value.assign(start, p);
    }
    out.fields.emplace_back(key, value);
    if (p == end) return false;
    if (*p == '}') return p + 1 == end;
    if (*p++ != ',') return false;
  }
}

void checkLine(const std::string& text, bool first) {
  CLine line;
  FUZZ_CHECK(parseLine(text, line));
  const std::string* kind = line.get("kind");
  FUZZ_CHECK(kind != nullptr);
  if (*kind == "header") {
    FUZZ_CHECK(line.get("format") && *line.get("format") == "1");
    for (const char* key : {"library", "os", "definitions", "model", "address", "pacing", "start"}) FUZZ_CHECK(line.get(key));
    return;
  }
  FUZZ_CHECK(!first || *kind == "dropped");  // only a count may come before a header whose line was dropped
  FUZZ_CHECK(line.fields.size() >= 2 && line.fields[0].first == "t");
  if (*kind == "in" || *kind == "out") {
    const std::string* hex = line.get("hex");
    const std::string* payload = line.get("text");
    FUZZ_CHECK(hex && payload && hex->size() == 2 * wire::REPORT_SIZE);
    std::string bytes;
    for (size_t i = 0; i < hex->size(); i += 2) bytes += static_cast<char>(std::stoi(hex->substr(i, 2), nullptr, 16));
    size_t endText = bytes.size();
    while (endText > 1 && bytes[endText - 1] == '\0') --endText;
    FUZZ_CHECK(*payload == bytes.substr(1, endText - 1));
  } else if (*kind == "dropped") {
    FUZZ_CHECK(line.get("count") && std::stol(*line.get("count")) > 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cuif_enableTrace(TRACE_CAPACITY_MIN);  // small: the drops are reached too
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cuif_enableTrace(TRACE_CAPACITY_MIN);
  fuzz::CInput in(data, size);
  {
    CManikinLink link;
    CTraceHeader header;
    header.definitions = in.until('\n');
    header.model = in.until('\n');
    header.address = in.until('\n');
    header.fastPacing = in.u8() & 1;
    std::string err;
    link.attachTrace(makeLinkTrace(header, "", err));
    FUZZ_CHECK(link.trace() != nullptr);
    while (!in.empty()) {
      const uint8_t op = in.u8();
      switch (op % 6) {
        case 0:
        case 1: {
          uint8_t report[wire::REPORT_SIZE];
          in.fill(report, sizeof report);
          link.trace()->report(op % 6 == 0, report, sizeof report);
          break;
        }
        case 2:
          link.trace()->event(in.i32(), in.i32());
          break;
        case 3:
          link.trace()->logLine(in.until('\n').c_str());
          break;
        case 4: {
          const std::string text = in.until('\n');
          link.trace()->queued(text, in.u8() & 1 ? in.i32() : CLinkTrace::NO_COMMAND_ID);
          break;
        }
        default:
          if (op & 8) {
            link.trace()->opened(in.until('\n'));
          } else {
            link.trace()->closed();
          }
          break;
      }
    }
  }
  std::vector<char> buffer(65536);
  bool first = true;
  for (int32_t n; (n = cuif_getTrace(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) {
    FUZZ_CHECK(buffer[static_cast<size_t>(n)] == '\0' && buffer[static_cast<size_t>(n) - 1] == '\n');
    const std::string lines(buffer.data(), static_cast<size_t>(n));
    for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
      checkLine(lines.substr(at, end - at), first);
      first = false;
    }
  }
  return 0;
}
