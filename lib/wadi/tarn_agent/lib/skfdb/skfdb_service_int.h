// The one bracket of the service layer's members (and of the agent's operations): start a
// transaction of the member's kind, call the layer operation, abort on failure, else end; and
// the output rules the members share (cleared outputs, the process's identities in a returned
// file status).
#pragma once

#include <string.h>

#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb/skiff_util.h"
#include "tbs/fstat.h"
#include "tbs/status.h"

#define TARN_DB_READ 0
#define TARN_DB_WRITE 1

// Which statuses of the layer operation count as success for the transaction (it is ended, not
// aborted); every status is returned as it stands.
inline bool tarn_db_only_ok(tbs_status_t status)
{
    return status == 0;
}
inline bool tarn_db_any_status(tbs_status_t)
{
    return true;
}

// Runs op (a callable giving a status) inside a transaction of its own. The start's failure is
// returned and op is not called; op's failure (as accepted judges it) aborts the transaction and
// is returned; else the end's failure (a refused commit, 1008) or op's status. Should op throw,
// the transaction is aborted before the exception goes on.
template <typename Op, typename Accept = bool (*)(tbs_status_t)>
tbs_status_t tarn_db_in_trans(int write_flag, Op &&op, Accept accepted = tarn_db_only_ok)
{
    tbs_status_t status = skf_db_trans_start(write_flag);
    if (status != 0)
        return status;
    try {
        status = op();
    } catch (...) {
        skf_db_trans_abort(write_flag);
        throw;
    }
    if (!accepted(status)) {
        // A refused rollback is reported by the abort; the operation's failure is the answer.
        skf_db_trans_abort(write_flag);
        return status;
    }
    tbs_status_t ended = skf_db_trans_end(write_flag);
    return ended != 0 ? ended : status;
}

// tarn_db_in_trans traced under member.
template <typename Op, typename Accept = bool (*)(tbs_status_t)>
tbs_status_t tarn_db_bracket(const char *member, int write_flag, Op &&op,
                             Accept accepted = tarn_db_only_ok)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, member);
    return tarn_db_in_trans(write_flag, op, accepted);
}

template <typename Op>
tbs_status_t tarn_db_read(const char *member, Op &&op)
{
    return tarn_db_bracket(member, TARN_DB_READ, op);
}

template <typename Op>
tbs_status_t tarn_db_write(const char *member, Op &&op)
{
    return tarn_db_bracket(member, TARN_DB_WRITE, op);
}

// A cleared output: 0 before the start, so that a failure leaves a defined value.
template <typename T>
inline void tarn_db_clear(T *out)
{
    if (out != nullptr)
        *out = 0;
}
inline void tarn_db_clear(tbs_fstat_db_t *fstat)
{
    if (fstat != nullptr)
        memset(fstat, 0, sizeof *fstat);
}

// After a successful member: the returned file status (when asked for) carries the process's
// owner and group identifiers. 1008 when the credentials cannot be read (printed where it
// happened), so the caller never takes the stored identities for the process's.
inline tbs_status_t tarn_db_own_identities(tbs_status_t status, tbs_fstat_db_t *fstat)
{
    if (status != 0 || fstat == nullptr)
        return status;
    return Skiff_Metadata::replace_fstat_identities(fstat) == 0 ? 0 : TBS_ST_VIEW_UNKNOWN_ERR;
}
