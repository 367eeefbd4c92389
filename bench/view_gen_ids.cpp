// Identifiers, names and file statuses of the synthetic view's objects.
#include "view_gen.h"

#include <stdio.h>
#include <string.h>

#include "ks/credutl_sid.h"

namespace viewgen {

plan make_plan(uint32_t inodes)
{
    plan p;
    // Three is the smallest shape with one root, one directory and one file.
    p.inodes = inodes < 3 ? 3 : inodes;
    // root + dirs + files = inodes, with dirs = ceil(files / kFilesPerDir).
    const uint32_t rest = p.inodes - 1;
    // A full directory accounts for 101 inodes, itself and its 100 files, hence the division by
    // kFilesPerDir + 1, rounded up. For 1000 inodes rest is 999, dirs is 1099 / 101 = 10 and files
    // is 989, so the last file, 988, falls in directory 9.
    p.dirs = (rest + kFilesPerDir) / (kFilesPerDir + 1);
    if (p.dirs == 0)
        p.dirs = 1;
    p.files = rest - p.dirs;
    return p;
}

tbs_oid_t oid_of(kind k, uint32_t n)
{
    tbs_oid_t oid;
    // The number and the kind have fields of their own, which keeps identifiers distinct across
    // kinds; the remaining fields are constant.
    oid.time_low = n;
    oid.time_mid = static_cast<uint16_t>(k);
    oid.time_hi_and_version = 0x1b00;  // version 1
    oid.clock_seq_hi_and_variant = 0x80;
    oid.clock_seq_low = 0x28;
    static const uint8_t node[6] = {0x02, 0x62, 0x65, 0x6e, 0x63, 0x68};
    memcpy(oid.node, node, sizeof node);
    return oid;
}

tbs_uuid_t uuid_of(kind k, uint32_t n)
{
    tbs_oid_t oid = oid_of(k, n);
    tbs_uuid_t uuid;
    tbs_oid_to_uuid(&oid, &uuid);
    return uuid;
}

std::string dir_name(uint32_t d)
{
    char buf[32];
    snprintf(buf, sizeof buf, "d%05u", d);
    return buf;
}

std::string file_name(uint32_t f)
{
    char buf[32];
    snprintf(buf, sizeof buf, "f%07u.c", f);
    std::string name = buf;
    // Picks files 49, 99, 149 and so on. The number stays at the front, so long names remain
    // distinct after the cut to 180 bytes: 11 bytes plus five 40-byte pieces make 211.
    if (f % kLongNameEvery == kLongNameEvery - 1) {
        name += "_";
        while (name.size() < 180)
            name += "a_rather_long_generated_source_file_name";
        name.resize(180);
    }
    return name;
}

struct timeval time_of(uint32_t n)
{
    struct timeval tv;
    // Seconds repeat after 86400 objects, so times are not unique. The unsigned product below may
    // wrap, but the remainder stays a valid microsecond count.
    tv.tv_sec = 1700000000 + static_cast<time_t>(n % 86400);
    tv.tv_usec = static_cast<suseconds_t>((n * 7919u) % 1000000u);
    return tv;
}

namespace {

tbs_fstat_db_t base_fstat(uint32_t n)
{
    tbs_fstat_db_t st;
    // Fields that are not set later stay zero, such as the size of a directory.
    memset(&st, 0, sizeof st);
    credutl_unix_uid_to_sid(1000, &st.usid);
    credutl_unix_gid_to_sid(1000, &st.gsid);
    st.xtime = st.atime = st.mtime = st.ctime = time_of(n);
    return st;
}

}  // namespace

tbs_fstat_db_t dir_fstat(uint32_t n)
{
    tbs_fstat_db_t st = base_fstat(n);
    st.type = 2;
    st.mode = 0755;
    return st;
}

tbs_fstat_db_t file_fstat(uint32_t n, int64_t size)
{
    tbs_fstat_db_t st = base_fstat(n);
    st.type = 1;
    st.mode = 0644;
    st.size = size;
    return st;
}

}  // namespace viewgen
