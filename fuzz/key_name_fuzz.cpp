// Key names as they come from the settings file and the page: a name either is one of the
// table's, byte for byte, or is refused with itself as the unknown key.
#include <algorithm>

#include "check.hpp"
#include "hotkey/linux/keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tirva;
    using tirva::fuzz::check;
    std::string_view name = fuzz::as_text(data, size);

    auto code = parse_key_name(name);
    auto entry = std::ranges::find(KEY_NAMES, name, &KeyName::name);
    if (code) {
        check(entry != KEY_NAMES.end() && entry->code == *code, "a known name gives its code");
    } else {
        check(entry == KEY_NAMES.end(), "every name of the table is known");
        check(code.error() == HotkeyError::unknown_key(std::string(name)),
              "the refusal names the key");
    }
    (void)hotkey_label(name);
    return 0;
}
