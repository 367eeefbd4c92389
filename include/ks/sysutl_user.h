// Users, groups and passwords of the system-utility unit: the reentrant user and group lookups
// with buffers that grow on their own; names of security identifiers for display; names,
// numbers and identifier texts turned into identifiers; the group lists of a user and of the
// process; the name, full name, group and home directory of the calling user; the password
// check through PAM (loaded at run time) with the local password and shadow files as fallback.
//
// Contract of this layer:
// - Lookups that find nothing are no errors: null results, found flags of 0. Only a buffer that
//   stays too small after three tries and a missing or failing getgrouplist print errors; the
//   parsing functions report an unknown name unless told to be quiet.
// - Texts handed back (names, full names, display texts) live in the calling thread's
//   per-thread block and stay valid until the same thread's next call of the same function.
//   Every cache is per thread, so any number of threads may call these functions.
// - Passwords: an empty or absent password never authenticates. PAM is asked first (service
//   "kelmane"); once PAM has answered, its answer stands. The local password and shadow files
//   are consulted only when PAM cannot be used at all (the library or one of its functions is
//   missing, or pam_start fails). The local check knows the traditional two-character-salt
//   hash only. No password is ever traced or kept beyond the call.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "ks/credutl_sid.h"
#include "ks/stg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SYSUTL_ID_TEXT_SIZE 256  // the display buffers of sysutl_usid_to_user / _gsid_to_group

// The unit's per-thread state (in the foundation library's per-thread block). Every string is a
// heap block released by sysutl_tls_destructor; a cache is empty while its name is null.
typedef struct sysutl_user_tls {
    uint32_t mygroup_gid;      // effective gid of the cached effective group name
    uint32_t login_ruid;       // real uid of the cached login name
    uint64_t gid_cache_gid;    // name-by-gid cache
    char *gid_cache_name;
    int32_t gid_cache_found;
    uint64_t uid_cache_uid;    // name-by-uid cache
    uint64_t uid_cache_gid;    // primary gid of that user, 0 when unknown
    char *uid_cache_name;
    int32_t uid_cache_found;
    credutl_sid_t grnam_sid;   // group name to group identifier
    char *grnam_name;
    credutl_sid_t pwgnam_sid;  // user name to primary group identifier
    char *pwgnam_name;
    credutl_sid_t pwnam_sid;   // user name to user identifier
    char *pwnam_name;
    char *fullname_user;       // full-name cache: user name, its full name (or null)
    char *fullname_text;
    char *myfullname_text;     // own full-name cache: full name, the login name it belongs to
    char *myfullname_login;
    char *mygroupname;         // effective group name
    char *loginname;           // login name
    char gsid_text[SYSUTL_ID_TEXT_SIZE];
    char usid_text[SYSUTL_ID_TEXT_SIZE];
} sysutl_user_tls_t;

// ---- Reentrant lookups with growing buffers ----
// On success *result_out points at the caller's record and *buf_out is the heap buffer its
// strings live in (release with stg_free). 0 (found, or not found: null result, no buffer),
// 12 (ENOMEM), ERANGE after three tries, or the system's error.
int sysutl_getpwnam_r(const char *name, struct passwd *pwd, char **buf_out,
                      struct passwd **result_out);
int sysutl_getpwuid_r(uid_t uid, struct passwd *pwd, char **buf_out, struct passwd **result_out);
int sysutl_getgrnam_r(const char *name, struct group *grp, char **buf_out,
                      struct group **result_out);
int sysutl_getgrgid_r(gid_t gid, struct group *grp, char **buf_out, struct group **result_out);
// The login name the system records for the process, as a new heap string; 0 or the system's
// error (then *name_out is null).
int sysutl_getlogin_r(char **name_out);

// ---- Names for display ----
// Modes: 0 the identifier's text; 1, 3, 5, 7 the name by id; 2, 6 the fully qualified name;
// 4 the user's full name (users only). found (optional) receives 1 when a name was found.
const char *sysutl_usid_to_user(const credutl_sid_t *sid, int mode, int *found);
const char *sysutl_gsid_to_group(const credutl_sid_t *sid, int mode, int *found);
// The cached name by id: the name, or the id in decimal when there is no entry (found 0).
const char *sysutl_uid_to_user_flag(uint64_t uid, uint64_t *gid_out, int *found_out);
const char *sysutl_gid_to_group_flag(uint64_t gid, int *found_out);

// ---- Texts to identifiers: 0, or 2 when unknown (reported unless quiet) ----
// An identifier text, then a user name, then a decimal uid.
int sysutl_user_to_usid(const char *text, int quiet, credutl_sid_t *sid_out);
// An identifier text, then a decimal gid, then a group name.
int sysutl_group_to_gsid(const char *text, int quiet, credutl_sid_t *sid_out);
// An identifier text, else the primary group identifier of the named user.
int sysutl_user_to_gsid(const char *text, int quiet, credutl_sid_t *sid_out);

// ---- Group lists (gids as 32-bit words in a list from area; STG_AREA_HEAP for the heap) ----
int sysutl_getgrouplist(stg_area_t *area, const char *user, gid_t gid, int *count_out,
                        gid_t **list_out);
// 1 without a message when the uid has no passwd entry.
int sysutl_getgrouplist_byuid(stg_area_t *area, uid_t uid, gid_t *gid_out, int *count_out,
                              gid_t **list_out);
// The primary gid from sysutl_user_to_gsid (its 2 and message when unknown).
int sysutl_getgrouplist_byname(stg_area_t *area, const char *name, gid_t *gid_out,
                               int *count_out, gid_t **list_out);
// capacity 0: only the number (result 1); else at most min(32, capacity) gids. 0, 12 or the
// system's error.
int sysutl_getgroups(int capacity, int *count_out, uint64_t *gids);
// All of them in a new heap array (release with stg_free).
int sysutl_getgroups_kvnet(int *count_out, uint64_t **list_out);
// The system's initgroups: 0 or 1.
int sysutl_initgroups(const char *name, gid_t gid);

// ---- The calling user ----
// The login name of the real uid; null when it has no passwd entry.
const char *sysutl_myloginname(void);
// The full name of the login name, or the login name itself; null when that is unknown.
const char *sysutl_myfullname(void);
// The full name of a user (comment field up to its first comma, "&" the user's name), or null.
const char *sysutl_user_to_fullname(const char *name);
// The name of the effective group, or its number in decimal.
const char *sysutl_mygroupname(void);
// Unix identifiers of the real uid and gid; they return their argument.
credutl_sid_t *sysutl_myusid(credutl_sid_t *sid_out);
credutl_sid_t *sysutl_mygsid(credutl_sid_t *sid_out);
// The home directory of a user (fully qualified names accepted), bounded to size: 1 when the
// user is known, else 0.
int sysutl_get_homedir(const char *name, size_t size, char *buf);

// ---- Passwords ----
// 1 when the password is right for the user, else 0.
int sysutl_check_password(const char *name, const char *password);
// 1 when PAM authenticates the user and accepts the account, else 0.
int ks_pam_authenticate(const char *name, const char *password);
// The conversation function given to pam_start; data is the conversation data (password,
// then user name).
struct pam_message;
struct pam_response;
int PAM_conv(int count, const struct pam_message **messages, struct pam_response **replies_out,
             void *data);

// Releases the heap strings of the unit's per-thread state (block: ks_tls_block_t).
void sysutl_tls_destructor(void *block);

#ifdef __cplusplus
}
#endif
