// The mapping of a server's answer: any status, any body, whole or cut short. The first two bytes
// are the status (0 to 999), the third says whether the body arrived whole, the rest is the body.
#include "api/answer.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tirva;
    using tirva::fuzz::check;
    if (size < 3) return 0;
    HttpAnswer answer;
    answer.status = static_cast<long>((data[0] << 8 | data[1]) % 1000);
    answer.body_complete = (data[2] & 1) != 0;
    answer.body = std::string(fuzz::as_text(data + 3, size - 3));
    const HttpAnswer sent = answer;

    auto checked = check_response(std::move(answer));
    bool success = sent.status >= 200 && sent.status <= 299;
    check(checked.has_value() == success, "only 2xx answers pass");
    if (success) {
        check(checked->body == sent.body, "a success answer passes unchanged");
        std::string token, email, text;
        const JsonField sign_in[] = {{.name = "token", .required = true, .text = &token},
                                     {.name = "email", .required = true, .text = &email}};
        const JsonField transcript[] = {{.name = "text", .required = true, .text = &text}};
        if (read_success_body(*checked, sign_in)) {
            check(sent.body_complete, "a cut body never reads");
        }
        if (auto read = read_success_body(*checked, transcript); !read) {
            check(read.error() == ApiError::server(), "an unreadable body is a server error");
        }
        return 0;
    }

    const ApiError& error = checked.error();
    if (sent.status == 400) {
        check(error.kind == ApiError::Kind::Rejected, "a 400 is a rejection");
        if (!sent.body_complete) {
            check(error.message == kRejectedDefault, "a cut 400 body holds no message");
        }
    } else {
        check(error.message.empty(), "only rejections carry a message");
    }
    (void)to_string(error);
    return 0;
}
