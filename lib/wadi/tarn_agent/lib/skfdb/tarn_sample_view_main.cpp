// tarn_sample_view: creates a small, always identical view database in a new view directory
// through the layer's own create operations, to be dumped by tarn_dumper_1 (the README's main
// command and the end-to-end test).
//
//   tarn_sample_view <new view directory>
//
// The directory is created (it must not exist yet) with the storage directory ".s", and its
// database by start-up from the marker ".new_db" (schema files from the product's server
// directory), as for a new view of the agent. Every identifier, time and text is fixed, so two
// runs give the same dump apart from its stamp. Exit status 0 when the view was made, 2
// otherwise.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_hijack.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_startup.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_vob.h"
#include "tbs/cr.h"

namespace {

// A failed step: its name and status are told and the run ends with 2.
[[noreturn]] void fail(const char *step, tbs_status_t status)
{
    imsg_print(IMSG_ERROR, "Unable to make the sample view: %s failed with status %d.\n", -1, step,
               (int)status);
    pfm_exit(2);
    _exit(2);
}

void check(const char *step, tbs_status_t status)
{
    if (status != 0)
        fail(step, status);
}

// Identifiers: a kind letter's number and a serial, so that every one is distinct and fixed.
tbs_oid_t oid(uint32_t kind, uint32_t serial)
{
    tbs_oid_t value = {};
    value.time_low = 0x5a000000u | (kind << 16) | serial;
    value.time_mid = 0x2026;
    value.time_hi_and_version = 0x11e3;
    value.clock_seq_hi_and_variant = 0x80;
    value.clock_seq_low = (uint8_t)kind;
    for (int i = 0; i < 6; i++)
        value.node[i] = (uint8_t)(0x10 * (i + 1) + serial);
    return value;
}

tbs_uuid_t uuid(uint32_t kind, uint32_t serial)
{
    tbs_oid_t value = oid(kind, serial);
    tbs_uuid_t out;
    tbs_oid_to_uuid(&value, &out);
    return out;
}

enum { K_VOB = 1, K_VIEW, K_SCOPE, K_ELEM, K_VER, K_LINK, K_INODE, K_DO, K_HIJACK };

struct timeval at(long seconds, long micros)
{
    struct timeval tv;
    tv.tv_sec = 1700000000L + seconds;
    tv.tv_usec = micros;
    return tv;
}

tbs_fstat_db_t file_status(tbs_ftype_t type, uint32_t mode, int64_t size, long when)
{
    tbs_fstat_db_t fs;
    memset(&fs, 0, sizeof fs);
    fs.type = type;
    fs.mode = mode;
    fs.nlink = 1;
    fs.usid = CREDUTL_SID_NOBODY;
    fs.gsid = CREDUTL_SID_NOBODY;
    fs.size = size;
    fs.atime = at(when, 1);
    fs.mtime = at(when, 2);
    fs.ctime = at(when, 3);
    fs.xtime = at(when, 4);
    return fs;
}

// The view directory as the agent makes a new view: its storage directory ".s", an empty state
// file and the marker that has start-up create the database.
void make_view_directory(const char *directory)
{
    std::string dir = directory;
    for (const std::string &path : {dir, dir + "/" SKF_DB_STORAGE_DIR}) {
        if (mkdir(path.c_str(), 0777) != 0) {
            imsg_print(IMSG_ERROR, "Unable to create directory \"%s\": %s.\n", -1, path.c_str(),
                       imsg_strerror(errno));
            pfm_exit(2);
        }
    }
    for (const char *name : {SKF_DB_STATE_FILE, SKF_DB_NEW_DB_MARKER}) {
        std::string path = dir + "/" + name;
        FILE *file = fopen(path.c_str(), "w");
        if (file == nullptr || fclose(file) != 0) {
            imsg_print(IMSG_ERROR, "Unable to create file \"%s\": %s.\n", -1, path.c_str(),
                       imsg_strerror(errno));
            pfm_exit(2);
        }
    }
}

struct sample_vobs {
    tbs_dbid_t alpha;   // short name, set-work flag
    tbs_dbid_t beta;    // a name longer than its record holds inline
};

sample_vobs make_vobs()
{
    sample_vobs vobs = {0, 0};
    tbs_uuid_t alpha = uuid(K_VOB, 1), beta = uuid(K_VOB, 2);
    check("creating VOB alpha", skf_db_vob_create(&alpha, "sample-host:/vobs/alpha", &vobs.alpha));
    check("flagging VOB alpha", skf_db_vob_set_setwork_flag(vobs.alpha, 1));
    std::string long_name = "sample-host:/vobs/" + std::string(230, 'b') + "/beta";
    check("creating VOB beta", skf_db_vob_create(&beta, long_name.c_str(), &vobs.beta));
    return vobs;
}

// A security identifier of the longest form: its last bytes lie in a byte chain.
credutl_sid_t long_sid(uint8_t type, uint8_t seed)
{
    credutl_sid_t sid;
    memset(&sid, 0, sizeof sid);
    sid.length = CREDUTL_SID_MAX_LEN;
    sid.type = type;
    for (int i = 0; i < CREDUTL_SID_MAX_PAYLOAD; i++)
        sid.payload[i] = (uint8_t)(seed + 7 * i);
    return sid;
}

tbs_dbid_t inode(tbs_dbid_t vob, uint32_t serial, int32_t mtype, tbs_ftype_t type, uint32_t mode,
                 int64_t size, const char *text, bool long_ids)
{
    tbs_oid_t id = oid(K_INODE, serial);
    tbs_fstat_db_t fs = file_status(type, mode, size, 300 + serial);
    if (long_ids) {
        fs.usid = long_sid(1, (uint8_t)serial);
        fs.gsid = long_sid(2, (uint8_t)(serial + 100));
    }
    tbs_dbid_t dbid = 0;
    check("creating an inode", skf_db_inode_create(vob, &id, &fs, mtype, &dbid, nullptr));
    if (text != nullptr)
        check("writing an inode's text", skf_db_inode_write_text(dbid, text));
    return dbid;
}

struct sample_inodes {
    tbs_dbid_t alpha_root, src, readme, link, beta_root, container;
};

// Inodes of every kind the view holds: directories and a file (the kinds of their elements), a
// symbolic link with its target, a view-private file with a storage-container name longer than
// the record holds inline, long security identifiers.
sample_inodes make_inodes(const sample_vobs &vobs)
{
    sample_inodes in;
    in.alpha_root = inode(vobs.alpha, 1, SKF_MTYPE_DIR_ELEM, TBS_FTYPE_DIRECTORY, 0755, 4096, nullptr, false);
    in.src = inode(vobs.alpha, 2, SKF_MTYPE_DIR_ELEM, TBS_FTYPE_DIRECTORY, 0775, 4096, nullptr, true);
    in.readme = inode(vobs.alpha, 3, SKF_MTYPE_FILE_ELEM, TBS_FTYPE_FILE, 0444, 1234, nullptr, false);
    in.link = inode(vobs.alpha, 4, SKF_MTYPE_SLINK, TBS_FTYPE_SYMLINK, 0777, 9, "../README", false);
    in.beta_root = inode(vobs.beta, 5, SKF_MTYPE_DIR_ELEM, TBS_FTYPE_DIRECTORY, 0755, 4096, nullptr, false);
    std::string container = "c0/d1/sample-storage-container-name-longer-than-its-inline-part-" +
                            std::string(40, 'z');
    in.container = inode(vobs.beta, 6, SKF_MTYPE_VIEW_PRIVATE, TBS_FTYPE_FILE, 0644,
                         0x100000010ll, container.c_str(), true);
    return in;
}

// Directories and their names: short and long names, two names of one file and of the link, a
// name left without its inode, name-state bits.
void make_names(const sample_vobs &vobs, const sample_inodes &in)
{
    check("creating a directory", skf_db_dir_create(in.alpha_root));
    check("creating a directory", skf_db_dir_create(in.src));
    check("creating a directory", skf_db_dir_create(in.beta_root));
    struct {
        tbs_dbid_t vob, dir;
        const char *name;
        tbs_dbid_t target;
        uint32_t flags;
    } names[] = {
        {vobs.alpha, in.alpha_root, "src", in.src, 0x1000},
        {vobs.alpha, in.alpha_root, "README", in.readme, 0x1000 | 0x800},
        {vobs.alpha, in.alpha_root, "README.link", in.link, 0x1000 | 0x20},
        {vobs.alpha, in.src, "a-second-name-of-the-readme-longer-than-its-record-holds", in.readme, 0x1000},
        {vobs.alpha, in.src, "gone.o", in.readme, 0x1000},
        {vobs.alpha, in.src, "link-again", in.link, 0x1000},
        {vobs.beta, in.beta_root, "container.o", in.container, 0x1000 | 0x800 | 0x20},
    };
    for (const auto &n : names)
        check("creating a name", skf_db_dir_entry_create(n.vob, n.dir, n.name, n.target, n.flags, nullptr));
    tbs_dbid_t was = 0;
    check("unlinking a name", skf_db_dir_entry_delete(in.src, "gone.o", 1, &was));
}

// A compressed configuration record made from a small record of its own.
tbs_cr_compressed_t *compressed_record(uint32_t serial)
{
    static char empty[] = "";
    char target[64];
    snprintf(target, sizeof target, "target-%u.o", (unsigned)serial);
    char command[128];
    snprintf(command, sizeof command, "cc -c -o target-%u.o\nsource-%u.c", (unsigned)serial,
             (unsigned)serial);
    tbs_cr_t record;
    memset(&record, 0, sizeof record);
    record.time = 1700000000 + serial;
    record.word1 = serial;
    record.str1 = target;
    record.str2 = command;
    record.str3 = empty;
    record.str4 = empty;
    record.str5 = empty;
    record.str6 = empty;
    record.str7 = empty;
    record.oid = oid(K_DO, serial);
    record.tv = at(serial, 11);
    record.format_version = tbs_cr_get_fmt_vers(&record);
    tbs_cr_compressed_t *compressed = nullptr;
    check("compressing a configuration record", tbs_cr_to_compressed(&record, &compressed));
    return compressed;
}

// Configuration records with derived objects in both VOBs; the second names the first's derived
// object, the third the second's and the first's; VOB references on two of them.
void make_crs(const sample_vobs &vobs)
{
    (void)vobs;
    tbs_uuid_t alpha = uuid(K_VOB, 1), beta = uuid(K_VOB, 2);
    tbs_oid_t d[6];
    for (uint32_t i = 0; i < 6; i++)
        d[i] = oid(K_DO, i + 1);
    struct {
        uint32_t serial;
        std::vector<tbs_oid_t> dos;
        std::vector<tbs_uuid_t> vobs;
        std::vector<tbs_oid_t> subs;
    } crs[] = {
        {1, {d[0], d[1]}, {alpha, alpha}, {}},
        {2, {d[2]}, {beta}, {d[1]}},
        {3, {d[3], d[4], d[5]}, {alpha, beta, alpha}, {d[2], d[0]}},
    };
    for (const auto &c : crs) {
        tbs_cr_compressed_t *compressed = compressed_record(c.serial);
        check("storing a configuration record",
              skf_db_cr_create(c.dos.data(), c.vobs.data(), (int)c.dos.size(), c.subs.data(),
                               (int)c.subs.size(), compressed, 0, 1));
        tbs_cr_free_compressed_stg(compressed);
    }
    check("adding a VOB reference", skf_db_cr_add_vob_ref(&d[0], 1, &alpha));
    check("adding a VOB reference", skf_db_cr_add_vob_ref(&d[3], 1, &beta));
    check("adding a VOB reference", skf_db_cr_add_vob_ref(&d[3], 1, &alpha));
}

// The view record, the default scope and a second scope with a long name.
tbs_oid_t make_view_and_scopes()
{
    tbs_uuid_t view = uuid(K_VIEW, 1);
    check("creating the view record", skf_db_create_vns_view(&view, 3));
    check("creating the default scope", skf_db_create_def_scope());
    tbs_oid_t release = oid(K_SCOPE, 1);
    std::string name = "release-1.0 load rules for the sample view, kept as a long scope name";
    check("creating a scope", skf_db_create_lr_scope(&release, 2, name.c_str()));
    return release;
}

uint32_t element(tbs_dbid_t vob, uint32_t serial, uint32_t kind, int checked_out)
{
    tbs_oid_t elem = oid(K_ELEM, serial);
    tbs_fstat_db_t fs = file_status(kind == SKF_MTYPE_DIR_ELEM ? TBS_FTYPE_DIRECTORY : TBS_FTYPE_FILE,
                                    kind == SKF_MTYPE_DIR_ELEM ? 0755 : 0644, 0, serial);
    struct timeval when = at(serial, 500);
    uint32_t node = 0;
    check("creating an element",
          skf_db_create_vns_elem(vob, &elem, &when, &fs, kind, checked_out, &node));
    return node;
}

uint32_t version(tbs_dbid_t vob, uint32_t parent, uint32_t serial, uint32_t elem_serial,
                 uint32_t kind, const char *name, int64_t size, const tbs_oid_t *scope, uint32_t gn)
{
    tbs_oid_t ver = oid(K_VER, serial), elem = oid(K_ELEM, elem_serial);
    tbs_fstat_db_t fs = file_status(kind == SKF_MTYPE_DIR_VER ? TBS_FTYPE_DIRECTORY : TBS_FTYPE_FILE,
                                    kind == SKF_MTYPE_DIR_VER ? 0755 : 0444, size, 100 + serial);
    struct timeval when = at(100 + serial, 7);
    uint32_t node = 0;
    check("creating a version",
          skf_db_create_vns_ver(vob, parent, &ver, &elem, kind, &when, name, &fs, scope, gn,
                                SKF_DB_SCOPE_OP_LOAD, &node, nullptr, nullptr));
    return node;
}

void slink(tbs_dbid_t vob, uint32_t parent, uint32_t serial, const char *name, const char *text)
{
    tbs_oid_t link = oid(K_LINK, serial);
    tbs_fstat_db_t fs = file_status(TBS_FTYPE_SYMLINK, 0777, (int64_t)strlen(text), 200 + serial);
    struct timeval when = at(200 + serial, 9);
    uint32_t node = 0;
    check("creating a symbolic link",
          skf_db_create_vns_slink(vob, parent, &link, &when, name, text, &fs,
                                  &AUTOMATIC_LOAD_SCOPE_OID, 1, &node, nullptr));
}

// A tree of directory versions, versions and symbolic links under VOB alpha; VOB beta has none.
void make_namespace(tbs_dbid_t vob, const tbs_oid_t *release)
{
    const tbs_oid_t *automatic = &AUTOMATIC_LOAD_SCOPE_OID;
    element(vob, 1, SKF_MTYPE_DIR_ELEM, 0);    // the VOB's root directory
    element(vob, 2, SKF_MTYPE_FILE_ELEM, 0);   // README
    element(vob, 3, SKF_MTYPE_DIR_ELEM, 0);    // src
    element(vob, 4, SKF_MTYPE_FILE_ELEM, 1);   // src/main.c, checked out
    element(vob, 5, SKF_MTYPE_FILE_ELEM, 0);   // src/<long name>
    element(vob, 6, SKF_MTYPE_DIR_ELEM, 0);    // src/lib (an empty directory)

    tbs_oid_t root_ver = oid(K_VER, 1), root_elem = oid(K_ELEM, 1);
    tbs_fstat_db_t fs = file_status(TBS_FTYPE_DIRECTORY, 0755, 0, 101);
    struct timeval when = at(101, 7);
    uint32_t root = 0;
    check("creating the root directory",
          skf_db_create_root_dir(vob, &root_ver, &root_elem, &when, &fs, automatic, 1,
                                 SKF_DB_SCOPE_OP_LOAD, &root));
    version(vob, root, 2, 2, SKF_MTYPE_FILE_VER, "README", 1234, automatic, 1);
    uint32_t src = version(vob, root, 3, 3, SKF_MTYPE_DIR_VER, "src", 0, automatic, 1);
    version(vob, src, 4, 4, SKF_MTYPE_FILE_VER, "main.c", 0x123456789ll, release, 2);
    std::string long_name = "a_file_name_longer_than_what_the_entry_record_holds_inline_" +
                            std::string(100, 'x') + ".txt";
    version(vob, src, 5, 5, SKF_MTYPE_FILE_VER_6, long_name.c_str(), 7, automatic, 1);
    version(vob, src, 6, 6, SKF_MTYPE_DIR_VER, "lib", 0, automatic, 1);
    slink(vob, src, 1, "readme.link", "../README");
    slink(vob, root, 2, "docs", "src/lib/with a blank\nand a newline");
}

}  // namespace

int main(int argc, char **argv)
{
    ks_system_init();
    char app_name[256];
    snprintf(app_name, sizeof app_name, "%s(%d)", argc > 0 ? argv[0] : "tarn_sample_view",
             (int)getpid());
    imsg_set_app_name(app_name);
    if (argc != 2) {
        imsg_print(IMSG_ERROR, "usage:%s <new view directory>\n", -1,
                   argc > 0 ? argv[0] : "tarn_sample_view");
        pfm_exit(2);
    }
    make_view_directory(argv[1]);
    if (chdir(argv[1]) != 0) {
        imsg_print(IMSG_ERROR, "Unable to open file \"%s\": %s.\n", -1, argv[1], imsg_strerror(errno));
        pfm_exit(2);
    }
    int32_t created = 0;
    check("creating the database", tarn_db_init_int(&created));
    if (!created)
        fail("creating the database", TBS_ST_VIEW_UNKNOWN_ERR);
    check("starting the transaction", skf_db_trans_start(1));
    sample_vobs vobs = make_vobs();
    sample_inodes inodes = make_inodes(vobs);
    make_names(vobs, inodes);
    make_crs(vobs);
    tbs_oid_t release = make_view_and_scopes();
    make_namespace(vobs.alpha, &release);
    check("committing", skf_db_trans_end(1));
    check("closing the database", skf_db_close_db());
    check("closing the state file", skf_db_state_file_close());
    return 0;
}
