// simdjson-sum REPLY REPS
// The decoding reference: simdjson parses the download reply and only sums
// result.file.data, with its On-Demand and with its DOM reading. Prints
// the seconds of each run of each and the sum (so the work cannot be left
// out).

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: simdjson-sum REPLY REPS\n", stderr);
    return 2;
  }
  const int wReps = std::max(1, std::atoi(argv[2]));
  simdjson::padded_string wText;
  if (simdjson::padded_string::load(argv[1]).get(wText)) {
    std::fputs("simdjson-sum: cannot read the reply\n", stderr);
    return 1;
  }
  // Both of simdjson's readings; the faster is the reference.
  std::vector<double> wOnDemand, wDom;
  int64_t wSum = 0, wDomSum = 0;
  simdjson::ondemand::parser wParser;
  simdjson::dom::parser wDomParser;
  for (int i = 0; i < wReps; ++i) {
    auto wStart = std::chrono::steady_clock::now();
    wSum = 0;
    simdjson::ondemand::document wDoc = wParser.iterate(wText);
    for (int64_t wValue : wDoc["result"]["file"]["data"].get_array())
      wSum += wValue;
    wOnDemand.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wStart).count());
    wStart = std::chrono::steady_clock::now();
    wDomSum = 0;
    const simdjson::dom::element wRoot = wDomParser.parse(wText);
    for (int64_t wValue : wRoot["result"]["file"]["data"].get_array())
      wDomSum += wValue;
    wDom.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wStart).count());
  }
  if (wSum != wDomSum) {
    std::fputs("simdjson-sum: the two readings disagree\n", stderr);
    return 1;
  }
  for (double wTime : wOnDemand)
    std::printf("simdjson_ondemand_s=%.9f\n", wTime);
  for (double wTime : wDom)
    std::printf("simdjson_dom_s=%.9f\n", wTime);
  std::printf("simdjson_sum=%lld\nreply_bytes=%zu\nsimdjson_kernel=%s\n", static_cast<long long>(wSum), wText.size(),
              simdjson::get_active_implementation()->name().c_str());
  return 0;
}
