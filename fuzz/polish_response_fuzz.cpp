// Responses bodies: the input is the body of the polish request's answer, read by the
// polisher once as a success and once as a refusal (where the body carries the error). Either
// it gives text, never blank, or fails with its one error; nothing else may escape.
#include <cstdint>
#include <memory>
#include <string>

#include "common/strings.h"
#include "fuzz_support.h"
#include "text/transcript_polisher.h"

namespace {

using namespace sonavel;

class CannedAnswer : public PolishHttpClient {
 public:
  HttpResponse response;
  HttpResponse post(const std::string&, const HttpHeaders&, const std::string&, double) override {
    return response;
  }
  void cancel() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto client = std::make_shared<CannedAnswer>();
  client->response.body = std::string(sonavel::fuzz::input_text(data, size));
  TranscriptPolisherSettings settings;
  settings.api_key = "sk-fuzz-key";
  settings.model = "polish-model";
  settings.url = "https://provider.invalid/v1/responses";
  TranscriptPolisher polisher(std::move(settings), client);

  for (int status : {200, 400}) {
    client->response.status = status;
    client->response.reason = status == 200 ? "OK" : "Bad Request";
    try {
      std::string text = polisher.polish("hello world");
      SONAVEL_FUZZ_CHECK(status == 200 && !trim(text).empty());
    } catch (const PolishingError&) {
    }
  }
  return 0;
}
