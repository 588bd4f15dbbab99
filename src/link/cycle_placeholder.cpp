// Placeholder for the poll cycle and the link supervision until they land.
#include "link/link.h"

// Defines the link's two static supervision variables and gives its cycle, connection and callback
// methods bodies that do nothing; recvReport and alertableSleep return false whatever they are
// passed, and recvReport leaves its buffer untouched.
uint32_t CManikinLink::supervisionTick = 0;
bool CManikinLink::supervisionStarted = false;

void CManikinLink::flush() {}
void CManikinLink::poll() {}
void CManikinLink::superviseLink() {}
void CManikinLink::doConnect() {}
void CManikinLink::doDisconnect() {}
void CManikinLink::restartLinkPoll() {}
void CManikinLink::requeueOnLinkUp() {}
bool CManikinLink::recvReport(uint8_t*) { return false; }
bool CManikinLink::alertableSleep(uint32_t) { return false; }
void CManikinLink::fetchLibraryError() {}
void CManikinLink::sendCB(DWORD, DWORD, LPOVERLAPPED) {}
void CManikinLink::recvCB(DWORD, DWORD, LPOVERLAPPED) {}
