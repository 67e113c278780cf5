#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "check/check.h"
#include "config/text_file.h"

namespace
{

// What ignoring a line meant to set each key means.
struct key_effect {
    rc_conf_key key;
    const char *effect;
};

constexpr key_effect IGNORED_EFFECTS[] = {
    {rc_conf_key::services, "none of its services will start"},
    {rc_conf_key::log_size, "its limit has no effect"},
    {rc_conf_key::stop_timeout, "its time limit has no effect"},
};

constexpr std::string_view BYTE_ORDER_MARK = "\xef\xbb\xbf";

// What the walk over the lines keeps between them.
struct conf_walk {
    findings *found;
    conf_facts *facts;
    int64_t log_size_before; // the limit a LOG_SIZE line replaces
};

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view skip_blanks(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    return text;
}

bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
            return false;
    return true;
}

std::string_view name_of(rc_conf_key key)
{
    for (const rc_conf_key_name &k : RC_CONF_KEYS)
        if (k.key == key)
            return k.name;
    return "";
}

const char *ignored_effect(rc_conf_key key)
{
    for (const key_effect &k : IGNORED_EFFECTS)
        if (k.key == key)
            return k.effect;
    return "";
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
    if (rest.starts_with("export") && rest.size() > 6 && blank(rest[6])) {
        rest = skip_blanks(rest.substr(6));
        first(near_key_reason::export_word);
    }
    size_t key_end = 0;
    while (key_end < rest.size() && rest[key_end] != '=' && rest[key_end] != '+' &&
           !blank(rest[key_end]))
        ++key_end;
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
    for (const rc_conf_key_name &k : RC_CONF_KEYS) {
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

static void check_ignored_line(conf_walk &walk, const rc_conf_line &line)
{
    near_key near = classify_near_key(line.text);
    if (near.reason == near_key_reason::other_key) {
        add_finding(*walk.found, severity::warning, RC_CONF_PATH, line.number,
                    "rc reads only SERVICES and LOG_SIZE lines and ignores this one");
        return;
    }
    std::string_view name = name_of(near.key);
    for (const near_key_text &text : NEAR_KEY_TEXTS)
        if (text.reason == near.reason)
            add_finding(*walk.found, severity::error, RC_CONF_PATH, line.number,
                        "%s: rc ignores %s, so %s; write %.*s=%s", text.cause, text.ignored,
                        ignored_effect(near.key), int(name.size()), name.data(), text.fix);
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

// A LOG_SIZE value is read up to its first character that is not a digit; what stands
// after the digits, bar white space, is not read.
static void note_log_size(conf_walk &walk, const rc_conf_line &line)
{
    const char *after = line.value;
    int64_t size = log_size_value(line.value, &after);
    const char *p = after;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (size <= 0) {
        const char *why = "";
        if (strchr(line.value, '"') != nullptr || strchr(line.value, '\'') != nullptr)
            why = " (quotes are not read on this line)";
        else if (strncmp(line.value, "0x", 2) == 0 || strncmp(line.value, "0X", 2) == 0)
            why = " (only decimal digits are read)";
        add_finding(*walk.found, severity::error, RC_CONF_PATH, line.number,
                    "LOG_SIZE=%s has no effect: rc reads it as %lld and takes only a "
                    "number above 0%s; write the limit in bytes, such as LOG_SIZE=65536",
                    show(line.value).text, static_cast<long long>(size), why);
        return;
    }
    // "4k" or "1e3" plainly mean another number than the digits rc reads: an error. Words
    // set apart by white space leave the number as it reads.
    if (*p != '\0')
        add_finding(*walk.found, after == p ? severity::error : severity::warning, RC_CONF_PATH,
                    line.number,
                    "LOG_SIZE=%s means %lld bytes: rc reads the digits only and stops at "
                    "\"%s\"; write the limit in bytes",
                    show(line.value).text, static_cast<long long>(size), show(after).text);
    if (walk.facts->log_size_line > 0)
        add_finding(*walk.found, severity::warning, RC_CONF_PATH, line.number,
                    "LOG_SIZE set again: rc takes this one, %lld bytes, in place of the %lld "
                    "bytes of line %d; keep one LOG_SIZE line",
                    static_cast<long long>(size), static_cast<long long>(walk.log_size_before),
                    walk.facts->log_size_line);
    walk.facts->log_size_line = line.number;
    walk.log_size_before = size;
}

static void visit_line(const rc_conf_line &line, void *context)
{
    auto &walk = *static_cast<conf_walk *>(context);
    int before = service_table.count;
    apply_rc_conf_line(line);
    switch (line.key) {
    case rc_conf_key::services:
        note_services(walk, line, before);
        break;
    case rc_conf_key::log_size:
        note_log_size(walk, line);
        break;
    case rc_conf_key::stop_timeout:
        break;
    case rc_conf_key::none:
        check_ignored_line(walk, line);
        break;
    }
}

static int line_of(const char *text, size_t offset)
{
    int line = 1;
    for (size_t i = 0; i < offset; ++i)
        line += text[i] == '\n' ? 1 : 0;
    return line;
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
    if (find_in_tree(t, RC_CONF_PATH, file) < 0) {
        const char *cause = unreachable(file, errno);
        if (cause == nullptr) {
            cannot_check(found, RC_CONF_PATH, strerror(errno));
            return;
        }
        add_finding(found, severity::error, RC_CONF_PATH, 0,
                    "%s: rc will start no service, and boot stops with \"no SERVICES in %s\"",
                    cause, RC_CONF_PATH);
        return;
    }
    // rc reads only a regular file; a FIFO or a device counts as a file it cannot read.
    text_file text = load_tree_text(file);
    if (!text) {
        int err = errno;
        if (S_ISREG(file.st.st_mode)) {
            cannot_check(found, RC_CONF_PATH, strerror(err));
            return;
        }
        add_finding(found, severity::error, RC_CONF_PATH, 0,
                    "%s: rc reads nothing from it, starts no service, and boot stops "
                    "with \"no SERVICES in %s\"",
                    S_ISDIR(file.st.st_mode) ? "a directory" : "not a regular file", RC_CONF_PATH);
        return;
    }
    facts.loaded = true;
    check_text_end(found, file, text);
    conf_walk walk{&found, &facts, DEFAULT_LOG_SIZE_LIMIT};
    walk_rc_conf(text.data.get(), visit_line, &walk);
    if (service_table.count == 0)
        add_finding(found, severity::error, RC_CONF_PATH, 0,
                    "no service is named: boot stops with \"no SERVICES in %s\" and exit status 1",
                    RC_CONF_PATH);
}
