// rc.conf as the loader hands it over: at most 65535 bytes, NUL-terminated, and ending for
// the parser at its first NUL. Besides the sanitizers' checks, the table must hold what a
// plain reading of the text gives: the names between quotes, spaces and tabs on each line
// that starts with SERVICES=, at most 128 of them, and a positive limit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/rc_conf.h"
#include "config/text_file.h"
#include "fuzz_text.h"

static std::vector<std::string> expected_names(std::string_view text)
{
    std::vector<std::string> names;
    text = text.substr(0, text.find('\0'));
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        if (!line.starts_with("SERVICES="))
            continue;
        std::string name;
        for (char c : line.substr(9)) {
            if (c != '"' && c != ' ' && c != '\t') {
                name += c;
            } else if (!name.empty()) {
                names.push_back(name);
                name.clear();
            }
        }
        if (!name.empty())
            names.push_back(name);
        if (names.size() > MAX_SERVICES)
            names.resize(MAX_SERVICES);
    }
    return names;
}

// The names live in the table's own storage, which the next parse starts afresh.
static void clear_table()
{
    service_table.count = 0;
    log_size_limit = DEFAULT_LOG_SIZE_LIMIT;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> text = fuzz_text(data, size);
    if (text == nullptr)
        return -1;
    std::vector<std::string> expected = expected_names({text.get(), size});

    parse_rc_conf(text.get());

    if (service_table.count < 0 || service_table.count > MAX_SERVICES ||
        size_t(service_table.count) != expected.size() || log_size_limit <= 0)
        abort();
    for (int i = 0; i < service_table.count; ++i)
        if (expected[size_t(i)] != service_table.names[i])
            abort();
    clear_table();
    return 0;
}
