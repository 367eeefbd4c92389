// The synthetic view's base records: the VOB, the root directory inode, and for every directory
// and file its inode and its name in its parent directory; the configuration records.
#include "skfdb/skfdb_vob.h"
#include "view_gen.h"

namespace viewgen {

std::string make_vob(view_state *v)
{
    const tbs_uuid_t uuid = uuid_of(kind::vob, 0);
    tbs_status_t s = skf_db_vob_create(&uuid, "benchhost:/vobs/bench", &v->vob);
    return s == 0 ? "" : failed("skf_db_vob_create", "benchhost:/vobs/bench", s);
}

}  // namespace viewgen
