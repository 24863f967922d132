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
  for (ipp_attribute_t* wAttr = ippFirstAttribute(wResponse.get()); wAttr;
       wAttr = ippNextAttribute(wResponse.get())) {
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

void TSpooler::Close() {
  FConnection.reset();
}
