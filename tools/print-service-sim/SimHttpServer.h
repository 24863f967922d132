#pragma once

#include "tools/print-service-sim/PrintServiceSim.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The simulator's HTTP side: the listener on 127.0.0.1, a thread for each
// connection, requests read off the socket, replies written as they ask
// (delays, cuts, silences, trickles), and the record of what arrived. What
// a request gets is its handler's to say.

// Header names, letter case ignored.
bool SameName(QByteArrayView pLeft, QByteArrayView pRight);

// A request's reply, and what to do once the lock is let go, before the
// reply goes out.
struct TSimAnswer {
  TSimReply Reply;
  std::function<void()> Then;
};

class TSimHttpServer {
public:
  // Called with the lock held for every request read whole; pIndex counts
  // the requests received since the server was made (1 for the first),
  // pReused says it is not the first on its connection.
  using THandler = std::function<TSimAnswer(const TSimRequest& pRequest, int pIndex, bool pReused)>;

  // pLock guards the server's record and whatever the handler uses; delays
  // wait on it, so that Stop cuts them short.
  TSimHttpServer(std::mutex& pLock, THandler pHandler);
  ~TSimHttpServer();  // stops
  TSimHttpServer(const TSimHttpServer&) = delete;
  TSimHttpServer& operator=(const TSimHttpServer&) = delete;

  // As TPrintServiceSim's members of the same names.
  void Start(uint16_t pPort);
  void Stop();
  bool Running() const;
  uint16_t Port() const;
  void SetReplyVersion(const QByteArray& pVersion);
  QList<TSimRequest> Requests() const;
  std::optional<TSimRequest> LastRequest() const;
  std::vector<TSimEvent> Events() const;
  int ConnectionCount() const;
  void ClearRecording();

private:
  struct TConnection {
    int Fd = -1;
    int Number = 0;
    bool CloseRecorded = false;
    bool Finished = false;
    std::thread Thread;
  };

  void AcceptLoop();
  void Serve(TConnection* pConnection);
  void WaitSilently(int pFd);
  void NoteClosedPeersLocked();
  void RecordCloseLocked(TConnection* pConnection);
  void ReapLocked();

  std::mutex& FLock;
  THandler FHandler;
  std::condition_variable FWake;
  bool FStopping = false;

  int FListenFd = -1;
  std::array<int, 2> FWakePipe{-1, -1};
  uint16_t FPort = 0;
  std::thread FAcceptThread;
  std::list<TConnection> FConnections;
  int FConnectionCount = 0;
  int FRequestCount = 0;  // not reset by ClearRecording
  QByteArray FReplyVersion = "HTTP/1.1";

  QList<TSimRequest> FRequests;
  std::vector<TSimEvent> FEvents;
};
