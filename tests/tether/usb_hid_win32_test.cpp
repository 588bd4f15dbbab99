// The USB HID device list and transport on Windows against a scripted stand-in for the HID calls they
// make: what the list shows of each interface (also of one that cannot be opened or goes away part way),
// which device the transport picks and how it opens it, the report lengths, the unplug errors, and that
// no buffer is freed or reused while the system may still write to it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/alertable.h"
#include "platform/faults.h"
#include "support/support.h"
#include "tether/usb_hid.h"
#include "tether/usb_hid_devices.h"
#include "tether/usb_hid_win32.h"

namespace {

constexpr ULONG_PTR PENDING = 0x103;     // STATUS_PENDING
constexpr ULONG_PTR CANCELLED = 0xC0000120;  // STATUS_CANCELLED

/// Where in the walk a device is unplugged: it is in the interface list, then gone.
enum class Gone { Never, BeforeOpen, BeforeAttributes, BeforeStrings, BeforeAccess };

struct FakeDevice {
  std::string path;
  USHORT vid, pid;
  CHidReportLengths lengths{65, 65};
  DWORD openError = 0;  // the error of an open for reading and writing
  std::string serial = {};  // empty: the device gives no serial number
  std::string product = {};  // empty: the device gives no product string
  Gone gone = Gone::Never;
};

struct Op {
  HANDLE h;
  uint8_t* buf;
  DWORD len;
  LPOVERLAPPED ov;
  LPOVERLAPPED_COMPLETION_ROUTINE routine;
};

// The stand-in's state; one test at a time uses it.
struct Fake {
  std::vector<FakeDevice> devices;
  DWORD listError = 0;  // the interface list cannot be had
  std::vector<std::string> opened;  // paths opened for reading and writing
  int handlesOpen = 0;  // opened and not yet closed
  DWORD openAccess = 0, openShare = 0, openFlags = 0;
  ULONG inputBuffers = 0;
  std::vector<Op> reads;
  std::vector<std::vector<uint8_t>> writes;
  DWORD writeError = 0;
  int cancels = 0;
  int closesWithPending = 0;
  int readsIntoPendingBuffer = 0;
} fake;

HANDLE handleFor(size_t index) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(1000 + index)); }
FakeDevice& deviceOf(HANDLE h) { return fake.devices[static_cast<size_t>(reinterpret_cast<intptr_t>(h) - 1000)]; }

/// True when the device is gone by the time the walk reaches this stage (stages run in their order).
bool goneAt(const FakeDevice& d, Gone stage) {
  return d.gone != Gone::Never && static_cast<int>(d.gone) <= static_cast<int>(stage);
}
bool list(std::vector<std::string>& paths, DWORD& error) {
  if (fake.listError) {
    error = fake.listError;
    return false;
  }
  for (auto& d : fake.devices) paths.push_back(d.path);
  return true;
}
HANDLE WINAPI createFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD, DWORD flags, HANDLE) {
  for (size_t i = 0; i < fake.devices.size(); ++i) {
    if (fake.devices[i].path != path) continue;
    if (goneAt(fake.devices[i], access == 0 ? Gone::BeforeOpen : Gone::BeforeAccess)) break;
    if (access != 0) {
      if (fake.devices[i].openError) {
        ::SetLastError(fake.devices[i].openError);
        return INVALID_HANDLE_VALUE;
      }
      fake.opened.push_back(path);
      fake.openAccess = access;
      fake.openShare = share;
      fake.openFlags = flags;
    }
    ++fake.handlesOpen;
    return handleFor(i);
  }
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}
bool attributes(HANDLE h, USHORT& vid, USHORT& pid) {
  if (goneAt(deviceOf(h), Gone::BeforeAttributes)) {
    ::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return false;
  }
  vid = deviceOf(h).vid;
  pid = deviceOf(h).pid;
  return true;
}
/// A string the device gives, or none once it is gone; what is passed in is left as garbage on failure,
/// as the system may leave it.
bool deviceString(HANDLE h, const std::string& text, std::string& out) {
  if (goneAt(deviceOf(h), Gone::BeforeStrings) || text.empty()) {
    out = "\x01garbage";
    return false;
  }
  out = text;
  return true;
}
bool serialNumber(HANDLE h, std::string& serial) { return deviceString(h, deviceOf(h).serial, serial); }
bool productString(HANDLE h, std::string& product) { return deviceString(h, deviceOf(h).product, product); }
bool reportLengths(HANDLE h, CHidReportLengths& lengths) {
  lengths = deviceOf(h).lengths;
  return true;
}
bool setInputBuffers(HANDLE, ULONG count) {
  fake.inputBuffers = count;
  return true;
}
BOOL WINAPI readFileEx(HANDLE h, LPVOID buf, DWORD len, LPOVERLAPPED ov, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  for (auto& r : fake.reads) {
    if (r.ov->Internal == PENDING && r.buf == buf) ++fake.readsIntoPendingBuffer;
  }
  ov->Internal = PENDING;
  fake.reads.push_back({h, static_cast<uint8_t*>(buf), len, ov, routine});
  return TRUE;
}
BOOL WINAPI writeFileEx(HANDLE, LPCVOID data, DWORD len, LPOVERLAPPED ov, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  auto* p = static_cast<const uint8_t*>(data);
  fake.writes.emplace_back(p, p + len);
  ov->Internal = 0;
  platform::queueCompletion(routine, fake.writeError, fake.writeError ? 0 : len, ov);
  return TRUE;
}
BOOL WINAPI cancelIoEx(HANDLE, LPOVERLAPPED ov) {
  ++fake.cancels;
  for (auto& r : fake.reads) {
    if (r.ov == ov && r.ov->Internal == PENDING) {
      r.ov->Internal = CANCELLED;
      platform::queueCompletion(r.routine, ERROR_OPERATION_ABORTED, 0, r.ov);
      return TRUE;
    }
  }
  ::SetLastError(ERROR_NOT_FOUND);
  return FALSE;
}
BOOL WINAPI closeHandle(HANDLE h) {
  --fake.handlesOpen;
  for (auto& r : fake.reads) {
    if (r.h == h && r.ov->Internal == PENDING) ++fake.closesWithPending;
  }
  return TRUE;
}

const CHidCalls FAKE_CALLS{list,          createFile,      attributes, serialNumber, productString, reportLengths,
                           setInputBuffers, readFileEx, writeFileEx,  cancelIoEx,    closeHandle};

CUsbHidAddress address(uint16_t vid, uint16_t pid, std::string serial = {}, std::string node = {}) {
  CUsbHidAddress a;
  a.vid = vid;
  a.pid = pid;
  a.serial = std::move(serial);
  a.node = std::move(node);
  return a;
}

/// Ends the last pending read with these bytes (or an error), as the driver would.
void completeRead(const std::vector<uint8_t>& bytes, DWORD error = 0) {
  Op& r = fake.reads.back();
  ASSERT_EQ(r.ov->Internal, PENDING);
  std::memcpy(r.buf, bytes.data(), std::min<size_t>(bytes.size(), r.len));
  r.ov->Internal = error ? 0xC0000001 : 0;
  platform::queueCompletion(r.routine, error, error ? 0 : static_cast<DWORD>(bytes.size()), r.ov);
}

class UsbHidWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = Fake{};
    setHidCallsForTesting(&FAKE_CALLS);
  }
  void TearDown() override {
    transport.reset();
    platform::alertableWait(0);  // the routines of cancelled operations free their records
    setHidCallsForTesting(nullptr);
  }
  void open(const CUsbHidAddress& a = address(0x1FC9, 0x0102)) {
    transport = openUsbHidTransport(a, err);
    ASSERT_TRUE(transport) << err;
  }
  std::unique_ptr<CTransport> transport;
  std::string err;
};

TEST_F(UsbHidWin32, PicksTheMatchingDeviceAndOpensItSharedAndOverlapped) {
  fake.devices = {{"\\\\?\\hid#other", 0x046D, 0xC52B}, {"\\\\?\\hid#b", 0x1FC9, 0x0102}, {"\\\\?\\hid#a", 0x1FC9, 0x0102}};
  open();
  EXPECT_EQ(fake.opened, std::vector<std::string>{"\\\\?\\hid#a"}) << "the first in order of the matches";
  EXPECT_EQ(fake.openAccess, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(fake.openShare, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_EQ(fake.openFlags & FILE_FLAG_OVERLAPPED, static_cast<DWORD>(FILE_FLAG_OVERLAPPED));
  EXPECT_EQ(fake.inputBuffers, HID_INPUT_BUFFERS);
  EXPECT_TRUE(transport->connected());
}

TEST_F(UsbHidWin32, AbsentOrUnopenableDeviceIsNamed) {
  fake.devices = {{"\\\\?\\hid#other", 0x046D, 0xC52B}};
  EXPECT_EQ(openUsbHidTransport(address(0x1FC9, 0x0102), err), nullptr);
  EXPECT_EQ(err, "USB HID device 1FC9:0102: not connected (no HID device with this vendor and product id)");
  fake.devices = {{"\\\\?\\hid#a", 0x1FC9, 0x0102, {65, 65}, ERROR_ACCESS_DENIED}};
  EXPECT_EQ(openUsbHidTransport(address(0x1FC9, 0x0102), err), nullptr);
  EXPECT_EQ(err.rfind("USB HID device 1FC9:0102: open \\\\?\\hid#a: ", 0), 0u) << err;
  // A device with the ids that is no CU (a mouse has no output report): which report it lacks.
  for (auto [lengths, lacks] : {std::pair{CHidReportLengths{9, 0}, "output"}, std::pair{CHidReportLengths{0, 65}, "input"}}) {
    fake.devices = {{"\\\\?\\hid#a", 0x1FC9, 0x0102, lengths}};
    EXPECT_EQ(openUsbHidTransport(address(0x1FC9, 0x0102), err), nullptr);
    EXPECT_EQ(err, std::string("USB HID device 1FC9:0102: open \\\\?\\hid#a: the device has no ") + lacks + " report");
  }
}

TEST_F(UsbHidWin32, ASerialNumberPicksOneUnitAndADeviceNodeIsRefused) {
  fake.devices = {{"\\\\?\\hid#a", 0x1FC9, 0x0102, {65, 65}, 0, "CU-0001"},
                  {"\\\\?\\hid#b", 0x1FC9, 0x0102, {65, 65}, 0, "CU-0002"},
                  {"\\\\?\\hid#c", 0x1FC9, 0x0102}};
  open(address(0x1FC9, 0x0102, "CU-0002"));
  EXPECT_EQ(fake.opened, std::vector<std::string>{"\\\\?\\hid#b"});
  transport.reset();

  fake.opened.clear();
  EXPECT_EQ(openUsbHidTransport(address(0x1FC9, 0x0102, "CU-0003"), err), nullptr);
  EXPECT_EQ(err, "USB HID device 1FC9:0102@CU-0003: not connected (no HID device with these ids and this serial number)");
  EXPECT_EQ(openUsbHidTransport(address(0x1FC9, 0x0102, {}, "/dev/hidraw0"), err), nullptr);
  EXPECT_EQ(err, "USB HID device 1FC9:0102@/dev/hidraw0: a device node cannot select the unit on Windows (select it "
                 "by its serial number)");
  EXPECT_TRUE(fake.opened.empty());
}

TEST_F(UsbHidWin32, ReportsArePaddedToTheDeviceLengthsAndCheckedAgainstThem) {
  fake.devices = {{"\\\\?\\hid#a", 0x1FC9, 0x0102, {65, 65}}};
  open();
  std::vector<uint8_t> report(61, 0);
  std::memcpy(report.data() + 1, "SMD,7#", 6);
  DWORD wrote = 0, wroteErr = 99;
  ASSERT_TRUE(transport->startWrite(report.data(), report.size(), [&](DWORD e, DWORD n) { wroteErr = e, wrote = n; }, err));
  platform::alertableWait(0);
  EXPECT_EQ(wroteErr, 0u);
  EXPECT_EQ(wrote, 61u);
  ASSERT_EQ(fake.writes.size(), 1u);
  EXPECT_EQ(fake.writes[0].size(), 65u);
  EXPECT_EQ(std::memcmp(fake.writes[0].data(), report.data(), 61), 0);
  EXPECT_EQ(std::vector<uint8_t>(fake.writes[0].begin() + 61, fake.writes[0].end()), std::vector<uint8_t>(4, 0));

  // A read asks for the device's input length; what goes past the caller's buffer makes it "longer".
  uint8_t buf[61];
  DWORD readErr = 99, got = 0;
  ASSERT_TRUE(transport->startRead(buf, sizeof buf, [&](DWORD e, DWORD n) { readErr = e, got = n; }, err));
  ASSERT_EQ(fake.reads.size(), 1u);
  EXPECT_EQ(fake.reads[0].len, 65u);
  EXPECT_NE(fake.reads[0].buf, buf) << "the system writes into the transport's own buffer";
  std::vector<uint8_t> in(65, 0);
  std::memcpy(in.data() + 1, "VER,1#", 6);
  completeRead(in);
  platform::alertableWait(0);
  EXPECT_EQ(readErr, static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(got, 61u);
  EXPECT_EQ(std::memcmp(buf + 1, "VER,1#", 6), 0);
}

TEST_F(UsbHidWin32, ReportLongerThanTheDeviceTakesIsRefused) {
  fake.devices = {{"\\\\?\\hid#a", 0x1FC9, 0x0102, {33, 33}}};
  open();
  std::vector<uint8_t> report(61, 'x');
  EXPECT_FALSE(transport->startWrite(report.data(), report.size(), [](DWORD, DWORD) {}, err));
  EXPECT_NE(err.find("does not fit the device's output report of 33 bytes"), std::string::npos) << err;
  std::vector<uint8_t> zeros(61, 0);
  zeros[1] = 'T';  // only zeros beyond the device's length: cut to it
  EXPECT_TRUE(transport->startWrite(zeros.data(), zeros.size(), [](DWORD, DWORD) {}, err)) << err;
  platform::alertableWait(0);
  ASSERT_EQ(fake.writes.size(), 1u);
  EXPECT_EQ(fake.writes[0].size(), 33u);
}

TEST_F(UsbHidWin32, UnplugErrorsAreLinkLoss) {
  for (DWORD code : {1167u, 433u, 31u, 22u, 995u}) {
    SCOPED_TRACE(code);
    fake = Fake{};
    fake.devices = {{"\\\\?\\hid#a", 0x1FC9, 0x0102}};
    open();
    uint8_t buf[61];
    DWORD readErr = 99;
    ASSERT_TRUE(transport->startRead(buf, sizeof buf, [&](DWORD e, DWORD) { readErr = e; }, err));
    completeRead({}, code);
    platform::alertableWait(0);
    EXPECT_EQ(readErr, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(transport->connected());
    EXPECT_FALSE(transport->startWrite(buf, sizeof buf, [](DWORD, DWORD) {}, err));
    EXPECT_EQ(err.rfind("USB HID device 1FC9:0102 (\\\\?\\hid#a): not connected (", 0), 0u) << err;
    EXPECT_NE(err.find("the device is gone"), std::string::npos) << err;
    transport.reset();
  }
}

// A write error that on a pipe would mean "the peer closed, its last messages still to read" is the end
// of a HID device at once, as any other write error.
TEST_F(UsbHidWin32, AWriteErrorEndsTheDeviceEvenWhenAPipeWouldReadOn) {
  fake.devices = {{"\\\\?\\hid#a", 0x1FC9, 0x0102}};
  fake.writeError = ERROR_BROKEN_PIPE;
  open();
  uint8_t buf[61] = {};
  DWORD writeErr = 99;
  ASSERT_TRUE(transport->startWrite(buf, sizeof buf, [&](DWORD e, DWORD) { writeErr = e; }, err)) << err;
  platform::alertableWait(0);
  EXPECT_EQ(writeErr, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_FALSE(transport->connected());
  EXPECT_FALSE(transport->startRead(buf, sizeof buf, [](DWORD, DWORD) {}, err));
}

// The device's open, writes and reads ask the fault table as the POSIX side's device node calls do, and a
// failure takes the driver's error path: the call is not made, the failure is named with the error's text.
TEST_F(UsbHidWin32, FaultTableFailsTheOpenTheWriteAndTheRead) {
  const struct {
    const char* what;
    platform::Sys kind;
    int err;
    const char* text;  // beside the error's own text
  } rows[] = {
      {"open, taken", platform::Sys::Open, EACCES, "(another program may hold it)"},
      {"write, I/O error", platform::Sys::Write, EIO, "write: the device is gone: "},
      {"read, unplugged", platform::Sys::Read, ENODEV, "read: the device is gone: "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fake = Fake{};
    fake.devices = {{"\\\\?\\hid#a", 0x1FC9, 0x0102}};
    platform::CScopedFaultTable faults;
    faults.failNext(r.kind, r.err);
    const std::string reason = testsupport::faultText(r.kind, r.err);
    if (r.kind == platform::Sys::Open) {
      EXPECT_EQ(openUsbHidTransport(address(0x1FC9, 0x0102), err), nullptr);
      EXPECT_TRUE(fake.opened.empty());
      EXPECT_NE(err.find(reason + " " + r.text), std::string::npos) << err;
      continue;
    }
    open();
    uint8_t buf[61] = {};
    DWORD doneErr = 99;
    auto done = [&](DWORD e, DWORD) { doneErr = e; };
    ASSERT_TRUE(r.kind == platform::Sys::Write ? transport->startWrite(buf, sizeof buf, done, err)
                                               : transport->startRead(buf, sizeof buf, done, err));
    platform::alertableWait(0);
    EXPECT_EQ(doneErr, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(fake.writes.empty() && fake.reads.empty()) << "the failed call reached the driver";
    EXPECT_FALSE(transport->connected());
    EXPECT_NE(transport->failureText().find(r.text + reason), std::string::npos) << transport->failureText();
    transport.reset();
  }
}

TEST_F(UsbHidWin32, ClosingWithAReadPendingCancelsAndWaitsBeforeClosing) {
  fake.devices = {{"\\\\?\\hid#a", 0x1FC9, 0x0102}};
  open();
  uint8_t buf[61];
  bool called = false;
  ASSERT_TRUE(transport->startRead(buf, sizeof buf, [&](DWORD, DWORD) { called = true; }, err));
  transport->close();
  EXPECT_EQ(fake.cancels, 1);
  EXPECT_EQ(fake.closesWithPending, 0) << "closed while the system could still write to the buffer";
  platform::alertableWait(0);  // the cancelled read's routine runs and frees its record
  EXPECT_FALSE(called) << "a cancelled read never reaches its caller";
}

TEST_F(UsbHidWin32, EachReadHasAFreeBuffer) {
  fake.devices = {{"\\\\?\\hid#a", 0x1FC9, 0x0102}};
  open();
  uint8_t buf[61];
  for (int i = 0; i < 5; ++i) {
    bool done = false;
    ASSERT_TRUE(transport->startRead(buf, sizeof buf, [&](DWORD, DWORD) { done = true; }, err));
    completeRead(std::vector<uint8_t>(65, static_cast<uint8_t>(i)));
    platform::alertableWait(0);
    EXPECT_TRUE(done);
  }
  EXPECT_EQ(fake.readsIntoPendingBuffer, 0);
}

/// One entry of the list on a line: name, ids, access, serial, product; or name, access and the problem.
std::string shown(const CUsbHidDevice& d) {
  const char* access = d.access == platform::OpenFailure::None           ? "yes"
                       : d.access == platform::OpenFailure::AccessDenied ? "denied"
                       : d.access == platform::OpenFailure::NotFound     ? "no node"
                                                                         : "unknown";
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", d.vid, d.pid);
  std::string line = d.name + " " + (d.idsKnown ? ids : "?") + " " + access;
  if (d.idsKnown) return line + " [" + d.serial + "] [" + d.product + "]";
  // The system's text differs between Windows and Wine; what the walk makes of it does not.
  return line + " (" + d.problem.substr(0, d.problem.find(':')) + ")";
}

TEST_F(UsbHidWin32, TheListShowsEachInterfaceWithWhatCanBeRead) {
  const std::string REAL_PATH = "\\\\?\\hid#vid_1fc9&pid_0102#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  struct Case {
    const char* what;
    std::vector<FakeDevice> devices;
    std::vector<std::string> expected;  // shown(), in the order of the list
  };
  const Case cases[] = {
      {"no devices", {}, {}},
      {"several devices, in the order of their paths, named without the interface class",
       {{"\\\\?\\hid#b#{c}", 0x1FC9, 0x0102, {65, 65}, 0, "CU-0002", "Korvan CU"},
        {REAL_PATH, 0x1FC9, 0x0102, {65, 65}, 0, "CU-0001", "Korvan CU"},
        {"\\\\?\\hid#a#{c}", 0x046D, 0xC31C, {9, 2}, 0, "", "USB Keyboard"}},
       {"hid#a 046d:c31c yes [] [USB Keyboard]", "hid#b 1fc9:0102 yes [CU-0002] [Korvan CU]",
        "hid#vid_1fc9&pid_0102#7&1a2b3c&0&0000 1fc9:0102 yes [CU-0001] [Korvan CU]"}},
      {"one the system or another program holds: its ids and strings, and denied",
       {{"\\\\?\\hid#a", 0x046D, 0xC31C, {9, 2}, ERROR_ACCESS_DENIED, "", "USB Keyboard"},
        {"\\\\?\\hid#b", 0x1FC9, 0x0102, {65, 65}, ERROR_SHARING_VIOLATION, "CU-0001", "Korvan CU"}},
       {"hid#a 046d:c31c denied [] [USB Keyboard]", "hid#b 1fc9:0102 denied [CU-0001] [Korvan CU]"}},
      {"one that fails to open for another reason",
       {{"\\\\?\\hid#a", 0x1FC9, 0x0102, {65, 65}, ERROR_GEN_FAILURE, "CU-0001", "Korvan CU"}},
       {"hid#a 1fc9:0102 unknown [CU-0001] [Korvan CU]"}},
      {"strings missing", {{"\\\\?\\hid#a", 0x1FC9, 0x0102}}, {"hid#a 1fc9:0102 yes [] []"}},
      {"gone before it could be opened: listed with the problem",
       {{"\\\\?\\hid#a", 0x1FC9, 0x0102, {65, 65}, 0, "CU-0001", "Korvan CU", Gone::BeforeOpen},
        {"\\\\?\\hid#b", 0x1FC9, 0x0102, {65, 65}, 0, "CU-0002", "Korvan CU"}},
       {"hid#a ? no node (cannot open it to read its ids)", "hid#b 1fc9:0102 yes [CU-0002] [Korvan CU]"}},
      {"gone before its attributes",
       {{"\\\\?\\hid#a", 0x1FC9, 0x0102, {65, 65}, 0, "CU-0001", "Korvan CU", Gone::BeforeAttributes}},
       {"hid#a ? unknown (the driver gives no attributes)"}},
      {"gone before its strings: the ids, no strings, no node",
       {{"\\\\?\\hid#a", 0x1FC9, 0x0102, {65, 65}, 0, "CU-0001", "Korvan CU", Gone::BeforeStrings}},
       {"hid#a 1fc9:0102 no node [] []"}},
      {"gone before its access was tried",
       {{"\\\\?\\hid#a", 0x1FC9, 0x0102, {65, 65}, 0, "CU-0001", "Korvan CU", Gone::BeforeAccess}},
       {"hid#a 1fc9:0102 no node [CU-0001] [Korvan CU]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake = Fake{};
    fake.devices = c.devices;
    std::vector<CUsbHidDevice> devices(1);  // what was in it before is not kept
    std::string why;
    ASSERT_TRUE(listUsbHidDevices(systemUsbHidRoots(), devices, why)) << why;
    std::vector<std::string> lines;
    for (const CUsbHidDevice& d : devices) lines.push_back(shown(d));
    EXPECT_EQ(lines, c.expected);
    for (const CUsbHidDevice& d : devices) {
      EXPECT_TRUE(d.node.rfind("\\\\?\\hid#", 0) == 0) << d.node << ": the device path, as the transport opens it";
      EXPECT_FALSE(d.busKnown);
      EXPECT_TRUE(d.busPath.empty());
      if (d.access != platform::OpenFailure::None && d.idsKnown) {
        EXPECT_FALSE(d.accessWhy.empty()) << "the system's text of why it did not open";
      }
    }
    EXPECT_EQ(fake.handlesOpen, 0) << "every handle the walk opened is closed";
    EXPECT_EQ(fake.openFlags & FILE_FLAG_OVERLAPPED, 0u) << "trying the access starts no overlapped handle";
  }
}

TEST_F(UsbHidWin32, TheListThatCannotBeHadSaysSo) {
  fake.listError = ERROR_NOT_ENOUGH_MEMORY;
  std::vector<CUsbHidDevice> devices;
  std::string why;
  EXPECT_FALSE(listUsbHidDevices(systemUsbHidRoots(), devices, why));
  EXPECT_EQ(why.rfind("cannot list the HID devices: ", 0), 0u) << why;
  EXPECT_NE(why.find("(8)"), std::string::npos) << why;
  EXPECT_EQ(openUsbHidTransport(address(0x1FC9, 0x0102), err), nullptr);
  EXPECT_EQ(err, "USB HID device 1FC9:0102: " + why);
}

TEST_F(UsbHidWin32, TheTransportOpensTheUnitTheListChooses) {
  struct Case {
    const char* what;
    CUsbHidAddress address;
    std::string chosen;  // empty: none
  };
  fake.devices = {{"\\\\?\\hid#a", 0x1FC9, 0x0102, {65, 65}, 0, "CU-0001", "Korvan CU", Gone::BeforeOpen},
                  {"\\\\?\\hid#c", 0x1FC9, 0x0102, {65, 65}, 0, "CU-0003", "Korvan CU"},
                  {"\\\\?\\hid#b", 0x1FC9, 0x0102, {65, 65}, 0, "CU-0002", "Korvan CU"},
                  {"\\\\?\\hid#d", 0x1FC9, 0x0103, {65, 65}, 0, "CU-0002", "Pelidor CU"}};
  const Case cases[] = {
      {"ids alone: the first in the list's order that is still there", address(0x1FC9, 0x0102), "\\\\?\\hid#b"},
      {"a serial number", address(0x1FC9, 0x0102, "CU-0003"), "\\\\?\\hid#c"},
      {"the serial number of a unit that went away", address(0x1FC9, 0x0102, "CU-0001"), ""},
      {"another model's unit", address(0x1FC9, 0x0104), ""},
      {"a serial number another model's unit has too", address(0x1FC9, 0x0102, "CU-0002"), "\\\\?\\hid#b"},
      {"a device node, which Windows cannot select by", address(0x1FC9, 0x0102, {}, "/dev/hidraw0"), ""},
  };
  std::vector<CUsbHidDevice> devices;
  std::string why;
  ASSERT_TRUE(listUsbHidDevices(systemUsbHidRoots(), devices, why)) << why;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<const CUsbHidDevice*> listed = usbHidCandidates(devices, c.address);
    EXPECT_EQ(listed.empty() ? "" : listed.front()->node, c.chosen);
    fake.opened.clear();
    transport = openUsbHidTransport(c.address, err);
    EXPECT_EQ(transport != nullptr, !c.chosen.empty()) << err;
    EXPECT_EQ(fake.opened, c.chosen.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.chosen})
        << "the transport's walk opens only the device it takes for reading and writing";
    transport.reset();
    EXPECT_EQ(fake.handlesOpen, 0);
  }
  std::string selectorWhy;
  EXPECT_FALSE(usbHidSelectorUsable(address(0x1FC9, 0x0102, {}, "/dev/hidraw0"), selectorWhy));
  EXPECT_EQ(selectorWhy, "a device node cannot select the unit on Windows (select it by its serial number)");
  CUsbHidRoots roots;
  EXPECT_FALSE(usbHidRootsUnder("C:\\copy", roots, selectorWhy));
}

// The system's own calls: whatever HID devices this system has (under Wine its virtual mouse and
// keyboard, or none), the transport takes the device the list puts first for the ids, or names it in
// its refusal.
TEST(UsbHidWin32System, TheTransportTakesTheDeviceTheSystemsListPutsFirst) {
  setHidCallsForTesting(nullptr);
  std::vector<CUsbHidDevice> devices;
  std::string why;
  ASSERT_TRUE(listUsbHidDevices(systemUsbHidRoots(), devices, why)) << why;
  for (const CUsbHidDevice& d : devices) {
    if (!d.idsKnown) continue;
    SCOPED_TRACE(d.node);
    const CUsbHidAddress a = address(d.vid, d.pid);
    const std::vector<const CUsbHidDevice*> first = usbHidCandidates(devices, a);
    ASSERT_FALSE(first.empty());
    std::string err;
    std::unique_ptr<CTransport> t = openUsbHidTransport(a, err);
    if (t) continue;  // a device with output reports: nothing more to see without knowing it
    EXPECT_EQ(err.rfind(a.describe() + ": open " + first.front()->node + ": ", 0), 0u) << err;
  }
}

}  // namespace
