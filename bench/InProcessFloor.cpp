// bench-floor URL QUEUE PDF REPS [CAPTURE_DIR]
// The in-process floor of one card: what any client in one process must
// do at least for a card, with the libraries already loaded and the
// session open. Per round, timed: one libcurl easy handle (kept for the
// run) fetches the download reply into memory, then one CUPS job of the
// card's PDF goes through libcups (cupsCreateDestJob, the document written
// in one piece, cupsFinishDestDocument), and the floor waits until that job
// has completed: a card counts as printed once the printer has finished it,
// as Zentavo counts it (the queue asked every 2 ms, as fast as it is worth
// asking). Prints inproc_floor_sample_s=SECONDS per round.
//
// Every round is checked: the reply is a 200 of the size the first fetch
// had, CUPS accepted the job, and with CAPTURE_DIR the printer got the
// PDF byte for byte (the capture backend's job-<id>.pdf). A failed check
// ends the run with status 1.

#include <cups/cups.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace {

struct TCurlCleanup {
  void operator()(CURL* pCurl) const noexcept { curl_easy_cleanup(pCurl); }
};
struct THttpClose {
  void operator()(http_t* pHttp) const noexcept { httpClose(pHttp); }
};
struct TDestFree {
  void operator()(cups_dest_t* pDest) const noexcept { cupsFreeDests(1, pDest); }
};
struct TDestInfoFree {
  void operator()(cups_dinfo_t* pInfo) const noexcept { cupsFreeDestInfo(pInfo); }
};
struct TJobsFree {
  int Count = 0;
  void operator()(cups_job_t* pJobs) const noexcept { cupsFreeJobs(Count, pJobs); }
};

using TCurl = std::unique_ptr<CURL, TCurlCleanup>;
using THttp = std::unique_ptr<http_t, THttpClose>;
using TDest = std::unique_ptr<cups_dest_t, TDestFree>;
using TDestInfo = std::unique_ptr<cups_dinfo_t, TDestInfoFree>;
using TJobs = std::unique_ptr<cups_job_t, TJobsFree>;

[[noreturn]] void Fail(const std::string& pText) {
  std::fprintf(stderr, "bench-floor: %s\n", pText.c_str());
  std::exit(1);
}

std::string ReadFile(const std::string& pPath) {
  std::ifstream wFile(pPath, std::ios::binary);
  if (!wFile)
    return {};
  return std::string(std::istreambuf_iterator<char>(wFile), std::istreambuf_iterator<char>());
}

size_t Append(char* pData, size_t pSize, size_t pCount, void* pBody) {
  static_cast<std::string*>(pBody)->append(pData, pSize * pCount);
  return pSize * pCount;
}

// The body of one request on the run's handle; Fail unless a 200 came.
void Fetch(CURL* pCurl, std::string& pBody) {
  pBody.clear();
  curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &pBody);
  const CURLcode wCode = curl_easy_perform(pCurl);
  long wStatus = 0;
  curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &wStatus);
  if (wCode != CURLE_OK || wStatus != 200)
    Fail(std::string("request failed: ") + curl_easy_strerror(wCode) + ", status " + std::to_string(wStatus));
}

bool QueueEmpty(http_t* pHttp, const char* pQueue) {
  cups_job_t* wJobs = nullptr;
  const int wCount = cupsGetJobs2(pHttp, &wJobs, pQueue, 0, CUPS_WHICHJOBS_ACTIVE);
  const TJobs wOwned(wJobs, TJobsFree{wCount});
  if (wCount < 0)
    Fail(std::string("cannot read the queue: ") + cupsLastErrorString());
  return wCount == 0;
}

void WaitForEmptyQueue(http_t* pHttp, const char* pQueue) {
  const auto wStart = std::chrono::steady_clock::now();
  while (!QueueEmpty(pHttp, pQueue)) {
    if (std::chrono::steady_clock::now() - wStart > std::chrono::seconds(60))
      Fail(std::string("the queue ") + pQueue + " does not empty");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: bench-floor URL QUEUE PDF REPS [CAPTURE_DIR]\n", stderr);
    return 2;
  }
  const std::string wBase = argv[1];
  const char* const wQueue = argv[2];
  const std::string wPdf = ReadFile(argv[3]);
  const int wReps = std::max(1, std::atoi(argv[4]));
  const std::string wCaptureDir = argc > 5 ? argv[5] : "";
  if (wPdf.empty())
    Fail(std::string("cannot read ") + argv[3]);

  // Set up once, cleaned up at exit, after the handle.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::atexit(curl_global_cleanup);
  const TCurl wCurl(curl_easy_init());
  if (!wCurl)
    Fail("no curl handle");
  CURL* const wHandle = wCurl.get();
  curl_easy_setopt(wHandle, CURLOPT_COOKIEFILE, "");  // the session cookie, in memory
  curl_easy_setopt(wHandle, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(wHandle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(wHandle, CURLOPT_PROXY, "");

  // The session, untimed, as Zentavo's is open before its cycles.
  std::string wBody;
  const std::string wLogin =
      "{\"username\":\"operator\",\"password\":\"bench\",\"unic\":\"b7e4c2a91f3d4e6a8c05d7f2e9a1b3c4\"}";
  curl_easy_setopt(wHandle, CURLOPT_URL, (wBase + "/auth/login").c_str());
  curl_easy_setopt(wHandle, CURLOPT_COPYPOSTFIELDS, wLogin.c_str());
  Fetch(wHandle, wBody);
  curl_easy_setopt(wHandle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(wHandle, CURLOPT_URL, (wBase + "/api/attachments/download/4711").c_str());
  Fetch(wHandle, wBody);
  const size_t wReplySize = wBody.size();  // and the buffer keeps room for it

  const THttp wHttp(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
  if (!wHttp)
    Fail(std::string("cannot reach the scheduler: ") + cupsLastErrorString());
  const TDest wDest(cupsGetNamedDest(wHttp.get(), wQueue, nullptr));
  if (!wDest)
    Fail(std::string("no queue ") + wQueue + ": " + cupsLastErrorString());
  const TDestInfo wInfo(cupsCopyDestInfo(wHttp.get(), wDest.get()));
  if (!wInfo)
    Fail(std::string("no details of ") + wQueue + ": " + cupsLastErrorString());

  WaitForEmptyQueue(wHttp.get(), wQueue);
  for (int i = 0; i < wReps; ++i) {
    const auto wStart = std::chrono::steady_clock::now();
    Fetch(wHandle, wBody);
    int wJob = 0;
    const bool wCreated = cupsCreateDestJob(wHttp.get(), wDest.get(), wInfo.get(), &wJob, "floor", 0, nullptr) <=
                              IPP_STATUS_OK_EVENTS_COMPLETE &&
                          wJob > 0;
    const bool wSent = wCreated &&
                       cupsStartDestDocument(wHttp.get(), wDest.get(), wInfo.get(), wJob, "card.pdf", CUPS_FORMAT_PDF,
                                             0, nullptr, 1) == HTTP_STATUS_CONTINUE &&
                       cupsWriteRequestData(wHttp.get(), wPdf.data(), wPdf.size()) == HTTP_STATUS_CONTINUE;
    const bool wDone =
        wCreated && cupsFinishDestDocument(wHttp.get(), wDest.get(), wInfo.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (wSent && wDone)
      WaitForEmptyQueue(wHttp.get(), wQueue);
    const double wSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wStart).count();
    if (!wSent || !wDone)
      Fail(std::string("the job was not accepted: ") + cupsLastErrorString());
    if (wBody.size() != wReplySize)
      Fail("a reply of " + std::to_string(wBody.size()) + " bytes, not " + std::to_string(wReplySize));
    WaitForEmptyQueue(wHttp.get(), wQueue);
    if (!wCaptureDir.empty() && ReadFile(wCaptureDir + "/job-" + std::to_string(wJob) + ".pdf") != wPdf)
      Fail("the printer did not get the card in job " + std::to_string(wJob));
    std::printf("inproc_floor_sample_s=%.9f\n", wSeconds);
  }
  return 0;
}
