// The JSON reader every reply goes through (TJsonDocument), called
// directly: parse, then read every value's member text and every member
// by name, as the operations do. A parsed text written again as JSON
// text must parse to the same values.
#include "fuzz/FuzzSupport.h"

#include "platform/Exceptions.h"
#include "platform/Json.h"

#include <string>
#include <vector>

using namespace fuzz;

namespace {

// Walks without recursion: a reply may nest deeply.
void Walk(const TJsonValue& pRoot) {
  std::vector<TJsonValue> wPending{pRoot};
  while (!wPending.empty()) {
    const TJsonValue wValue = wPending.back();
    wPending.pop_back();
    wValue.Text();
    if (wValue.IsArray()) {
      for (qsizetype i = 0; i < wValue.Count(); ++i)
        wPending.push_back(wValue.Item(i));
    } else if (wValue.IsObject()) {
      for (const char* wName : {"result", "data", "username", "errorCode"})
        if (const auto wMember = wValue.Find(wName))
          wPending.push_back(*wMember);
      // Member and Find agree: Member raises exactly where Find finds nothing.
      const char* const wName = "no such member";
      const auto wFound = wValue.Find(wName);
      try {
        const TJsonValue wMember = wValue.Member(wName);
        Check(wFound && wFound->Kind() == wMember.Kind() && wFound->Text() == wMember.Text(),
              "Member found a member that Find does not");
      } catch (const TException&) {
        Check(!wFound, "Member raised for a member that Find finds");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string_view wText(reinterpret_cast<const char*>(pData), pSize);
  if (const auto wDocument = TJsonDocument::ParseUtf8(wText)) {
    Walk(wDocument->Root());
    if (wDocument->Root().Kind() == TJsonKind::String) {
      // A string read and quoted again reads the same.
      const QString wValue = wDocument->Root().Text();
      const auto wAgain = TJsonDocument::Parse(TJsonWriter::Quote(wValue));
      Check(wAgain && wAgain->Root().Text() == wValue, "a quoted string does not read back");
    }
  }
  // Through the text path too (as POST results are parsed).
  TJsonDocument::Parse(QString::fromUtf8(wText.data(), qsizetype(wText.size())));
  return 0;
}
