#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "check/rc_conf_check.h"
#include "config/text_file.h"
#include "core/format.h"
#include "core/text_scan.h"

namespace
{

constexpr std::string_view BYTE_ORDER_MARK = "\xef\xbb\xbf";

// How the findings tell of a key whose value is a number, which rc reads as decimal_value does.
struct number_key {
    rc_conf_key key;
    const char *label;                   // in the listing
    int64_t *current;                    // the value in force
    int conf_facts::*line;               // the line it comes from
    bool (*takes)(const char *value);    // rc's own test
    const char *unit, *zero;             // of the value, and the word for 0 when there is one
    const char *taken, *write, *example; // what rc takes, how to write it, an example
    bool run_on_error; // digits that run straight into other text: an error, or a warning
};

constexpr number_key NUMBER_KEYS[] = {
    {rc_conf_key::log_size, "log limit", &log_size_limit, &conf_facts::log_size_line,
     [](const char *value) { return log_size_value(value) > 0; }, "bytes", nullptr,
     "a number above 0", "the limit in bytes", "65536", true},
    {rc_conf_key::stop_timeout, "stop time limit", &stop_timeout, &conf_facts::stop_timeout_line,
     [](const char *value) { return stop_timeout_value(value) >= 0; }, "seconds", "no limit",
     "digits, 0 or more (0 for no limit)", "the time in seconds", "30", false},
};

// What the walk over the lines keeps between them.
struct conf_walk {
    findings *found;
    conf_facts *facts;
};

bool same_letters(std::string_view a, std::string_view upper)
{
    return std::equal(a.begin(), a.end(), upper.begin(), upper.end(),
                      [](char c, char u) { return toupper(static_cast<unsigned char>(c)) == u; });
}

// The row of a key in RC_CONF_KEYS or NUMBER_KEYS; nullptr for none.
template <typename Row, size_t N> const Row *row_of(const Row (&rows)[N], rc_conf_key key)
{
    for (const Row &row : rows)
        if (row.key == key)
            return &row;
    return nullptr;
}

// "65536 bytes", or the key's word for 0.
struct amount_text {
    char text[48];
};

amount_text amount(const number_key &k, int64_t value)
{
    amount_text a{};
    if (value == 0 && k.zero != nullptr)
        (void)format_text(a.text, sizeof a.text, "%s", k.zero);
    else
        (void)format_text(a.text, sizeof a.text, "%lld %s", static_cast<long long>(value), k.unit);
    return a;
}

} // namespace

// A name a shell would take for a variable's.
static bool variable_name(std::string_view key)
{
    if (key.empty() || isdigit(static_cast<unsigned char>(key.front())))
        return false;
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

near_key classify_near_key(std::string_view line)
{
    near_key_reason reason = near_key_reason::none;
    auto first = [&reason](near_key_reason r) {
        if (reason == near_key_reason::none)
            reason = r;
    };
    std::string_view rest = line;
    if (rest.starts_with(BYTE_ORDER_MARK)) {
        rest.remove_prefix(BYTE_ORDER_MARK.size());
        first(near_key_reason::byte_order_mark);
    }
    if (std::string_view after_blanks = skip_blanks(rest); after_blanks.size() != rest.size()) {
        rest = after_blanks;
        first(near_key_reason::leading_blank);
    }
    if (rest.starts_with("export") && rest.size() > 6 && is_blank(rest[6])) {
        rest = skip_blanks(rest.substr(6));
        first(near_key_reason::export_word);
    }
    size_t key_end = std::min(rest.find_first_of("=+ \t"), rest.size());
    std::string_view key = rest.substr(0, key_end);
    std::string_view after = skip_blanks(rest.substr(key_end));
    if (after.size() != rest.size() - key_end)
        first(near_key_reason::blank_before_equals);
    if (after.starts_with("+=")) {
        after.remove_prefix(1);
        first(near_key_reason::append);
    }
    if (!after.starts_with("="))
        return {near_key_reason::none, rc_conf_key::none};
    for (const rc_conf_key_row &k : RC_CONF_KEYS) {
        bool singular = k.key == rc_conf_key::services && same_letters(key, "SERVICE");
        if (!same_letters(key, k.name) && !singular)
            continue;
        if (singular)
            first(near_key_reason::singular);
        else if (key != k.name)
            first(near_key_reason::other_case);
        if (reason == near_key_reason::none)
            return {near_key_reason::none, rc_conf_key::none};
        return {reason, k.key};
    }
    if (variable_name(key))
        return {near_key_reason::other_key, rc_conf_key::none};
    return {near_key_reason::none, rc_conf_key::none};
}

// How each near miss is told: what is wrong, what rc ignores, and what to add after the
// key and its equals sign in the fix.
struct near_key_text {
    near_key_reason reason;
    const char *cause;
    const char *ignored;
    const char *fix;
};

constexpr near_key_text NEAR_KEY_TEXTS[] = {
    {near_key_reason::leading_blank, "the line starts with white space", "it",
     " at the very start of the line"},
    {near_key_reason::export_word, "\"export\" before the key", "the line",
     " at the very start of the line"},
    {near_key_reason::other_case, "the key is not in upper case", "the line", ""},
    {near_key_reason::blank_before_equals, "white space before the equals sign", "the line",
     " with nothing between the key and the equals sign"},
    {near_key_reason::byte_order_mark, "a byte order mark stands before the key", "the line",
     " and save the file without the mark"},
    {near_key_reason::append, "\"+=\" after the key", "the line",
     "; each such line adds its names"},
    {near_key_reason::singular, "the key is SERVICE, not SERVICES", "the line", ""},
};

// The keys rc reads, "SERVICES, LOG_SIZE and STOP_TIMEOUT", formed from the table at build time.
static constexpr auto KEY_LIST = [] {
    std::array<char, 64> text{};
    size_t n = 0;
    for (size_t i = 0; i < std::size(RC_CONF_KEYS); ++i) {
        std::string_view before = i == 0 ? "" : i + 1 < std::size(RC_CONF_KEYS) ? ", " : " and ";
        for (std::string_view part : {before, RC_CONF_KEYS[i].name})
            for (char c : part)
                text[n++] = c;
    }
    return text;
}();

static void check_ignored_line(conf_walk &walk, const rc_conf_line &line)
{
    near_key near = classify_near_key(line.text);
    if (near.reason == near_key_reason::other_key) {
        add_finding(*walk.found, severity::warning, RC_CONF_PATH, line.number,
                    "rc reads only %s lines and ignores this one", KEY_LIST.data());
        return;
    }
    const rc_conf_key_row *key = row_of(RC_CONF_KEYS, near.key);
    for (const near_key_text &text : NEAR_KEY_TEXTS)
        if (key != nullptr && text.reason == near.reason)
            add_finding(*walk.found, severity::error, RC_CONF_PATH, line.number,
                        "%s: rc ignores %s, so %s; write %.*s=%s", text.cause, text.ignored,
                        key->ignored, int(key->name.size()), key->name.data(), text.fix);
}

// The names of the line that went into the table keep their line number; those that did
// not fit are reported once for the line.
static void note_services(conf_walk &walk, const rc_conf_line &line, int before)
{
    std::string_view value = line.value;
    bool number_sign = false;
    int index = before;
    int dropped = 0;
    std::string_view first_dropped;
    for (std::string_view name = next_service_name(value); !name.empty();
         name = next_service_name(value)) {
        number_sign = number_sign || name.starts_with("#");
        if (index < service_table.count) {
            walk.facts->name_lines[index] = line.number;
            walk.facts->after_number_sign[index] = number_sign;
            ++index;
        } else if (dropped++ == 0) {
            first_dropped = name;
        }
    }
    if (dropped > 0)
        add_finding(*walk.found, severity::error, RC_CONF_PATH, line.number,
                    "name \"%s\" and the %d after it on this line are past the %dth: rc takes "
                    "only the first %d names and drops the rest without a word",
                    show(first_dropped).text, dropped - 1, MAX_SERVICES, MAX_SERVICES);
}

// A number is read up to its first character that is not a digit; `before` is the value the
// line replaces.
static void note_number(conf_walk &walk, const rc_conf_line &line, const number_key &k,
                        int64_t before)
{
    const char *name = row_of(RC_CONF_KEYS, k.key)->name.data(); // a literal, NUL-ended
    const char *after = line.value;
    int64_t value = decimal_value(line.value, &after);
    const char *p = after;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (!k.takes(line.value)) {
        const char *why = "";
        if (strchr(line.value, '"') != nullptr || strchr(line.value, '\'') != nullptr)
            why = " (quotes are not read on this line)";
        else if (strncmp(line.value, "0x", 2) == 0 || strncmp(line.value, "0X", 2) == 0)
            why = " (only decimal digits are read)";
        add_finding(*walk.found, severity::error, RC_CONF_PATH, line.number,
                    "%s=%s has no effect: rc reads it as %lld and takes only %s%s; write %s, such "
                    "as %s=%s",
                    name, show(line.value).text, static_cast<long long>(value), k.taken, why,
                    k.write, name, k.example);
        return;
    }
    // "4k" or "1e3" plainly mean another number of bytes than the digits rc reads: an error.
    // Words set apart by white space leave the number as it reads, and a time limit read
    // otherwise than meant still ends each stop script.
    if (*p != '\0')
        add_finding(*walk.found, after == p && k.run_on_error ? severity::error : severity::warning,
                    RC_CONF_PATH, line.number,
                    "%s=%s means %s: rc reads the digits only and stops at \"%s\"; write %s", name,
                    show(line.value).text, amount(k, value).text, show(after).text, k.write);
    int &in_force = walk.facts->*k.line;
    if (in_force > 0)
        add_finding(*walk.found, severity::warning, RC_CONF_PATH, line.number,
                    "%s set again: rc takes this one, %s, in place of the %s of line %d; keep one "
                    "%s line",
                    name, amount(k, value).text, amount(k, before).text, in_force, name);
    in_force = line.number;
}

static void visit_line(const rc_conf_line &line, void *context)
{
    auto &walk = *static_cast<conf_walk *>(context);
    int before = service_table.count;
    const number_key *number = row_of(NUMBER_KEYS, line.key);
    int64_t value_before = number != nullptr ? *number->current : 0;
    apply_rc_conf_line(line);
    if (line.key == rc_conf_key::services)
        note_services(walk, line, before);
    else if (number != nullptr)
        note_number(walk, line, *number, value_before);
    else if (line.key == rc_conf_key::none)
        check_ignored_line(walk, line);
}

static int line_of(const char *text, size_t offset)
{
    return 1 + int(std::count(text, text + offset, '\n'));
}

// What the loader leaves out: everything after a NUL byte, and everything past its one
// read. Looked at before the walk cuts the text into lines.
// A file one byte longer than the read whose last byte is a newline loses no line.
static bool only_newline_left(const tree_file &file, const text_file &text)
{
    char last = '\0';
    return file.st.st_size == text.length + 1 &&
           ::pread(file.fd.get(), &last, 1, text.length) == 1 && last == '\n';
}

static void check_text_end(findings &found, const tree_file &file, const text_file &text)
{
    const struct stat &st = file.st;
    size_t length = strlen(text.data.get());
    if (length < size_t(text.length))
        add_finding(found, severity::error, RC_CONF_PATH, line_of(text.data.get(), length),
                    "NUL byte: rc reads the file only up to it and ignores the rest");
    else if (st.st_size > text.length && !only_newline_left(file, text))
        add_finding(found, severity::error, RC_CONF_PATH, line_of(text.data.get(), length),
                    "the file is %lld bytes long: rc reads only the first %lld, up to here, and "
                    "ignores the rest",
                    static_cast<long long>(st.st_size), static_cast<long long>(text.length));
}

void check_rc_conf(const tree &t, findings &found, conf_facts &facts)
{
    tree_file file;
    const char *why = nullptr;
    text_file text = load_tree_file(t, RC_CONF_PATH, file, why);
    if (!text) {
        if (why == nullptr)
            cannot_check(found, RC_CONF_PATH, strerror(errno));
        else
            add_finding(found, severity::error, RC_CONF_PATH, 0,
                        file.fd ? "%s: rc reads nothing from it, starts no service, and boot stops "
                                  "with \"no SERVICES in %s\""
                                : "%s: rc will start no service, and boot stops with \"no SERVICES "
                                  "in %s\"",
                        why, RC_CONF_PATH);
        return;
    }
    check_text_end(found, file, text);
    conf_walk walk{&found, &facts};
    walk_rc_conf(text.data.get(), visit_line, &walk);
    if (service_table.count == 0)
        add_finding(found, severity::error, RC_CONF_PATH, 0,
                    "no service is named: boot stops with \"no SERVICES in %s\" and exit status 1",
                    RC_CONF_PATH);
}

void list_limits(text_out &out, const conf_facts &facts)
{
    for (const number_key &k : NUMBER_KEYS) {
        amount_text value = amount(k, *k.current);
        if (facts.*k.line > 0)
            print_text(out, "%s: %s (%s:%d)\n", k.label, value.text, RC_CONF_PATH, facts.*k.line);
        else
            print_text(out, "%s: %s (the default)\n", k.label, value.text);
    }
}
