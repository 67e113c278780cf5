/*
 * Turns the text of rc.conf into the service table and the two limits that the rest of rc reads.
 * The text is cut into lines, each line is matched to a key, and a visitor receives the result;
 * for loading, that visitor stores the value in the globals. Service names are copied into kept
 * memory, so they don't depend on the loaded text.
 */
#include "config/rc_conf.h"

#include <cstring>

#include "config/text_file.h"
#include "core/format.h"
#include "core/kept_memory.h"
#include "core/text_scan.h"

service_list service_table;
int64_t log_size_limit = DEFAULT_LOG_SIZE_LIMIT;
int64_t stop_timeout = DEFAULT_STOP_TIMEOUT;

static constexpr std::string_view NAME_SEPARATORS = "\" \t";

// A name that does not fit in the table's storage, or finds no storage, is left out.
static void append_service(std::string_view name)
{
    // An empty table starts its storage over, so a refill overwrites the names of the one before.
    if (service_table.count == 0)
        service_table.used = 0;
    // One block, mapped at the first name, holds the pointer array and then the characters.
    if (service_table.storage == nullptr) {
        constexpr size_t pointers = MAX_SERVICES * sizeof(char *);
        char *block = map_kept_memory(pointers + SERVICE_NAMES_SIZE);
        if (block == nullptr)
            return;
        service_table.names = reinterpret_cast<char **>(block);
        service_table.storage = block + pointers;
    }
    // The equal case is refused to leave room for the NUL: with 10 bytes left, 9 characters fit
    // and 10 do not. So used never passes the storage size and the subtraction cannot wrap.
    if (name.size() >= SERVICE_NAMES_SIZE - service_table.used)
        return;
    char *copy = service_table.storage + service_table.used;
    name.copy(copy, name.size());
    copy[name.size()] = '\0';
    service_table.used += name.size() + 1;
    service_table.names[service_table.count++] = copy;
}

std::string_view next_service_name(std::string_view &value)
{
    return next_word(value, NAME_SEPARATORS);
}

// Once the table is full the rest of the line is dropped.
static void add_services(std::string_view value)
{
    // Names are appended, so a second services line adds to the first, duplicates included.
    for (std::string_view name = next_service_name(value); !name.empty();
         name = next_service_name(value)) {
        if (service_table.count >= MAX_SERVICES)
            return;
        append_service(name);
    }
}

// The line is NUL-terminated at its end, so the conversion never reaches into the next line.
int64_t log_size_value(const char *value, const char **end)
{
    return decimal_value(value, end);
}

int64_t stop_timeout_value(const char *value)
{
    const char *end = nullptr;
    int64_t seconds = decimal_value(value, &end);
    // Without a digit just before the end there was no number, and -1 tells that apart from a real
    // 0.
    bool digits = end > value && end[-1] >= '0' && end[-1] <= '9';
    return digits && seconds >= 0 ? seconds : -1;
}

static rc_conf_line make_line(int number, char *text)
{
    std::string_view view(text);
    // The '=' must follow the key directly; a space before it makes the line rc_conf_key::none.
    for (const rc_conf_key_name &k : RC_CONF_KEY_NAMES)
        if (view.starts_with(k.name) && text[k.name.size()] == '=')
            return {number, k.key, text, text + k.name.size() + 1};
    return {number, rc_conf_key::none, text, text};
}

// Each line is cut in place: its newline (or the text's NUL) becomes its end.
void walk_rc_conf(char *text, rc_conf_visitor visit, void *context)
{
    text_lines lines{text};
    std::string_view line;
    while (next_line(lines, line)) {
        char *start = text + (line.data() - text);
        start[line.size()] = '\0';
        visit(make_line(lines.number, start), context);
    }
}

void apply_rc_conf_line(const rc_conf_line &line)
{
    if (line.key == rc_conf_key::services) {
        add_services(line.value);
    } else if (line.key == rc_conf_key::log_size) {
        int64_t size = log_size_value(line.value);
        if (size > 0)
            log_size_limit = size;
    } else if (line.key == rc_conf_key::stop_timeout) {
        int64_t seconds = stop_timeout_value(line.value);
        // Zero is accepted here, unlike for the log size; a refused value keeps the earlier
        // setting.
        if (seconds >= 0)
            stop_timeout = seconds;
    }
}

void parse_rc_conf(char *text)
{
    walk_rc_conf(
        text, [](const rc_conf_line &line, void *) { apply_rc_conf_line(line); }, nullptr);
}

void load_rc_conf()
{
    text_file text = load_text_file(RC_CONF_PATH);
    // Without a text the globals keep their values.
    if (text)
        parse_rc_conf(text.data.get());
}
