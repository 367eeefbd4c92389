// Status texts and the mapping between statuses and errno values.
#include <errno.h>
#include <stdint.h>

#include "ks/stg.h"
#include "tbs/status.h"
#include "tbs/tbs_tls.h"

namespace {

// A status with a catalogued text: the errno it stands for and the text's catalog index.
struct catalogued {
    // Search key of the table; rows must stand in ascending order of it.
    int32_t code;
    int16_t error_number;
    // Position in _tbs_cmsg_tbs_msg_table, not in the table of the "tbs_lib" catalog.
    int16_t index;
};

// A row out of order could be missed by the binary search in find_catalogued. Codes with no row,
// such as 1006 or 1021, come out as unrecognized.
const catalogued catalogued_codes[] = {
    {1001, 5, 10},    {1002, 5, 11},    {1003, 5, 12},    {1004, 5, 13},    {1005, 5, 14},
    {1007, 5, 55},    {1008, 5, 56},    {1009, 5, 57},    {1010, 5, 58},    {1011, 5, 59},
    {1012, 2, 60},    {1013, 116, 61},  {1014, 2, 53},    {1015, 5, 62},    {1016, 116, 63},
    {1017, 116, 64},  {1018, 5, 65},    {1019, 5, 66},    {1020, 30, 67},   {1022, 30, 79},
    {1023, 5, 80},    {1024, 5, 81},    {1025, 5, 95},    {1026, 5, 102},   {1027, 5, 103},
    {1028, 5, 104},   {1029, 5, 105},   {1031, 5, 107},   {1032, 5, 109},   {1033, 5, 115},
    {1034, 5, 119},   {1035, 5, 120},   {1036, 5, 121},   {1037, 5, 122},   {1038, 5, 123},
    {1039, 5, 124},   {1040, 5, 125},   {1041, 5, 126},   {1043, 5, 131},   {1044, 5, 136},
    {1045, 5, 141},   {1046, 125, 166}, {1047, 5, 167},   {1048, 5, 170},   {1049, 5, 173},
    {1050, 5, 177},   {1101, 5, 143},   {1102, 12, 144},  {1103, 5, 145},   {1104, 22, 152},
    {1105, 5, 146},   {1106, 5, 147},   {1107, 28, 148},  {1108, 5, 149},   {1109, 5, 150},
    {1110, 5, 151},   {1111, 5, 174},   {1112, 5, 175},   {1113, 5, 176},   {100001, 5, 163},
    {100002, 5, 165}, {100003, 5, 153}, {100004, 5, 156}, {100005, 5, 160}, {100006, 5, 154},
    {100007, 5, 158}, {100008, 5, 159}, {100009, 5, 155}, {100010, 5, 164}, {100011, 5, 157},
    {100012, 5, 161}, {100013, 5, 162}, {100014, 5, 168}, {100015, 5, 169}, {100022, 5, 171},
    {100023, 5, 172},
};

// errno values of the codes 1051 to 1089.
const int16_t errno_standins[] = {
    1,  2,  5,  5,  5,  6,  5,  5,  5,  5,   // 1051..1060
    5,  12, 13, 5,  5,  5,  17, 18, 19, 20,  // 1061..1070
    21, 22, 5,  5,  5,  5,  27, 28, 5,  30,  // 1071..1080
    31, 5,  40, 36, 39, 122, 116, 16, 96,    // 1081..1089
};

// tbs_status2errno indexes the array with status - 1051 after checking only the range, so there
// must be one entry for each of the 39 codes.
static_assert(sizeof errno_standins / sizeof errno_standins[0] == 1089 - 1051 + 1, "stand-ins");

// Binary search over the half-open range from lo to hi; null means that the status has no
// catalogued text.
const catalogued *find_catalogued(tbs_status_t status)
{
    size_t lo = 0, hi = sizeof catalogued_codes / sizeof catalogued_codes[0];
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (catalogued_codes[mid].code == status)
            return &catalogued_codes[mid];
        if (catalogued_codes[mid].code < status)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// errno value -> status, for the errno values that have a code of their own.
struct errno_status {
    int error_number;
    tbs_status_t status;
};

// The mapping back is narrower than tbs_status2errno: 1053 and 1055 both give 5 (EIO), but EIO
// returns as 1055.
const errno_status errno_codes[] = {
    {EPERM, 1051},   {ENOENT, 1052}, {EIO, 1055},       {ENXIO, 1056},     {ENOMEM, 1062},
    {EACCES, 1063},  {EBUSY, 1088},  {EEXIST, 1067},    {EXDEV, 1068},     {ENODEV, 1069},
    {ENOTDIR, 1070}, {EISDIR, 1071}, {EINVAL, 1072},    {EFBIG, 1077},     {ENOSPC, 1078},
    {EROFS, 1080},   {EMLINK, 1081}, {ENAMETOOLONG, 1084}, {ENOTEMPTY, 1085}, {ELOOP, 1083},
    {96, 1089},      {ESTALE, 1087}, {EDQUOT, 1086},    {ECANCELED, 1046},
};

// Allocated on a thread's first use and then kept, so each thread has one buffer, and a later
// tbs_strerror call may overwrite the text an earlier one returned.
char *strerror_buffer(void)
{
    tbs_tls_block_t *tls = tbs_tls_get();
    if (tls->strerror_buf == nullptr)
        tls->strerror_buf = (char *)stg_alloc(tls->area, TBS_STRERROR_BUF_SIZE);
    return tls->strerror_buf;
}

}  // namespace

int tbs_status2errno(tbs_status_t status)
{
    // Has to come before the next test, which would hand -1 back as if it were an errno.
    if (status == -1)
        return EIO;
    // Values below 1000 are errno values already, and 0 stays 0.
    if (status < 1000)
        return status;
    // For example, 1052 picks entry 1, which is 2 (ENOENT).
    if (status >= 1051 && status <= 1089)
        return errno_standins[status - 1051];
    const catalogued *c = find_catalogued(status);
    return c != nullptr ? c->error_number : EIO;
}

// An errno without a row gives TBS_ST_ERR; that includes 0, so a caller has to test for success
// first.
tbs_status_t tbs_errno2status(int error_number)
{
    for (const errno_status &e : errno_codes)
        if (e.error_number == error_number)
            return e.status;
    return TBS_ST_ERR;
}

const char *tbs_strerror(tbs_status_t status)
{
    char *buffer = strerror_buffer();
    const catalogued *c = find_catalogued(status);
    if (c == nullptr && (status < 1000 || (status >= 1050 && status <= 1089)))
        return imsg_strerror(tbs_status2errno(status));
    // Tested only now because the errno texts above do not need the buffer and still work without
    // it.
    if (buffer == nullptr)
        return "";  // the thread's area could not give the buffer (already reported)
    int n;
    if (c != nullptr)
        n = imsg_snprintf(buffer, TBS_STRERROR_BUF_SIZE, &_tbs_cmsg_tbs_msg_table, c->index);
    else
        n = imsg_snprintf(buffer, TBS_STRERROR_BUF_SIZE, &_tbs_cmsg_tbs_msg_table,
                          TBS_MSG_UNRECOGNIZED_STATUS, (int)status);
    if (n < 0)
        buffer[0] = '\0';
    return buffer;
}
