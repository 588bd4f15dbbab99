// The wire format on every transport: one message is one report of 61 bytes, byte 0 the report id (0),
// bytes 1 to 60 the ASCII payload, zero padded. Header-only, so that the simulated CU, which sits below the
// device library, speaks the same format.
#pragma once

#include <cstddef>

namespace wire {

/// Bytes in one report, the report id included.
inline constexpr size_t REPORT_SIZE = 61;
/// Where the report id stands, and its value in every report we send.
inline constexpr size_t REPORT_ID_OFFSET = 0;
inline constexpr unsigned char REPORT_ID = 0;
/// Where the ASCII payload starts, and how long it is.
inline constexpr size_t PAYLOAD_OFFSET = 1;
inline constexpr size_t PAYLOAD_SIZE = REPORT_SIZE - PAYLOAD_OFFSET;
/// The largest buffer a read or write takes: big enough for any report a full-speed device sends, so that
/// a message longer than a report is seen as longer, not cut unseen.
inline constexpr size_t LARGEST_BUFFER = 4096;

}  // namespace wire
