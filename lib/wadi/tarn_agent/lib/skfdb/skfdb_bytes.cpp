// Byte chains: storing, reading, comparing and deleting the tail of a long name or text as a
// DB_BYTES head and its DB_BYTES_SMALL / DB_BYTES_MED chunks, and the full name of a directory
// entry read through its chain.
#include <string.h>

#include <algorithm>

#include "ks/pfm.h"
#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

namespace {

// Adds one closing message naming the failed operation to the detailed report made where the error
// arose. The public functions call it once, after their helper has returned.
void print_failure(int msg, tbs_status_t st)
{
    skf_db_msg(IMSG_ERROR, msg, tbs_strerror(st));
}

// Makes the chain's head record current: 0, or 1008 when it cannot be made current or holds
// another type of record (reported here).
tbs_status_t head_current(db_address head)
{
    // Any nonzero result is reported here, a deleted record included, whereas skf_base_current
    // turns DT_DELETED quietly into TBS_ST_ESTALE. A chain head that is gone means a broken
    // reference, not a stale handle.
    int rc = dt_crset(&head, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_BYTES", rc);
    int type = 0;
    rc = dt_crtype(&type, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRTYPE", "DB_BYTES", rc);
    if (type != DB_BYTES) {
        skf_base_unexpected_type(type, head);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    return 0;
}

// Walks the chain at head (owner: the address every record must carry), handing each record's
// bytes to visit(stored, count, offset) until len bytes are covered; visit returns false to stop
// early (a difference). A chunk of another type gives wrong_chunk; short, extra, a wrong owner
// or a head of another type give 1008. Every failure is reported here.
template <typename Visit>
tbs_status_t walk_chain(db_address owner, db_address head, size_t len, tbs_status_t wrong_chunk,
                        Visit visit)
{
    // The walk moves the engine's currency to the head and then along the chunks and does not put
    // it back. Callers that need their own record current afterwards must make it so themselves.
    tbs_status_t st = head_current(head);
    if (st != 0)
        return st;
    db_bytes rec;
    int rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DB_BYTES", rc);
    // The owner is compared before visit sees a byte, so a head address that leads to another
    // record's chain yields no data from it.
    if (rec.owner_dba != owner) {
        skf_db_msg(IMSG_ERROR, SKF_CAT_BYTES_OWNER,
                   static_cast<unsigned long>(rec.owner_dba), static_cast<unsigned long>(owner));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    // The head covers the first bytes and done counts what has been handed over. If the head held
    // 100 bytes and len were 40, done would be 40 at once and the set would have to be empty.
    size_t done = std::min(len, static_cast<size_t>(SKF_DB_BYTES_HEAD_DATA));
    if (!visit(rec.bytes_data, done, static_cast<size_t>(0)))
        return 0;
    // The current record, the head, becomes the owner of DB_BYTES_SET, so the find calls below run
    // through its chunks.
    rc = dt_setor(DB_BYTES_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", "DB_BYTES_SET", rc);
    rc = dt_findfm(DB_BYTES_SET, &view_db_task, SKF_DB_NO);
    // Names the call whose result is tested at the top of the loop: the first find on entry, the
    // next find on later rounds.
    const char *step = "D_FINDFM";
    int type = 0;
    for (;;) {
        // The end of the set is the normal way out, so it is tested before other nonzero results.
        // It is a success just when the chunks seen so far add up to len.
        if (rc == DT_END_OF_SET) {
            if (done == len)
                return 0;
            skf_db_msg(IMSG_ERROR, SKF_CAT_BYTES_SHORT,
                       static_cast<unsigned long>(owner));
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
        if (rc != 0)
            return skf_ostra_err(step, "DB_BYTES_SET", rc);
        // A member was found although len is already covered. Stopping here also keeps visit from
        // being called with a count of zero.
        if (done == len) {
            skf_db_msg(IMSG_ERROR, SKF_CAT_BYTES_EXTRA,
                       static_cast<unsigned long>(owner));
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
        rc = dt_crtype(&type, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRTYPE", "DB_BYTES_SET", rc);
        // Both chunk kinds are the owner's address followed by the data.
        db_bytes_med chunk;
        size_t capacity = 0;
        // A small chunk is copied into the medium layout so that the owner check and visit below
        // need one form. This relies on small_data being no larger than med_data. The result of
        // either read is tested after the branches.
        if (type == DB_BYTES_SMALL) {
            capacity = SKF_DB_BYTES_SMALL_DATA;
            db_bytes_small small;
            rc = dt_recread(&small, &view_db_task, SKF_DB_NO);
            chunk.med_owner_dba = small.small_owner_dba;
            memcpy(chunk.med_data, small.small_data, sizeof small.small_data);
        } else if (type == DB_BYTES_MED) {
            capacity = SKF_DB_BYTES_MED_DATA;
            rc = dt_recread(&chunk, &view_db_task, SKF_DB_NO);
        } else {
            // The address is fetched for the message alone. Its result is not tested because the
            // walk ends with wrong_chunk either way, and member starts at 0.
            db_address member = 0;
            dt_crget(&member, &view_db_task, SKF_DB_NO);
            skf_base_unexpected_type(type, member);
            return wrong_chunk;
        }
        if (rc != 0)
            return skf_ostra_err("D_RECREAD",
                                 type == DB_BYTES_SMALL ? "DB_BYTES_SMALL" : "DB_BYTES_MED", rc);
        if (chunk.med_owner_dba != owner) {
            skf_db_msg(IMSG_ERROR, SKF_CAT_BYTES_OWNER,
                       static_cast<unsigned long>(chunk.med_owner_dba),
                       static_cast<unsigned long>(owner));
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
        // The last chunk may be partly filled, and nothing in the record says how far. The count
        // comes from len, so a len that differs from the stored length shows up as a short or
        // extra chain, or as padding read as data.
        size_t count = std::min(len - done, capacity);
        if (!visit(chunk.med_data, count, done))
            return 0;
        done += count;
        rc = dt_findnm(DB_BYTES_SET, &view_db_task, SKF_DB_NO);
        step = "D_FINDNM";
    }
}

// Stores the head first, then connects chunks to it until len bytes are placed, and ends with the
// owner current again. The owner's address goes into every record, which is what walk_chain checks
// later.
tbs_status_t create_chain(db_address owner, const char *data, size_t len, db_address *head)
{
    db_bytes rec;
    memset(&rec, 0, sizeof rec);
    rec.owner_dba = owner;
    size_t done = std::min(len, static_cast<size_t>(SKF_DB_BYTES_HEAD_DATA));
    memcpy(rec.bytes_data, data, done);
    int rc = dt_fillnew(DB_BYTES, &rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "DB_BYTES", rc);
    // The address is taken while the new head is still the current record. From here on *head is
    // set even if a later step fails, so a caller must go by the status and not by *head.
    rc = dt_crget(head, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "DB_BYTES", rc);
    // The head is made set owner before the first chunk is stored, because each dt_fillnew below
    // makes the chunk the current record.
    rc = dt_setor(DB_BYTES_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", "DB_BYTES_SET", rc);
    while (done < len) {
        size_t rest = len - done;
        // Medium chunks are used while the rest is too big for a small one. If small held 100
        // bytes and medium 500, a rest of 1050 would become 500, 500 and a small chunk of 50,
        // while a rest of 300 would become one medium chunk.
        if (rest <= SKF_DB_BYTES_SMALL_DATA) {
            db_bytes_small small;
            memset(&small, 0, sizeof small);
            small.small_owner_dba = owner;
            memcpy(small.small_data, data + done, rest);
            rc = dt_fillnew(DB_BYTES_SMALL, &small, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                return skf_ostra_err("D_FILLNEW", "DB_BYTES_SMALL", rc);
            done += rest;
        } else {
            size_t count = std::min(rest, static_cast<size_t>(SKF_DB_BYTES_MED_DATA));
            db_bytes_med med;
            memset(&med, 0, sizeof med);
            med.med_owner_dba = owner;
            memcpy(med.med_data, data + done, count);
            rc = dt_fillnew(DB_BYTES_MED, &med, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                return skf_ostra_err("D_FILLNEW", "DB_BYTES_MED", rc);
            done += count;
        }
        // walk_chain works out offsets purely from the order of the set's members, so chunks must
        // be connected in the order of the data.
        rc = dt_connect(DB_BYTES_SET, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CONNECT", "DB_BYTES_SET", rc);
    }
    rc = dt_crset(&owner, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_BYTES OWNER", rc);
    return 0;
}

// Removes the chunks before the head, since the head owns the set through which they are found.
tbs_status_t delete_chain(db_address head)
{
    tbs_status_t st = head_current(head);
    if (st != 0)
        return st;
    int rc = dt_setor(DB_BYTES_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", "DB_BYTES_SET", rc);
    for (;;) {
        // Looks for the first member on each round: the previous one has just been disconnected
        // and deleted, so there is no position to go on from.
        rc = dt_findfm(DB_BYTES_SET, &view_db_task, SKF_DB_NO);
        if (rc == DT_END_OF_SET)
            break;
        if (rc != 0)
            return skf_ostra_err("D_FINDFM", "DB_BYTES_SET", rc);
        rc = dt_disdel(&view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_DISDEL", "DB_BYTES_SET", rc);
    }
    // The loop has left the currency among the deleted chunks, so the head is made current again
    // by address before dt_delete, which acts on the current record.
    rc = dt_crset(&head, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_BYTES", rc);
    rc = dt_delete(&view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_DELETE", "DB_BYTES", rc);
    return 0;
}

}  // namespace

// Needs a write transaction and a len above zero, since data that fits its record inline has no
// chain. On success *head is the address to keep in the owner's record.
tbs_status_t skf_db_bytes_create(db_address owner, const void *data, size_t len, db_address *head)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    PFM_ASSERT(len != 0);
    *head = 0;
    tbs_status_t st = create_chain(owner, static_cast<const char *>(data), len, head);
    if (st != 0)
        print_failure(SKF_CAT_BYTES_CREATE, st);
    return st;
}

// Fills exactly len bytes of buf and adds no terminator. With a len of 0 neither head nor buf is
// touched. A chunk of unexpected type gives TBS_ST_EIO here, while the comparison gives
// TBS_ST_VIEW_UNKNOWN_ERR. The currency is left on the chain.
tbs_status_t skf_db_bytes_read(db_address owner, db_address head, void *buf, size_t len)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    if (len == 0)
        return 0;
    char *out = static_cast<char *>(buf);
    tbs_status_t st = walk_chain(owner, head, len, TBS_ST_EIO,
                                 [out](const char *stored, size_t count, size_t offset) {
                                     memcpy(out + offset, stored, count);
                                     return true;
                                 });
    if (st != 0)
        print_failure(SKF_CAT_BYTES_READ, st);
    return st;
}

// Sets *result to -1 when the given data sorts before the stored bytes, 1 when after and 0 when
// equal. For a given "abd" against a stored "abc" the third byte decides and gives 1. The record
// that owns the chain must be current on entry, since its address is taken from there. On failure
// *result stays 0, so the status must be looked at first.
tbs_status_t skf_db_bytes_cmp(db_address head, const void *data, size_t len, int32_t *result)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *result = 0;
    if (len == 0)
        return 0;
    db_address owner = 0;
    int rc = dt_crget(&owner, &view_db_task, SKF_DB_NO);
    tbs_status_t st = 0;
    int32_t outcome = 0;
    if (rc != 0) {
        st = skf_ostra_err("D_CRGET", "OWNER_DBA", rc);
    } else {
        // Bytes are compared as unsigned so that the order does not depend on the platform's char.
        // The byte 0xC3 is 195 and sorts after 'z' (122); as a signed char it would be -61 and
        // sort before it.
        const unsigned char *given = static_cast<const unsigned char *>(data);
        st = walk_chain(owner, head, len, TBS_ST_VIEW_UNKNOWN_ERR,
                        [given, &outcome](const char *stored, size_t count, size_t offset) {
                            const unsigned char *s =
                                reinterpret_cast<const unsigned char *>(stored);
                            for (size_t i = 0; i < count; ++i) {
                                if (given[offset + i] != s[i]) {
                                    outcome = given[offset + i] < s[i] ? -1 : 1;
                                    // Ends the walk at the first difference; walk_chain then
                                    // returns 0 and the rest of the chain is not checked.
                                    return false;
                                }
                            }
                            return true;
                        });
        // The owner is current again after every comparison that ran to an outcome.
        if (st == 0) {
            rc = dt_crset(&owner, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                st = skf_ostra_err("D_CRSET", "OWNER_DBA", rc);
        }
    }
    if (st != 0) {
        print_failure(SKF_CAT_BYTES_CMP, st);
        return st;
    }
    *result = outcome;
    return 0;
}

// A head of 0 stands for no chain and succeeds. Otherwise the caller's whole currency is saved
// around the deletion, so callers can go on from the record they were at.
tbs_status_t skf_db_bytes_delete(db_address head)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    if (head == 0)
        return 0;
    Skf_Saved_Currency saved;
    // Without a saved currency nothing is deleted, because the caller's position could not be
    // given back.
    tbs_status_t st = saved.status() != 0 ? skf_ostra_err("D_RDCURR", "DB_BYTES", saved.status())
                                          : delete_chain(head);
    if (st != 0)
        print_failure(SKF_CAT_BYTES_DELETE, st);
    // Restored on failure too. A failed restore reports itself and st keeps the result of the
    // deletion; the destructor then finds nothing left to do.
    saved.restore();
    return st;
}

// Joins the inline start of a text with its chained rest and terminates it. With an inline_size of
// 20 and a len of 27, 20 bytes are copied, 7 are read from the chain and buf[27] gets the
// terminator, so bufsize must be at least 28.
tbs_status_t skf_db_bytes_string(db_address owner, const void *inline_part, size_t inline_size,
                                 db_address head, size_t len, char *buf, size_t bufsize)
{
    if (len + 1 > bufsize)
        return TBS_ST_ENAMETOOLONG;
    memcpy(buf, inline_part, std::min(len, inline_size));
    if (len > inline_size) {
        tbs_status_t st = skf_db_bytes_read(owner, head, buf + inline_size, len - inline_size);
        if (st != 0)
            return st;
    }
    buf[len] = '\0';
    return 0;
}

// For a name longer than the inline part, ent must also be the current record: its address, which
// the chain carries as owner, is taken from the currency. After a successful read the entry is
// current again, so a scan of the directory can go on.
tbs_status_t skf_db_dir_string_read(const db_dir_ent *ent, char *buf, size_t bufsize)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    size_t len = ent->dir_ent_name_len;
    tbs_status_t st = 0;
    if (len + 1 > bufsize) {
        st = TBS_ST_ENAMETOOLONG;
    } else {
        // Terminated up front for both paths; the copy and the chain read fill at most buf[len -
        // 1].
        buf[len] = '\0';
        memcpy(buf, ent->dir_ent_name,
               std::min(len, static_cast<size_t>(SKF_DB_DIR_ENT_NAME_INLINE)));
        if (len <= SKF_DB_DIR_ENT_NAME_INLINE)
            return 0;
        db_address dba = 0;
        int rc = dt_crget(&dba, &view_db_task, SKF_DB_NO);
        if (rc != 0) {
            st = skf_ostra_err("D_CRGET", "DB_DIR_ENT", rc);
        } else {
            st = skf_db_bytes_read(dba, ent->dir_ent_bytes_dba, buf + SKF_DB_DIR_ENT_NAME_INLINE,
                                   len - SKF_DB_DIR_ENT_NAME_INLINE);
            if (st == 0) {
                rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
                if (rc != 0)
                    st = skf_ostra_err("D_CRSET", "DB_DIR_ENT", rc);
            }
        }
    }
    if (st != 0)
        print_failure(SKF_CAT_DIR_STRING_READ, st);
    return st;
}
