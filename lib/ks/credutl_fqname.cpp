// Fully qualified user and group names: the host's domain name, the qualified form of a name,
// the check of a given qualified name against this host's domain, the split of a qualified name
// and the comparison of two user names.
#include <string.h>
#include <strings.h>

#include "credutl_int.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"
#include "ks/sysutl.h"
#include "ks/sysutl_user.h"

namespace {

const char kUnknownDomain[] = "<unknown>";
constexpr size_t kFqInputMax = 1023;

// The host's domain name, or null when it has none.
const char *host_domain(void)
{
    char *domain = NULL;
    if (sysutl_get_host_domain_name(&domain) || domain == NULL || domain[0] == '\0')
        return NULL;
    return domain;
}

const char *find_separator(const char *s)
{
    return strpbrk(s, "/\\");
}

}  // namespace

const char *credutl_get_domain(void)
{
    const char *domain = host_domain();
    return domain != NULL ? domain : kUnknownDomain;
}

void credutl_fq_name(const char *name, char out[CREDUTL_NAME_SIZE])
{
    const char *domain = host_domain();
    if (domain == NULL)
        strutl_cpy_buf(out, name, CREDUTL_NAME_SIZE);
    else
        strutl_concat(out, CREDUTL_NAME_SIZE, 3, domain, "/", name);
}

const char *credutl_local_name(const char *name)
{
    const char *sep = find_separator(name);
    if (sep == NULL)
        return name;
    const char *domain = host_domain();
    if (domain == NULL)
        return NULL;
    size_t len = (size_t)(sep - name);
    if (strlen(domain) != len || strncasecmp(domain, name, len) != 0)
        return NULL;
    return sep + 1;
}

void credutl_crack_fq_name(const char *fq, char *domain_out, size_t domain_size, char *name_out,
                           size_t name_size)
{
    char text[kFqInputMax + 1];
    strutl_cpy_buf(text, fq != NULL ? fq : "", sizeof text);
    char *sep = (char *)find_separator(text);
    if (sep == NULL) {
        strutl_cpy_buf(domain_out, kUnknownDomain, domain_size);
        strutl_cpy_buf(name_out, text, name_size);
        return;
    }
    *sep = '\0';
    strutl_cpy_buf(domain_out, text, domain_size);
    strutl_cpy_buf(name_out, sep + 1, name_size);
}

int credutl_string_eq(const char *a, const char *b)
{
    if (a == b)
        return 1;
    if (a != NULL && b != NULL && strutl_stricoll(a, b) == 0)
        return 1;
    const char *login = NULL;
    if (a == NULL || b == NULL) {
        login = sysutl_myloginname();
        if (login == NULL)
            return 0;
    }
    char a_domain[CREDUTL_NAME_SIZE], a_name[CREDUTL_NAME_SIZE];
    char b_domain[CREDUTL_NAME_SIZE], b_name[CREDUTL_NAME_SIZE];
    // The login name is a per-thread text: split it before anything else can replace it.
    const char *left = a != NULL ? a : login;
    const char *right = b != NULL ? b : login;
    credutl_crack_fq_name(left, a_domain, sizeof a_domain, a_name, sizeof a_name);
    credutl_crack_fq_name(right, b_domain, sizeof b_domain, b_name, sizeof b_name);
    if (strutl_stricoll(a_name, b_name) != 0)
        return 0;
    // Two names that both carry a domain denote the same user only within one domain.
    if (find_separator(left) != NULL && find_separator(right) != NULL)
        return strutl_stricoll(a_domain, b_domain) == 0;
    return 1;
}
