// The extended-attribute form of an NFSv4 list: its size, packing a list into it, loading a
// list from it, and reading and writing it on files and descriptors. All numbers of the form
// are unsigned 32-bit words, most significant byte first; each who text is padded with zero
// bytes to a multiple of 4.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "ks/nfs4_acl.h"
#include "nfs4_acl_int.h"

namespace {

// Converts between a list in memory and the bytes of the attribute named here, and moves those
// bytes to and from files. Reading goes from a size query through a buffer to acl_nfs4_xattr_load,
// which rebuilds the entries with nfs4_new_ace; writing goes through acl_nfs4_xattr_pack, which
// sizes the buffer with acl_nfs4_xattr_size first. The form is a count word, then for each entry
// type, flag, mask and who length, followed by the padded who text. The path functions report
// failures in print, the descriptor functions only through errno.
const char *xattr_name = NFS4_ACL_XATTR;

// Results below this are an NFS server's internal codes, never errno values.
constexpr long kInternalServerError = -10000;

size_t padded(size_t length)
{
    // Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8 and 0 stays 0.
    return (length + 3) & ~(size_t)3;
}

void put_word(char *at, uint32_t value)
{
    at[0] = (char)(value >> 24);
    at[1] = (char)(value >> 16);
    at[2] = (char)(value >> 8);
    at[3] = (char)value;
}

uint32_t get_word(const char *at)
{
    // Read as unsigned, because a plain char may be signed and a byte such as 0xFF would then
    // spread ones over the higher bytes of the word.
    const unsigned char *u = (const unsigned char *)at;
    return (uint32_t)u[0] << 24 | (uint32_t)u[1] << 16 | (uint32_t)u[2] << 8 | (uint32_t)u[3];
}

void report_internal(long result)
{
    fprintf(stderr,
            "An internal NFS server error code (%ld) was returned; this should never happen.\n",
            result);
}

// Loads the attribute of an open file or a path into a new list; the size query and the read
// go through get (a getxattr of the path, or an fgetxattr of the descriptor).
template <typename Get>
nfs4_acl_rec_t *read_list(Get get, bool is_directory, bool verbose)
{
    // A null buffer of size 0 asks only for the attribute's current length.
    int size = get(nullptr, 0);
    if (size < 0)
        return nullptr;
    // At least one byte is requested, since malloc(0) may return null and would look like a lack
    // of memory.
    char *buffer = (char *)malloc(size > 0 ? (size_t)size : 1);
    if (buffer == nullptr) {
        if (verbose)
            printf("Failed to allocate memory\n");
        errno = ENOMEM;
        return nullptr;
    }
    // The length of this second call is what gets parsed, since the attribute may have become
    // shorter after the query.
    int length = get(buffer, (size_t)size);
    nfs4_acl_rec_t *acl = nullptr;
    if (length >= 0) {
        acl = acl_nfs4_xattr_load(buffer, (size_t)length, is_directory ? 1 : 0);
        if (acl == nullptr && verbose)
            perror("Failed to extract nfs4acl from xattr");
    }
    // The errno of the failed read or load is what the caller needs, so it is kept across the
    // free.
    int saved = errno;
    free(buffer);
    errno = saved;
    return acl;
}

}  // namespace

const char *nfs4_acl_xattr_name(void)
{
    return xattr_name;
}

void nfs4_acl_set_xattr_name(const char *name)
{
    xattr_name = name != nullptr ? name : NFS4_ACL_XATTR;
}

int acl_nfs4_xattr_size(const nfs4_acl_rec_t *acl)
{
    if (acl == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Four bytes for the count, then 16 for the header words of each entry plus its padded who:
    // one entry with a 6-byte who takes 4 + 16 + 8 = 28.
    size_t size = 4;
    uint32_t seen = 0;
    for (const nfs4_ace_rec_t *ace = acl->first; ace != nullptr && seen < acl->naces;
         ace = ace->next, seen++)
        size += 16 + padded(strnlen(ace->who, NFS4_MAX_PRINCIPAL_SIZE));
    // A chain with fewer entries than naces claims is refused, because the count word would
    // promise entries that are not there.
    if (seen < acl->naces) {
        errno = ENODATA;
        return -1;
    }
    // The size is returned as an int, with -1 kept for failure, so anything larger cannot be
    // expressed.
    if (size > (size_t)INT32_MAX) {
        errno = EINVAL;
        return -1;
    }
    return (int)size;
}

int acl_nfs4_xattr_pack(const nfs4_acl_rec_t *acl, char **buffer_out)
{
    if (buffer_out == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *buffer_out = nullptr;
    int size = acl_nfs4_xattr_size(acl);
    if (size < 0)
        return -1;
    // The zero fill supplies the padding after each who text, which the loop below skips without
    // writing.
    char *buffer = (char *)calloc(1, (size_t)size);
    if (buffer == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    put_word(buffer, acl->naces);
    size_t at = 4;
    uint32_t done = 0;
    // This is the error reported when the entries do not add up to the computed count and size; a
    // failing acl_nfs4_get_who replaces it with its own errno.
    int error = ENODATA;
    for (const nfs4_ace_rec_t *ace = acl->first; ace != nullptr && done < acl->naces;
         ace = ace->next, done++) {
        char *who = nullptr;
        if (acl_nfs4_get_who(ace, nullptr, &who) != 0) {
            error = errno;
            break;
        }
        size_t length = strlen(who);
        if (at + 16 + padded(length) > (size_t)size) {
            free(who);
            break;
        }
        put_word(buffer + at, ace->type);
        put_word(buffer + at + 4, ace->flag);
        put_word(buffer + at + 8, ace->access_mask);
        // The stored length is the one without padding; a reader has to round it up itself to find
        // the next entry.
        put_word(buffer + at + 12, (uint32_t)length);
        memcpy(buffer + at + 16, who, length);
        free(who);
        at += 16 + padded(length);
    }
    // The buffer is handed out only if exactly naces entries filled exactly size bytes. Otherwise
    // it is freed and the caller's pointer stays null; on success the caller must free it.
    if (done != acl->naces || at != (size_t)size) {
        free(buffer);
        errno = error;
        return -1;
    }
    *buffer_out = buffer;
    return size;
}

nfs4_acl_rec_t *acl_nfs4_xattr_load(const char *buffer, size_t length, uint32_t is_directory)
{
    // The count word alone is enough: four bytes holding 0 load as an empty list.
    if (buffer == nullptr || length < 4) {
        errno = EINVAL;
        return nullptr;
    }
    nfs4_acl_rec_t *acl = nfs4_new_acl(is_directory);
    if (acl == nullptr)
        return nullptr;
    uint32_t count = get_word(buffer);
    size_t at = 4;
    for (uint32_t i = 0; i < count; i++) {
        // Each header word is read only while more than 4 bytes remain before it.
        uint32_t words[4];
        for (int w = 0; w < 4; w++) {
            // The strict bound means that at least one byte must follow the who length, so a
            // buffer that stops right after a header is refused.
            if (length - at <= 4)
                goto invalid;
            words[w] = get_word(buffer + at);
            at += 4;
        }
        {
            uint64_t who_length = words[3];
            // The padding must be present as well: a who of 5 bytes with 6 left is refused, as it
            // takes 8. The plain length is tested too, because rounding a value near the 32-bit
            // maximum wraps to 0 where size_t has 32 bits.
            if ((uint64_t)padded((size_t)who_length) > (uint64_t)(length - at) ||
                who_length > (uint64_t)(length - at))
                goto invalid;
            char *who = strndup(buffer + at, (size_t)who_length);
            if (who == nullptr) {
                nfs4_free_acl(acl);
                errno = ENOMEM;
                return nullptr;
            }
            if (strlen(who) != who_length) {  // an embedded NUL: no principal
                free(who);
                goto invalid;
            }
            // The usual mask adjustments apply on loading, so the entry may hold fewer bits than
            // the attribute; delete-child, for example, is dropped when the object is not a
            // directory.
            nfs4_ace_rec_t *ace = nfs4_new_ace(is_directory, words[0], words[1], words[2],
                                               acl_nfs4_get_whotype(who), who);
            free(who);
            if (ace == nullptr || nfs4_insert_ace_at(acl, ace, acl->naces) != 0) {
                int saved = errno;
                // The entry is not yet part of the list here, so freeing the list would not
                // release it.
                free(ace);
                nfs4_free_acl(acl);
                errno = saved;
                return nullptr;
            }
            at += padded((size_t)who_length);
        }
    }
    return acl;

invalid:
    nfs4_free_acl(acl);
    errno = EINVAL;
    return nullptr;
}

int nfs4_getxattr(const char *path, void *buffer, size_t size)
{
    long result = getxattr(path, xattr_name, buffer, size);
    if (result < kInternalServerError) {
        report_internal(result);
    } else if (result < 0) {
        // Printing may change errno, so the value from getxattr is put back for the caller.
        int saved = errno;
        if (saved == ENODATA)
            fprintf(stderr, "Attribute not found on file.\n");
        else if (saved == EREMOTEIO)
            fprintf(stderr, "An NFS server error occurred.\n");
        else if (saved == EOPNOTSUPP)
            fprintf(stderr, "Operation to request attribute not supported.\n");
        else
            perror("Failed getxattr operation");
        errno = saved;
    }
    return (int)result;
}

nfs4_acl_rec_t *nfs4_acl_for_path(const char *path)
{
    struct stat status;
    if (path == nullptr || stat(path, &status) != 0) {
        // errno is picked before the message is printed, and a null path, for which stat is not
        // called, counts as EINVAL.
        int saved = path == nullptr ? EINVAL : errno;
        printf("Invalid filename: %s\n", path != nullptr ? path : "(null)");
        errno = saved;
        return nullptr;
    }
    return read_list([path](void *b, size_t s) { return nfs4_getxattr(path, b, s); },
                     S_ISDIR(status.st_mode), true);
}

nfs4_acl_rec_t *nfs4_acl_for_fd(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return nullptr;
    // The lambda gives fgetxattr the same shape as the path reader, and false keeps read_list from
    // printing.
    return read_list([fd](void *b, size_t s) { return (int)fgetxattr(fd, xattr_name, b, s); },
                     S_ISDIR(status.st_mode), false);
}

int nfs4_set_acl(const nfs4_acl_rec_t *acl, const char *path)
{
    char *buffer = nullptr;
    int size = acl_nfs4_xattr_pack(acl, &buffer);
    if (size < 0) {
        int saved = errno;
        fprintf(stderr, "Failed to populate xattr from nfs4acl\n");
        errno = saved;
        return -1;
    }
    // XATTR_REPLACE changes an existing attribute only; on a file without one the call fails with
    // ENODATA instead of creating it.
    long result = setxattr(path, xattr_name, buffer, (size_t)size, XATTR_REPLACE);
    // Taken at once, since both the free and the messages below may overwrite it.
    int saved = errno;
    free(buffer);
    if (result < kInternalServerError) {
        report_internal(result);
    } else if (result < 0) {
        if (saved == EOPNOTSUPP)
            fprintf(stderr, "Operation to set ACL not supported.\n");
        else if (saved == ENODATA)
            fprintf(stderr, "ACL Attribute not found on file.\n");
        else if (saved == EREMOTEIO)
            fprintf(stderr, "An NFS server error occurred.\n");
        else
            fprintf(stderr, "Failed setxattr operation: %s\n", strerror(saved));
    }
    errno = saved;
    return (int)result;
}

int nfs4_set_acl_fd(const nfs4_acl_rec_t *acl, int fd)
{
    char *buffer = nullptr;
    int size = acl_nfs4_xattr_pack(acl, &buffer);
    // Nothing has been written to the file at this point, and errno still holds the reason from
    // packing.
    if (size < 0)
        return -1;
    int result = fsetxattr(fd, xattr_name, buffer, (size_t)size, XATTR_REPLACE);
    int saved = errno;
    free(buffer);
    errno = saved;
    return result;
}
