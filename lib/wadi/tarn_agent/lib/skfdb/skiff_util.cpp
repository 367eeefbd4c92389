// The agent's static utilities: view time, status mapping, location strings, path and string
// helpers, hijack treatments and message formatting.
#include "skfdb/skiff_util.h"

#include <ctype.h>
#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ks/credutl.h"
#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/strutl.h"
#include "ks/sysutl_user.h"
#include "skfdb/skiff_trace.h"

// Static helpers that hold no object state and mostly turn their arguments into a returned string,
// flag or status. The exception is the view clock, whose last issued time is shared by all threads
// under a mutex. The path helpers build on each other: the ancestor search climbs with the parent
// function until that yields an empty string, and path comparison normalizes copies first.
// Functions that take a non-const string edit it in place, while the location writers fill a
// buffer owned by the caller. Failures come back as a status, false, an empty string or, for
// catalog messages, as the text itself.
const char *const Skiff_Util::KEEP_STRING = "keep";
const char *const Skiff_Util::OVERWRITE_STRING = "overwrite";
const char *const Skiff_Util::RENAME_STRING = "rename";
const char *const Skiff_Util::CRLF = "\r\n";

// Last time handed out, guarded by the mutex below. It starts at zero, so the first reading of a
// normally set clock is later and is taken as it is.
struct timeval Skiff_Util::g_view_time = {0, 0};
kvthread_mutex_t Skiff_Util::g_view_time_mutex =
    KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

static const char *const UTIL_CLASS = "Skiff_Util";

// The condition is ignored, so execution goes on after a false one; callers cannot rely on this to
// stop them.
void Skiff_Util::skf_assert(bool, const char *, int, const char *)
{
}

// Narrows the many layer codes to three results. Both "not found" codes become one, and any other
// code becomes the general failure, so its detail is lost to the caller.
tbs_status_t Skiff_Util::tbs_to_tarn_status(tbs_status_t status)
{
    if (status == TBS_ST_OK)
        return TBS_ST_OK;
    if (status == TBS_ST_NOT_FOUND || status == TBS_ST_ENOENT)
        return SKIFF_ST_NOT_FOUND;
    return SKIFF_ST_FAILURE;
}

// Accepts plain decimal digits, without sign or blanks. Length is not limited, so a caller that
// converts the text must still handle overflow.
bool Skiff_Util::is_number(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool Skiff_Util::lyfs_is_case_sensitive()
{
    return true;
}

// The match is exact and case-sensitive. On false, *treatment is left as the caller set it.
bool Skiff_Util::parse_hijack_treatment(const std::string &text, HijackTreatment *treatment)
{
    if (text == KEEP_STRING)
        *treatment = HIJACK_KEEP;
    else if (text == OVERWRITE_STRING)
        *treatment = HIJACK_OVERWRITE;
    else if (text == RENAME_STRING)
        *treatment = HIJACK_RENAME;
    else
        return false;
    return true;
}

bool Skiff_Util::contains_pname_separator(const std::string &text)
{
    return text.find('/') != std::string::npos;
}

// The separator of this platform is "/" already.
void Skiff_Util::globalize_path(std::string &)
{
}

// Issues strictly increasing times within the process, so two calls never get the same value even
// when the clock stands still or is set back.
void Skiff_Util::get_view_time(struct timeval *out)
{
    struct timeval now;
    date_get_timeval(&now);
    kvthread_mutex_lock(&g_view_time_mutex);
    // The clock was read before the lock was taken, so another thread may already have issued a
    // later time; that case takes the other branch too.
    if (now.tv_sec > g_view_time.tv_sec ||
        (now.tv_sec == g_view_time.tv_sec && now.tv_usec > g_view_time.tv_usec)) {
        g_view_time = now;
    } else {
        // One microsecond past the last issued time, with a carry: after 10.999999 a clock reading
        // of 10.500000 gives 11.000000.
        g_view_time.tv_usec += 1;
        if (g_view_time.tv_usec > 999999) {
            g_view_time.tv_usec = 0;
            g_view_time.tv_sec += 1;
        }
    }
    *out = g_view_time;
    // The copy to the caller is made before this unlock, since another thread could otherwise
    // change the value between its two fields.
    kvthread_mutex_unlock(&g_view_time_mutex);
}

// *empty is written on success alone; when the directory cannot be opened it keeps its old value.
tbs_status_t Skiff_Util::is_dir_empty(const char *path, int *empty)
{
    DIR *dir = opendir(path);
    if (dir == nullptr)
        return SKIFF_ST_DIR_OPEN;
    int none = 1;
    struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        // Directory listings include "." and "..", which do not count as content. The first other
        // name settles the answer, so the scan stops there.
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            none = 0;
            break;
        }
    }
    closedir(dir);
    *empty = none;
    return TBS_ST_OK;
}

// buf must have room for LOCATION_SIZE bytes, as in the two functions below; the same pointer is
// returned so that the call can stand inside an argument list.
char *Skiff_Util::uuid_oid_to_location(const tbs_uuid_t *uuid, const tbs_oid_t *oid, char *buf)
{
    char oid_text[TBS_OID_STR_SIZE];
    char uuid_text[TBS_UUID_STR_SIZE];
    ::snprintf(buf, LOCATION_SIZE, "oid:%s@replicauuid:%s", tbs_oid_to_str(oid, oid_text),
               tbs_uuid_to_str(uuid, uuid_text));
    return buf;
}

char *Skiff_Util::uuid_to_location(const tbs_uuid_t *uuid, char *buf)
{
    char uuid_text[TBS_UUID_DSTR_SIZE];
    ::snprintf(buf, LOCATION_SIZE, "%s", tbs_uuid_to_dstr(uuid, uuid_text));
    return buf;
}

char *Skiff_Util::uuid_dbid_to_location(const tbs_uuid_t *uuid, uint32_t dbid, char *buf)
{
    char uuid_text[TBS_UUID_DSTR_SIZE];
    ::snprintf(buf, LOCATION_SIZE, "%ld@replicauuid:%s", static_cast<long>(dbid),
               tbs_uuid_to_dstr(uuid, uuid_text));
    return buf;
}

bool Skiff_Util::set_socket_addr(const char *text, struct in_addr *addr)
{
    unsigned int part[4];
    if (sscanf(text, "%u.%u.%u.%u", &part[0], &part[1], &part[2], &part[3]) != 4)
        return false;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&addr->s_addr);
    for (int i = 0; i < 4; i++)
        bytes[i] = static_cast<unsigned char>(part[i]);
    return true;
}

int Skiff_Util::compare_no_case(const std::string &a, const std::string &b)
{
    // Unequal lengths are settled before any character is read, which lets the loop below index
    // both strings with one counter.
    if (a.size() > b.size())
        return -1;
    if (a.size() < b.size())
        return 1;
    for (size_t i = 0; i < a.size(); i++) {
        // The cast is needed because tolower is undefined for negative values other than EOF,
        // which a plain char above 127 may be.
        int ca = tolower(static_cast<unsigned char>(a[i]));
        int cb = tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

// Returns an empty string when there is no login name or the lookup does not return 1.
std::string Skiff_Util::get_user_home()
{
    Skiff_Trace trace(Skiff_Trace::SKIFF, UTIL_CLASS, "get_user_home");
    const char *login = sysutl_myloginname();
    std::string name = login != nullptr ? login : "";
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "Getting home for user %s", name.c_str());
    std::string home;
    char buf[1024];
    if (!name.empty() && sysutl_get_homedir(name.c_str(), sizeof buf, buf) == 1) {
        home = buf;
        trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "Got home for  %s = %s", name.c_str(),
                         home.c_str());
    }
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "Returning home = %s", home.c_str());
    return home;
}

std::string Skiff_Util::process_qualified_user()
{
    const char *name = sysutl_usid_to_user(credutl_getusid(), 3, nullptr);
    // A null pointer must not reach the std::string constructor, so an unknown user becomes an
    // empty string.
    return name != nullptr ? name : "";
}

std::string Skiff_Util::process_user()
{
    const char *name = sysutl_usid_to_user(credutl_getusid(), 5, nullptr);
    return name != nullptr ? name : "";
}

// Formatting buffers are on the heap: 150 KiB does not belong on a thread's stack.
std::string Skiff_Util::snprintf(const char *format, ...)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF, UTIL_CLASS, "format");
    std::vector<char> buf(FORMAT_SIZE);
    va_list args;
    va_start(args, format);
    int length = strutl_vsnprintf(buf.data(), buf.size(), format, args);
    va_end(args);
    if (length < 0)
        return std::string();
    return std::string(buf.data());
}

// Errors are returned as the message text, so the caller gets something to show but no separate
// failure signal.
std::string Skiff_Util::format(const void *table, int index, ...)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF, UTIL_CLASS, "format");
    std::vector<char> buf(FORMAT_SIZE);
    va_list args;
    va_start(args, index);
    int length = imsg_vsnprintf(buf.data(), buf.size(), table, index, args);
    va_end(args);
    char note[96];
    // Negative lengths must be handled before the size check below, where the cast would turn them
    // into huge values.
    if (length < 0) {
        ::snprintf(note, sizeof note, "Internal error: could not load message %d", index);
        return note;
    }
    // One byte of the buffer belongs to the terminator, so FORMAT_SIZE - 1 characters is the
    // longest text that fits.
    if (static_cast<size_t>(length) > FORMAT_SIZE - 1) {
        ::snprintf(note, sizeof note, "Internal error: message %d is too long", index);
        return note;
    }
    return std::string(buf.data());
}

std::string Skiff_Util::replace_all(const std::string &text, const std::string &from,
                                    const std::string &to)
{
    // An empty pattern matches at every position, and the loop below would never end.
    if (from.empty())
        return text;
    std::string result = text;
    size_t pos = 0;
    while ((pos = result.find(from, pos)) != std::string::npos) {
        result.replace(pos, from.size(), to);
        // Skipping the inserted text keeps it from being searched again: replacing "a" by "aa" in
        // "aba" gives "aabaa" and stops.
        pos += to.size();
    }
    return result;
}

// Collapses runs of separators and drops "." components: "/a//./b/" gives "/a/b" and "./a" gives
// "a". A ".." component is copied unchanged.
std::string Skiff_Util::sanitize_path(const std::string &path)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF, UTIL_CLASS, "sanitize_path");
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "Sanitizing %s", path.c_str());
    std::string out;
    bool pending = false;     // a separator waits for the next copied character
    bool at_component = true; // at the start of the path or right after a separator
    size_t i = 0;
    const size_t n = path.size();
    while (i < n) {
        char c = path[i];
        if (c == '/') {
            pending = true;
            at_component = true;
            i++;
            continue;
        }
        if (at_component && c == '.' && (i + 1 == n || path[i + 1] == '/')) {
            // A "." component is dropped with the separators after it; the pending flag stays
            // as it was, so a relative path stays relative.
            i++;
            while (i < n && path[i] == '/')
                i++;
            continue;
        }
        // A separator is written just before the character that follows it, so trailing ones
        // vanish and "/" alone gives an empty string.
        if (pending)
            out += '/';
        pending = false;
        at_component = false;
        out += c;
        i++;
    }
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "Result %s", out.c_str());
    return out;
}

bool Skiff_Util::is_absolute_view_rel_path(const std::string &path)
{
    return !path.empty() && path[0] == '/';
}

std::string Skiff_Util::server_from_url(const std::string &url)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF, UTIL_CLASS, "server_from_url");
    size_t start = url.find("//");
    start = start == std::string::npos ? 0 : start + 2;
    size_t last = url.rfind('/');
    if (last == std::string::npos || last < start)
        return url.substr(start);
    return url.substr(start, last - start);
}

static bool is_trim_char(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

void Skiff_Util::trim_in_place(std::string &text)
{
    size_t end = text.size();
    while (end > 0 && is_trim_char(text[end - 1]))
        end--;
    size_t begin = 0;
    // The bound is the already shortened end, so text made of blanks alone stops at once and gives
    // an empty string.
    while (begin < end && is_trim_char(text[begin]))
        begin++;
    text = text.substr(begin, end - begin);
}

std::string Skiff_Util::trim(const std::string &text)
{
    std::string copy = text;
    trim_in_place(copy);
    return copy;
}

void Skiff_Util::strip_leading_separators(std::string &text)
{
    size_t n = 0;
    while (n < text.size() && text[n] == '/')
        n++;
    text.erase(0, n);
}

bool Skiff_Util::paths_equal(const std::string &a, const std::string &b)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF, UTIL_CLASS, "paths_equal");
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "Comparing %s and %s", a.c_str(), b.c_str());
    // Copies are taken because globalize_path edits its argument. The comparison is textual, so
    // "a" and "a/" differ.
    std::string ga = a;
    std::string gb = b;
    globalize_path(ga);
    globalize_path(gb);
    return ga == gb;
}

// Cuts at the last separator: "/a/b" gives "/a", while "/a" and "a" both give an empty string.
std::string Skiff_Util::parent(const std::string &path)
{
    std::string p = path;
    globalize_path(p);
    size_t last = p.rfind('/');
    if (last == std::string::npos)
        return std::string();
    return p.substr(0, last);
}

std::string Skiff_Util::quote_if_whitespace(const std::string &text)
{
    if (text.find_first_of(" \t") == std::string::npos)
        return text;
    return "\"" + text + "\"";
}

bool Skiff_Util::find_in_ancestors(const std::string &name, const std::string &start)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF, UTIL_CLASS, "find_in_ancestors");
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_5, "Looking for %s starting at %s", name.c_str(),
                     start.c_str());
    std::string dir = start;
    globalize_path(dir);
    // Each round shortens dir, so the loop ends. From "/a/b" it tests "/a/b/name", then "/a/name",
    // and stops when parent returns an empty string.
    while (!dir.empty()) {
        std::string candidate = dir + "/" + name;
        trace.writeTrace(Skiff_Trace::TRACE_LEVEL_5, "Looking for %s", candidate.c_str());
        if (fileutl_exists(candidate.c_str(), 1)) {
            trace.writeTrace(Skiff_Trace::TRACE_LEVEL_5, "Found %s", candidate.c_str());
            return true;
        }
        dir = parent(dir);
    }
    return false;
}

void Skiff_Util::strip_crlf(std::string &text)
{
    // The size test comes first because size() - 2 would wrap around on shorter text. One pair is
    // removed, and a lone "\n" stays.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, CRLF) == 0)
        text.erase(text.size() - 2);
}

void Skiff_Util::strip_trailing_pathname_separator(std::string &text)
{
    // Removes a single separator: "a//" becomes "a/", and "/" becomes empty.
    if (!text.empty() && text.back() == '/')
        text.pop_back();
}

// Empty tokens between delimiters are kept, but an empty last one is dropped: "a,,b," split at ","
// gives "a", "" and "b". An empty delimiter makes the whole text one token.
void Skiff_Util::tokenize(const std::string &text, std::vector<std::string> &out,
                          const std::string &delimiter)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF, UTIL_CLASS, "tokenize");
    // This happens before text is copied, so neither text nor delimiter may refer to an element of
    // out.
    out.clear();
    std::string rest = text;
    if (!delimiter.empty()) {
        size_t loc = rest.find(delimiter);
        trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "Looking for [%s] in [%s] - loc = %ld",
                         delimiter.c_str(), rest.c_str(), static_cast<long>(loc));
        while (loc != std::string::npos) {
            out.push_back(rest.substr(0, loc));
            rest = rest.substr(loc + delimiter.size());
            loc = rest.find(delimiter);
            trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "Looking for [%s] in [%s] - loc = %d",
                             delimiter.c_str(), rest.c_str(), static_cast<int>(loc));
        }
    }
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "Adding  [%s] ", rest.c_str());
    if (!rest.empty())
        out.push_back(rest);
}
