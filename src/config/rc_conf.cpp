#include "config/rc_conf.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "config/text_file.h"

service_list service_table;
int64_t log_size_limit = DEFAULT_LOG_SIZE_LIMIT;

static constexpr std::string_view SERVICES_KEY = "SERVICES=";
static constexpr std::string_view LOG_SIZE_KEY = "LOG_SIZE=";
static constexpr std::string_view NAME_SEPARATORS = "\" \t";

// A name whose copy cannot be allocated is left out of the table.
static void append_service(std::string_view name)
{
    char *copy = new (std::nothrow) char[name.size() + 1];
    if (copy == nullptr)
        return;
    name.copy(copy, name.size());
    copy[name.size()] = '\0';
    service_table.names[service_table.count++] = copy;
}

// Quotes, spaces and tabs all separate names, and runs of them give no empty names. Once
// the table is full the rest of the line is dropped.
static void add_services(std::string_view value)
{
    for (;;) {
        size_t start = value.find_first_not_of(NAME_SEPARATORS);
        if (start == std::string_view::npos)
            return;
        value.remove_prefix(start);
        size_t end = value.find_first_of(NAME_SEPARATORS);
        if (service_table.count >= MAX_SERVICES)
            return;
        append_service(value.substr(0, end));
        if (end == std::string_view::npos)
            return;
        value.remove_prefix(end);
    }
}

// strtoll reads the line as strtol would: leading white space and a sign allowed, stopping
// at the first non-digit, clamping at the 64-bit bounds. Only a positive value is taken.
static void set_log_size(const char *value)
{
    long long size = std::strtoll(value, nullptr, 10);
    if (size > 0)
        log_size_limit = size;
}

void parse_rc_conf(char *text)
{
    char *save = nullptr;
    for (char *line = strtok_r(text, "\n", &save); line != nullptr;
         line = strtok_r(nullptr, "\n", &save)) {
        std::string_view view(line);
        if (view.starts_with(SERVICES_KEY))
            add_services(view.substr(SERVICES_KEY.size()));
        else if (view.starts_with(LOG_SIZE_KEY))
            set_log_size(line + LOG_SIZE_KEY.size());
    }
}

void load_rc_conf()
{
    text_file text = load_text_file(RC_CONF_PATH);
    if (text)
        parse_rc_conf(text.data.get());
}
