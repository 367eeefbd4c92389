// The configuration-record pass of the dump: a "Cr" line per configuration record, each written
// after every not yet written record whose first derived object it names among its
// sub-derived objects, which a loader needs to rebuild the references. Records are indexed by
// their first derived object's oid in a table of 4097 chains, whose order is the order of the
// lines; a second index with as many chains as records finds a record by that oid quickly (each
// oid's records in the same order in both). The dependency order is walked on an explicit work
// stack, so a long chain of records cannot exhaust the call stack.
#include <string.h>

#include <new>
#include <vector>

#include "ks/imsg.h"
#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_dump_int.h"

namespace {

const uint32_t kChains = 4097;

struct cr_entry {
    int next;            // the next entry of the chain, -1 at its end
    int next_found;      // the next entry of its chain of the finding index
    db_address dba;      // the DB_CR record
    tbs_oid_t first_do;  // the oid of its first derived object
    bool done;
};

struct cr_table {
    std::vector<int> heads = std::vector<int>(kChains, -1);
    std::vector<cr_entry> entries;
    std::vector<int> found_heads;   // the finding index: a power of two of chains
};

uint32_t chain_of(const tbs_oid_t *oid)
{
    return tbs_oid_to_hash32(oid) % kChains;
}

uint32_t found_chain_of(const cr_table *table, const tbs_oid_t *oid)
{
    return (tbs_oid_to_hash32(oid) * 0x9E3779B1u) & (uint32_t)(table->found_heads.size() - 1);
}

// The finding index over the entries, each chain in the order of the table's chains (the
// latest entry first).
void index_entries(cr_table *table)
{
    size_t chains = 1;
    while (chains < table->entries.size())
        chains *= 2;
    table->found_heads.assign(chains, -1);
    for (size_t i = 0; i < table->entries.size(); i++) {
        cr_entry &entry = table->entries[i];
        uint32_t chain = found_chain_of(table, &entry.first_do);
        entry.next_found = table->found_heads[chain];
        table->found_heads[chain] = (int)i;
    }
}

// One record on the work stack: the oids of its sub-derived objects and how far they are done.
struct cr_frame {
    int entry;
    std::vector<tbs_oid_t> subs;
    size_t next_sub;
};

// Makes the record at dba current and the owner of set.
int own(db_address dba, int set)
{
    int rc = dt_crset(&dba, SKF_DUMP_TASK);
    return rc != 0 ? rc : dt_setor(set, SKF_DUMP_TASK);
}

// Walks the members of set under the record at dba, in set order, reading each into a T; false
// (reported) when a step fails or more members come than the set's count.
template <typename T>
bool read_members(db_address dba, int set, const char *set_tag, const char *member_tag,
                  std::vector<T> *out)
{
    int64_t count = 0;
    int rc = own(dba, set);
    if (rc != 0) {
        skf_ostra_err("D_SETOR", set_tag, rc);
        return false;
    }
    if ((rc = dt_members(set, &count, SKF_DUMP_TASK)) != 0) {
        skf_ostra_err("D_MEMBERS", set_tag, rc);
        return false;
    }
    // The count bounds the walk (a damaged chain may run in a circle); room is taken as
    // members are met, never from the count alone.
    for (rc = dt_findfm(set, SKF_DUMP_TASK); rc == 0; rc = dt_findnm(set, SKF_DUMP_TASK)) {
        skf_db_dump_check_raise();
        if ((int64_t)out->size() >= count) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_CR_MEMBERS, (unsigned long)skf_db_dbid(dba),
                       set_tag, (long)count);
            return false;
        }
        T rec;
        if ((rc = dt_recread(&rec, SKF_DUMP_TASK)) != 0) {
            skf_ostra_err("D_RECREAD", member_tag, rc);
            return false;
        }
        out->push_back(rec);
    }
    if (rc != DT_END_OF_SET) {
        skf_ostra_err(out->empty() ? "D_FINDFM" : "D_FINDNM", set_tag, rc);
        return false;
    }
    return true;
}

// The non-null oid slots of the record's sub-derived-object records, in order.
bool read_subs(db_address dba, std::vector<tbs_oid_t> *subs)
{
    std::vector<db_sub_do> records;
    if (!read_members(dba, SUB_DO_SET, "SUB_DO_SET", "DB_SUB_DO", &records))
        return false;
    for (const db_sub_do &rec : records)
        for (const tbs_oid_t &oid : rec.sub_do_oids)
            if (!skf_oid_is_null(&oid))
                subs->push_back(oid);
    return true;
}

// Writes the "Cr" line of the record: 0 also when the record is left out (told); the status of a
// failed write.
tbs_status_t write_cr(dump_file_info *info, db_address dba, const std::vector<tbs_oid_t> &subs)
{
    int rc = dt_crset(&dba, SKF_DUMP_TASK);
    if (rc != 0) {
        skf_ostra_err("D_CRSET", "DB_CR", rc);
        return 0;
    }
    tbs_cr_compressed_t *compressed = nullptr;
    if (skf_db_cr_read(&compressed) != 0)
        return 0;   // told by the store
    std::vector<db_do> dos;
    std::vector<db_unelevated_ref> refs;
    tbs_status_t status = 0;
    if (read_members(dba, DO_OID_SET, "DO_OID_SET", "DB_DO", &dos) &&
        read_members(dba, UNELEVATED_CR_SET, "UNELEVATED_CR_SET", "DB_UNELEVATED_REF", &refs)) {
        std::vector<tbs_uuid_t> do_vobs, ref_vobs;
        std::vector<tbs_oid_t> do_oids;
        for (const db_do &d : dos) {
            do_vobs.push_back(d.do_vob_uuid);
            do_oids.push_back(d.do_oid);
        }
        for (const db_unelevated_ref &r : refs)
            ref_vobs.push_back(r.unelevated_vob_uuid);
        skf_dump_cr cr = {compressed->format_version,
                          {reinterpret_cast<const char *>(compressed->data), compressed->length},
                          (uint32_t)dos.size(), do_vobs.data(), do_oids.data(),
                          (uint32_t)subs.size(), subs.data(),
                          (uint32_t)refs.size(), ref_vobs.data()};
        std::string &line = skf_db_dump_line();
        skf_db_dump_fmt_cr(&line, &cr);
        status = skf_db_dump_emit(info, line);
    }
    skf_db_cr_free(compressed);
    return status;
}

// The record of the entry and, before it, those it depends on that are not written yet.
tbs_status_t skf_db_dump_cr(dump_file_info *info, cr_table *table, int first)
{
    std::vector<cr_frame> stack;
    auto push = [&](int index) {
        cr_entry &entry = table->entries[(size_t)index];
        entry.done = true;   // before anything else: no record twice, reference cycles end
        cr_frame frame = {index, {}, 0};
        if (read_subs(entry.dba, &frame.subs))
            stack.push_back(std::move(frame));
    };
    push(first);
    while (!stack.empty()) {
        skf_db_dump_check_raise();
        cr_frame &top = stack.back();
        int next = -1;
        while (next < 0 && top.next_sub < top.subs.size()) {
            const tbs_oid_t &oid = top.subs[top.next_sub];
            for (int i = table->found_heads[found_chain_of(table, &oid)]; i >= 0;
                 i = table->entries[(size_t)i].next_found) {
                const cr_entry &candidate = table->entries[(size_t)i];
                if (!candidate.done && tbs_oid_eq(&candidate.first_do, &oid)) {
                    next = i;
                    break;
                }
            }
            if (next < 0)
                top.next_sub++;   // every record of this oid is written: on to the next oid
        }
        if (next >= 0) {
            push(next);   // may reallocate the stack: top is not used after this
            continue;
        }
        tbs_status_t status =
            write_cr(info, table->entries[(size_t)top.entry].dba, top.subs);
        stack.pop_back();
        if (status != 0)
            return status;
    }
    return 0;
}

// The table entry of the current configuration record at dba; one without a first derived
// object is told and left out.
void add_entry(cr_table *table, db_address dba)
{
    const char *op = "D_SETOR", *tag = "DO_OID_SET";
    int step = dt_setor(DO_OID_SET, SKF_DUMP_TASK);
    if (step == 0 && (step = dt_findfm(DO_OID_SET, SKF_DUMP_TASK)) != 0)
        op = "D_FINDFM";   // an empty set too: nothing represents it
    cr_entry entry = {-1, -1, dba, TBS_OID_NULL, false};
    if (step == 0 && (step = dt_crread(DO_OID, &entry.first_do, SKF_DUMP_TASK)) != 0)
        op = "D_CRREAD", tag = "DO_OID";
    if (step != 0) {
        skf_ostra_err(op, tag, step);
        return;
    }
    uint32_t chain = chain_of(&entry.first_do);
    entry.next = table->heads[chain];
    table->heads[chain] = (int)table->entries.size();
    table->entries.push_back(entry);
}

// The table of every configuration record with its first derived object, in slot order: from
// the records the directory pass met, else from a scan of their own.
tbs_status_t fill_table(cr_table *table, const skf_dump_lists *lists)
{
    if (lists->crs_known) {
        for (db_address dba : lists->crs) {
            skf_db_dump_check_raise();
            int rc = dt_crset(&dba, SKF_DUMP_TASK);
            if (rc != 0)
                skf_ostra_err("D_CRSET", "DB_CR", rc);
            else
                add_entry(table, dba);
        }
        return 0;
    }
    int rc = dt_recfrst(DB_CR, SKF_DUMP_TASK);
    const char *scan_op = "D_RECFRST";
    while (rc == 0) {
        skf_db_dump_check_raise();
        db_address dba = 0;
        int step = dt_crget(&dba, SKF_DUMP_TASK);
        if (step != 0)
            skf_ostra_err("D_CRGET", "DB_CR", step);
        else
            add_entry(table, dba);
        // The scan goes on from the configuration record, whatever the set steps made current.
        rc = dt_recnext(SKF_DUMP_TASK);
        scan_op = "D_RECNEXT";
    }
    return rc == DT_NOT_FOUND ? 0 : skf_ostra_err(scan_op, "DB_CR", rc);
}

}  // namespace

tbs_status_t skf_db_dump_crs(dump_file_info *info, const skf_dump_lists *lists)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t status = 0;
    if (skf_db_trans_start(0) != 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    try {
        Skf_Cr_File_Buffer file;
        cr_table table;
        status = fill_table(&table, lists);
        if (status == 0)
            index_entries(&table);
        for (uint32_t chain = 0; status == 0 && chain < kChains; chain++)
            for (int i = table.heads[chain]; status == 0 && i >= 0; i = table.entries[(size_t)i].next)
                if (!table.entries[(size_t)i].done)
                    status = skf_db_dump_cr(info, &table, i);
    } catch (const std::bad_alloc &) {
        skf_db_dump_no_memory(__LINE__);
        status = TBS_ST_VIEW_UNKNOWN_ERR;
    }
    skf_db_trans_end(0);
    return status;
}
