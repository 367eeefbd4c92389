// The compact text form of an NFSv4 entry, "type:flags:who:mask": splitting it into its four
// fields, building an entry from it, and replacing the entries of a list that equal one text
// by the entry of another.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ks/nfs4_acl.h"

namespace {

// Turns one line of text into an entry and uses such lines as search pattern and replacement on a
// list. nfs4_ace_from_string cuts the line at its first newline, has parse_alloc_fields split it
// into allocated fields, maps the flag and mask letters to bits through the two tables, and lets
// nfs4_new_ace make the entry. nfs4_replace_ace_spec parses both of its texts this way, so they
// get the same adjustments as any other entry before they are compared or copied. A returned entry
// belongs to the caller.
struct letter {
    char c;
    uint32_t bits;
};

const letter flag_letters[] = {
    {'f', NFS4_ACE_FILE_INHERIT_ACE},
    {'d', NFS4_ACE_DIRECTORY_INHERIT_ACE},
    {'n', NFS4_ACE_NO_PROPAGATE_INHERIT_ACE},
    {'i', NFS4_ACE_INHERIT_ONLY_ACE},
    {'S', NFS4_ACE_SUCCESSFUL_ACCESS_ACE_FLAG},
    {'F', NFS4_ACE_FAILED_ACCESS_ACE_FLAG},
    {'g', NFS4_ACE_IDENTIFIER_GROUP},
    {'O', NFS4_ACE_OWNER},
    {'G', NFS4_ACE_GROUP},
    {'E', NFS4_ACE_EVERYONE},
};

// Letters are case-sensitive and mean something only within their own table: d is
// directory-inherit as a flag but delete in a mask, and n differs likewise.
const letter mask_letters[] = {
    {'r', NFS4_ACE_READ_DATA},
    {'w', NFS4_ACE_WRITE_DATA},
    {'a', NFS4_ACE_APPEND_DATA},
    {'n', NFS4_ACE_READ_NAMED_ATTRS},
    {'N', NFS4_ACE_WRITE_NAMED_ATTRS},
    {'x', NFS4_ACE_EXECUTE},
    {'D', NFS4_ACE_DELETE_CHILD},
    {'t', NFS4_ACE_READ_ATTRIBUTES},
    {'T', NFS4_ACE_WRITE_ATTRIBUTES},
    {'d', NFS4_ACE_DELETE},
    {'c', NFS4_ACE_READ_ACL},
    {'C', NFS4_ACE_WRITE_ACL},
    {'o', NFS4_ACE_WRITE_OWNER},
    {'y', NFS4_ACE_SYNCHRONIZE},
    {'R', NFS4_ACE_GENERIC_READ},
    {'W', NFS4_ACE_GENERIC_WRITE},
    {'X', NFS4_ACE_GENERIC_EXECUTE},
};

// The bits of a letter of the table, or false.
template <size_t N>
bool bits_of(const letter (&table)[N], char c, uint32_t *bits)
{
    for (const letter &l : table)
        if (l.c == c) {
            *bits = l.bits;
            return true;
        }
    // The output is not written on a miss, so callers must test the result before using the bits.
    return false;
}

// An entry parsed from a text copy that may be changed.
nfs4_ace_rec_t *parse_copy(const char *text, uint32_t is_directory)
{
    char *copy = strdup(text);
    if (copy == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    nfs4_ace_rec_t *ace = nfs4_ace_from_string(copy, is_directory);
    free(copy);
    return ace;
}

}  // namespace

char *strrep(char *text, char from, char to)
{
    if (text == nullptr)
        return nullptr;
    // The length is taken once, before any change, so the scan goes on past a NUL that it has just
    // written when to is the terminator.
    size_t length = strlen(text);
    for (size_t i = 0; i < length; i++)
        if (text[i] == from)
            text[i] = to;
    return text;
}

void free_fields(char *fields[4])
{
    // Nulling each pointer makes a second call harmless; nfs4_ace_from_string relies on this, as
    // parse_alloc_fields has already freed the fields when it fails.
    for (int i = 0; i < 4; i++) {
        free(fields[i]);
        fields[i] = nullptr;
    }
}

int parse_alloc_fields(const char *text, char *fields[4])
{
    for (int i = 0; i < 4; i++)
        fields[i] = nullptr;
    if (text == nullptr)
        return -1;
    const char *start = text;
    for (int i = 0; i < 4; i++) {
        const char *colon = strchr(start, ':');
        // The first three fields must end at a colon and the fourth must not contain one. So
        // "A:fd:alice:rx" gives A, fd, alice and rx, while "A:fd:alice" fails at the third field
        // and "A:fd:alice:r:x" at the fourth.
        if ((i < 3) != (colon != nullptr)) {
            free_fields(fields);
            return -1;
        }
        size_t length = colon != nullptr ? (size_t)(colon - start) : strlen(start);
        fields[i] = strndup(start, length);
        if (fields[i] == nullptr) {
            free_fields(fields);
            errno = ENOMEM;
            return -1;
        }
        start = colon != nullptr ? colon + 1 : start + length;
    }
    return 0;
}

nfs4_ace_rec_t *nfs4_ace_from_string(char *text, uint32_t is_directory)
{
    if (text == nullptr)
        return nullptr;
    strrep(text, '\n', '\0');
    // Blank lines and comment lines give null without a message, so a null result alone does not
    // mean a malformed entry.
    if (text[0] == '\0' || text[0] == '#')
        return nullptr;

    char *fields[4];
    // Only the flags field may be empty. The split is tested first because its failure leaves null
    // pointers that must not be dereferenced.
    if (parse_alloc_fields(text, fields) != 0 || fields[0][0] == '\0' || fields[2][0] == '\0' ||
        fields[3][0] == '\0') {
        fprintf(stderr, "Scanning ACE string '%s' failed.\n", text);
        free_fields(fields);
        errno = EINVAL;
        return nullptr;
    }
    const char *type_text = fields[0], *flag_text = fields[1], *who = fields[2],
               *mask_text = fields[3];
    // These are initialized ahead of the first goto, since C++ does not allow a jump to fail to
    // skip an initialization in the same scope.
    nfs4_ace_rec_t *ace = nullptr;
    uint32_t type = 0, flags = 0, mask = 0;

    if (strlen(who) > NFS4_MAX_PRINCIPAL_SIZE) {
        fprintf(stderr, "Principal '%s' is too large.\n", who);
        goto fail;
    }
    switch (type_text[0]) {
    case 'A':
        type = NFS4_ACE_ACCESS_ALLOWED_ACE_TYPE;
        break;
    case 'D':
        type = NFS4_ACE_ACCESS_DENIED_ACE_TYPE;
        break;
    case 'U':
        type = NFS4_ACE_SYSTEM_AUDIT_ACE_TYPE;
        break;
    case 'L':
        type = NFS4_ACE_SYSTEM_ALARM_ACE_TYPE;
        break;
    default:
        fprintf(stderr, "Bad Ace Type:%c\n", type_text[0]);
        goto fail;
    }
    for (const char *p = flag_text; *p != '\0'; p++) {
        uint32_t bits;
        if (!bits_of(flag_letters, *p, &bits)) {
            fprintf(stderr, "Bad Ace Flag:%c\n", *p);
            goto fail;
        }
        flags |= bits;
    }
    // The group principal always carries the group flag, so a text that leaves out g still equals
    // one that spells it.
    if (strcmp(who, NFS4_ACL_WHO_GROUP_STRING) == 0)
        flags |= NFS4_ACE_IDENTIFIER_GROUP;
    for (const char *p = mask_text; *p != '\0'; p++) {
        uint32_t bits;
        if (!bits_of(mask_letters, *p, &bits)) {
            fprintf(stderr, "Bad Ace Mask:%c\n", *p);
            goto fail;
        }
        if (bits == NFS4_ACE_DELETE_CHILD && !is_directory)
            continue;
        mask |= bits;
    }
    ace = nfs4_new_ace(is_directory, type, flags, mask, acl_nfs4_get_whotype(who), who);
    // A failed creation takes the same way out as success: the fields are freed and the null entry
    // is returned.
    if (ace == nullptr)
        fprintf(stderr, "ACE is NULL.\n");
    free_fields(fields);
    return ace;

fail:
    free_fields(fields);
    errno = EINVAL;
    return nullptr;
}

int nfs4_replace_ace_spec(nfs4_acl_rec_t *acl, const char *old_text, const char *new_text)
{
    if (acl == nullptr || old_text == nullptr || new_text == nullptr)
        return -1;
    nfs4_ace_rec_t *pattern = parse_copy(old_text, acl->is_directory);
    nfs4_ace_rec_t *model = parse_copy(new_text, acl->is_directory);
    // Both texts must parse before the list is touched. A list without a matching entry is not an
    // error and gives 0.
    int result = pattern != nullptr && model != nullptr ? 0 : -1;
    for (nfs4_ace_rec_t *ace = acl->first; result == 0 && ace != nullptr;) {
        // The successor is taken before the entry is freed. It also keeps a new entry from being
        // visited again, so the loop ends even when both texts are equal.
        nfs4_ace_rec_t *next = ace->next;
        if (nfs4_ace_cmp(ace, pattern) == 0) {
            // Each match needs its own copy of the model, as an entry can hang in only one place.
            // If memory runs out, the replacements already made stay in the list.
            nfs4_ace_rec_t *replacement = (nfs4_ace_rec_t *)malloc(sizeof *replacement);
            if (replacement == nullptr) {
                errno = ENOMEM;
                result = -1;
                break;
            }
            *replacement = *model;
            replacement->next = nullptr;
            replacement->prev_link = nullptr;
            nfs4_replace_ace(acl, ace, replacement);
            // nfs4_replace_ace only unlinks the old entry, so it is released here.
            free(ace);
        }
        ace = next;
    }
    free(pattern);
    free(model);
    return result;
}
