/*
 * Turns a queue's IPP attributes into a snapshot, and the snapshot into the Hungarian words the
 * operator reads. Each question to the scheduler builds its request and passes it to TImpl::Ask,
 * which connects when there is no connection and boils the outcome down to one status. Read copies
 * a good answer into a TPrinterSnapshot, whose text methods then work without the scheduler. The
 * query keeps only its connection and the stop test: the subscription id and the next sequence
 * number stay with the caller, who hands them to Pull, Renew and Cancel.
 */
#include "platform/PrinterStatus.h"

#include "platform/CupsHandles.h"

#include <cstring>
#include <utility>

namespace {

struct TReasonWord {
  const char* Keyword;
  const char16_t* Words;
};

// Keywords stand here without a severity suffix, because ReasonWord strips it before it compares;
// an entry ending in -error would never match.
const TReasonWord cReasonWords[] = {
    {"media-empty", u"kifogyott a kártya"},
    {"media-jam", u"kártyaelakadás"},
    {"cover-open", u"nyitva a fedél"},
    {"marker-supply-low", u"fogyóban a festékszalag"},
    {"marker-supply-empty", u"kifogyott a festékszalag"},
    {"offline", u"a nyomtató nem válaszol"},
};

QString WithoutSeverity(const QString& pKeyword) {
  // At most one suffix comes off: "media-empty-error" gives "media-empty", and a keyword without a
  // suffix passes unchanged.
  for (const QLatin1String wSuffix : {QLatin1String("-report"), QLatin1String("-warning"), QLatin1String("-error")})
    if (pKeyword.endsWith(wSuffix))
      return pKeyword.chopped(wSuffix.size());
  return pKeyword;
}

}  // namespace

QString TPrinterSnapshot::ReasonWord(const QString& pKeyword) {
  const QString wKeyword = WithoutSeverity(pKeyword);
  for (const TReasonWord& wReason : cReasonWords)
    if (wKeyword == QLatin1String(wReason.Keyword))
      return QString::fromUtf16(wReason.Words);
  return QString();
}

// The numbers are IPP's own printer-state values, so they must not follow the order of TState.
int TPrinterSnapshot::IppState() const {
  switch (State) {
    case TState::Idle: return 3;
    case TState::Processing: return 4;
    case TState::Stopped: return 5;
    case TState::None:
    case TState::Unreachable: break;
  }
  return 0;
}

QString TPrinterSnapshot::StateWord() const {
  switch (State) {
    case TState::None: return QString();
    case TState::Unreachable: return QStringLiteral("Nem elérhető");
    case TState::Idle: return QStringLiteral("Kész");
    case TState::Processing: return QStringLiteral("Nyomtat");
    case TState::Stopped: return QStringLiteral("Leállítva");
  }
  return QString();
}

// With the reasons media-empty-error, media-empty-warning and an unlisted keyword, and the message
// "Check printer", the result is "kifogyott a kártya", "Check printer": the second reason repeats
// a word already there, and the message stands in for the unlisted one.
QStringList TPrinterSnapshot::ReasonWords() const {
  QStringList wWords;
  auto wAdd = [&wWords](const QString& pWord) {
    if (!pWord.isEmpty() && !wWords.contains(pWord))
      wWords << pWord;
  };
  for (const QString& wReason : Reasons) {
    const QString wWord = ReasonWord(wReason);
    if (!wWord.isEmpty())
      wAdd(wWord);
    else if (!Message.isEmpty())
      wAdd(Message);  // the scheduler's own sentence for what we have no word for
    else if (wReason != QLatin1String("paused") && wReason != QLatin1String("none"))
      wAdd(wReason);
  }
  return wWords;
}

QString TPrinterSnapshot::Text() const {
  if (State == TState::None)
    return QStringLiteral("Nincs nyomtató kiválasztva");
  const QStringList wWords = ReasonWords();
  // The colon appears only when a reason follows it, so an idle printer without reasons reads just
  // "Kész".
  return wWords.isEmpty() ? StateWord() : StateWord() + QStringLiteral(": ") + wWords.join(QStringLiteral(", "));
}

QString TPrinterSnapshot::Line() const {
  if (State == TState::None)
    return QStringLiteral("Nincs nyomtató kiválasztva");
  const QStringList wWords = ReasonWords();
  QString wLine = Printer + QStringLiteral(": ") + StateWord();
  if (!wWords.isEmpty())
    wLine += QStringLiteral(" – ") + wWords.join(QStringLiteral(", "));
  return wLine;
}

// --- the questions to the scheduler ---

struct TPrinterQuery::TImpl {
  cups::THttp Http;
  // May be empty; then only the silence limit ends a wait.
  std::function<bool()> Stop;

  // libcups asks this every second of a wait. Not the program's wait hook:
  // that one belongs to the thread of the card's cycle and beats its heart.
  static int KeepWaiting(http_t* pHttp, void* pSelf) {
    constexpr time_t cMaxSilenceSeconds = 10;
    const auto* wSelf = static_cast<const TImpl*>(pSelf);
    // Returning 0 makes libcups give up the request, which Ask then sees as a missing answer.
    if (wSelf->Stop && wSelf->Stop())
      return 0;
    // Silence is measured from the connection's last activity, not from the start of the request,
    // so a slow answer that keeps arriving is not cut off.
    return time(nullptr) - httpGetActivity(pHttp) > cMaxSilenceSeconds ? 0 : 1;
  }

  // Sends pRequest (and frees it); its status, no answer counting as
  // service-unavailable, after which the next question connects afresh.
  ipp_status_t Ask(ipp_t* pRequest, cups::TIpp& pResponse) {
    if (!Http) {
      Http.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr));
      if (!Http) {
        // cupsDoRequest frees the request on the other path; here it is never called, so the
        // request has to be freed by hand.
        ippDelete(pRequest);
        return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
      }
      // The timeout belongs to the connection, so it is set again for each new one. The one-second
      // period is also how long a stop can go unnoticed during a wait.
      httpSetTimeout(Http.get(), 1.0, &KeepWaiting, this);
    }
    pResponse = cups::TIpp(cupsDoRequest(Http.get(), pRequest, "/"));
    if (!pResponse) {
      // A connection that gave no answer may be left in the middle of an exchange, so it is
      // dropped instead of being used for the next question.
      Http.reset();
      return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    }
    // libcups keeps this status for its latest request, so it must be read before any other call
    // to the library.
    return cupsLastError();
  }
};

TPrinterQuery::TPrinterQuery() : F(std::make_unique<TImpl>()) {}
TPrinterQuery::~TPrinterQuery() = default;

void TPrinterQuery::SetStopTest(std::function<bool()> pStop) {
  F->Stop = std::move(pStop);
}

TPrinterSnapshot TPrinterQuery::Read(const QString& pPrinter) {
  TPrinterSnapshot wSnapshot;
  wSnapshot.Printer = pPrinter;
  if (pPrinter.isEmpty())
    return wSnapshot;
  // Set before asking, so that each early return below reports Unreachable. Only a recognised
  // printer-state replaces it.
  wSnapshot.State = TPrinterSnapshot::TState::Unreachable;
  ipp_t* wRequest = cups::NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", cups::PrinterUri(pPrinter),
                                     {"printer-state", "printer-state-reasons", "printer-state-message", "marker-names",
                                      "marker-levels", "marker-types"});
  cups::TIpp wResponse;
  // IPP numbers its success statuses from 0 up to this one, so anything greater is a refusal or a
  // failure. The other questions test it the same way.
  if (F->Ask(wRequest, wResponse) > IPP_STATUS_OK_EVENTS_COMPLETE)
    return wSnapshot;
  ipp_t* wAttrs = wResponse.get();
  // A missing attribute becomes 0, which is no printer-state, and so ends in the default branch.
  switch (ipp_attribute_t* wState = ippFindAttribute(wAttrs, "printer-state", IPP_TAG_ENUM);
          wState ? ippGetInteger(wState, 0) : 0) {
    case IPP_PSTATE_IDLE: wSnapshot.State = TPrinterSnapshot::TState::Idle; break;
    case IPP_PSTATE_PROCESSING: wSnapshot.State = TPrinterSnapshot::TState::Processing; break;
    case IPP_PSTATE_STOPPED: wSnapshot.State = TPrinterSnapshot::TState::Stopped; break;
    default: return wSnapshot;  // an answer without a state tells nothing
  }
  wSnapshot.Reasons = cups::Keywords(ippFindAttribute(wAttrs, "printer-state-reasons", IPP_TAG_KEYWORD));
  wSnapshot.Message = cups::TextOf(ippFindAttribute(wAttrs, "printer-state-message", IPP_TAG_TEXT));

  // IPP_TAG_ZERO accepts the attribute in whatever value syntax the driver chose; the levels have
  // to be integers to be read.
  ipp_attribute_t* wNames = ippFindAttribute(wAttrs, "marker-names", IPP_TAG_ZERO);
  ipp_attribute_t* wLevels = ippFindAttribute(wAttrs, "marker-levels", IPP_TAG_INTEGER);
  ipp_attribute_t* wTypes = ippFindAttribute(wAttrs, "marker-types", IPP_TAG_ZERO);
  // The names decide how many markers there are. With three names and two levels the third marker
  // keeps Level -1, which is "not known", and no index runs past the shorter list.
  for (int i = 0; wNames && i < ippGetCount(wNames); ++i) {
    TPrinterMarker wMarker;
    if (const char* wName = ippGetString(wNames, i, nullptr))
      wMarker.Name = QString::fromUtf8(wName);
    if (wTypes && i < ippGetCount(wTypes))
      if (const char* wType = ippGetString(wTypes, i, nullptr))
        wMarker.Type = QString::fromUtf8(wType);
    if (wLevels && i < ippGetCount(wLevels))
      wMarker.Level = ippGetInteger(wLevels, i);
    wSnapshot.Markers.push_back(wMarker);
  }
  return wSnapshot;
}

// The lease is in seconds; the subscription lapses after it unless Renew is called in time.
int TPrinterQuery::Subscribe(const QString& pPrinter, int pLeaseSeconds) {
  ipp_t* wRequest =
      cups::NewPullSubscription(cups::PrinterUri(pPrinter),
                                {"printer-state-changed", "printer-stopped", "printer-config-changed"}, pLeaseSeconds);
  cups::TIpp wResponse;
  if (F->Ask(wRequest, wResponse) > IPP_STATUS_OK_EVENTS_COMPLETE)
    return 0;
  ipp_attribute_t* wId = ippFindAttribute(wResponse.get(), "notify-subscription-id", IPP_TAG_INTEGER);
  return wId ? ippGetInteger(wId, 0) : 0;
}

// The caller starts pNext at 1 for a new subscription and hands the same variable back each time,
// so that events already seen are not asked for again.
TPrinterQuery::TPull TPrinterQuery::Pull(int pSubscriptionId, int& pNext) {
  ipp_t* wRequest = cups::NewRequest(IPP_OP_GET_NOTIFICATIONS, "printer-uri", cups::ServerUri(), {});
  ippAddInteger(wRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", pSubscriptionId);
  ippAddInteger(wRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", pNext);
  cups::TIpp wResponse;
  const ipp_status_t wStatus = F->Ask(wRequest, wResponse);
  // These two are told apart from other failures because asking again cannot help: the caller
  // needs a new subscription, while after Failed the old id may still be good.
  if (wStatus == IPP_STATUS_ERROR_NOT_FOUND || wStatus == IPP_STATUS_ERROR_NOT_POSSIBLE)
    return TPull::Gone;
  if (wStatus > IPP_STATUS_OK_EVENTS_COMPLETE)
    return TPull::Failed;
  bool wAny = false;
  // Each event in the answer carries its own sequence number, so this walks the events without
  // looking at what they say; the caller reads the queue's state afresh instead.
  for (ipp_attribute_t* wAttr = ippFindAttribute(wResponse.get(), "notify-sequence-number", IPP_TAG_INTEGER); wAttr;
       wAttr = ippFindNextAttribute(wResponse.get(), "notify-sequence-number", IPP_TAG_INTEGER)) {
    const int wSequence = ippGetInteger(wAttr, 0);
    // Older numbers are skipped, so pNext never goes back: from 4, an answer holding 3, 4 and 5
    // moves it to 6 and counts as Events, while 3 alone leaves it at 4 and counts as Quiet.
    if (wSequence >= pNext) {
      pNext = wSequence + 1;
      wAny = true;
    }
  }
  return wAny ? TPull::Events : TPull::Quiet;
}

bool TPrinterQuery::Renew(int pSubscriptionId, int pLeaseSeconds) {
  ipp_t* wRequest = cups::NewRequest(IPP_OP_RENEW_SUBSCRIPTION, "printer-uri", cups::ServerUri(), {});
  ippAddInteger(wRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", pSubscriptionId);
  ippAddInteger(wRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", pLeaseSeconds);
  cups::TIpp wResponse;
  return F->Ask(wRequest, wResponse) <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// The outcome is not reported; a subscription that could not be cancelled runs out with its lease.
void TPrinterQuery::Cancel(int pSubscriptionId) {
  ipp_t* wRequest = cups::NewRequest(IPP_OP_CANCEL_SUBSCRIPTION, "printer-uri", cups::ServerUri(), {});
  ippAddInteger(wRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", pSubscriptionId);
  cups::TIpp wResponse;
  F->Ask(wRequest, wResponse);
}
