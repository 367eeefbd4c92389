// Storing and reading configuration records: the blob written at a best-fit offset of the
// configuration-record file with its checksum, the DB_CR with its DOs, reference count and
// sub-DO references, and the blob read back and checked.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/fileutl_crc.h"
#include "ks/stg.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_cr_int.h"

namespace {

// The copy of the file while a Skf_Cr_File_Buffer lives (data null: none).
struct file_copy {
    // Also the mark that a copy exists, so it must be non-null even for an empty file.
    unsigned char *data;
    uint64_t size;
} file_buffer = {nullptr, 0};

// Keeps the low 32 bits of the computed value, the width of cr_crc. Storing and reading both go
// through here, so the two sums stay comparable.
uint32_t blob_crc(const void *data, size_t len)
{
    uint64_t value = 0;
    fileutl_crc_buffer(data, len, &value);
    return static_cast<uint32_t>(value);
}

// Moves len bytes at offset through io(done), which reads or writes from byte done on and gives
// the system call's result: true, or false with the failure's text in *why (short_text when the
// file gives no more bytes, whatever errno held before).
template <typename Io>
bool move_blob(uint32_t offset, size_t len, const char *short_text, const char **why, Io io)
{
    // Sets the descriptor's shared file position once; each read or write then moves it on, which
    // is why io gets no offset. Nothing else may move that position until the transfer ends.
    if (lseek(db_cr_file_fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
        *why = imsg_strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < len) {
        // A call may transfer less than asked. For 100 bytes, a first result of 60 leads to a
        // second call for the remaining 40.
        ssize_t n = io(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = imsg_strerror(errno);
            return false;
        }
        // Without this case a call that keeps giving 0 would loop forever. errno is not set by it,
        // so the caller's text is used.
        if (n == 0) {
            *why = short_text;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes len bytes at offset (and syncs when asked): true, or false with the failure's text in
// *why.
bool write_blob(uint32_t offset, const unsigned char *data, size_t len, int sync, const char **why)
{
    if (!move_blob(offset, len, "short write", why,
                   [&](size_t done) { return write(db_cr_file_fd, data + done, len - done); }))
        return false;
    // Reached after the whole blob is written. A failed sync counts as a failed write, so the
    // caller creates no record for it.
    if (sync && fsync(db_cr_file_fd) != 0) {
        *why = imsg_strerror(errno);
        return false;
    }
    return true;
}

// Reads len bytes at offset: true, or false with the failure's text in *why (a file that ends
// early is a short read, whatever errno held before).
bool read_blob(uint32_t offset, unsigned char *data, size_t len, const char **why)
{
    return move_blob(offset, len, "short read", why,
                     [&](size_t done) { return read(db_cr_file_fd, data + done, len - done); });
}

// Stores the sub-DO references: one reference to the record of each oid that names a DO, its
// representative oid in the next slot, 14 slots to a DB_SUB_DO connected to the record cr.
tbs_status_t store_sub_dos(db_address cr, const tbs_oid_t *sub_oids, int sub_count)
{
    db_sub_do sub;
    memset(&sub, 0, sizeof sub);
    int used = 0;
    // The loop runs one round past the last oid to store a partly filled record. Thirty references
    // give records of 14, 14 and, on that extra round, 2; with 28 the extra round finds used at 0
    // and stores nothing.
    for (int i = 0; i <= sub_count; ++i) {
        if (i < sub_count) {
            tbs_status_t st = skf_cr_add_ref(&sub_oids[i], &sub.sub_do_oids[used]);
            // An oid that names no DO is left out: used does not advance, so the next oid takes
            // the same slot.
            if (st == TBS_ST_NOT_FOUND)
                continue;
            if (st != 0)
                return st;
            ++used;
        }
        if (used == 0 || (used < SKF_DB_SUB_DO_SLOTS && i < sub_count))
            continue;
        int rc = dt_fillnew(DB_SUB_DO, &sub, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_FILLNEW", "DB_SUB_DO", rc);
        // The set's owner is named by address each time, so it does not matter which record was
        // left current by adding the references.
        rc = dt_csoset(SUB_DO_SET, &cr, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CSOSET", "SUB_DO_SET", rc);
        rc = dt_connect(SUB_DO_SET, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CONNECT", "SUB_DO_SET", rc);
        // Cleared so that a later, partly filled record has zeros in its unused slots and not oids
        // of the record before.
        memset(&sub, 0, sizeof sub);
        used = 0;
    }
    return 0;
}

// Writes the blob first, then the DB_CR, then a DB_DO for each oid, then the reference count and
// the sub-DO references. An error at any step returns at once and leaves the records made so far
// to the surrounding write transaction.
tbs_status_t cr_create(const tbs_oid_t *do_oids, const tbs_uuid_t *vob_uuids, int do_count,
                       const tbs_oid_t *sub_oids, int sub_count, const tbs_cr_compressed_t *cr,
                       int sync, int tolerant)
{
    db_cr rec;
    memset(&rec, 0, sizeof rec);
    // Checked before the length is narrowed to 32 bits, so an oversized value cannot be cut down
    // to one that seems to fit.
    if (cr->length > SKF_DB_CR_SPACE) {
        skf_db_msg(IMSG_ERROR, SKF_CAT_CR_NO_SPACE,
                   static_cast<long>(SKF_DB_CR_SPACE), static_cast<long>(cr->length));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    rec.cr_length = static_cast<uint32_t>(cr->length);
    rec.cr_crc = blob_crc(cr->data, cr->length);
    rec.cr_format = cr->format_version;
    // An empty blob takes no space and writes nothing; its offset stays 0 and its checksum is
    // still stored.
    if (rec.cr_length != 0) {
        tbs_status_t st = skf_cr_space_alloc(rec.cr_length, &rec.cr_offset);
        if (st != 0)
            return st;
        const char *why = "";
        // The write comes before the record is created, so no DB_CR is stored for a blob that did
        // not reach the file.
        if (!write_blob(rec.cr_offset, cr->data, cr->length, sync, &why)) {
            skf_db_msg(IMSG_ERROR, SKF_CAT_CR_CREATE_WRITE,
                       SKF_CR_FILE_NAME, static_cast<unsigned long>(rec.cr_offset),
                       static_cast<long>(rec.cr_length), why);
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
    }
    int rc = dt_fillnew(DB_CR, &rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "DB_CR", rc);
    // Kept because storing the DOs and looking up VOBs and inodes move the currency away from the
    // new DB_CR.
    db_address dba = 0;
    rc = dt_crget(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "DB_CR", rc);
    // Counts the DOs that have an inode now, which need not be all of do_count.
    int32_t count = 0;
    for (int i = 0; i < do_count; ++i) {
        db_do d;
        memset(&d, 0, sizeof d);
        d.do_vob_uuid = vob_uuids[i];
        d.do_oid = do_oids[i];
        rc = dt_fillnew(DB_DO, &d, &view_db_task, SKF_DB_NO);
        // A DO that is already stored is an expected refusal: it is returned without an engine
        // error report, and skf_db_cr_create prints nothing for it either.
        if (rc == DT_DUPLICATE)
            return TBS_ST_EEXIST;
        if (rc != 0)
            return skf_ostra_err("D_FILLNEW", "DB_DO", rc);
        rc = dt_csoset(DO_OID_SET, &dba, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CSOSET", "DO_OID_SET", rc);
        rc = dt_connect(DO_OID_SET, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CONNECT", "DO_OID_SET", rc);
        tbs_dbid_t vob = 0;
        // A missing VOB fails the whole call even when tolerant is set; that flag covers missing
        // inodes alone.
        tbs_status_t st = skf_db_vob_lookup(&vob_uuids[i], &vob);
        if (st != 0)
            return st;
        tbs_dbid_t inode = 0;
        // With tolerant set, a DO without an inode keeps its DB_DO but is not counted: of three
        // DOs with one inode missing, the count is 2. Without it the same case returns
        // TBS_ST_NOT_FOUND.
        st = skf_db_inode_lookup(vob, &do_oids[i], &inode);
        if (st == 0)
            ++count;
        else if (st != TBS_ST_NOT_FOUND || !tolerant)
            return st;
    }
    rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_CR", rc);
    // Written separately because the total is known after the loop, while the DB_CR had to exist
    // before its DOs could be connected to it.
    rc = dt_crwrite(CR_PARENT_REF_CNT, &count, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRWRITE", "CR_PARENT_REF_CNT", rc);
    return store_sub_dos(dba, sub_oids, sub_count);
}

// Reads the DB_CR that is current, so callers must have positioned on it. *dba receives its
// address for their messages, and *out is set just when the checksum has matched.
tbs_status_t cr_read(db_address *dba, tbs_cr_compressed_t **out)
{
    int rc = dt_crget(dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "DB_CR", rc);
    db_cr rec;
    rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DB_CR", rc);
    // The extent must lie in the file before room is taken for it (a damaged record may name
    // gigabytes); one that runs past the file's end could only be read short.
    struct stat st;
    bool copied = file_buffer.data != nullptr;
    // The size the copy was taken with is used, not the file's present size, so the check below
    // also bounds the memcpy from the copy.
    if (copied)
        st.st_size = static_cast<off_t>(file_buffer.size);
    // The sum is made in 64 bits. An offset of 4294967000 plus a length of 1000 is 4294968000; in
    // 32 bits it would wrap to 704 and pass. When fstat fails the check is skipped and read_blob
    // is left to report the trouble.
    if ((copied || fstat(db_cr_file_fd, &st) == 0) &&
        (uint64_t)rec.cr_offset + rec.cr_length > (uint64_t)st.st_size) {
        skf_db_msg(IMSG_ERROR, SKF_CAT_CR_GET_READ, SKF_CR_FILE_NAME,
                   static_cast<unsigned long>(rec.cr_offset), static_cast<long>(rec.cr_length),
                   "short read");
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    tbs_cr_compressed_t *cr = static_cast<tbs_cr_compressed_t *>(stg_malloc(sizeof *cr));
    if (cr == nullptr)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    cr->format_version = rec.cr_format;
    cr->length = rec.cr_length;
    // Assigned before the first path that calls skf_db_cr_free, which reads this pointer.
    cr->data = static_cast<unsigned char *>(stg_malloc(rec.cr_length));
    if (cr->data == nullptr) {
        skf_db_cr_free(cr);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    const char *why = "";
    if (copied) {
        // Within the file, so within the copy.
        if (rec.cr_length > 0)
            memcpy(cr->data, file_buffer.data + rec.cr_offset, rec.cr_length);
    } else if (!read_blob(rec.cr_offset, cr->data, rec.cr_length, &why)) {
        skf_db_msg(IMSG_ERROR, SKF_CAT_CR_GET_READ,
                   SKF_CR_FILE_NAME, static_cast<unsigned long>(rec.cr_offset),
                   static_cast<long>(rec.cr_length), why);
        skf_db_cr_free(cr);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    // Checked for both sources, the copy and the file, so a damaged blob is refused whichever way
    // it was read.
    uint32_t crc = blob_crc(cr->data, cr->length);
    if (crc != rec.cr_crc) {
        skf_db_msg(IMSG_ERROR, SKF_CAT_CR_CRC,
                   static_cast<unsigned long>(*dba), static_cast<unsigned long>(crc),
                   static_cast<unsigned long>(rec.cr_crc));
        skf_db_cr_free(cr);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    *out = cr;
    return 0;
}

// Adds a second message with the record's address to whatever cr_read reported. Its text is fixed
// to TBS_ST_VIEW_UNKNOWN_ERR, whatever st holds.
tbs_status_t read_current(tbs_cr_compressed_t **out)
{
    db_address dba = 0;
    tbs_status_t st = cr_read(&dba, out);
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_CR_READ,
                   static_cast<unsigned long>(dba), tbs_strerror(TBS_ST_VIEW_UNKNOWN_ERR));
    return st;
}

tbs_status_t cr_get(const tbs_oid_t *oids, int count, tbs_cr_compressed_t **out)
{
    // Starting from not found lets the loop begin. It ends at the first oid that is found or fails
    // otherwise: if the second of three is known, the third is not looked up.
    tbs_status_t st = TBS_ST_NOT_FOUND;
    for (int i = 0; i < count && st == TBS_ST_NOT_FOUND; ++i)
        st = skf_cr_find_do(&oids[i]);
    if (st != 0)
        return st;
    // The search ends at a DO, while read_current reads whatever record is current, so the owning
    // configuration record has to be made current in between.
    if ((st = skf_cr_owner_current(nullptr)) != 0)
        return st;
    return read_current(out);
}

}  // namespace

// Needs a write transaction. At least one DO is required, and the failure message relies on that
// when it names do_oids[0]. A missing object and a duplicate are returned without a message, as
// answers the caller may expect.
tbs_status_t skf_db_cr_create(const tbs_oid_t *do_oids, const tbs_uuid_t *vob_uuids, int do_count,
                              const tbs_oid_t *sub_oids, int sub_count,
                              const tbs_cr_compressed_t *cr, int sync, int tolerant)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    if (do_count <= 0 || sub_count < 0)
        return TBS_ST_EINVAL;
    tbs_status_t st = cr_create(do_oids, vob_uuids, do_count, sub_oids, sub_count, cr, sync, tolerant);
    if (st != 0 && st != TBS_ST_NOT_FOUND && st != TBS_ST_EEXIST)
        skf_db_msg(IMSG_ERROR, SKF_CAT_CR_CREATE,
                   Skf_Oid_Text(&do_oids[0]).text, tbs_strerror(st));
    return st;
}

// Returns the record of the first oid that has one. *cr is null on every failure, and on success
// the caller owns the result and releases it with skf_db_cr_free.
tbs_status_t skf_db_cr_get(const tbs_oid_t *oids, int count, tbs_cr_compressed_t **cr)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *cr = nullptr;
    if (count <= 0)
        return TBS_ST_EINVAL;
    tbs_status_t st = cr_get(oids, count, cr);
    if (st != 0 && st != TBS_ST_NOT_FOUND)
        skf_db_msg(IMSG_ERROR, SKF_CAT_CR_GET,
                   Skf_Oid_Text(&oids[0]).text, tbs_strerror(st));
    return st;
}

// Like skf_db_cr_get but without a search: the caller must already have the DB_CR current, for
// instance while going through such records.
tbs_status_t skf_db_cr_read(tbs_cr_compressed_t **cr)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *cr = nullptr;
    return read_current(cr);
}

// Reads the whole file into memory once so that cr_read can copy from there. If a copy exists
// already, the file is too large or anything fails, this object owns nothing and reads go to the
// file. The copy shows the file as it was now; write_blob does not update it.
Skf_Cr_File_Buffer::Skf_Cr_File_Buffer() : owns_(false)
{
    struct stat st;
    if (file_buffer.data != nullptr || db_cr_file_fd < 0 || fstat(db_cr_file_fd, &st) != 0 ||
        st.st_size < 0 || (uint64_t)st.st_size > SKF_CR_BUFFER_MAX)
        return;
    size_t size = static_cast<size_t>(st.st_size);
    // At least one byte is asked for, so an empty file still gets the non-null pointer that marks
    // a copy as present.
    unsigned char *data = static_cast<unsigned char *>(stg_malloc(size > 0 ? size : 1));
    if (data == nullptr)
        return;
    size_t done = 0;
    while (done < size) {
        // pread leaves the descriptor's position alone, which move_blob depends on.
        ssize_t n = pread(db_cr_file_fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done != size) {
        stg_free(data);   // read as without the buffer: failures are told there
        return;
    }
    // Published after the copy is complete, so cr_read cannot meet a half-filled one.
    file_buffer = {data, static_cast<uint64_t>(size)};
    owns_ = true;
}

// Just the object that made the copy frees it. A nested one leaves it in place for the outer one,
// and resetting the pointer sends later reads back to the file.
Skf_Cr_File_Buffer::~Skf_Cr_File_Buffer()
{
    if (!owns_)
        return;
    stg_free(file_buffer.data);
    file_buffer = {nullptr, 0};
}

// Accepts null. The data goes first because its pointer lives in the structure freed after it.
void skf_db_cr_free(tbs_cr_compressed_t *cr)
{
    if (cr == nullptr)
        return;
    stg_free(cr->data);
    stg_free(cr);
}
