// The reader of /proc/PID/stat fields, fed a text as a read of the file hands it over, and
// again a text the kernel could write for a process of any name. The fields come after the
// last ')': each is the state's first byte or the number its leading digits make, the read
// fails only when there are fewer fields than asked for, and the teardown's wait reads the
// same fields. A name holding blanks, parentheses or digits never moves the fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/proc_stat.h"
#include "fuzz_text.h"
#include "system/system.h"
#include "system/tear_down.h"

namespace
{

constexpr int MOST_FIELDS = 52 - STAT_FIRST_FIELD; // as many as the process title reads

// The fields after the last ')' as a plain split at spaces and newlines.
int expected_fields(std::string_view text, uint64_t *fields)
{
    size_t close = text.rfind(')');
    if (close == std::string_view::npos)
        return -1;
    int count = 0;
    size_t at = close + 1;
    while (count < MOST_FIELDS) {
        at = text.find_first_not_of(" \n", at);
        if (at == std::string_view::npos)
            break;
        size_t end = text.find_first_of(" \n", at);
        std::string_view word = text.substr(at, end == std::string_view::npos ? end : end - at);
        uint64_t value = 0;
        if (count == 0)
            value = static_cast<unsigned char>(word[0]);
        else
            for (size_t i = 0; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
                value = value * 10 + uint64_t(word[i] - '0');
        fields[count++] = value;
        at += word.size();
    }
    return count;
}

void check_text(std::string_view text)
{
    uint64_t expected[MOST_FIELDS];
    int present = expected_fields(text, expected);
    for (int count : {1, 18, MOST_FIELDS}) {
        uint64_t fields[MOST_FIELDS];
        bool read = read_stat_fields(text, fields, count);
        if (read != (present >= count))
            abort();
        if (read && memcmp(fields, expected, sizeof fields[0] * size_t(count)) != 0)
            abort();
    }
    process_stat p{};
    bool parsed = parse_process_stat(text, p);
    if (parsed != (present >= 18))
        abort();
    if (parsed && (p.state != char(expected[0]) || p.flags != expected[9 - STAT_FIRST_FIELD] ||
                   p.threads != long(expected[20 - STAT_FIRST_FIELD])))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> text = fuzz_text(data, size);
    if (text == nullptr)
        return -1;
    check_text({text.get(), strlen(text.get())});

    // The input as a process's name (the kernel's comm may hold any byte but NUL) in a text
    // as the kernel writes it: the fields read back are the ones written.
    std::string name(text.get(), strnlen(text.get(), 64));
    std::string stat = "4242 (" + name + ") Z 1 4242 4242 0 -1 4194564 0 0 0 0 0 0 0 0 20 0 3 0";
    for (int field = 22; field <= 52; ++field)
        stat += " " + std::to_string(field * 1000);
    stat += "\n";
    uint64_t fields[MOST_FIELDS];
    if (!read_stat_fields(stat, fields, MOST_FIELDS) || fields[0] != 'Z' ||
        fields[9 - STAT_FIRST_FIELD] != 4194564 || fields[20 - STAT_FIRST_FIELD] != 3 ||
        fields[26 - STAT_FIRST_FIELD] != 26000 || fields[51 - STAT_FIRST_FIELD] != 51000)
        abort();
    check_text(stat);
    return 0;
}
