#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A print service on 127.0.0.1 for the tests and the demo: the same paths
// and reply shapes as the real one, plus a recorder of the raw requests and
// scripted replies (status, headers, body, a cut connection).

struct TSimHeader {
  QByteArray Name;
  QByteArray Value;
  bool operator==(const TSimHeader&) const = default;
};

// One request as it arrived.
struct TSimRequest {
  int Connection = 0;  // 1 for the first accepted connection, then 2, ...
  QByteArray Raw;      // request line, headers, blank line and body, byte for byte
  QByteArray Method;
  QByteArray Target;                // as on the request line, query included
  QByteArray Version;               // "HTTP/1.0" or "HTTP/1.1"
  std::vector<TSimHeader> Headers;  // in arrival order
  QByteArray Body;

  QByteArray Path() const;  // Target without its query
  // The first header of that name (letter case ignored).
  std::optional<QByteArray> Header(QByteArrayView pName) const;
  QList<QByteArray> HeaderNames() const;
};

enum class TSimCut {
  None,
  BeforeReply,  // the request is read, then the connection closes without a byte
  InHeaders,    // half of the header block, then close
  InBody,       // full headers (Content-Length of the whole body), half the body, then close
};

struct TSimReply {
  int Status = 200;
  QByteArray StatusText = "OK";
  // Sent in this order after the status line. Unless AutoHeaders is off,
  // Content-Type (JSON, utf-8), Content-Length and Connection are added
  // when the list does not name them.
  std::vector<TSimHeader> Headers;
  QByteArray Body;
  bool AutoHeaders = true;
  TSimCut Cut = TSimCut::None;
  int DelayMs = 0;  // before the first byte of the reply
  // Silence: the request is read and never answered; the connection stays
  // open until the client closes it or the simulator stops.
  bool Silent = false;
  // A trickle: the head at once, then the body a byte every TrickleMs; after
  // TrickleBytes bytes of the body (-1: the whole body) the rest follows at
  // once, or nothing more comes with SilentAfterTrickle.
  int TrickleMs = 0;
  qsizetype TrickleBytes = -1;
  bool SilentAfterTrickle = false;
};

enum class TSimRepeat { Once, Always };

enum class TSimEventKind { Opened, Request, Closed };
struct TSimEvent {
  TSimEventKind Kind;
  int Connection;
  bool operator==(const TSimEvent&) const = default;
};

// The faults of the random fault mode (TPrintServiceSim::SetFaults).
enum class TSimFault {
  ServerError,     // 500, 502 or 503 with the service's error object or an HTML page; not handled
  ClientError,     // 400, 401, 403 or 404 with the service's error object; not handled
  Redirect,        // 302 with a Location elsewhere; not handled
  CutBeforeReply,  // the connection closes without a byte; not handled
  CutInHeaders,    // half the reply's header block, then close; handled
  CutInBody,       // the whole head, half the body, then close; handled
  Garbage,         // 200 with a body that is no JSON; not handled
  TruncatedJson,   // 200 with the service's JSON cut short (Content-Length fits the cut); handled
  Slow,            // the service's own answer after a delay; handled
  // With stalls on (SetStalls) also:
  Silence,  // the request is read and never answered; not handled
  Trickle,  // the service's own answer, its body's first bytes a byte at a time; handled
};
const char* SimFaultName(TSimFault pFault);

// One fault the fault mode put on a request.
struct TSimFaultRecord {
  int RequestIndex = 0;  // 1 for the first request the service received, then 2, ...
  int Connection = 0;
  bool ReusedConnection = false;  // not the first request on its connection
  QByteArray Method;
  QByteArray Path;
  TSimFault Fault = TSimFault::ServerError;
  int Status = 0;   // the status sent; 0 when no status line went out whole
  QByteArray Body;  // the body sent in place of the service's answer (empty when handled)
  int DelayMs = 0;
  bool Handled = false;  // the service did the work (marked printed, ...) before the fault
};

struct TSimOperator {
  QString Login;
  QString Password;
  QString FullName;
  QString Organization;
};

struct TSimUser {
  QString UserName;
  QString FullName;
  QString Organization;  // empty: belongs to every organisation
};

struct TSimCard {
  QString Id;
  bool NumericId = false;  // listed as a JSON number instead of a string (Id must then be digits)
  QString Owner;           // user name
  QString FileName;
  QByteArray Bytes;
};

class TPrintServiceSim {
public:
  static constexpr const char* DefaultUnic = "b7e4c2a91f3d4e6a8c05d7f2e9a1b3c4";
  static constexpr const char* SessionCookieName = "sid";

  TPrintServiceSim();
  ~TPrintServiceSim();  // stops
  TPrintServiceSim(const TPrintServiceSim&) = delete;
  TPrintServiceSim& operator=(const TPrintServiceSim&) = delete;

  // Listens on 127.0.0.1; port 0 takes a free one. Raises std::runtime_error
  // when the port cannot be bound.
  void Start(uint16_t pPort = 0);
  // Closes the listener and every open connection and waits for the
  // serving threads; open keep-alive connections do not hold it up.
  void Stop();
  bool Running() const;
  uint16_t Port() const;
  QString Origin() const;   // "http://127.0.0.1:PORT"
  QString BaseUrl() const;  // Origin() + BasePath(): what a client puts in its settings

  // The prefix under which the API lives ("" or e.g. "/print").
  void SetBasePath(const QString& pPath);
  QString BasePath() const;
  // The client identifier that logins must carry.
  void SetUnic(const QString& pUnic);
  // Version on the status line of every reply ("HTTP/1.1" by default).
  void SetReplyVersion(const QByteArray& pVersion);

  // --- data ---
  void AddOperator(const TSimOperator& pOperator);
  void AddUser(const TSimUser& pUser);
  void AddCard(const TSimCard& pCard);
  void ClearData();
  // Lists at most this many of the waiting cards in a poll, oldest first
  // (0: all of them).
  void SetListLimit(int pLimit);
  bool IsPrinted(const QString& pId) const;
  int PrintedCount(const QString& pId) const;  // printed reports accepted for it
  QStringList PrintedIds() const;              // in the order of the reports
  // Called on a serving thread for every accepted printed report.
  void SetOnPrinted(std::function<void(const QString& pId)> pHandler);

  // --- recording ---
  QList<TSimRequest> Requests() const;
  std::optional<TSimRequest> LastRequest() const;
  std::vector<TSimEvent> Events() const;
  int ConnectionCount() const;  // accepted so far
  void ClearRecording();

  // --- scripting ---
  // Requests whose path (target without query, base path included) equals
  // pPath and whose method equals pMethod (empty: any) get pReply instead of
  // the service's answer. Scripts are tried in the order they were given.
  void Script(const QByteArray& pPath, const TSimReply& pReply, TSimRepeat pRepeat = TSimRepeat::Once,
              const QByteArray& pMethod = {});
  void ClearScripts();

  // --- random faults ---
  // From now on each request that no script answers gets, with probability
  // pRate, one fault drawn at random (seeded, so a run can be repeated):
  // in place of the service's answer, or on top of it for the kinds that
  // say "handled". Slow replies wait between pMinDelayMs and pMaxDelayMs.
  void SetFaults(uint64_t pSeed, double pRate = 0.25, int pMinDelayMs = 200, int pMaxDelayMs = 1500);
  void ClearFaults();  // back to answering every request as the service does
  // Whether the fault mode also draws silences and trickles (off by default,
  // so a seed draws the same faults as it always did).
  void SetStalls(bool pOn);
  // The faults put on requests since the last call, in order.
  std::vector<TSimFaultRecord> TakeFaults();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// The service's error object as a reply body.
QByteArray SimErrorBody(int pCode, const QString& pError);
