#pragma once

// What the soak reads of its own process while it runs: its memory and its
// open descriptors (/proc/self).

#include <QString>
#include <QtGlobal>

#include <vector>

// The resident size in kB; -1 when /proc does not say.
long ResidentKb();

// Bytes the allocator has handed out and not got back: unlike the resident
// size it moves with every leaked byte and not with the heap's pages.
qint64 HeapBytes();

// One open descriptor: what it is (the file, or for a socket its two ends)
// and, for a TCP socket, its two ports.
struct TOpenFd {
  int Fd = -1;
  QString Name;
  bool Tcp = false;
  int LocalPort = 0;
  int PeerPort = 0;  // 0 also when the peer is gone (a connection reset, not yet closed here)
};

// Every descriptor this process has open. This process holds both ends of
// its connections to the in-process simulator.
std::vector<TOpenFd> OpenFds();
