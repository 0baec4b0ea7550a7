// The decoding of page calls. The key is the one the page must present; the fuzzer may find it
// in the committed seeds, so decoded calls are exercised too.
#include "check.hpp"
#include "shell/page_call.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tirva;
    using tirva::fuzz::check;
    auto call = shell::decode_page_call(fuzz::as_text(data, size), "fuzz-invoke-key");
    if (!call) {
        check(!call.error().message.empty(), "a refusal tells the page why");
        return 0;
    }
    check(call->args.is_object(), "arguments are an object");
    // A command's payload goes back out as JSON text (events, answers).
    std::string text = json_text(call->args);
    check(Json::accept(text), "the arguments write as JSON");
    return 0;
}
