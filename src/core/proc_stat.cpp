#include "core/proc_stat.h"

static bool separator(char c)
{
    return c == ' ' || c == '\n';
}

bool read_stat_fields(std::string_view text, uint64_t *fields, int count)
{
    size_t close = text.rfind(')');
    if (close == std::string_view::npos)
        return false;
    const char *p = text.data() + close + 1;
    const char *end = text.data() + text.size();
    for (int i = 0; i < count; ++i) {
        while (p < end && separator(*p))
            ++p;
        if (p == end)
            return false;
        uint64_t value = uint8_t(*p); // the state
        if (i > 0)
            for (value = 0; p < end && *p >= '0' && *p <= '9'; ++p)
                value = value * 10 + uint64_t(*p - '0');
        while (p < end && !separator(*p))
            ++p;
        fields[i] = value;
    }
    return true;
}
