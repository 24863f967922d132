/*
 * Draws the station fault a cycle gets, makes a path unwritable for as long as an object lives,
 * and decides whether the faults put on service requests left their log lines. For the last,
 * ExpectedLines turns a fault record into line rules, and MatchFaultLines searches the cycle's
 * lines for them, asking ResendReached when missing lines may be due to a resend. The search moves
 * a cursor forward from fault to fault, so faults and lines must both be in the order in which
 * they happened.
 */
#include "soak/SoakFaults.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

// A kind's text is also its name for TEnvFaultChoice once blanks become dashes: "cupsd stopped" is
// asked for as cupsd-stopped. Changing a text here changes the name that is accepted.
const char* EnvFaultName(TEnvFault pFault) {
  switch (pFault) {
    case TEnvFault::None: return "none";
    case TEnvFault::CupsdStopped: return "cupsd stopped";
    case TEnvFault::PrinterDisabled: return "printer disabled";
    case TEnvFault::JobHeld: return "held job in the queue";
    case TEnvFault::PrinterDeleted: return "printer deleted";
    case TEnvFault::TempUnwritable: return "temp folder unwritable";
    case TEnvFault::LogReadOnly: return "log file read-only";
    case TEnvFault::JobCancelled: return "job cancelled by the printer";
    case TEnvFault::PrinterStoppedMidJob: return "printer stopped mid-job";
    case TEnvFault::CupsdRestartedMidJob: return "cupsd restarted mid-job";
    case TEnvFault::StopRequested: return "stop during the cycle";
    case TEnvFault::HistoryOff: return "no job history";
    case TEnvFault::ForgetMidJob: return "jobs forgotten mid-job";
    case TEnvFault::JobMoved: return "job moved to other queue";
  }
  return "?";
}

// A stretch of time in which the scheduler could lose the end of a job:

TEnvFaultChoice::TEnvFaultChoice(const QStringList& pNames, double pRate) : FRate(pRate) {
  for (const QString& wName : pNames) {
    // Starts at 1, so "none" is refused like an unknown name. The kinds to draw run from 1 to 13;
    // reaching cEnvFaultKinds, 14, means that no text matched.
    int wKind = 1;
    while (wKind < cEnvFaultKinds && QString::fromLatin1(EnvFaultName(TEnvFault(wKind))).replace(u' ', u'-') != wName)
      ++wKind;
    if (wKind == cEnvFaultKinds)
      throw std::runtime_error("no station fault named " + wName.toStdString());
    // A name given twice stays in the list twice and is drawn twice as often as a name given once.
    FEnvFaults.push_back(TEnvFault(wKind));
  }
}

// A kind ruled out below gives None and is not drawn again, so faults come somewhat less often
// than the rate says. pJobsInFlight is asked only once PrinterDeleted has been drawn.
TEnvFault TEnvFaultChoice::Pick(std::mt19937_64& pRandom, bool pNewDay,
                                const std::function<bool()>& pJobsInFlight) const {
  // The draw is 0 to 99: a rate of 0.2 becomes 20, and the 20 values from 0 to 19 let a fault
  // through. The rate counts in whole percents, so one under 0.005 never gives a fault.
  if (std::uniform_int_distribution<int>(0, 99)(pRandom) >= qRound(FRate * 100))
    return TEnvFault::None;
  const auto wFault =
      FEnvFaults.empty()
          ? static_cast<TEnvFault>(std::uniform_int_distribution<int>(1, cEnvFaultKinds - 1)(pRandom))
          : FEnvFaults[size_t(std::uniform_int_distribution<int>(0, int(FEnvFaults.size()) - 1)(pRandom))];
  // A new day's file does not exist before its first line: nothing to make read-only.
  if (wFault == TEnvFault::LogReadOnly && pNewDay)
    return TEnvFault::None;
  // Deleting a printer deletes its jobs' record: a job the station has not
  // looked at since it left would be unknowable. The jobs forgotten are
  // their own fault kind; this one leaves them out.
  if (wFault == TEnvFault::PrinterDeleted && pJobsInFlight())
    return TEnvFault::None;
  return wFault;
}

// --- file-system faults ---

namespace {

// Sets or clears the immutable attribute; false when the file system has none.
bool SetImmutable(const QByteArray& pPath, bool pOn) {
  const int wFd = ::open(pPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (wFd < 0)
    return false;
  int wFlags = 0;
  // The set call replaces the whole flag word, so the present flags are read first and one bit is
  // changed; the file's other attributes stay as they were.
  bool wOk = ::ioctl(wFd, FS_IOC_GETFLAGS, &wFlags) == 0;
  if (wOk) {
    wFlags = pOn ? (wFlags | FS_IMMUTABLE_FL) : (wFlags & ~FS_IMMUTABLE_FL);
    wOk = ::ioctl(wFd, FS_IOC_SETFLAGS, &wFlags) == 0;
  }
  ::close(wFd);
  return wOk;
}

}  // namespace

TUnwritable::TUnwritable(const QString& pPath) : FPath(pPath.toLocal8Bit()) {
  if (SetImmutable(FPath, true))
    return;
  // Binding the path onto itself makes it a mount of its own, so that the next call can turn just
  // this path read-only. It takes two calls because the kernel ignores MS_RDONLY in the one that
  // makes the bind mount.
  if (::mount(FPath.constData(), FPath.constData(), nullptr, MS_BIND, nullptr) != 0)
    throw std::runtime_error("cannot make " + FPath.toStdString() + " unwritable: " + std::strerror(errno));
  FMounted = true;
  if (::mount(nullptr, FPath.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    // Copied before umount2, which may overwrite errno. The bind mount is taken off here because
    // an object whose constructor throws gets no destructor call.
    const std::string wError = std::strerror(errno);
    ::umount2(FPath.constData(), MNT_DETACH);
    throw std::runtime_error("cannot make " + FPath.toStdString() + " read-only: " + wError);
  }
}

// Undoes whichever way the constructor took. MNT_DETACH takes the mount out of the tree at once,
// even while files under it are still open.
TUnwritable::~TUnwritable() {
  if (FMounted)
    ::umount2(FPath.constData(), MNT_DETACH);
  else
    SetImmutable(FPath, false);
}

namespace {

const QString cRefused = QStringLiteral("Hibás lekérés! Hiba: ");
const QByteArray cPoll = "/api/print-controller/get-ehic";
const QByteArray cDownload = "/api/attachments/download/";
const QByteArray cController = "/api/print-controller/";
const QByteArray cPrinted = "/printed";

QString Card(const QString& pId, const char* pRest) {
  return QStringLiteral("A ") + pId + QStringLiteral(" azonosítójú csatolmány ") + QString::fromUtf8(pRest);
}

bool IsStatusFault(TSimFault pFault) {
  return pFault == TSimFault::ServerError || pFault == TSimFault::ClientError || pFault == TSimFault::Redirect;
}

// No whole reply came: a cut, or a silence that the stall time-out ended.
bool IsCut(TSimFault pFault) {
  return pFault == TSimFault::CutBeforeReply || pFault == TSimFault::CutInHeaders || pFault == TSimFault::CutInBody ||
         pFault == TSimFault::Silence;
}

// The refused request's line: its body as text (the simulator's bodies are
// UTF-8 and say so), or the transport failure's own text after the prefix.
TLineRule RefusedLine(const TSimFaultRecord& pFault) {
  // The body is known, so the whole line must match; after a cut only the prefix can be demanded,
  // as the transport's wording is not in the fault record.
  if (IsStatusFault(pFault.Fault))
    return {cRefused + QString::fromUtf8(pFault.Body), false};
  return {cRefused, true};
}

}  // namespace

std::optional<TExpectation> ExpectedLines(const TSimFaultRecord& pFault) {
  const bool wFailed = IsStatusFault(pFault.Fault) || IsCut(pFault.Fault);
  const bool wUnreadable = pFault.Fault == TSimFault::Garbage || pFault.Fault == TSimFault::TruncatedJson;
  TExpectation wExpectation;
  // Only a connection used before can have been closed by the peer while idle, which is when a
  // client sends again on its own; a cut on a fresh connection must leave its lines.
  wExpectation.MayVanish = pFault.Fault == TSimFault::CutBeforeReply && pFault.ReusedConnection;

  if (pFault.Method == "POST" && pFault.Path == cPoll) {
    if (wFailed)
      wExpectation.Lines = {RefusedLine(pFault)};
    else if (wUnreadable)
      wExpectation.Lines = {{QStringLiteral("A nyomtatandó adatok lekérése sikertelen"), false}};
    else
      return std::nullopt;
    return wExpectation;
  }
  if (pFault.Method == "GET" && pFault.Path.startsWith(cDownload)) {
    const QString wId = QString::fromUtf8(pFault.Path.mid(cDownload.size()));
    // Two lines in this order: the reason first, then the card it concerns. An unreadable reply
    // differs only in the first.
    if (wFailed)
      wExpectation.Lines = {RefusedLine(pFault), {Card(wId, "letöltése nem sikerült"), false}};
    else if (wUnreadable)
      wExpectation.Lines = {{QStringLiteral("Hibás adat! Hiba: "), true}, {Card(wId, "letöltése nem sikerült"), false}};
    else
      return std::nullopt;
    return wExpectation;
  }
  if (pFault.Method == "POST" && pFault.Path.startsWith(cController) && pFault.Path.endsWith(cPrinted)) {
    // Cuts the id out from between the two fixed parts: "/api/print-controller/17/printed" has 32
    // characters, less 22 and 8 leaves 2, the "17".
    const QString wId = QString::fromUtf8(
        pFault.Path.mid(cController.size(), pFault.Path.size() - cController.size() - cPrinted.size()));
    // A refusal for a card the service no longer lists closes the card.
    const QString wClosed = IsStatusFault(pFault.Fault)
                                ? QStringLiteral(
                                      "A(z) %1 azonosítójú csatolmány nyomtatottként megjelölését a "
                                      "szolgáltatás elutasította, és már nem listázza: a kártya lezárva")
                                      .arg(wId)
                                : QString();
    if (wFailed)
      wExpectation.Lines = {RefusedLine(pFault),
                            {Card(wId, "nyomtatottként megjelölése nem sikerült!"), false, wClosed}};
    else  // a 200 reply whatever its body: the report went through
      wExpectation.Lines = {{Card(wId, "nyomtatottként megjelölve"), false}};
    return wExpectation;
  }
  return std::nullopt;
}

bool ResendReached(const TSimFaultRecord& pFault, const QList<TSimRequest>& pRequests, int pFirstIndex) {
  // RequestIndex counts from further back than this list does: with pFirstIndex 40, a fault on
  // request 42 is at position 2 and its resend must be at position 3. A position outside the list,
  // or the last one, proves no resend.
  const qsizetype wAt = pFault.RequestIndex - pFirstIndex;
  if (wAt < 0 || wAt + 1 >= pRequests.size())
    return false;
  const TSimRequest& wLost = pRequests[wAt];
  const TSimRequest& wAgain = pRequests[wAt + 1];
  // The connection must differ, because the lost one was closed; an equal request on the same
  // connection is not the resend.
  return wAgain.Method == wLost.Method && wAgain.Target == wLost.Target && wAgain.Body == wLost.Body &&
         wAgain.Connection != wLost.Connection;
}

// pVanished is added to, not reset, so the caller can keep one count over many cycles.
QStringList MatchFaultLines(const std::vector<TSimFaultRecord>& pFaults, const QStringList& pLines,
                            const QList<TSimRequest>& pRequests, int pFirstIndex, int& pVanished) {
  QStringList wMissing;
  qsizetype wCursor = 0;
  for (size_t i = 0; i < pFaults.size(); ++i) {
    const TSimFaultRecord& wFault = pFaults[i];
    const std::optional<TExpectation> wExpected = ExpectedLines(wFault);
    if (!wExpected)
      continue;
    // Sent again at once, and that request drew a fault of its own: the
    // lines are that one's.
    if (wExpected->MayVanish && i + 1 < pFaults.size() && pFaults[i + 1].RequestIndex == wFault.RequestIndex + 1 &&
        ResendReached(wFault, pRequests, pFirstIndex)) {
      // Searching for this fault would let it take the line that belongs to the next one, which
      // would then be reported as missing.
      ++pVanished;
      continue;
    }
    // Searches with a position of its own. Other lines may stand between the expected ones:
    // matches at 3 and 5 move wCursor to 6. A fault that fails leaves wCursor alone, so the next
    // one still sees the lines passed over.
    qsizetype wAt = wCursor;
    bool wFound = true;
    for (const TLineRule& wRule : wExpected->Lines) {
      while (wAt < pLines.size() && !wRule.Matches(pLines[wAt]))
        ++wAt;
      if (wAt == pLines.size()) {
        wFound = false;
        break;
      }
      ++wAt;
    }
    if (wFound) {
      wCursor = wAt;
    } else if (wExpected->MayVanish && ResendReached(wFault, pRequests, pFirstIndex)) {
      ++pVanished;
    } else if (wExpected->MayVanish) {
      wMissing << QStringLiteral("%1 on %2 %3: no line \"%4\", and no resend reached the service")
                      .arg(QString::fromLatin1(SimFaultName(wFault.Fault)), QString::fromUtf8(wFault.Method),
                           QString::fromUtf8(wFault.Path), wExpected->Lines.front().Text);
    } else {
      wMissing << QStringLiteral("%1 on %2 %3: no line \"%4\"")
                      .arg(QString::fromLatin1(SimFaultName(wFault.Fault)), QString::fromUtf8(wFault.Method),
                           QString::fromUtf8(wFault.Path), wExpected->Lines.front().Text);
    }
  }
  return wMissing;
}
