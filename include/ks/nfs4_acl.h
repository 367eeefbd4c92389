// NFSv4 access-control lists in memory: a list of entries (type, flags, who, access mask) that
// is read from and written to the extended attribute "system.nfs4_acl" (the XDR form of the
// protocol's list of nfsace4 records), and single entries built from the compact text form
// "type:flags:who:mask". The POSIX ACL layer (ks/sysutl_acl.h) converts these lists to and from
// POSIX ACLs; on its own this unit knows nothing of POSIX ACLs, users or groups.
//
// Contract of this layer:
// - Lists and entries are blocks of the system allocator. A list owns its entries:
//   nfs4_free_acl releases them all; an entry unlinked by nfs4_replace_ace belongs to the
//   caller again.
// - An entry's access mask always lies within NFS4_ACE_MASK_ALL: nfs4_new_ace clears what a
//   DENY entry may not carry and DELETE_CHILD for an entry of a list that is no directory.
// - Who texts are at most NFS4_MAX_PRINCIPAL_SIZE bytes. The special principals are the exact,
//   case-sensitive texts "OWNER@", "GROUP@" and "EVERYONE@".
// - Failures set errno and give null or -1; the messages named below are plain texts on the
//   standard error stream (the path functions also print on standard output), not catalogued.
//   The descriptor forms print nothing.
// - The attribute is read and written only through the calls here; XATTR_REPLACE makes a
//   write fail when the file carries no list yet (an NFS server always has one).
// - Lists are not locked: callers keep one list to one thread or lock it themselves.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The extended attribute that holds a file's NFSv4 list.
#define NFS4_ACL_XATTR "system.nfs4_acl"

#define NFS4_MAX_PRINCIPAL_SIZE 386  // bytes of a who text without its terminator

// Entry types.
#define NFS4_ACE_ACCESS_ALLOWED_ACE_TYPE 0
#define NFS4_ACE_ACCESS_DENIED_ACE_TYPE 1
#define NFS4_ACE_SYSTEM_AUDIT_ACE_TYPE 2
#define NFS4_ACE_SYSTEM_ALARM_ACE_TYPE 3

// Who types: a named principal or one of the three special principals.
#define NFS4_ACL_WHO_NAMED 0
#define NFS4_ACL_WHO_OWNER 1
#define NFS4_ACL_WHO_GROUP 2
#define NFS4_ACL_WHO_EVERYONE 3
#define NFS4_ACL_WHO_OWNER_STRING "OWNER@"
#define NFS4_ACL_WHO_GROUP_STRING "GROUP@"
#define NFS4_ACL_WHO_EVERYONE_STRING "EVERYONE@"

// Entry flags (the letters of the text form in parentheses). 0x100 "G" and 0x200 "E" are no
// protocol flags; they are carried through unchanged.
#define NFS4_ACE_FILE_INHERIT_ACE 0x1             // f
#define NFS4_ACE_DIRECTORY_INHERIT_ACE 0x2        // d
#define NFS4_ACE_NO_PROPAGATE_INHERIT_ACE 0x4     // n
#define NFS4_ACE_INHERIT_ONLY_ACE 0x8             // i
#define NFS4_ACE_SUCCESSFUL_ACCESS_ACE_FLAG 0x10  // S
#define NFS4_ACE_FAILED_ACCESS_ACE_FLAG 0x20      // F
#define NFS4_ACE_IDENTIFIER_GROUP 0x40            // g (and every "GROUP@" entry of a text)
#define NFS4_ACE_OWNER 0x80                       // O
#define NFS4_ACE_GROUP 0x100                      // G
#define NFS4_ACE_EVERYONE 0x200                   // E

// Access-mask bits (letters of the text form in parentheses).
#define NFS4_ACE_READ_DATA 0x1              // r (also LIST_DIRECTORY)
#define NFS4_ACE_WRITE_DATA 0x2             // w (also ADD_FILE)
#define NFS4_ACE_APPEND_DATA 0x4            // a (also ADD_SUBDIRECTORY)
#define NFS4_ACE_READ_NAMED_ATTRS 0x8       // n
#define NFS4_ACE_WRITE_NAMED_ATTRS 0x10     // N
#define NFS4_ACE_EXECUTE 0x20               // x
#define NFS4_ACE_DELETE_CHILD 0x40          // D (directories only)
#define NFS4_ACE_READ_ATTRIBUTES 0x80       // t
#define NFS4_ACE_WRITE_ATTRIBUTES 0x100     // T
#define NFS4_ACE_DELETE 0x10000             // d
#define NFS4_ACE_READ_ACL 0x20000           // c
#define NFS4_ACE_WRITE_ACL 0x40000          // C
#define NFS4_ACE_WRITE_OWNER 0x80000        // o
#define NFS4_ACE_SYNCHRONIZE 0x100000       // y
#define NFS4_ACE_MASK_ALL 0x1F01FF
// What a DENY entry may not carry: named attributes, DELETE and WRITE_OWNER.
#define NFS4_ACE_DENY_CLEARED 0x90018
// The sets of the text form: "R" read, "W" write, "X" execute.
#define NFS4_ACE_GENERIC_READ 0x120089
#define NFS4_ACE_GENERIC_WRITE 0x1601D6
#define NFS4_ACE_GENERIC_EXECUTE 0x1200A0

// One entry.
typedef struct nfs4_ace_rec {
    uint32_t type;         // NFS4_ACE_*_ACE_TYPE
    int32_t whotype;       // NFS4_ACL_WHO_*
    uint32_t flag;         // NFS4_ACE_* flags
    uint32_t access_mask;  // within NFS4_ACE_MASK_ALL
    char who[NFS4_MAX_PRINCIPAL_SIZE + 1];  // the principal, or the special principal's text
    struct nfs4_ace_rec *next;               // null for the last entry
    struct nfs4_ace_rec **prev_link;         // the link that points at this entry
} nfs4_ace_rec_t;

// A list.
typedef struct nfs4_acl_rec {
    uint32_t naces;            // entries held
    uint32_t is_directory;     // set for the list of a directory (keeps DELETE_CHILD)
    nfs4_ace_rec_t *first;     // null when empty
    nfs4_ace_rec_t **last_link;  // where the next appended entry is linked in
} nfs4_acl_rec_t;

// ---- Lists and entries ----
// An empty list, or null (ENOMEM).
nfs4_acl_rec_t *nfs4_new_acl(uint32_t is_directory);
// A new, unlinked entry with its mask adjusted (contract), or null with errno ENOMEM or
// EINVAL (a who that acl_nfs4_set_who refuses).
nfs4_ace_rec_t *nfs4_new_ace(uint32_t is_directory, uint32_t type, uint32_t flag, uint32_t mask,
                             int32_t whotype, const char *who);
// Sets the who: NAMED needs a non-empty name of at most NFS4_MAX_PRINCIPAL_SIZE bytes (a null
// name prints "ERROR: named user seems to have no name."); the special types take their own
// text whatever is passed. 0, or -1 with errno EINVAL.
int acl_nfs4_set_who(nfs4_ace_rec_t *ace, int32_t whotype, const char *who);
// The who type a text stands for: OWNER, GROUP or EVERYONE for the exact special texts, else
// NAMED.
int32_t acl_nfs4_get_whotype(const char *who);
// The entry's who type (from its who text) and, when text_out is not null, a new copy of the
// text (system allocator). 0, or -1 with errno EINVAL (null entry) or ENOMEM.
int acl_nfs4_get_who(const nfs4_ace_rec_t *ace, int32_t *whotype_out, char **text_out);

// Iteration: the first entry (null for an empty or null list); the entry after *cursor, which
// also becomes the new *cursor (null at the end or for a null cursor).
nfs4_ace_rec_t *nfs4_get_first_ace(const nfs4_acl_rec_t *acl);
nfs4_ace_rec_t *nfs4_get_next_ace(nfs4_ace_rec_t **cursor);
// The entry at a 0-based index, or null when the index is not below the count.
nfs4_ace_rec_t *nfs4_get_ace_at(const nfs4_acl_rec_t *acl, uint32_t index);
// Links an unlinked entry in so that it gets the index (0 the front, the count the end). 0, or
// -1 for a null argument or an index above the count.
int nfs4_insert_ace_at(nfs4_acl_rec_t *acl, nfs4_ace_rec_t *ace, uint32_t index);
// new_ace takes old_ace's place; old_ace is unlinked and handed back to the caller. 0, or -1.
int nfs4_replace_ace(nfs4_acl_rec_t *acl, nfs4_ace_rec_t *old_ace, nfs4_ace_rec_t *new_ace);
// Unlinks and releases an entry of the list (by pointer or by index). 0, or -1.
int nfs4_remove_ace(nfs4_acl_rec_t *acl, nfs4_ace_rec_t *ace);
int nfs4_remove_ace_at(nfs4_acl_rec_t *acl, uint32_t index);
// Releases the list and its entries; null does nothing.
void nfs4_free_acl(nfs4_acl_rec_t *acl);
// 0 when type, flag and mask are equal and the who texts are equal, else 1.
int nfs4_ace_cmp(const nfs4_ace_rec_t *a, const nfs4_ace_rec_t *b);

// ---- The text form "type:flags:who:mask" ----
// type: A allow, D deny, U audit, L alarm (first letter of the field); flags and mask: the
// letters above, mask sets R, W, X; "D" (DELETE_CHILD) counts only for a directory. The text
// is changed in place: it ends at its first newline. An empty text or a comment ("#...") gives
// null silently; anything else that does not parse prints why on standard error and gives null.
nfs4_ace_rec_t *nfs4_ace_from_string(char *text, uint32_t is_directory);
// Every entry equal to the entry of old_text is replaced by a new one made from new_text (both
// parsed for the list's kind of object) and released. 0 (also when nothing matched), or -1
// when a text does not parse or memory runs out.
int nfs4_replace_ace_spec(nfs4_acl_rec_t *acl, const char *old_text, const char *new_text);
// Splits a text at its colons into type, flags, who and mask as new strings (system
// allocator): 0, or -1 when it has not exactly three colons or memory runs out (then no
// string is left behind). free_fields releases them and clears the slots.
int parse_alloc_fields(const char *text, char *fields[4]);
void free_fields(char *fields[4]);
// Replaces every occurrence of from by to in place; returns text.
char *strrep(char *text, char from, char to);

// ---- The extended attribute ----
// 4 + the sum over the entries of 16 + the who length rounded up to 4; -1 with errno EINVAL
// (null list) or ENODATA (fewer entries than the count says).
int acl_nfs4_xattr_size(const nfs4_acl_rec_t *acl);
// A new zero-filled buffer (system allocator) holding the attribute in *buffer_out; its size,
// or -1 with errno (EINVAL, ENOMEM, ENODATA) and *buffer_out null.
int acl_nfs4_xattr_pack(const nfs4_acl_rec_t *acl, char **buffer_out);
// A list from attribute bytes, or null with errno: EINVAL for fewer than 4 bytes or bytes that
// end before the announced count of entries (bytes after the last entry are ignored).
nfs4_acl_rec_t *acl_nfs4_xattr_load(const char *buffer, size_t length, uint32_t is_directory);
// getxattr of the attribute (a null buffer asks for its size) with the messages of a failure;
// the length, or the negative result.
int nfs4_getxattr(const char *path, void *buffer, size_t size);
// The list of a file or descriptor (the directory flag from its mode), or null with errno.
nfs4_acl_rec_t *nfs4_acl_for_path(const char *path);
nfs4_acl_rec_t *nfs4_acl_for_fd(int fd);
// Writes the list to the attribute (XATTR_REPLACE): 0, or -1 with errno.
int nfs4_set_acl(const nfs4_acl_rec_t *acl, const char *path);
int nfs4_set_acl_fd(const nfs4_acl_rec_t *acl, int fd);

#ifdef __cplusplus
}
#endif
