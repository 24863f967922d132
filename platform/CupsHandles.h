#pragma once

// Owning wrappers for the libcups objects our layers use. Included from
// .cpp files only, so libcups stays out of the public headers.

#include "platform/Exceptions.h"
#include "platform/WaitHook.h"

#include <cups/cups.h>

#include <QString>
#include <QStringList>

#include <cstring>
#include <initializer_list>
#include <memory>

namespace cups {

struct THttpClose {
  void operator()(http_t* pHttp) const { httpClose(pHttp); }
};
struct TIppDelete {
  void operator()(ipp_t* pIpp) const { ippDelete(pIpp); }
};
struct TDestFree {
  void operator()(cups_dest_t* pDest) const { cupsFreeDests(1, pDest); }
};
struct TDestInfoFree {
  void operator()(cups_dinfo_t* pInfo) const { cupsFreeDestInfo(pInfo); }
};

using THttp = std::unique_ptr<http_t, THttpClose>;
using TIpp = std::unique_ptr<ipp_t, TIppDelete>;
using TDest = std::unique_ptr<cups_dest_t, TDestFree>;
using TDestInfo = std::unique_ptr<cups_dinfo_t, TDestInfoFree>;

// A name/value option list, freed with it.
class TOptions {
public:
  TOptions() = default;
  ~TOptions() { cupsFreeOptions(FCount, FOptions); }
  TOptions(const TOptions&) = delete;
  TOptions& operator=(const TOptions&) = delete;

  void Add(const char* pName, const QString& pValue) {
    FCount = cupsAddOption(pName, pValue.toUtf8().constData(), FCount, &FOptions);
  }
  int Count() const { return FCount; }
  cups_option_t* Data() const { return FOptions; }

private:
  int FCount = 0;
  cups_option_t* FOptions = nullptr;
};

// libcups asks this every second that a request waits for the scheduler:
// a scheduler that stopped answering must not hold the program beyond a
// stop request, nor for good. Giving up fails the request.
inline int KeepWaiting(http_t* pHttp, void*) {
  constexpr time_t cMaxSilenceSeconds = 30;
  if (time(nullptr) - httpGetActivity(pHttp) > cMaxSilenceSeconds)
    return 0;
  return TWaitHook::Continue() ? 1 : 0;
}

// A connection of our own to the scheduler that CUPS_SERVER / client.conf
// name (a socket path or host:port). Null when it cannot be reached; the
// reason is then in cupsLastErrorString(). Our own rather than libcups'
// per-thread default, so nothing stays open after an operation.
inline THttp Connect() {
  http_t* wHttp = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (wHttp)
    httpSetTimeout(wHttp, 1.0, &KeepWaiting, nullptr);
  return THttp(wHttp);
}

// The printer URI the scheduler resolves for printers and classes alike.
inline QByteArray PrinterUri(const QString& pName) {
  char wUri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, wUri, sizeof wUri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                   pName.toUtf8().constData());
  return QByteArray(wUri);
}

// A job's own URI: the scheduler finds it on whichever queue it stands.
inline QByteArray JobUri(int pJobId) {
  return QByteArrayLiteral("ipp://localhost/jobs/") + QByteArray::number(pJobId);
}

// The scheduler itself: a question about every queue.
inline QByteArray ServerUri() {
  return QByteArrayLiteral("ipp://localhost/");
}

// A request about pUri (named pUriName: printer-uri, job-uri), as our
// user, for the attributes named (none: the operation's own answer).
inline ipp_t* NewRequest(ipp_op_t pOperation, const char* pUriName, const QByteArray& pUri,
                         std::initializer_list<const char*> pAttrs) {
  ipp_t* wRequest = ippNewRequest(pOperation);
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_URI, pUriName, nullptr, pUri.constData());
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  if (pAttrs.size() > 0)
    ippAddStrings(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(pAttrs.size()),
                  nullptr, pAttrs.begin());
  return wRequest;
}

// A Create-Printer-Subscriptions request on pUri for pEvents, whose
// events we pull (ippget), living pLeaseSeconds unless renewed.
inline ipp_t* NewPullSubscription(const QByteArray& pUri, std::initializer_list<const char*> pEvents,
                                  int pLeaseSeconds) {
  ipp_t* wRequest = NewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, "printer-uri", pUri, {});
  ippAddString(wRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
  ippAddStrings(wRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", int(pEvents.size()), nullptr,
                std::data(pEvents));
  ippAddInteger(wRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", pLeaseSeconds);
  return wRequest;
}

// An attribute's first value as text; empty when there is none.
inline QString TextOf(ipp_attribute_t* pAttr) {
  const char* wText = pAttr ? ippGetString(pAttr, 0, nullptr) : nullptr;
  return wText ? QString::fromUtf8(wText) : QString();
}

// A keyword attribute's values, without the "none" that stands for no value.
inline QStringList Keywords(ipp_attribute_t* pAttr) {
  QStringList wWords;
  for (int i = 0; pAttr && i < ippGetCount(pAttr); ++i)
    if (const char* wWord = ippGetString(pAttr, i, nullptr); wWord && strcmp(wWord, "none") != 0)
      wWords << QString::fromUtf8(wWord);
  return wWords;
}

inline QString LastErrorText() {
  return QString::fromUtf8(cupsLastErrorString());
}

// Connect(), raising TException with CUPS's text when the scheduler
// cannot be reached.
inline THttp ConnectOrThrow() {
  THttp wHttp = Connect();
  if (!wHttp)
    throw TException(QStringLiteral("Cannot reach the print server. %1").arg(LastErrorText()));
  return wHttp;
}

// A destination with its IPP details, for looking up what it offers.
struct TDestDetails {
  THttp Http;
  TDest Dest;
  TDestInfo Info;
};

// Raises TException with CUPS's text when the scheduler cannot be reached
// or does not know the destination.
inline TDestDetails OpenDest(const QString& pName) {
  TDestDetails wDetails;
  wDetails.Http = ConnectOrThrow();
  wDetails.Dest.reset(cupsGetNamedDest(wDetails.Http.get(), pName.toUtf8().constData(), nullptr));
  if (!wDetails.Dest)
    throw TException(QStringLiteral("Printer \"%1\" not found. %2").arg(pName, LastErrorText()));
  wDetails.Info.reset(cupsCopyDestInfo(wDetails.Http.get(), wDetails.Dest.get()));
  if (!wDetails.Info)
    throw TException(QStringLiteral("Cannot read the settings of printer \"%1\". %2").arg(pName, LastErrorText()));
  return wDetails;
}

}  // namespace cups
