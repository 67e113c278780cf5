// One line of rc.conf that rc does not read, as the checker classifies it: what near miss of
// a key it is. Besides the sanitizers' checks (the line lies in a buffer exactly as large),
// a near miss names the key it was meant to set, a line that rc reads is no near miss, and
// another key's line names none.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "check/rc_conf_check.h"
#include "config/rc_conf.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> bytes = fuzz_bytes(data, size);
    std::string_view line(bytes.get(), size);
    near_key near = classify_near_key(line);

    bool named = near.key != rc_conf_key::none;
    bool near_miss =
        near.reason != near_key_reason::none && near.reason != near_key_reason::other_key;
    if (named != near_miss)
        abort();
    for (const rc_conf_key_row &k : RC_CONF_KEYS)
        if (line.starts_with(k.name) && line.substr(k.name.size()).starts_with('=') &&
            near.reason != near_key_reason::none)
            abort();
    if (near_miss && line.find('=') == std::string_view::npos)
        abort();
    return 0;
}
