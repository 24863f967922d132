#include "platform/Spooler.h"

#include "platform/CupsHandles.h"

#include <cstring>
#include <iterator>

struct TSpooler::TConnection {
  cups::THttp Http;
};

TSpooler::TSpooler() = default;
TSpooler::~TSpooler() = default;

bool TSpooler::Open(const QString& pPrinterName) {
  Close();
  FPrinterName = pPrinterName;
  FErrorText.clear();
  FConnection = std::make_unique<TConnection>();
  FConnection->Http = cups::Connect();
  if (!FConnection->Http)
    return true;  // cannot tell; ReadJobs reports the dead scheduler

  const QByteArray wUri = cups::PrinterUri(pPrinterName);
  ipp_t* wRequest = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, wUri.constData());
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  const cups::TIpp wResponse(cupsDoRequest(FConnection->Http.get(), wRequest, "/"));
  const ipp_status_t wStatus = cupsLastError();
  if (wStatus <= IPP_STATUS_OK_EVENTS_COMPLETE || wStatus == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
    return true;
  FErrorText = cups::LastErrorText();
  Close();
  return false;
}

bool TSpooler::ReadJobs(std::vector<TSpoolJob>& pJobs) {
  pJobs.clear();
  FErrorText.clear();
  if (!FConnection) {
    FErrorText = QStringLiteral("Printer not open");
    return false;
  }
  if (!FConnection->Http) {
    // Open found no scheduler; it may be back by now.
    FConnection->Http = cups::Connect();
    if (!FConnection->Http) {
      FErrorText = cups::LastErrorText();
      return false;
    }
  }

  static const char* const wAttrs[] = {"job-id", "job-name", "job-state"};
  const QByteArray wUri = cups::PrinterUri(FPrinterName);
  ipp_t* wRequest = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, wUri.constData());
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  ippAddBoolean(wRequest, IPP_TAG_OPERATION, "my-jobs", 0);
  ippAddStrings(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(wAttrs)), nullptr, wAttrs);
  const cups::TIpp wResponse(cupsDoRequest(FConnection->Http.get(), wRequest, "/"));
  if (!wResponse || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    FErrorText = cups::LastErrorText();
    return false;
  }

  // One group per job, in the order the scheduler lists them (queue order).
  TSpoolJob wJob;
  auto wFlush = [&] {
    if (wJob.Id > 0)
      pJobs.push_back(wJob);
    wJob = TSpoolJob();
  };
  for (ipp_attribute_t* wAttr = ippFirstAttribute(wResponse.get()); wAttr; wAttr = ippNextAttribute(wResponse.get())) {
    const char* wName = ippGetName(wAttr);
    if (!wName) {
      wFlush();
      continue;
    }
    if (ippGetGroupTag(wAttr) != IPP_TAG_JOB)
      continue;
    const ipp_tag_t wTag = ippGetValueTag(wAttr);
    if (!strcmp(wName, "job-id") && wTag == IPP_TAG_INTEGER)
      wJob.Id = ippGetInteger(wAttr, 0);
    else if (!strcmp(wName, "job-state") && wTag == IPP_TAG_ENUM)
      wJob.State = ippGetInteger(wAttr, 0);
    else if (!strcmp(wName, "job-name") && (wTag == IPP_TAG_NAME || wTag == IPP_TAG_NAMELANG))
      wJob.Name = QString::fromUtf8(ippGetString(wAttr, 0, nullptr));
  }
  wFlush();
  return true;
}

namespace {

QStringList Keywords(ipp_attribute_t* pAttr) {
  QStringList wWords;
  for (int i = 0; pAttr && i < ippGetCount(pAttr); ++i)
    if (const char* wWord = ippGetString(pAttr, i, nullptr); wWord && strcmp(wWord, "none") != 0)
      wWords << QString::fromUtf8(wWord);
  return wWords;
}

QString TextOf(ipp_attribute_t* pAttr) {
  const char* wText = pAttr ? ippGetString(pAttr, 0, nullptr) : nullptr;
  return wText ? QString::fromUtf8(wText) : QString();
}

}  // namespace

bool TSpooler::ReadJob(int pJobId, TJobStatus& pStatus) {
  pStatus = TJobStatus();
  FErrorText.clear();
  if (!FConnection) {
    FErrorText = QStringLiteral("Printer not open");
    return false;
  }
  if (!FConnection->Http && !(FConnection->Http = cups::Connect())) {
    FErrorText = cups::LastErrorText();
    return false;
  }
  static const char* const wAttrs[] = {"job-state", "job-state-reasons", "job-printer-state-message"};
  const QByteArray wUri = cups::PrinterUri(FPrinterName);
  ipp_t* wRequest = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, wUri.constData());
  ippAddInteger(wRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", pJobId);
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(wAttrs)), nullptr, wAttrs);
  const cups::TIpp wResponse(cupsDoRequest(FConnection->Http.get(), wRequest, "/"));
  const ipp_status_t wStatus = cupsLastError();
  if (wStatus == IPP_STATUS_ERROR_NOT_FOUND)
    return true;
  if (!wResponse || wStatus > IPP_STATUS_OK_EVENTS_COMPLETE) {
    FErrorText = cups::LastErrorText();
    // The next question goes on a fresh connection.
    FConnection->Http.reset();
    return false;
  }
  if (ipp_attribute_t* wState = ippFindAttribute(wResponse.get(), "job-state", IPP_TAG_ENUM))
    pStatus.State = ippGetInteger(wState, 0);
  pStatus.Reasons = Keywords(ippFindAttribute(wResponse.get(), "job-state-reasons", IPP_TAG_KEYWORD));
  pStatus.PrinterMessage = TextOf(ippFindAttribute(wResponse.get(), "job-printer-state-message", IPP_TAG_TEXT));
  return true;
}

bool TSpooler::ReadPrinter(TPrinterStatus& pStatus) {
  pStatus = TPrinterStatus();
  FErrorText.clear();
  if (!FConnection) {
    FErrorText = QStringLiteral("Printer not open");
    return false;
  }
  if (!FConnection->Http && !(FConnection->Http = cups::Connect())) {
    FErrorText = cups::LastErrorText();
    return false;
  }
  static const char* const wAttrs[] = {"printer-state", "printer-state-reasons", "printer-state-message"};
  const QByteArray wUri = cups::PrinterUri(FPrinterName);
  ipp_t* wRequest = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, wUri.constData());
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(wAttrs)), nullptr, wAttrs);
  const cups::TIpp wResponse(cupsDoRequest(FConnection->Http.get(), wRequest, "/"));
  if (!wResponse || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    FErrorText = cups::LastErrorText();
    FConnection->Http.reset();
    return false;
  }
  if (ipp_attribute_t* wState = ippFindAttribute(wResponse.get(), "printer-state", IPP_TAG_ENUM))
    pStatus.State = ippGetInteger(wState, 0);
  pStatus.Reasons = Keywords(ippFindAttribute(wResponse.get(), "printer-state-reasons", IPP_TAG_KEYWORD));
  pStatus.Message = TextOf(ippFindAttribute(wResponse.get(), "printer-state-message", IPP_TAG_TEXT));
  return true;
}

bool TSpooler::FindJob(const char* pName, const QString& pValue, int& pJobId) {
  pJobId = 0;
  FErrorText.clear();
  if (!FConnection) {
    FErrorText = QStringLiteral("Printer not open");
    return false;
  }
  if (!FConnection->Http && !(FConnection->Http = cups::Connect())) {
    FErrorText = cups::LastErrorText();
    return false;
  }
  const char* const wAttrs[] = {"job-id", pName};
  const QByteArray wUri = cups::PrinterUri(FPrinterName);
  ipp_t* wRequest = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, wUri.constData());
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddBoolean(wRequest, IPP_TAG_OPERATION, "my-jobs", 1);
  ippAddStrings(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(wAttrs)), nullptr, wAttrs);
  const cups::TIpp wResponse(cupsDoRequest(FConnection->Http.get(), wRequest, "/"));
  if (!wResponse || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    FErrorText = cups::LastErrorText();
    FConnection->Http.reset();
    return false;
  }
  // One group per job, oldest first: the newest job with the mark wins.
  const QByteArray wValue = pValue.toUtf8();
  int wId = 0;
  bool wMarked = false;
  auto wFlush = [&] {
    if (wId > 0 && wMarked)
      pJobId = wId;
    wId = 0;
    wMarked = false;
  };
  for (ipp_attribute_t* wAttr = ippFirstAttribute(wResponse.get()); wAttr; wAttr = ippNextAttribute(wResponse.get())) {
    const char* wName = ippGetName(wAttr);
    if (!wName) {
      wFlush();
      continue;
    }
    if (ippGetGroupTag(wAttr) != IPP_TAG_JOB)
      continue;
    if (!strcmp(wName, "job-id") && ippGetValueTag(wAttr) == IPP_TAG_INTEGER) {
      wId = ippGetInteger(wAttr, 0);
    } else if (!strcmp(wName, pName)) {
      const char* wText = ippGetString(wAttr, 0, nullptr);
      wMarked = wText && wValue == wText;
    }
  }
  wFlush();
  return true;
}

bool TSpooler::CancelJob(int pJobId) {
  FErrorText.clear();
  cups::THttp wHttp = cups::Connect();
  if (!wHttp ||
      cupsCancelJob2(wHttp.get(), FPrinterName.toUtf8().constData(), pJobId, 0) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    FErrorText = cups::LastErrorText();
    return false;
  }
  return true;
}

void TSpooler::Close() {
  FConnection.reset();
}
