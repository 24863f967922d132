/*
 * Asks the CUPS scheduler for a subscription to job events and turns the notifications it keeps
 * into TJobEvent records. Subscribe() gives the id that the other calls take; Pull() reads events
 * from a sequence number on, and Renew() extends the lease. Every call builds one IPP request and
 * hands it to TImpl::Ask, which keeps the shared connection, opens it when there is none and puts
 * the reason of a failure into the error text.
 */
#include "platform/JobEvents.h"

#include "platform/CupsHandles.h"

#include <cstring>

struct TJobEvents::TImpl {
  cups::THttp Http;

  // Sends pRequest (and frees it); the answer's status, with no answer
  // counted as a failure and the connection made afresh next time.
  ipp_status_t Ask(ipp_t* pRequest, cups::TIpp& pResponse, QString& pError) {
    if (!Http && !(Http = cups::Connect())) {
      // cupsDoRequest frees the request it sends; this path never reaches it, so the request is
      // freed here.
      ippDelete(pRequest);
      pError = cups::LastErrorText();
      return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    }
    pResponse = cups::TIpp(cupsDoRequest(Http.get(), pRequest, "/"));
    const ipp_status_t wStatus = cupsLastError();
    // The IPP success codes run from 0 to IPP_STATUS_OK_EVENTS_COMPLETE, so a greater status is a
    // failure. A refusal that came as an answer keeps the connection; only a missing answer drops
    // it.
    if (!pResponse || wStatus > IPP_STATUS_OK_EVENTS_COMPLETE) {
      pError = cups::LastErrorText();
      if (!pResponse)
        Http.reset();
    }
    return pResponse ? wStatus : IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  }
};

TJobEvents::TJobEvents() : F(std::make_unique<TImpl>()) {}
// Defined here, where TImpl is complete: the unique_ptr cannot delete it from the header.
TJobEvents::~TJobEvents() = default;

int TJobEvents::Subscribe() {
  FErrorText.clear();
  // On the scheduler itself: the events of every queue, so that a job
  // moved to another queue is still heard of.
  ipp_t* wRequest =
      cups::NewPullSubscription(cups::ServerUri(), {"job-created", "job-state-changed", "job-completed"}, LeaseSeconds);
  cups::TIpp wResponse;
  if (F->Ask(wRequest, wResponse, FErrorText) > IPP_STATUS_OK_EVENTS_COMPLETE)
    return 0;
  ipp_attribute_t* wId = ippFindAttribute(wResponse.get(), "notify-subscription-id", IPP_TAG_INTEGER);
  // Without an id there is nothing to pull, renew or cancel, so this counts as a failure even
  // though the status was a success.
  if (!wId) {
    FErrorText = QStringLiteral("The scheduler made no subscription");
    return 0;
  }
  return ippGetInteger(wId, 0);
}

TJobEvents::TPull TJobEvents::Pull(int pSubscriptionId, int pNext, std::vector<TJobEvent>& pEvents) {
  pEvents.clear();
  FErrorText.clear();
  ipp_t* wRequest = cups::NewRequest(IPP_OP_GET_NOTIFICATIONS, "printer-uri", cups::ServerUri(), {});
  ippAddInteger(wRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", pSubscriptionId);
  ippAddInteger(wRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", pNext);
  cups::TIpp wResponse;
  const ipp_status_t wStatus = F->Ask(wRequest, wResponse, FErrorText);
  // Tested before the general failure, since these two mean that the id is of no more use, while
  // Failed says nothing about the subscription itself.
  if (wStatus == IPP_STATUS_ERROR_NOT_FOUND || wStatus == IPP_STATUS_ERROR_NOT_POSSIBLE)
    return TPull::Gone;
  if (wStatus > IPP_STATUS_OK_EVENTS_COMPLETE)
    return TPull::Failed;

  // One event-notification group per event, in order.
  TJobEvent wEvent;
  // Sequence stays 0 until a group gives its number, so a flush before the first event, or a
  // second one in a row, adds nothing.
  auto wFlush = [&] {
    if (wEvent.Sequence > 0)
      pEvents.push_back(wEvent);
    wEvent = TJobEvent();
  };
  for (ipp_attribute_t* wAttr = ippFirstAttribute(wResponse.get()); wAttr; wAttr = ippNextAttribute(wResponse.get())) {
    const char* wName = ippGetName(wAttr);
    // A nameless attribute is the separator between groups. With events 5 and 6, the separator
    // after group 5 stores event 5 and clears wEvent, so no field of it is carried into event 6.
    if (!wName || ippGetGroupTag(wAttr) != IPP_TAG_EVENT_NOTIFICATION) {
      wFlush();
      continue;
    }
    if (!strcmp(wName, "notify-sequence-number"))
      wEvent.Sequence = ippGetInteger(wAttr, 0);
    else if (!strcmp(wName, "notify-subscribed-event"))
      wEvent.Event = cups::TextOf(wAttr);
    else if (!strcmp(wName, "notify-job-id"))
      wEvent.JobId = ippGetInteger(wAttr, 0);
    else if (!strcmp(wName, "job-state"))
      wEvent.JobState = ippGetInteger(wAttr, 0);
    else if (!strcmp(wName, "job-name"))
      wEvent.JobName = cups::TextOf(wAttr);
    else if (!strcmp(wName, "printer-name"))
      wEvent.Printer = cups::TextOf(wAttr);
    else if (!strcmp(wName, "job-state-reasons"))
      wEvent.JobReasons = cups::Keywords(wAttr);
  }
  // The list may end without a separator, so the last event is stored here.
  wFlush();
  return TPull::Ok;
}

bool TJobEvents::Renew(int pSubscriptionId) {
  FErrorText.clear();
  ipp_t* wRequest = cups::NewRequest(IPP_OP_RENEW_SUBSCRIPTION, "printer-uri", cups::ServerUri(), {});
  ippAddInteger(wRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", pSubscriptionId);
  ippAddInteger(wRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", LeaseSeconds);
  cups::TIpp wResponse;
  return F->Ask(wRequest, wResponse, FErrorText) <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

void TJobEvents::Cancel(int pSubscriptionId) {
  ipp_t* wRequest = cups::NewRequest(IPP_OP_CANCEL_SUBSCRIPTION, "printer-uri", cups::ServerUri(), {});
  ippAddInteger(wRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", pSubscriptionId);
  cups::TIpp wResponse;
  F->Ask(wRequest, wResponse, FErrorText);
}
