/*
 * Asks the CUPS scheduler about a printer's queue and about single jobs, over one HTTP connection.
 * Open stores the printer's address; each later question gets the connection from Connected,
 * builds an IPP request and hands it to TConnection::Ask. When Ask fails it drops the connection,
 * and the next call of Connected makes a new one. Questions about a job by its number or about the
 * whole server work without Open, but ReadJobs and ReadPrinter need the address it stored.
 */
#include "platform/Spooler.h"

#include "platform/CupsHandles.h"

#include <QUrl>

#include <cstring>
#include <initializer_list>

// Http may be null while PrinterUri is set: that is the state after a failed question or an
// unreachable scheduler, and it lets Connected reconnect for the same printer.
struct TSpooler::TConnection {
  cups::THttp Http;
  QByteArray PrinterUri;

  // A request about this printer, as our user, for the attributes named.
  ipp_t* NewRequest(ipp_op_t pOperation, std::initializer_list<const char*> pAttrs) const {
    return cups::NewRequest(pOperation, "printer-uri", PrinterUri, pAttrs);
  }

  // Sends pRequest (and frees it). False when the scheduler gave no answer
  // or refused, with CUPS's text in pError; the next question then goes on
  // a fresh connection. With pUnknownJobIsAnswer a job the scheduler does
  // not know is an answer, with no response to read.
  bool Ask(ipp_t* pRequest, cups::TIpp& pResponse, QString& pError, bool pUnknownJobIsAnswer = false) {
    pResponse = cups::TIpp(cupsDoRequest(Http.get(), pRequest, "/"));
    // Read straight after the request, because CUPS keeps only the status of its latest operation.
    const ipp_status_t wStatus = cupsLastError();
    if (pUnknownJobIsAnswer && wStatus == IPP_STATUS_ERROR_NOT_FOUND) {
      // The error response is dropped so that the caller can tell an unknown job, true with a null
      // response, from a job with attributes. The connection stays open.
      pResponse.reset();
      return true;
    }
    // The IPP success codes run up to this one, so an answer that ignored some requested
    // attributes still counts.
    if (pResponse && wStatus <= IPP_STATUS_OK_EVENTS_COMPLETE)
      return true;
    pError = cups::LastErrorText();
    Http.reset();
    return false;
  }
};

// Constructor and destructor are defined here because unique_ptr must see the whole of TConnection
// to delete it, and the header only declares it.
TSpooler::TSpooler() = default;
TSpooler::~TSpooler() = default;

bool TSpooler::Open(const QString& pPrinterName) {
  Close();
  FPrinterName = pPrinterName;
  FErrorText.clear();
  FConnection = std::make_unique<TConnection>();
  FConnection->PrinterUri = cups::PrinterUri(pPrinterName);
  FConnection->Http = cups::Connect();
  if (!FConnection->Http)
    return true;  // cannot tell; ReadJobs reports the dead scheduler

  ipp_t* wRequest = FConnection->NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, {"printer-name"});
  const cups::TIpp wResponse(cupsDoRequest(FConnection->Http.get(), wRequest, "/"));
  const ipp_status_t wStatus = cupsLastError();
  // An unavailable service says nothing about the name, so it is treated like a missing
  // connection. Any other error counts as a refusal of the printer.
  if (wStatus <= IPP_STATUS_OK_EVENTS_COMPLETE || wStatus == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
    return true;
  FErrorText = cups::LastErrorText();
  // Close leaves FErrorText alone, so the text set just before survives for the caller.
  Close();
  return false;
}

TSpooler::TConnection* TSpooler::Connected() {
  // Each question starts with an empty text, so ErrorText() speaks of the latest one only.
  FErrorText.clear();
  // A question about a job or the scheduler needs no printer.
  if (!FConnection)
    FConnection = std::make_unique<TConnection>();
  // Open found no scheduler, or the last question failed: it may be back.
  if (!FConnection->Http && !(FConnection->Http = cups::Connect())) {
    FErrorText = cups::LastErrorText();
    return nullptr;
  }
  return FConnection.get();
}

bool TSpooler::ReadJobs(std::vector<TSpoolJob>& pJobs) {
  pJobs.clear();
  TConnection* wConnection = Connected();
  if (!wConnection)
    return false;
  ipp_t* wRequest = wConnection->NewRequest(IPP_OP_GET_JOBS, {"job-id", "job-name", "job-state"});
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  // Zero asks for the jobs of all users, not just our own.
  ippAddBoolean(wRequest, IPP_TAG_OPERATION, "my-jobs", 0);
  cups::TIpp wResponse;
  if (!wConnection->Ask(wRequest, wResponse, FErrorText))
    return false;

  // One group per job, in the order the scheduler lists them (queue order).
  TSpoolJob wJob;
  // Ends the job being collected. An Id of 0 means that none was, so the separator after the
  // operation attributes adds nothing. The reset keeps a job without a name or state from
  // inheriting those of the job before it.
  auto wFlush = [&] {
    if (wJob.Id > 0)
      pJobs.push_back(wJob);
    wJob = TSpoolJob();
  };
  for (ipp_attribute_t* wAttr = ippFirstAttribute(wResponse.get()); wAttr; wAttr = ippNextAttribute(wResponse.get())) {
    const char* wName = ippGetName(wAttr);
    // An attribute without a name is the separator between two groups.
    if (!wName) {
      wFlush();
      continue;
    }
    if (ippGetGroupTag(wAttr) != IPP_TAG_JOB)
      continue;
    const ipp_tag_t wTag = ippGetValueTag(wAttr);
    // The value type is checked along with the name, so an attribute sent without a real value
    // leaves the field at its default.
    if (!strcmp(wName, "job-id") && wTag == IPP_TAG_INTEGER)
      wJob.Id = ippGetInteger(wAttr, 0);
    else if (!strcmp(wName, "job-state") && wTag == IPP_TAG_ENUM)
      wJob.State = ippGetInteger(wAttr, 0);
    else if (!strcmp(wName, "job-name") && (wTag == IPP_TAG_NAME || wTag == IPP_TAG_NAMELANG))
      wJob.Name = QString::fromUtf8(ippGetString(wAttr, 0, nullptr));
  }
  // No separator follows the last group; without this call the last job would be lost.
  wFlush();
  return true;
}

// pStatus starts from defaults, so an attribute missing from the answer leaves its field empty or
// 0. Without pMarkAttribute the request names "job-id" in its place, which keeps a null pointer
// out of the attribute list.
bool TSpooler::ReadJob(int pJobId, TJobStatus& pStatus, const char* pMarkAttribute) {
  pStatus = TJobStatus();
  TConnection* wConnection = Connected();
  if (!wConnection)
    return false;
  // By the job's own URI: a job moved to another queue is still found.
  ipp_t* wRequest =
      cups::NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri", cups::JobUri(pJobId),
                       {"job-state", "job-state-reasons", "job-printer-state-message", "job-name", "job-printer-uri",
                        "time-at-processing", pMarkAttribute ? pMarkAttribute : "job-id"});
  cups::TIpp wResponse;
  if (!wConnection->Ask(wRequest, wResponse, FErrorText, true))
    return false;
  if (!wResponse)
    return true;  // a job the scheduler does not know
  ipp_t* wJob = wResponse.get();
  if (ipp_attribute_t* wState = ippFindAttribute(wJob, "job-state", IPP_TAG_ENUM))
    pStatus.State = ippGetInteger(wState, 0);
  pStatus.Reasons = cups::Keywords(ippFindAttribute(wJob, "job-state-reasons", IPP_TAG_KEYWORD));
  pStatus.PrinterMessage = cups::TextOf(ippFindAttribute(wJob, "job-printer-state-message", IPP_TAG_TEXT));
  pStatus.Name = cups::TextOf(ippFindAttribute(wJob, "job-name", IPP_TAG_NAME));
  // IPP_TAG_ZERO matches a value of any type, since the caller chooses the attribute.
  if (pMarkAttribute)
    pStatus.Mark = cups::TextOf(ippFindAttribute(wJob, pMarkAttribute, IPP_TAG_ZERO));
  const QString wPrinterUri = cups::TextOf(ippFindAttribute(wJob, "job-printer-uri", IPP_TAG_URI));
  // The queue name is the last part of the path: "/printers/Front%20Desk" gives "Front Desk".
  // Decoding comes after the cut, so an encoded slash within a name does not split it.
  pStatus.Printer = QUrl::fromPercentEncoding(wPrinterUri.section(u'/', -1).toUtf8());
  // Until processing begins the attribute holds no integer, so the lookup finds nothing and
  // Started stays false.
  if (ipp_attribute_t* wStarted = ippFindAttribute(wJob, "time-at-processing", IPP_TAG_INTEGER))
    pStatus.Started = ippGetInteger(wStarted, 0) > 0;
  return true;
}

bool TSpooler::ReadPrinter(TPrinterStatus& pStatus) {
  pStatus = TPrinterStatus();
  TConnection* wConnection = Connected();
  if (!wConnection)
    return false;
  ipp_t* wRequest = wConnection->NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES,
                                            {"printer-state", "printer-state-reasons", "printer-state-message"});
  cups::TIpp wResponse;
  // Here a not-found status is a failure, unlike in ReadJob.
  if (!wConnection->Ask(wRequest, wResponse, FErrorText))
    return false;
  if (ipp_attribute_t* wState = ippFindAttribute(wResponse.get(), "printer-state", IPP_TAG_ENUM))
    pStatus.State = ippGetInteger(wState, 0);
  pStatus.Reasons = cups::Keywords(ippFindAttribute(wResponse.get(), "printer-state-reasons", IPP_TAG_KEYWORD));
  pStatus.Message = cups::TextOf(ippFindAttribute(wResponse.get(), "printer-state-message", IPP_TAG_TEXT));
  return true;
}

bool TSpooler::FindJob(const char* pName, const QString& pValue, int& pJobId) {
  pJobId = 0;
  TConnection* wConnection = Connected();
  if (!wConnection)
    return false;
  // Addressed to the server instead of one printer, so the search covers every queue; "my-jobs"
  // below narrows it to our own user's jobs.
  ipp_t* wRequest = cups::NewRequest(IPP_OP_GET_JOBS, "printer-uri", cups::ServerUri(), {"job-id", pName});
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddBoolean(wRequest, IPP_TAG_OPERATION, "my-jobs", 1);
  cups::TIpp wResponse;
  if (!wConnection->Ask(wRequest, wResponse, FErrorText))
    return false;
  // One group per job, oldest first: the newest job with the mark wins.
  const QByteArray wValue = pValue.toUtf8();
  int wId = 0;
  bool wMarked = false;
  auto wFlush = [&] {
    // A later match overwrites an earlier one: if jobs 7 and 9 both carry the mark and are listed
    // in that order, the result is 9.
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
      // ippGetString gives null for a value that is not text, which counts as no match. The
      // comparison is exact, byte for byte in UTF-8.
      wMarked = wText && wValue == wText;
    }
  }
  wFlush();
  return true;
}

bool TSpooler::CancelJob(int pJobId) {
  TConnection* wConnection = Connected();
  if (!wConnection)
    return false;
  ipp_t* wRequest = cups::NewRequest(IPP_OP_CANCEL_JOB, "job-uri", cups::JobUri(pJobId), {});
  cups::TIpp wResponse;
  // A job that the scheduler does not know, or will not cancel, gives false with the reason in
  // ErrorText().
  return wConnection->Ask(wRequest, wResponse, FErrorText);
}

std::optional<bool> TSpooler::KeepsJobHistory() {
  TConnection* wConnection = Connected();
  if (!wConnection)
    return std::nullopt;
  ipp_t* wRequest = cups::NewRequest(IPP_OP_GET_JOBS, "printer-uri", cups::ServerUri(), {"job-id"});
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
  ippAddBoolean(wRequest, IPP_TAG_OPERATION, "my-jobs", 0);
  // One finished job of any user settles the question, so no more are fetched.
  ippAddInteger(wRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", 1);
  cups::TIpp wResponse;
  if (!wConnection->Ask(wRequest, wResponse, FErrorText))
    return std::nullopt;
  return ippFindAttribute(wResponse.get(), "job-id", IPP_TAG_INTEGER) != nullptr;
}

void TSpooler::Close() {
  // The printer's address goes with the connection, so Open must come before the next ReadJobs or
  // ReadPrinter.
  FConnection.reset();
}
