// Test support of the journal tests: journal and catalogue images built by hand (with the
// checksums and padding the files carry), a journal read back into its entries, and the crash
// tests' item database opened in the shared mode with the journal on.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_env.h"
#include "trans_fixture.h"

namespace journaltest {

// One entry: its 12-byte header with both checksums, the body, a zero pad byte when the
// length is odd.
std::string entry(uint32_t id, unsigned type, const std::string &body);
std::string start(uint32_t id, uint32_t time = 0x5eed);
std::string change(uint32_t id, uint32_t offset, uint16_t file, const std::string &bytes,
                   uint16_t tag = 7);
std::string files(uint32_t id, const std::vector<std::pair<uint16_t, uint16_t>> &pairs);
std::string commit(uint32_t id);
std::string abort_entry(uint32_t id);

// A version-2 journal: its header (length: 28 + the entries unless given) and entries.
struct journal_header {
    uint32_t length = 0;   // 0: the end of the entries
    uint32_t commit_end = 0, last_id = 0, base_id = 0, commit_id = 0;
};
std::string journal(const std::string &entries, journal_header h = {});
// A version-1 journal: its 9-byte header and the entries.
std::string old_journal(const std::string &entries);
// A version-2 catalogue of the names (length: the end of the entries unless given), and a
// version-1 one.
std::string catalogue(const std::vector<std::string> &names, uint32_t length = 0);
std::string old_catalogue(const std::vector<std::string> &names);
// One catalogue entry.
std::string catalogue_entry(const std::string &name);

// An entry read back from a journal file.
struct parsed {
    size_t at;
    uint32_t id;
    unsigned length, type;
    std::string body;
};
// The header words of a journal file, and its entries up to its length; "" in *why or what
// is wrong with them (a checksum, a pad byte, an entry past the length).
std::vector<uint32_t> header_words(const std::string &file, int count);
std::vector<parsed> entries_of(const std::string &journal, std::string *why);
// The names of a catalogue file.
std::vector<std::string> names_of(const std::string &catalogue);

uint16_t u16(const std::string &s, size_t at);
uint32_t u32(const std::string &s, size_t at);
std::string le16(uint32_t v);
std::string le32(uint32_t v);

// The file-system block size that the files of dir grow by.
long block_size(const std::string &dir);

// Opens the crash tests' item database of db in the shared mode under the user id, with the
// options added (the lock manager's table is the test process's own): the status.
int open_shared(transtest::tx_db *db, int options = DT_OPT_JOURNAL, const char *user = "jay");

// A lock table of its own while the object lives (LOCKMGR points at it): every activity file
// is new to it, so that the first shared open of a directory rolls its journal forward, as
// after a restart of the machine.
class fresh_table {
public:
    fresh_table();
    ~fresh_table();
    fresh_table(const fresh_table &) = delete;
    fresh_table &operator=(const fresh_table &) = delete;

private:
    tarn_test::TempDir dir_{"lockmgr"};
    std::string before_;
};

}  // namespace journaltest
