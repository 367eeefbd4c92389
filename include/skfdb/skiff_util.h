// The agent's static utilities: the strictly increasing view time that stamps every change of
// the view database, the agent's status codes, location strings, path and string helpers,
// hijack treatments and message formatting; and Skiff_Metadata, which gives a file-status
// record the identities of the running process.
// - get_view_time is safe from any thread; successive calls in a process never return the same
//   or an earlier time. The other members keep no shared state.
// - Path helpers work on "/"-separated paths; sanitize_path collapses separators and drops "."
//   components but never makes a relative path absolute ("./x" gives "x").
// - replace_all with an empty pattern returns the text unchanged; tokenize with an empty
//   delimiter gives the whole text as one token.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "ks/kvthread.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// Agent statuses.
#define SKIFF_ST_FAILURE 20001
#define SKIFF_ST_NOT_FOUND 20002
#define SKIFF_ST_DIR_OPEN 20050  // a directory cannot be opened

struct tarn_scope;

class Skiff_Util {
public:
    enum HijackTreatment { HIJACK_KEEP = 0, HIJACK_OVERWRITE = 1, HIJACK_RENAME = 2 };
    static const char *const KEEP_STRING;
    static const char *const OVERWRITE_STRING;
    static const char *const RENAME_STRING;
    static const char *const CRLF;
    static const size_t FORMAT_SIZE = 153600;
    static const size_t LOCATION_SIZE = 256;  // buffers of the location strings

    static void skf_assert(bool condition, const char *file, int line, const char *text);
    // 0 stays 0; 1002 and 1052 give 20002; anything else 20001.
    static tbs_status_t tbs_to_tarn_status(tbs_status_t status);
    static bool is_number(const std::string &text);
    static bool lyfs_is_case_sensitive();
    // Exact words "keep", "overwrite", "rename"; false (treatment untouched) otherwise.
    static bool parse_hijack_treatment(const std::string &text, HijackTreatment *treatment);
    static bool contains_pname_separator(const std::string &text);
    static void globalize_path(std::string &path);

    // The view time: the clock, or one microsecond after the last time handed out.
    static void get_view_time(struct timeval *out);
    static struct timeval g_view_time;
    static kvthread_mutex_t g_view_time_mutex;

    // 20050 when the directory cannot be opened; else 0 and *empty 1 when it has no entries.
    static tbs_status_t is_dir_empty(const char *path, int *empty);
    static char *uuid_oid_to_location(const tbs_uuid_t *uuid, const tbs_oid_t *oid, char *buf);
    static char *uuid_to_location(const tbs_uuid_t *uuid, char *buf);
    static char *uuid_dbid_to_location(const tbs_uuid_t *uuid, uint32_t dbid, char *buf);
    // Four dot-separated numbers as the address's bytes in order; false (nothing stored) when
    // the text does not hold four.
    static bool set_socket_addr(const char *text, struct in_addr *addr);
    // Longer left string: -1, shorter: 1; equal lengths compare by lower-case characters.
    static int compare_no_case(const std::string &a, const std::string &b);

    static std::string get_user_home();
    static std::string process_qualified_user();
    static std::string process_user();
    static std::string snprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static std::string format(const void *table, int index, ...);
    static std::string replace_all(const std::string &text, const std::string &from,
                                   const std::string &to);
    static std::string sanitize_path(const std::string &path);
    static bool is_absolute_view_rel_path(const std::string &path);
    // "scope oid =<oid>; scope pn = \"<name>\"; scope_gn = <generation>"
    static std::string scope_to_string(const tarn_scope &scope);
    static std::string server_from_url(const std::string &url);
    static void trim_in_place(std::string &text);
    static std::string trim(const std::string &text);
    static void strip_leading_separators(std::string &text);
    static bool paths_equal(const std::string &a, const std::string &b);
    static std::string parent(const std::string &path);
    static std::string quote_if_whitespace(const std::string &text);
    // Tries start/name, then the name in each ancestor of start (never at "/").
    static bool find_in_ancestors(const std::string &name, const std::string &start);
    static void strip_crlf(std::string &text);
    static void strip_trailing_pathname_separator(std::string &text);
    static void tokenize(const std::string &text, std::vector<std::string> &out,
                         const std::string &delimiter);
};

class Skiff_Metadata {
public:
    // Puts the process's user and group identifiers into the record's owner and group; the
    // credentials' status (the record unchanged) when they cannot be read.
    static tbs_status_t replace_fstat_identities(tbs_fstat_db_t *fstat);
};
